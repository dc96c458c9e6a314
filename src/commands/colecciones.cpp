/*
 * Runs the collection commands as transactions that check the user before they write. Changes to
 * one existing collection go through change_owned_coleccion, which finds the signed-in user,
 * demands ownership and only then calls the command's body. Creating and reordering collections
 * call transact directly, since the first has no collection to own yet and the second deals with
 * several. A failed check returns from the transaction body before the write is reached.
 */
#include "commands/colecciones.hpp"

#include "commands/acting_user.hpp"
#include "db/queries/sesiones.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

namespace {

// Runs a change of one collection for its owner, the signed-in user.
template <class F>
auto change_owned_coleccion(db::DbPool& pool, const std::string& coleccion_id, F&& body)
    -> decltype(body(std::declval<db::Connection&>())) {
  // The return type is taken from the body, so one helper serves commands that answer Result<void>
  // and those that answer a Coleccion. The body gets the same connection as the ownership check,
  // which puts both in one transaction.
  return transact(pool, [&](db::Connection& c) -> decltype(body(c)) {
    const std::string me = MV_TRY(require_signed_in_user());
    MV_TRYV(db::require_coleccion_owner(c, coleccion_id, me));
    return body(c);
  });
}

}  // namespace

Result<db::Coleccion> create_coleccion(db::DbPool& pool, db::CreateColeccionInput input, std::string usuario_id) {
  return transact(pool, [&](db::Connection& c) -> Result<db::Coleccion> {
    // The user id comes from the caller here, so it is checked before it is stored as the new
    // collection's owner.
    MV_TRY(require_acting_user(usuario_id));
    return db::insert_coleccion(c, input, usuario_id);
  });
}

Result<db::Coleccion> update_coleccion(db::DbPool& pool, std::string id, db::UpdateColeccionInput input) {
  return change_owned_coleccion(pool, id, [&](db::Connection& c) { return db::update_coleccion_fields(c, id, input); });
}

Result<void> delete_coleccion(db::DbPool& pool, std::string id) {
  return change_owned_coleccion(pool, id, [&](db::Connection& c) { return db::soft_delete_coleccion(c, id); });
}

// Another user's session is not filed into the user's collection: to them it is as good as missing.
Result<void> add_sesion_to_coleccion(db::DbPool& pool, std::string coleccion_id, std::string sesion_id) {
  return change_owned_coleccion(pool, coleccion_id, [&](db::Connection& c) -> Result<void> {
    // By now the collection is known to be the user's own; this covers the other side of the link.
    // The user is looked up again because the helper does not pass its value to the body.
    MV_TRYV(db::refuse_other_users_sesion(c, sesion_id, MV_TRY(require_signed_in_user())));
    return db::link_sesion_to_coleccion(c, coleccion_id, sesion_id);
  });
}

Result<void> remove_sesion_from_coleccion(db::DbPool& pool, std::string coleccion_id, std::string sesion_id) {
  return change_owned_coleccion(pool, coleccion_id, [&](db::Connection& c) {
    return db::unlink_sesion_from_coleccion(c, coleccion_id, sesion_id);
  });
}

Result<void> reorder_colecciones(db::DbPool& pool, std::vector<std::string> coleccion_ids) {
  return transact(pool, [&](db::Connection& c) -> Result<void> {
    const std::string me = MV_TRY(require_signed_in_user());
    // Ids that name no collection keep their place in the numbering; someone else's refuse it all.
    for (const std::string& id : coleccion_ids) MV_TRYV(db::refuse_foreign_coleccion(c, id, me));
    return db::reorder_coleccion_rows(c, coleccion_ids);
  });
}

Result<void> reorder_sesiones_in_coleccion(db::DbPool& pool, std::string coleccion_id,
                                           std::vector<std::string> sesion_ids) {
  return change_owned_coleccion(pool, coleccion_id, [&](db::Connection& c) {
    // Ownership is checked on the collection alone; the session ids go to the query in the order
    // given, which is the order wanted.
    return db::reorder_coleccion_sesion_links(c, coleccion_id, sesion_ids);
  });
}

void register_colecciones(dispatch::CommandTable& t) {
  // The family is the sesiones one, so look there for these commands rather than under a name of
  // their own.
  t.family("marvolt_lib::commands::sesiones")
      .sync("create_coleccion", create_coleccion, {"input", "usuarioId"})
      .sync("update_coleccion", update_coleccion, {"id", "input"})
      .sync("delete_coleccion", delete_coleccion, {"id"})
      .sync("add_sesion_to_coleccion", add_sesion_to_coleccion, {"coleccionId", "sesionId"})
      .sync("remove_sesion_from_coleccion", remove_sesion_from_coleccion, {"coleccionId", "sesionId"})
      .sync("reorder_colecciones", reorder_colecciones, {"coleccionIds"})
      .sync("reorder_sesiones_in_coleccion", reorder_sesiones_in_coleccion, {"coleccionId", "sesionIds"});
}

}  // namespace marvolt::commands
