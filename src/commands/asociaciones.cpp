/*
 * Creates, annotates and deletes the user's dance-song associations and lists those of a song set.
 * Functions that receive a usuario_id pass it through require_acting_user and from then on use the
 * id that returns, not the argument. Creations and deletions run inside a transaction, and a
 * deletion also queues a sync entry there. The list by set takes no user and reads the session
 * itself.
 */
#include "commands/asociaciones.hpp"

#include <fmt/format.h>

#include "commands/acting_user.hpp"
#include "core/time.hpp"
#include "db/queries/elencos.hpp"
#include "dispatch/command_table.hpp"
#include "security/keychain.hpp"

namespace marvolt::commands {

Result<db::AsociacionDanzaCancion> create_personal_association(db::DbPool& pool, std::string danza_id,
                                                              std::string cancion_id, std::string usuario_id) {
  auto conn = MV_TRY(pool.get());
  const std::string user = MV_TRY(require_acting_user(usuario_id));
  const std::string now = utc_now_iso();
  return db::in_transaction(*conn, [&] {
    // The two empty values are the set and the notes, which create_elenco_asociacion fills in; a
    // plain personal association has neither.
    return db::create_personal_asociacion(*conn, danza_id, cancion_id, user, std::nullopt, std::nullopt, now);
  });
}

Result<void> delete_personal_association(db::DbPool& pool, std::string association_id, std::string usuario_id) {
  auto conn = MV_TRY(pool.get());
  const std::string user = MV_TRY(require_acting_user(usuario_id));
  return db::in_transaction(*conn, [&]() -> Result<void> {
    // The whole row is read before the delete because the checks need its origin and the sync
    // entry is built from it once it is gone from the table.
    auto row = MV_TRY(db::find_asociacion(*conn, association_id));
    if (!row) return fail(AppError::not_found(fmt::format("Association not found: {}", association_id)));
    // The origin is tested before the owner, so an official association gives a validation error
    // whoever asks.
    if (row->origen_tipo != "personal") return fail(AppError::validation("Cannot delete an official association"));
    // An association with no origen_usuario_id counts as someone else's and is refused too.
    if (!row->origen_usuario_id || *row->origen_usuario_id != user)
      return fail(AppError::unauthorized("Cannot delete another user's association"));
    // The delete and its sync entry share the transaction, so a failure to queue the entry also
    // fails the delete. Splitting them could leave a row deleted here and still present elsewhere.
    MV_TRYV(db::delete_asociacion(*conn, row->id));
    return db::enqueue_asociacion(*conn, *row, db::SyncOperation::Delete);
  });
}

Result<db::AsociacionDanzaCancion> create_elenco_asociacion(db::DbPool& pool, std::string danza_id,
                                                           std::string cancion_id, std::string elenco_id,
                                                           std::string usuario_id, std::optional<std::string> notas) {
  auto conn = MV_TRY(pool.get());
  const std::string user = MV_TRY(require_acting_user(usuario_id));
  const std::string now = utc_now_iso();
  return db::in_transaction(*conn, [&]() -> Result<db::AsociacionDanzaCancion> {
    // The set is read inside the transaction that creates the association, and a failed lookup
    // ends the call before anything is written.
    const db::ElencoRow set = MV_TRY(db::get_elenco_by_id(*conn, elenco_id));
    if (set.usuario_id != user)
      return fail(AppError::validation("Cannot anchor an association to an elenco you don't own"));
    return db::create_personal_asociacion(*conn, danza_id, cancion_id, user, elenco_id, notas, now);
  });
}

Result<void> update_asociacion_notas(db::DbPool& pool, std::string association_id, std::string usuario_id,
                                     std::optional<std::string> notas) {
  auto conn = MV_TRY(pool.get());
  const std::string user = MV_TRY(require_acting_user(usuario_id));
  // The user goes into the update itself, so ownership is decided there. A false result covers
  // both a missing association and one of another user, which is why the message names both.
  const bool changed = MV_TRY(db::update_asociacion_notas(*conn, association_id, user, notas, utc_now_iso()));
  if (!changed)
    return fail(AppError::not_found(fmt::format("Association not found or not owned by user: {}", association_id)));
  return {};
}

// A catalogue set's associations are listed whoever made them; another user's personal set
// lists nothing, as a missing set does.
Result<std::vector<db::AsociacionListItem>> list_asociaciones_by_elenco(db::DbPool& pool, std::string elenco_id) {
  // A failure to read the session is an error, but having nobody signed in is not: the listing
  // goes on and the ownership test below decides.
  const std::string me = MV_TRY(security::session_user_id()).value_or("");
  auto conn = MV_TRY(pool.get());
  if (MV_TRY(db::elenco_is_other_users(*conn, elenco_id, me))) return std::vector<db::AsociacionListItem>();
  return db::query_asociaciones_by_elenco(*conn, elenco_id);
}

Result<std::vector<db::AsociacionListItem>> list_asociaciones_raiz(db::DbPool& pool, std::string usuario_id,
                                                                   std::string root_elenco_id) {
  // The user is settled before a connection is borrowed, so a refused user takes none from the
  // pool.
  const std::string user = MV_TRY(require_acting_user(usuario_id));
  auto conn = MV_TRY(pool.get());
  return db::query_asociaciones_raiz(*conn, user, root_elenco_id);
}

void register_asociaciones(dispatch::CommandTable& t) {
  // Writes are registered with sync and the two lists with async. The keys follow the parameters
  // after the pool, in order.
  t.family("marvolt_lib::commands::asociaciones")
      .sync("create_personal_association", create_personal_association, {"danzaId", "cancionId", "usuarioId"})
      .sync("delete_personal_association", delete_personal_association, {"associationId", "usuarioId"})
      .sync("create_elenco_asociacion", create_elenco_asociacion,
            {"danzaId", "cancionId", "elencoId", "usuarioId", "notas"})
      .sync("update_asociacion_notas", update_asociacion_notas, {"associationId", "usuarioId", "notas"})
      .async("list_asociaciones_by_elenco", list_asociaciones_by_elenco, {"elencoId"})
      .async("list_asociaciones_raiz", list_asociaciones_raiz, {"usuarioId", "rootElencoId"});
}

}  // namespace marvolt::commands
