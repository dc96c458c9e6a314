// Wiping what one user left on the device before another signs in, or before everybody signs
// out: the user-owned tables in a fixed order, and the per-user settings. The table names and
// conditions are fixed here; the kept user's id is always bound.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

namespace user_data_wipe {

struct WipeStep {
  const char* table;
  const char* condition;  // none: the whole table
};

// Owned rows first, then what hangs on rows gone, then personal catalogue additions (the
// catalogue's own rows have no owner and never match "!= ?1"), then the shared caches.
inline constexpr std::array<WipeStep, 50> kWipeSteps{{
    {"usuario", "id != ?1"},
    {"sesion_autor", "usuario_id != ?1"},
    {"sesion", "id NOT IN (SELECT sesion_id FROM sesion_autor)"},
    {"historial_cambio_sesion", "usuario_id != ?1"},
    {"coleccion", "usuario_id != ?1"},
    {"tag", "usuario_id != ?1"},
    {"favorito", "usuario_id != ?1"},
    {"sesion_favorita", "usuario_id != ?1"},
    {"nota_personal_danza", "usuario_id != ?1"},
    {"grupo", "usuario_id != ?1"},
    {"alumno", "usuario_id != ?1"},
    {"instancia_uso_sesion", "usuario_id != ?1"},
    {"notificacion", "usuario_id != ?1"},
    {"dispositivo", "usuario_id != ?1"},
    {"preferencia_usuario", "usuario_id != ?1"},
    {"plantilla_sesion", "usuario_id != ?1"},
    {"usuario_cancion", "usuario_id != ?1"},
    {"usuario_catalogo_instalado", "usuario_id != ?1"},
    {"gasto", "usuario_id != ?1"},
    {"gasto_recurrente", "usuario_id != ?1"},
    {"music_app_pista_cancion", "usuario_id != ?1"},
    {"seguimiento", "seguidor_id != ?1 AND seguido_id != ?1"},
    {"bloqueo", "bloqueador_id != ?1 AND bloqueado_id != ?1"},
    {"contenido_compartido", "emisor_id != ?1 AND receptor_id != ?1"},
    {"reporte_contenido", "reportador_id != ?1"},
    {"item_sesion", "sesion_id NOT IN (SELECT id FROM sesion)"},
    {"coleccion_sesion", "coleccion_id NOT IN (SELECT id FROM coleccion)"},
    {"sesion_tag", "sesion_id NOT IN (SELECT id FROM sesion)"},
    {"sesion_grupo", "sesion_id NOT IN (SELECT id FROM sesion)"},
    {"grupo_alumno", "grupo_id NOT IN (SELECT id FROM grupo)"},
    {"registro_asistencia", "instancia_uso_id NOT IN (SELECT id FROM instancia_uso_sesion)"},
    {"registro_pago", "alumno_id NOT IN (SELECT id FROM alumno)"},
    {"cuota", "grupo_id NOT IN (SELECT id FROM grupo)"},
    {"grupo_curso", "grupo_id NOT IN (SELECT id FROM grupo)"},
    {"tarifa", "curso_id NOT IN (SELECT id FROM grupo_curso)"},
    {"grupo_encuentro", "curso_id NOT IN (SELECT id FROM grupo_curso)"},
    {"elenco", "tipo = 'personalizado' AND usuario_id != ?1"},
    {"elenco_danza", "elenco_id NOT IN (SELECT id FROM elenco)"},
    {"elenco_cancion", "elenco_id NOT IN (SELECT id FROM elenco)"},
    {"danza", "creado_por_usuario_id IS NOT NULL AND creado_por_usuario_id != ?1"},
    {"danza", "creado_por_usuario_id IS NULL AND es_oficial = 0 AND code LIKE 'usr-%'"},
    {"danza_contenido_bloque",
     "contenido_fuente_id IN (SELECT id FROM danza_contenido_fuente WHERE danza_id NOT IN (SELECT id FROM danza))"},
    {"danza_contenido_fuente", "danza_id NOT IN (SELECT id FROM danza)"},
    {"asociacion_danza_cancion", "origen_usuario_id IS NOT NULL AND origen_usuario_id != ?1"},
    {"cola_sincronizacion", nullptr},
    {"sync_pull_apartado", nullptr},
    {"sync_cambio_abandonado", nullptr},
    {"sync_fila_duplicada", nullptr},
    {"version_conflicto", nullptr},
    {"cache_feed", nullptr},
}};

// The previous user's device settings; the streaming credentials among them would otherwise
// let the next user act on the previous user's accounts.
inline constexpr std::array<const char*, 5> kPerUserKeys{"backfill_marker", "apple_music_storefront",
                                                   "spotify_proxy_access_token", "spotify_proxy_token_expires_at",
                                                   "apple_music_user_token"};

}  // namespace user_data_wipe

// Removes one device setting (`configuracion_local`).
Result<void> delete_config_entry(Connection& c, std::string_view key);

// Foreign keys are checked at the commit of the caller's transaction, so that rows can go in
// the wipe's order.
Result<void> defer_foreign_keys(Connection& c);

// Deletes every row of the user-owned tables that `keep_user_id` neither owns nor takes part
// in, and the per-user settings; runs inside the caller's transaction. An empty id keeps
// nobody's rows.
Result<void> wipe_other_users_rows(Connection& c, std::string_view keep_user_id);

}  // namespace marvolt::db
