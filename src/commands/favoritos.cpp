/*
 * Answers the favourites commands by passing the given user id through require_acting_user before
 * touching the store, then leaving the row work to the db functions. The toggle runs inside
 * transact, while the two reads take a plain pooled connection.
 */
#include "commands/favoritos.hpp"

#include "commands/acting_user.hpp"
#include "core/time.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

Result<bool> toggle_favorito(db::DbPool& pool, std::string usuario_id, std::string tipo, std::string referencia_id) {
  MV_TRY(require_acting_user(usuario_id));
  return transact(pool, [&](db::Connection& c) {
    return db::toggle_favorito_row(c, usuario_id, tipo, referencia_id, utc_now_iso());
  });
}

Result<bool> is_favorito(db::DbPool& pool, std::string usuario_id, std::string tipo, std::string referencia_id) {
  const std::string me = MV_TRY(require_acting_user(usuario_id));
  // The connection is taken only once the user check has passed, so a refused call does not occupy
  // one.
  auto conn = MV_TRY(pool.get());
  return db::is_favorito_row(*conn, me, tipo, referencia_id);
}

Result<std::vector<db::Favorito>> list_favoritos(db::DbPool& pool, std::string usuario_id) {
  const std::string me = MV_TRY(require_acting_user(usuario_id));
  auto conn = MV_TRY(pool.get());
  return db::query_favoritos(*conn, me);
}

void register_favoritos(dispatch::CommandTable& t) {
  // Argument names stand in the order of the parameters after pool. The parameters are all plain
  // strings, so a swapped pair would still compile.
  t.family("marvolt_lib::commands::favoritos")
      .sync("toggle_favorito", toggle_favorito, {"usuarioId", "tipo", "referenciaId"})
      .async("is_favorito", is_favorito, {"usuarioId", "tipo", "referenciaId"})
      .async("list_favoritos", list_favoritos, {"usuarioId"});
}

}  // namespace marvolt::commands
