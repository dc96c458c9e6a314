/*
 * Fills the command table by calling the registration function of every family declared here, one
 * after another, on the same table. The declarations are grouped by namespace, since each must
 * name exactly the function that its family defines. A new family needs two edits: a declaration
 * in the right namespace and a call in register_all. Without the call the program still builds,
 * but this function leaves the family's commands out of the table.
 */
#include "commands/registry.hpp"

// Each family declares its registration beside its commands; they are declared again here so
// that building the table does not compile every family's records and helpers.
namespace marvolt::dispatch {
// An incomplete type is enough, because the table is only passed on by reference and no member of
// it is used here.
class CommandTable;
}

namespace marvolt::commands {
// These repeat signatures defined elsewhere, and the compiler cannot compare the two. If a family
// renames its function or changes the parameter, the call below still compiles and the mismatch
// shows up only at link time.
void register_environment(dispatch::CommandTable& t);
void register_config_local(dispatch::CommandTable& t);
void register_preferencias(dispatch::CommandTable& t);
void register_sesiones(dispatch::CommandTable& t);
void register_image_upload(dispatch::CommandTable& t);
void register_items_sesion(dispatch::CommandTable& t);
void register_tags_sesion(dispatch::CommandTable& t);
void register_plantillas(dispatch::CommandTable& t);
void register_elencos(dispatch::CommandTable& t);
void register_root_elenco_share(dispatch::CommandTable& t);
void register_asociaciones(dispatch::CommandTable& t);
void register_canciones(dispatch::CommandTable& t);
void register_danzas(dispatch::CommandTable& t);
void register_artistas(dispatch::CommandTable& t);
void register_audio_commands(dispatch::CommandTable& t);
void register_colecciones(dispatch::CommandTable& t);
void register_tags_coleccion(dispatch::CommandTable& t);
void register_library(dispatch::CommandTable& t);
void register_diagnostic(dispatch::CommandTable& t);
void register_pool_commands(dispatch::CommandTable& t);
void register_sync_queue(dispatch::CommandTable& t);
void register_catalog_bundles(dispatch::CommandTable& t);
void register_favoritos(dispatch::CommandTable& t);
void register_notas_personales(dispatch::CommandTable& t);
void register_personal_danzas(dispatch::CommandTable& t);
void register_onboarding(dispatch::CommandTable& t);
void register_media(dispatch::CommandTable& t);
void register_sync(dispatch::CommandTable& t);
void register_grupos(dispatch::CommandTable& t);
void register_account(dispatch::CommandTable& t);
void register_single_import(dispatch::CommandTable& t);
void register_streaming(dispatch::CommandTable& t);
void register_export(dispatch::CommandTable& t);
void register_exchange_import(dispatch::CommandTable& t);
void register_cover_uploads(dispatch::CommandTable& t);
void register_music_folder(dispatch::CommandTable& t);
void register_community(dispatch::CommandTable& t);
void register_profile(dispatch::CommandTable& t);
void register_music_library(dispatch::CommandTable& t);
void register_apple_music(dispatch::CommandTable& t);
// This one sits directly in commands, although the other cuentas registrations are in the nested
// bookkeeping namespace.
void register_cuentas_informes(dispatch::CommandTable& t);
}  // namespace marvolt::commands

namespace marvolt::commands::bookkeeping {
// Declared in the nested namespace on purpose of linkage: the same name declared in commands would
// be another function, one with no definition to link to.
void register_cuentas_cursos(dispatch::CommandTable& t);
void register_cuentas_cobros(dispatch::CommandTable& t);
}  // namespace marvolt::commands::bookkeeping

namespace marvolt::commands::admin_auth {
// Each admin family has a namespace of its own, so its declaration needs a block of its own as
// well.
void register_admin_auth(dispatch::CommandTable& t);
}  // namespace marvolt::commands::admin_auth

namespace marvolt::commands::admin_remote {
void register_admin_remote(dispatch::CommandTable& t);
}  // namespace marvolt::commands::admin_remote

namespace marvolt::commands::admin_accounts {
void register_admin_accounts(dispatch::CommandTable& t);
}  // namespace marvolt::commands::admin_accounts

namespace marvolt::commands::admin_jobs {
void register_admin_jobs(dispatch::CommandTable& t);
}  // namespace marvolt::commands::admin_jobs

namespace marvolt::commands::admin_publishing {
void register_admin_publishing(dispatch::CommandTable& t);
}  // namespace marvolt::commands::admin_publishing

namespace marvolt::commands::admin_catalog {
void register_admin_catalog(dispatch::CommandTable& t);
}  // namespace marvolt::commands::admin_catalog

namespace marvolt::commands::admin_local {
void register_admin_local(dispatch::CommandTable& t);
}  // namespace marvolt::commands::admin_local

namespace marvolt::commands {

// Returns nothing and checks nothing between the calls, so a registration has no way to report a
// failure through its result. Each function is called once.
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
  // Adds to the family string "marvolt_lib::commands::elencos": the name of a registration
  // function does not tell which family its commands are filed under.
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
  // The qualifier is resolved from within commands. Without it the name would not be found, as
  // lookup does not descend into nested namespaces.
  bookkeeping::register_cuentas_cursos(t);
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
  // One registration may fill several families: this one adds the config, notificaciones and
  // usuarios commands.
  register_profile(t);
  register_music_library(t);
  register_apple_music(t);
  bookkeeping::register_cuentas_cobros(t);
  register_cuentas_informes(t);
}

}  // namespace marvolt::commands
