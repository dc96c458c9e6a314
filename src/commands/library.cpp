/*
 * Moves sessions and collections within the library and loads the library for display. The moves
 * run inside transact and check everything they are about to touch before the first change. The
 * two listings take a user id from the caller, have it checked by require_acting_user and query
 * with the id that call returns.
 */
#include "commands/library.hpp"

#include "commands/acting_user.hpp"
#include "db/queries/colecciones.hpp"
#include "db/queries/sesiones.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

Result<void> move_sesion_in_library(db::DbPool& pool, db::MoveSesionInput input) {
  return transact(pool, [&](db::Connection& c) -> Result<void> {
    const std::string me = MV_TRY(require_signed_in_user());
    // Either end of the move may be absent, and an absent one is skipped: with no source and "c2"
    // as target, only "c2" is checked. Both ends are checked because the move concerns the
    // collection left as well as the one entered.
    for (const auto& id : {input.from_coleccion_id, input.to_coleccion_id})
      if (id) MV_TRYV(db::refuse_foreign_coleccion(c, *id, me));
    // The last check before the move; a refusal here or above returns before anything is written.
    MV_TRYV(db::refuse_other_users_sesion(c, input.sesion_id, me));
    return db::move_sesion(c, input);
  });
}

Result<void> move_coleccion_in_library(db::DbPool& pool, db::MoveColeccionInput input) {
  return transact(pool, [&](db::Connection& c) -> Result<void> {
    const std::string me = MV_TRY(require_signed_in_user());
    MV_TRYV(db::refuse_foreign_coleccion(c, input.coleccion_id, me));
    return db::move_coleccion(c, input);
  });
}

Result<db::SesionLibrary> list_sesion_library(db::DbPool& pool, std::string usuario_id) {
  // The user is settled before a connection is taken, so a refused call never occupies the pool.
  const std::string me = MV_TRY(require_acting_user(usuario_id));
  auto conn = MV_TRY(pool.get());
  return db::load_sesion_library(*conn, me);
}

Result<std::vector<db::ColeccionTreeNode>> list_colecciones_landing(db::DbPool& pool, std::string usuario_id) {
  const std::string me = MV_TRY(require_acting_user(usuario_id));
  auto conn = MV_TRY(pool.get());
  // Queries with the id require_acting_user returned, not with the argument.
  return db::load_coleccion_tree(*conn, me);
}

// The moves are sync and the listings async; "usuarioId" is still passed by the caller and checked
// in the command.
void register_library(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::sesiones")
      .sync("move_sesion_in_library", move_sesion_in_library, {"input"})
      .sync("move_coleccion_in_library", move_coleccion_in_library, {"input"})
      .async("list_colecciones_landing", list_colecciones_landing, {"usuarioId"})
      .async("list_sesion_library", list_sesion_library, {"usuarioId"});
}

}  // namespace marvolt::commands
