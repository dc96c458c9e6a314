#include "commands/preferencias.hpp"

#include "core/text.hpp"
#include "core/time.hpp"
#include "dispatch/command_table.hpp"
#include "security/keychain.hpp"
#include "sync/outbox.hpp"

namespace marvolt::commands {

namespace {

Result<void> check_key(const std::string& clave) {
  if (is_blank(clave)) return fail(AppError::validation("Preference key is required"));
  return {};
}

}  // namespace

Result<json> get_preferencias(db::DbPool& pool) {
  const std::string user = MV_TRY(security::require_user_id());
  auto conn = MV_TRY(pool.get());
  json out = json::object();
  MV_TRYV(db::for_each_row(
      *conn, "SELECT clave, valor FROM preferencia_usuario WHERE usuario_id = ?1 AND eliminado = 0",
      [&](const db::Row& r) { out[r.get<std::string>(0)] = r.get<std::string>(1); }, user));
  return out;
}

Result<void> set_preferencia(db::DbPool& pool, std::string clave, std::string valor) {
  MV_TRYV(check_key(clave));
  const std::string user = MV_TRY(security::require_user_id());
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  // The row and its outbox entry commit together, so no change is left unsynced.
  return db::in_transaction(*conn, [&]() -> Result<void> {
    MV_TRY(db::execute(*conn,
                       "INSERT INTO preferencia_usuario (usuario_id, clave, valor, updated_at, sync_version, eliminado, "
                       "eliminado_at) VALUES (?1, ?2, ?3, ?4, 1, 0, NULL) ON CONFLICT(usuario_id, clave) DO UPDATE SET "
                       "valor = excluded.valor, updated_at = excluded.updated_at, "
                       "sync_version = preferencia_usuario.sync_version + 1, eliminado = 0, eliminado_at = NULL",
                       user, clave, valor, now));
    json datos = json::object();
    datos["usuario_id"] = user;
    datos["clave"] = clave;
    datos["valor"] = valor;
    datos["updated_at"] = now;
    MV_TRY(sync::enqueue(*conn, "preferencia_usuario", sync::link_id(user, clave), sync::SyncOperation::Create, datos));
    return {};
  });
}

Result<void> delete_preferencia(db::DbPool& pool, std::string clave) {
  MV_TRYV(check_key(clave));
  const std::string user = MV_TRY(security::require_user_id());
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  return db::in_transaction(*conn, [&]() -> Result<void> {
    const int64_t changed = MV_TRY(db::execute(*conn,
                                               "UPDATE preferencia_usuario SET eliminado = 1, eliminado_at = ?3, "
                                               "updated_at = ?3, sync_version = sync_version + 1 "
                                               "WHERE usuario_id = ?1 AND clave = ?2 AND eliminado = 0",
                                               user, clave, now));
    if (changed == 0) return {};
    json datos = json::object();
    datos["usuario_id"] = user;
    datos["clave"] = clave;
    datos["updated_at"] = now;
    MV_TRY(sync::enqueue(*conn, "preferencia_usuario", sync::link_id(user, clave), sync::SyncOperation::Delete, datos));
    return {};
  });
}

void register_preferencias(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::preferencias")
      .async("get_preferencias", get_preferencias)
      .sync("set_preferencia", set_preferencia, {"clave", "valor"})
      .sync("delete_preferencia", delete_preferencia, {"clave"});
}

}  // namespace marvolt::commands
