/*
 * Reads, writes and removes the key-value preferences of the signed-in user, who is taken from the
 * session and not from a parameter. Both changes go through the same steps: check the key, resolve
 * the user, take a connection, stamp the time, then do the row work in one transaction. A failing
 * step returns its error at once, so a blank key is refused before a connection is taken.
 */
#include "commands/preferencias.hpp"

#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/preferencias.hpp"
#include "dispatch/command_table.hpp"
#include "security/keychain.hpp"

namespace marvolt::commands {

namespace {

// Only tests for blankness: the key goes on untrimmed, so " a " and "a" reach the query as
// different keys.
Result<void> check_key(const std::string& clave) {
  if (is_blank(clave)) return fail(AppError::validation("Preference key is required"));
  return {};
}

}  // namespace

Result<json> get_preferencias(db::DbPool& pool) {
  const std::string user = MV_TRY(security::require_user_id());
  auto conn = MV_TRY(pool.get());
  return db::live_preferencias(*conn, user);
}

Result<void> set_preferencia(db::DbPool& pool, std::string clave, std::string valor) {
  MV_TRYV(check_key(clave));
  const std::string user = MV_TRY(security::require_user_id());
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  // The row and its outbox entry commit together, so no change is left unsynced.
  return db::in_transaction(*conn, [&] { return db::upsert_preferencia(*conn, user, clave, valor, now); });
}

Result<void> delete_preferencia(db::DbPool& pool, std::string clave) {
  MV_TRYV(check_key(clave));
  const std::string user = MV_TRY(security::require_user_id());
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  return db::in_transaction(*conn, [&] { return db::remove_preferencia(*conn, user, clave, now); });
}

void register_preferencias(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::preferencias")
      .async("get_preferencias", get_preferencias)
      .sync("set_preferencia", set_preferencia, {"clave", "valor"})
      .sync("delete_preferencia", delete_preferencia, {"clave"});
}

}  // namespace marvolt::commands
