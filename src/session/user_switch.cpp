#include "session/user_switch.hpp"

#include <array>

#include <fmt/format.h>

#include "session/orphan_dump_writer.hpp"
#include "config/paths.hpp"
#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "security/jwt.hpp"
#include "security/keychain.hpp"

namespace marvolt::session {

namespace {

constexpr const char* kSwitchLogTarget = "marvolt_lib::commands::user_switch";

struct WipeStep {
  const char* table;
  const char* condition;  // none: the whole table
};

// Owned rows first, then what hangs on rows gone, then personal catalogue additions (the
// catalogue's own rows have no owner and never match "!= ?1"), then the shared caches.
constexpr std::array<WipeStep, 47> kWipeSteps{{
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
    {"version_conflicto", nullptr},
    {"cache_feed", nullptr},
}};

// The previous user's device settings; the streaming credentials among them would otherwise
// let the next user act on the previous user's accounts.
constexpr std::array<const char*, 5> kPerUserKeys{"backfill_marker", "apple_music_storefront",
                                                   "spotify_proxy_access_token", "spotify_proxy_token_expires_at",
                                                   "apple_music_user_token"};

Result<std::optional<std::string>> read_last_user_id(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  return db::get_config_value(*conn, LAST_USER_ID_KEY);
}

Result<void> hand_over(db::DbPool& pool, const std::string& new_user_id, bool wipe) {
  auto conn = MV_TRY(pool.get());
  db::Transaction tx = MV_TRY(db::Transaction::begin(*conn, db::Transaction::Kind::Deferred));
  MV_TRYV(conn->exec("PRAGMA defer_foreign_keys = ON"));
  if (wipe) MV_TRYV(wipe_other_users_data(*conn, new_user_id));
  MV_TRYV(db::set_config_value(*conn, LAST_USER_ID_KEY, new_user_id, utc_now_iso()));
  return tx.commit();
}

}  // namespace

Result<void> wipe_other_users_data(db::Connection& c, const std::string& keep_user_id) {
  for (const WipeStep& step : kWipeSteps) {
    if (!step.condition) {
      MV_TRY(db::execute(c, fmt::format("DELETE FROM {}", step.table)));
      continue;
    }
    const std::string sql = fmt::format("DELETE FROM {} WHERE {}", step.table, step.condition);
    if (sql.find("?1") != std::string::npos)
      MV_TRY(db::execute(c, sql, keep_user_id));
    else
      MV_TRY(db::execute(c, sql));
  }
  for (const char* key : kPerUserKeys) MV_TRY(db::execute(c, "DELETE FROM configuracion_local WHERE clave = ?1", key));
  MV_TRY(db::execute(c, "DELETE FROM configuracion_local WHERE clave LIKE ?1", fmt::format("{}%", "sync_watermark.")));
  return {};
}

Result<bool> apply_user_switch(db::DbPool& pool, std::string_view access_token) {
  const security::JwtClaims claims =
      MV_TRY(security::decode_jwt_claims(access_token, security::jwt_lenient_validation()));
  if (!config::APP_DATA_DIR.get())
    return fail(AppError::io("app_data_dir not initialized — login attempted before application setup completed"));
  const std::optional<std::string> previous = MV_TRY(read_last_user_id(pool));
  if (previous && *previous == claims.sub) return false;
  if (previous) {
    auto dumped = dump_unsynced_rows(pool, *previous);
    if (!dumped) {
      // The rows would be lost with the wipe: the sign-in stops here and nothing changes.
      MV_WARN(kSwitchLogTarget, fmt::format("Orphan dump failed (switch stopped): {}", dumped.error().display()));
      return fail(std::move(dumped).error());
    }
    if (*dumped) MV_INFO(kSwitchLogTarget, fmt::format("Orphan dump written: {}", (*dumped)->string()));
  }
  MV_TRYV(hand_over(pool, claims.sub, previous.has_value()));
  return previous.has_value();
}

Result<bool> switch_user_on_sign_in(db::DbPool& pool) {
  const auto token = MV_TRY(security::get_access_token());
  if (!token) return false;
  auto switched = apply_user_switch(pool, token->view());
  if (!switched) log::log_if_failed(kSwitchLogTarget, "session clear after a failed user switch failed", security::clear_session());
  return switched;
}

}  // namespace marvolt::session
