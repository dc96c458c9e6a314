/*
 * Checks who acts, then reads or changes song sets through the db queries. Writes make their
 * changes inside db::in_transaction, and those that load the set first judge the row there too, so
 * the check and the change belong to one transaction. Single-set reads with an access check go
 * through read_set, and membership edits through load_set_for_edit. Where a link changes in a
 * personal set, the outbox record is queued beside the row change, and only when the query reports
 * that something changed.
 */
#include "commands/elencos.hpp"

#include "commands/acting_user.hpp"
#include "commands/cancion_pool.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/usuario_cancion.hpp"
#include "dispatch/command_table.hpp"
#include "security/keychain.hpp"

namespace marvolt::commands {

using db::ElencoRow;
using db::SyncOperation;

namespace {

// ---- who acts ------------------------------------------------------------------------------

Result<std::string> acting_user() { return require_signed_in_user("login required"); }

// The signed-in user, who must be the one the front end names.
Result<std::string> acting_user_as(std::string_view claimed) { return require_acting_user(claimed, "login required"); }

// A read of one set: the catalogue's sets are everyone's, a personal set its owner's alone, so
// that to anyone else (nobody signed in included) it is as good as missing.
template <class F>
auto read_set(db::DbPool& pool, std::string_view elenco_id, F&& body)
    -> decltype(body(std::declval<db::Connection&>(), std::declval<ElencoRow>())) {
  // A missing session user is replaced by a fallback id instead of ending the read, so that
  // catalogue sets stay open; only a failed lookup returns early.
  const std::string me = MV_TRY(security::session_user_id()).value_or("");
  auto conn = MV_TRY(pool.get());
  ElencoRow row = MV_TRY(db::get_elenco_by_id(*conn, elenco_id));
  // Stands before the callback, so that body never sees a row the user may not read.
  MV_TRYV(db::refuse_other_users_elenco(row, me));
  // The callback's return type is also read_set's own, so it has to be a Result for the early
  // returns above to convert to it.
  return body(*conn, std::move(row));
}

// A set that names an owner is changed by that owner only.
Result<void> check_owner(const ElencoRow& row) {
  // A set without an owner passes, and no sign-in is asked for. Whether such a set may be changed
  // at all is therefore a separate question, which callers settle themselves, as load_set_for_edit
  // does with load_editable_elenco.
  if (!row.usuario_id) return {};
  const std::string user = MV_TRY(acting_user());
  if (user != *row.usuario_id) return fail(AppError::unauthorized("no eres el dueño de este elenco"));
  return {};
}

// An editable set that the signed-in user may change.
Result<ElencoRow> load_set_for_edit(db::Connection& c, std::string_view elenco_id) {
  // Editability is judged before ownership, so a set that fails both reports the first. Call this
  // inside the transaction that makes the change.
  ElencoRow row = MV_TRY(db::load_editable_elenco(c, elenco_id));
  MV_TRYV(check_owner(row));
  return row;
}

// Checks for emptiness after trimming, so a name made of spaces alone is refused. The trimmed view
// points into the argument and is copied into a string of its own before it is returned.
Result<std::string> trimmed_name(std::string_view nombre) {
  const std::string_view name = trim_unicode(nombre);
  if (name.empty()) return fail(AppError::validation("Elenco name cannot be empty"));
  return std::string(name);
}

}  // namespace

// ---- the user's own sets ---------------------------------------------------------------------

Result<std::string> ensure_root_elenco(db::DbPool& pool, std::string usuario_id) {
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  const std::string user = MV_TRY(acting_user_as(usuario_id));
  // Lookup and possible creation share one transaction, so they succeed or fail together.
  return db::in_transaction(*conn, [&] { return db::get_or_create_root_elenco(*conn, user, now); });
}

Result<ElencoRow> create_elenco(db::DbPool& pool, CreateElencoInput input) {
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  // The id in the input is only a claim; the row is written with the id that acting_user_as
  // answers. Both user and name are settled before the transaction opens.
  const std::string user = MV_TRY(acting_user_as(input.usuario_id));
  const std::string name = MV_TRY(trimmed_name(input.nombre));
  return db::in_transaction(*conn, [&] { return db::create_personal_elenco(*conn, name, input.descripcion, user, now); });
}

Result<ElencoRow> update_elenco(db::DbPool& pool, UpdateElencoInput input) {
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  // The refusals run in a fixed order on the row read in this transaction: official, received,
  // owned by someone else, root, empty name. Renaming the root to a blank name therefore gets the
  // root message and not the one about the name. The input carries no user id, so ownership is
  // judged from the stored row.
  return db::in_transaction(*conn, [&]() -> Result<ElencoRow> {
    const ElencoRow current = MV_TRY(db::get_elenco_by_id(*conn, input.id));
    if (current.tipo == "oficial") return fail(AppError::validation("Cannot modify official elencos"));
    if (current.recibido_de_usuario_id)
      return fail(AppError::validation("A catalog received with an imported session is read-only"));
    MV_TRYV(check_owner(current));
    if (current.es_raiz) return fail(AppError::validation("Cannot rename root elenco 'Mis Elencos'"));
    const std::string name = MV_TRY(trimmed_name(input.nombre));
    // An absent descripcion is passed on as absent; it is not filled in from the current row.
    return db::update_elenco_texts(*conn, input.id, name, input.descripcion, now);
  });
}

Result<void> update_elenco_publica(db::DbPool& pool, std::string elenco_id, std::string usuario_id, bool es_publica) {
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  const std::string user = MV_TRY(acting_user_as(usuario_id));
  return db::in_transaction(*conn, [&] { return db::set_elenco_publica(*conn, elenco_id, user, es_publica, now); });
}

Result<void> delete_elenco(db::DbPool& pool, std::string elenco_id, std::string usuario_id, db::DeleteElencoMode mode) {
  auto conn = MV_TRY(pool.get());
  const std::string now = utc_now_iso();
  const std::string user = MV_TRY(acting_user_as(usuario_id));
  return db::in_transaction(*conn, [&]() -> Result<void> {
    // The check hands back the row it judged, so the ownership test looks at that same row, in the
    // transaction that deletes it.
    const ElencoRow row = MV_TRY(db::check_elenco_deletable(*conn, elenco_id));
    MV_TRYV(check_owner(row));
    return db::delete_elenco_with_mode(*conn, elenco_id, user, mode, now);
  });
}

Result<db::ElencoDeleteInfo> get_elenco_delete_info(db::DbPool& pool, std::string elenco_id) {
  // The row is dropped, because it was loaded for the access check alone. Capturing elenco_id by
  // reference works because read_set runs the callback before it returns.
  return read_set(pool, elenco_id, [&](db::Connection& c, ElencoRow) { return db::elenco_delete_info(c, elenco_id); });
}

// ---- membership ----------------------------------------------------------------------------

namespace {

// One text for both kinds of link, since remove_link refuses dances and songs with the same
// message.
constexpr const char* kOwnItemStaysInRoot =
    "What is the user's own always stays in the root of their collection; delete it from the collection instead";

}  // namespace

Result<void> add_danza_to_elenco(db::DbPool& pool, std::string elenco_id, std::string danza_id) {
  auto conn = MV_TRY(pool.get());
  return db::in_transaction(*conn, [&]() -> Result<void> {
    const ElencoRow row = MV_TRY(load_set_for_edit(*conn, elenco_id));
    const bool personal = row.tipo == "personalizado";
    // The insert answers whether a link was added, so a repeated add queues nothing and still
    // succeeds. It must stay the left operand: with personal first, && would skip the insert for
    // every set that is not personal.
    if (MV_TRY(db::insert_elenco_danza(*conn, elenco_id, danza_id)) && personal)
      MV_TRYV(db::enqueue_elenco_join(*conn, "elenco_danza", elenco_id, danza_id, SyncOperation::Create));
    // The owner's personal dances always stay in the owner's root, also when the link existed.
    if (personal && row.usuario_id && !row.es_raiz && MV_TRY(db::is_own_personal_danza(*conn, *row.usuario_id, danza_id))) {
      // Not reached when the target is itself the root, as the insert above has already seen to
      // that link. An owner's personal dance D added to their set S thus ends up linked to both S
      // and the root.
      const std::string root = MV_TRY(db::get_or_create_root_elenco(*conn, *row.usuario_id, utc_now_iso()));
      MV_TRYV(db::link_danza_to_elenco(*conn, root, danza_id));
    }
    return {};
  });
}

namespace {

// Takes one link out of an editable set; what is the owner's own stays in the owner's root.
Result<void> remove_link(db::DbPool& pool, std::string_view entity_type, const std::string& elenco_id,
                         const std::string& other_id) {
  // Anything other than "elenco_cancion" is treated as a dance, so a third kind of link would need
  // its own test here. The same string also steers the deletion and names the outbox record.
  const bool song = entity_type == "elenco_cancion";
  auto conn = MV_TRY(pool.get());
  return db::in_transaction(*conn, [&]() -> Result<void> {
    // The row decides what follows: only an owned root protects the owner's items. From another
    // set the same link may go, since the item keeps its place in the root.
    const ElencoRow row = MV_TRY(load_set_for_edit(*conn, elenco_id));
    if (row.usuario_id && row.es_raiz &&
        MV_TRY(song ? db::usuario_has_cancion(*conn, *row.usuario_id, other_id)
                    : db::is_own_personal_danza(*conn, *row.usuario_id, other_id)))
      return fail(AppError::validation(kOwnItemStaysInRoot));
    // A link that was not there queues nothing and the call still succeeds. The deletion comes
    // before the tipo test because it has to run for each kind of set, while the outbox record is
    // for personal ones.
    if (MV_TRY(db::delete_elenco_link(*conn, entity_type, elenco_id, other_id)) && row.tipo == "personalizado")
      MV_TRYV(db::enqueue_elenco_join(*conn, entity_type, elenco_id, other_id, SyncOperation::Delete));
    return {};
  });
}

}  // namespace

Result<void> remove_danza_from_elenco(db::DbPool& pool, std::string elenco_id, std::string danza_id) {
  return remove_link(pool, "elenco_danza", elenco_id, danza_id);
}

Result<void> add_cancion_to_elenco(db::DbPool& pool, std::string elenco_id, std::string cancion_id) {
  auto conn = MV_TRY(pool.get());
  return db::in_transaction(*conn, [&]() -> Result<void> {
    // Called for its refusals alone; the row is dropped, and the insert's outcome becomes the
    // answer.
    MV_TRY(load_set_for_edit(*conn, elenco_id));
    return db::insert_elenco_cancion(*conn, elenco_id, cancion_id);
  });
}

Result<void> remove_cancion_from_elenco(db::DbPool& pool, std::string elenco_id, std::string cancion_id) {
  return remove_link(pool, "elenco_cancion", elenco_id, cancion_id);
}

Result<int64_t> delete_cancion_from_my_collection(db::DbPool& pool, std::string cancion_id) {
  auto conn = MV_TRY(pool.get());
  // The command takes no user id, so a caller can only name a song, never someone else's
  // collection.
  const std::string user = MV_TRY(acting_user());
  const std::string now = utc_now_iso();
  return db::in_transaction(*conn, [&] { return db::remove_cancion_from_collection(*conn, user, cancion_id, now); });
}

Result<std::vector<db::ElencoMembership>> list_elencos_with_cancion_for_user(db::DbPool& pool, std::string cancion_id) {
  auto conn = MV_TRY(pool.get());
  const std::string user = MV_TRY(acting_user());
  return db::list_own_elencos_with_cancion(*conn, user, cancion_id);
}

Result<void> adoptar_cancion_recibida(db::DbPool& pool, std::string cancion_id, std::optional<std::string> elenco_id) {
  auto conn = MV_TRY(pool.get());
  const std::string user = MV_TRY(acting_user());
  const std::string now = utc_now_iso();
  return db::in_transaction(*conn, [&]() -> Result<void> {
    // Must be asked before ensure_usuario_cancion, which may add the row. Asked afterwards, it
    // would find the new row, and a Create would be queued as an Update.
    const bool had_row = MV_TRY(db::usuario_cancion_row_exists(*conn, user, cancion_id));
    // Three outcomes: no row before and a change queues Create, an existing row that was changed
    // queues Update, and no change queues nothing. The filing below runs in all three.
    if (MV_TRY(db::ensure_usuario_cancion(*conn, user, cancion_id, "session_editor_quick_add")))
      MV_TRYV(db::enqueue_usuario_cancion(*conn, user, cancion_id,
                                          had_row ? SyncOperation::Update : SyncOperation::Create));
    // elenco_id is passed on even when absent. A failure here fails the whole transaction, the
    // collection entry and its outbox record included.
    return file_cancion_into_elenco(*conn, user, cancion_id, elenco_id, now);
  });
}

// ---- reading -------------------------------------------------------------------------------

Result<std::vector<db::ElencoListItem>> list_elencos(db::DbPool& pool, std::string usuario_id) {
  // The identity is settled before a connection is taken, so a refused caller does not occupy one
  // from the pool.
  const std::string user = MV_TRY(acting_user_as(usuario_id));
  auto conn = MV_TRY(pool.get());
  return db::list_visible_elencos(*conn, user);
}

Result<std::vector<db::ElencoListItem>> list_elencos_recibidos(db::DbPool& pool, std::string usuario_id) {
  const std::string user = MV_TRY(acting_user_as(usuario_id));
  auto conn = MV_TRY(pool.get());
  return db::list_received_elencos(*conn, user);
}

Result<ElencoRow> get_elenco(db::DbPool& pool, std::string id) {
  // The row that read_set loaded and checked is already the answer. The explicit return type is
  // needed: without it the lambda would deduce a plain ElencoRow, and read_set could not return
  // its errors.
  return read_set(pool, id, [](db::Connection&, ElencoRow row) -> Result<ElencoRow> { return row; });
}

Result<std::vector<db::ElencoCarpetaView>> list_elenco_carpetas(db::DbPool& pool, std::string elenco_id) {
  auto conn = MV_TRY(pool.get());
  return db::list_elenco_carpetas(*conn, elenco_id);
}

void register_elencos(dispatch::CommandTable& t) {
  // Argument names pair by position with the parameters after the pool. Sync and async do not
  // divide writes from reads: adoptar_cancion_recibida and delete_cancion_from_my_collection write
  // and are async.
  t.family("marvolt_lib::commands::elencos")
      .sync("ensure_root_elenco", ensure_root_elenco, {"usuarioId"})
      .sync("create_elenco", create_elenco, {"input"})
      .sync("update_elenco", update_elenco, {"input"})
      .sync("update_elenco_publica", update_elenco_publica, {"elencoId", "usuarioId", "esPublica"})
      .sync("delete_elenco", delete_elenco, {"elencoId", "usuarioId", "mode"})
      .sync("add_danza_to_elenco", add_danza_to_elenco, {"elencoId", "danzaId"})
      .sync("remove_danza_from_elenco", remove_danza_from_elenco, {"elencoId", "danzaId"})
      .sync("add_cancion_to_elenco", add_cancion_to_elenco, {"elencoId", "cancionId"})
      .sync("remove_cancion_from_elenco", remove_cancion_from_elenco, {"elencoId", "cancionId"})
      .async("get_elenco", get_elenco, {"id"})
      .async("list_elenco_carpetas", list_elenco_carpetas, {"elencoId"})
      .async("list_elencos", list_elencos, {"usuarioId"})
      .async("get_elenco_delete_info", get_elenco_delete_info, {"elencoId"})
      .async("list_elencos_recibidos", list_elencos_recibidos, {"usuarioId"})
      .async("adoptar_cancion_recibida", adoptar_cancion_recibida, {"cancionId", "elencoId"})
      .async("list_elencos_with_cancion_for_user", list_elencos_with_cancion_for_user, {"cancionId"})
      .async("delete_cancion_from_my_collection", delete_cancion_from_my_collection, {"cancionId"});
}

}  // namespace marvolt::commands
