/*
 * Lists and changes the items of a session on behalf of the signed-in user. Each write runs in one
 * transact call that finds the user, checks who owns the session and only then calls the query
 * that does the work; an error at any step ends the call before the change. Commands that name an
 * item go through change_owned_item, which finds the session from the item, while creating and
 * reordering check the session they are given. Listing is the one read, and it answers with an
 * empty list where a write would fail.
 */
#include "commands/items_sesion.hpp"

#include "commands/acting_user.hpp"
#include "db/queries/sesiones.hpp"
#include "dispatch/command_table.hpp"

namespace marvolt::commands {

namespace {

// Runs a change of one item for the owner of the item's session, the signed-in user.
template <class F>
auto change_owned_item(db::DbPool& pool, const std::string& item_id, F&& body)
    -> decltype(body(std::declval<db::Connection&>())) {
  // The lookup, the owner check and the change share one connection and one transact call, so the
  // item that was checked is the item that is changed. The return type is spelled out because the
  // early error returns and the body's result must agree on it.
  return transact(pool, [&](db::Connection& c) -> decltype(body(c)) {
    const std::string me = MV_TRY(require_signed_in_user());
    // The session comes from the stored item and not from the caller, so naming a session of one's
    // own gives no access to an item in another one.
    const db::ItemSesion item = MV_TRY(db::load_item_sesion(c, item_id));
    MV_TRYV(db::require_sesion_owner(c, item.sesion_id, me));
    return body(c);
  });
}

}  // namespace

// Another user's session shows no items, as a missing one does.
Result<std::vector<db::ItemSesionView>> list_items_sesion(db::DbPool& pool, std::string sesion_id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<std::vector<db::ItemSesionView>> {
    // The empty value is a success with no rows, so the caller cannot tell another user's session
    // from an empty one.
    if (MV_TRY(db::sesion_is_other_users(c, sesion_id, me))) return {};
    return db::load_items_of_sesion(c, sesion_id);
  });
}

Result<db::ItemSesion> create_item_sesion(db::DbPool& pool, db::CreateItemSesionInput input) {
  return transact(pool, [&](db::Connection& c) -> Result<db::ItemSesion> {
    const std::string me = MV_TRY(require_signed_in_user());
    // No item exists yet to look the session up from, so the one named in the input is checked,
    // and the same input goes to the insert.
    MV_TRYV(db::require_sesion_owner(c, input.sesion_id, me));
    return db::create_item(c, input);
  });
}

Result<void> delete_item_sesion(db::DbPool& pool, std::string item_id, std::string /*sesion_id*/) {
  return change_owned_item(pool, item_id, [&](db::Connection& c) { return db::delete_item(c, item_id); });
}

Result<void> reorder_items_sesion(db::DbPool& pool, std::string sesion_id, std::vector<std::string> item_ids) {
  return transact(pool, [&](db::Connection& c) -> Result<void> {
    const std::string me = MV_TRY(require_signed_in_user());
    MV_TRYV(db::require_sesion_owner(c, sesion_id, me));
    // The ids are handed on in the caller's order, along with the session that was just checked.
    return db::reorder_items(c, sesion_id, item_ids);
  });
}

Result<db::ItemSesion> update_item_audio(db::DbPool& pool, std::string item_id, std::string /*sesion_id*/,
                                         db::UpdateItemAudioInput input) {
  return change_owned_item(pool, item_id,
                           [&](db::Connection& c) { return db::update_item_audio_settings(c, item_id, input); });
}

Result<db::ItemSesion> update_item_muestra(db::DbPool& pool, std::string item_id, db::UpdateItemMuestraInput input) {
  return change_owned_item(pool, item_id,
                           [&](db::Connection& c) { return db::update_item_muestra_settings(c, item_id, input); });
}

Result<db::ItemSesion> update_item_sesion(db::DbPool& pool, std::string item_id, std::string /*sesion_id*/,
                                          db::UpdateItemSesionInput input) {
  return change_owned_item(pool, item_id, [&](db::Connection& c) { return db::update_item_content(c, item_id, input); });
}

// Names stand in the order of the parameters after pool. "sesionId" stays listed for delete, audio
// and content updates although their code ignores the value, because the parameter is still there
// to be filled. The writes are sync and the listing is async.
void register_items_sesion(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::sesiones")
      .sync("create_item_sesion", create_item_sesion, {"input"})
      .sync("delete_item_sesion", delete_item_sesion, {"itemId", "sesionId"})
      .sync("reorder_items_sesion", reorder_items_sesion, {"sesionId", "itemIds"})
      .sync("update_item_audio", update_item_audio, {"itemId", "sesionId", "input"})
      .sync("update_item_muestra", update_item_muestra, {"itemId", "input"})
      .sync("update_item_sesion", update_item_sesion, {"itemId", "sesionId", "input"})
      .async("list_items_sesion", list_items_sesion, {"sesionId"});
}

}  // namespace marvolt::commands
