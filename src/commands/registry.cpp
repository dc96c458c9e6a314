#include "commands/registry.hpp"

#include "commands/account.hpp"
#include "commands/apple_music.hpp"
#include "commands/admin_accounts.hpp"
#include "commands/admin_auth.hpp"
#include "commands/admin_catalog.hpp"
#include "commands/admin_local.hpp"
#include "commands/admin_jobs.hpp"
#include "commands/admin_publishing.hpp"
#include "commands/admin_remote.hpp"
#include "commands/artistas.hpp"
#include "commands/asociaciones.hpp"
#include "commands/audio.hpp"
#include "commands/canciones.hpp"
#include "commands/catalog_bundles.hpp"
#include "commands/colecciones.hpp"
#include "commands/community.hpp"
#include "commands/config_local.hpp"
#include "commands/cover_uploads.hpp"
#include "commands/cuentas/informes.hpp"
#include "commands/cuentas/cuentas_cursos.hpp"
#include "commands/danzas.hpp"
#include "commands/diagnostic.hpp"
#include "commands/elencos.hpp"
#include "commands/environment.hpp"
#include "commands/export.hpp"
#include "commands/exchange_import.hpp"
#include "commands/favoritos.hpp"
#include "commands/grupos.hpp"
#include "commands/image_upload.hpp"
#include "commands/items_sesion.hpp"
#include "commands/library.hpp"
#include "commands/media.hpp"
#include "commands/music_folder.hpp"
#include "commands/notas_personales.hpp"
#include "commands/onboarding.hpp"
#include "commands/personal_danzas.hpp"
#include "commands/plantillas.hpp"
#include "commands/pool_commands.hpp"
#include "commands/preferencias.hpp"
#include "commands/profile.hpp"
#include "commands/root_elenco_share.hpp"
#include "commands/sesiones.hpp"
#include "commands/streaming.hpp"
#include "commands/sync_queue.hpp"
#include "commands/sync.hpp"
#include "commands/tags_coleccion.hpp"
#include "commands/tags_sesion.hpp"
#include "commands/single_import.hpp"
#include "commands/cuentas/cobros_registro.hpp"
#include "commands/music_library.hpp"

namespace marvolt::commands {

void register_all(dispatch::CommandTable& t) {
  register_environment(t);
  register_config_local(t);
  register_preferencias(t);
  register_sesiones(t);
  register_image_upload(t);
  register_items_sesion(t);
  register_tags_sesion(t);
  register_plantillas(t);
  register_elencos(t);
  register_root_elenco_share(t);
  register_asociaciones(t);
  register_canciones(t);
  register_danzas(t);
  register_artistas(t);
  register_audio_commands(t);
  register_colecciones(t);
  register_tags_coleccion(t);
  register_library(t);
  register_diagnostic(t);
  register_pool_commands(t);
  register_sync_queue(t);
  register_catalog_bundles(t);
  register_favoritos(t);
  register_notas_personales(t);
  register_personal_danzas(t);
  register_onboarding(t);
  register_media(t);
  register_sync(t);
  register_grupos(t);
  cuentas::register_cuentas_cursos(t);
  register_account(t);
  admin_auth::register_admin_auth(t);
  admin_remote::register_admin_remote(t);
  admin_accounts::register_admin_accounts(t);
  admin_jobs::register_admin_jobs(t);
  admin_publishing::register_admin_publishing(t);
  admin_catalog::register_admin_catalog(t);
  admin_local::register_admin_local(t);
  register_single_import(t);
  register_streaming(t);
  register_export(t);
  register_exchange_import(t);
  register_cover_uploads(t);
  register_music_folder(t);
  register_community(t);
  register_profile(t);
  register_music_library(t);
  register_apple_music(t);
  cuentas::register_cuentas_cobros(t);
  register_cuentas_informes(t);
}

}  // namespace marvolt::commands
