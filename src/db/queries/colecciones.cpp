/*
 * Writes collection rows and their session links and builds the outbox records that go with them;
 * only `upsert_coleccion_sesion` leaves the recording to its caller. Deletion is soft, and the
 * reads used here look for `eliminado = 0`, so a deletion first reads the rows it needs, then
 * updates them, then records the copies. A created or changed collection goes the other way: it is
 * written, loaded again and recorded as loaded. A failing step returns at once and leaves the
 * earlier writes in place, so the caller has to roll them back.
 */
#include "db/queries/colecciones.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json_tree.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {
namespace {

// Whether the parent a new collection names is itself nested, and whose it is.
struct ColeccionParentCheck {
  // True when the named parent has a parent of its own, which would put the new collection on a
  // third level.
  bool nested = false;
  std::string owner;
};

// A live link of a subcollection to a session, and the session's place there.
struct ColeccionChildLink {
  std::string coleccion_id;
  std::string sesion_id;
  int32_t posicion = 0;
};

// A session's place in a collection.
struct ColeccionSesionPlace {
  std::string sesion_id;
  int32_t posicion = 0;
};

}  // namespace
}  // namespace marvolt::db

// The parent check selects an expression and `usuario_id`, neither named like a field here, so the
// order of this list has to match the order of that SELECT.
MV_ROW(marvolt::db::ColeccionParentCheck, nested, owner);
MV_ROW(marvolt::db::ColeccionChildLink, coleccion_id, sesion_id, posicion);
MV_ROW(marvolt::db::ColeccionSesionPlace, sesion_id, posicion);

namespace marvolt::db {

namespace {

std::string text0(const Row& r) { return r.get<std::string>(0); }

AppError not_owned(std::string_view id) {
  return AppError::unauthorized(fmt::format("Collection not owned by the signed-in user: {}", id));
}

// The record of a collection deleted at `now`: the row as it stands, deleted, so that every
// device holds its last values.
json deleted_coleccion_payload(Coleccion row, std::string_view now) {
  // Set before the row is turned into JSON, so that the record's last change is the deletion time.
  // The row is taken by value, and the caller's copy keeps its old time.
  row.updated_at = now;
  return deleted_row_payload(coleccion_to_json(row), now);
}

// The record of a link deleted at `now`: the link as it stands (its place included), deleted.
Result<void> enqueue_deleted_link(Connection& c, std::string_view coleccion_id, std::string_view sesion_id,
                                  int32_t posicion, std::string_view now) {
  // `now` serves both as `eliminado_at` and as `updated_at`, matching the single `?1` that the
  // deleting UPDATE statements write to both columns.
  return enqueue_coleccion_sesion(c, coleccion_id, sesion_id, SyncOperation::Delete, true, std::string(now), posicion,
                                  now);
}

// The live collection, whole; none when there is no live row.
Result<std::optional<Coleccion>> find_live_coleccion(Connection& c, std::string_view id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM coleccion WHERE id = ?1 AND eliminado = 0", COLECCION_COLUMNS);
  return query_optional(c, sql, coleccion_from_row, id);
}

// The live subcollections of a collection, whole.
Result<std::vector<Coleccion>> load_live_subcolecciones(Connection& c, std::string_view padre_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM coleccion WHERE coleccion_padre_id = ?1 AND eliminado = 0", COLECCION_COLUMNS);
  return query(c, sql, coleccion_from_row, padre_id);
}

// Sets one publication flag on the collection and, for a top-level one, on its live
// subcollections, adding those to `touched` once each.
Result<void> set_publication_flag(Connection& c, std::string_view column, std::string_view id, bool value,
                                  const std::string& now, std::vector<std::string>& touched) {
  // A column name cannot be bound as a parameter, so it is formatted into the statement. `column`
  // must therefore be a literal from the code, as it is in both calls, and never come from input.
  MV_TRY(execute(c, fmt::format("UPDATE coleccion SET {} = ?1, updated_at = ?2 WHERE id = ?3 AND eliminado = 0", column),
                 value, now, id));
  // An UPDATE that matches no row is not an error, so this load is what turns a missing or deleted
  // collection into NotFound. It also tells whether the flag has to be passed down.
  const Coleccion self = MV_TRY(load_coleccion(c, id));
  if (self.coleccion_padre_id) return {};
  // An update that sets both flags comes through here twice with the same subcollections. With
  // children A and B, `touched` stays [A, B] instead of growing to [A, B, A, B], so each child
  // gets one record.
  for (std::string& child :
       MV_TRY(query(c, "SELECT id FROM coleccion WHERE coleccion_padre_id = ?1 AND eliminado = 0", text0, id)))
    if (std::find(touched.begin(), touched.end(), child) == touched.end()) touched.push_back(std::move(child));
  // The filter is the same as in the query above, so the rows changed are the ones listed in
  // `touched`. A child that already has the value is written too and gets the new `updated_at`.
  MV_TRY(execute(
      c, fmt::format("UPDATE coleccion SET {} = ?1, updated_at = ?2 WHERE coleccion_padre_id = ?3 AND eliminado = 0",
                     column),
      value, now, id));
  return {};
}

}  // namespace

// ---- collection rows -----------------------------------------------------------------------

Result<Coleccion> load_coleccion(Connection& c, std::string_view id) {
  // A failed read leaves through MV_TRY as its own error; only a read that succeeds without
  // finding a live row becomes NotFound.
  auto row = MV_TRY(find_live_coleccion(c, id));
  if (!row) return fail(AppError::not_found(fmt::format("Collection not found: {}", id)));
  return std::move(*row);
}

Result<void> enqueue_coleccion(Connection& c, const Coleccion& coleccion, SyncOperation op) {
  MV_TRY(enqueue_text(c, "coleccion", coleccion.id, op, [&] { return coleccion_payload_text(coleccion); }));
  return {};
}

Result<std::optional<std::string>> coleccion_owner(Connection& c, std::string_view id) {
  return query_optional(c, "SELECT usuario_id FROM coleccion WHERE id = ?1", text0, id);
}

Result<void> require_coleccion_owner(Connection& c, std::string_view id, std::string_view usuario_id) {
  const auto owner = MV_TRY(coleccion_owner(c, id));
  if (!owner) return fail(AppError::not_found(fmt::format("Collection not found: {}", id)));
  if (*owner != usuario_id) return fail(not_owned(id));
  return {};
}

Result<void> refuse_foreign_coleccion(Connection& c, std::string_view id, std::string_view usuario_id) {
  const auto owner = MV_TRY(coleccion_owner(c, id));
  if (owner && *owner != usuario_id) return fail(not_owned(id));
  return {};
}

Result<Coleccion> insert_coleccion(Connection& c, const CreateColeccionInput& input, std::string_view usuario_id) {
  if (input.coleccion_padre_id) {
    const std::string& padre = *input.coleccion_padre_id;
    // A failing read is the database's error, not a missing parent.
    const auto parent = MV_TRY(query_optional(
        c, "SELECT coleccion_padre_id IS NOT NULL, usuario_id FROM coleccion WHERE id = ?1 AND eliminado = 0",
        read_row<ColeccionParentCheck>, padre));
    // The query asks for live rows only, so a deleted parent counts as missing. Ownership is
    // tested before nesting: a nested parent of another user is reported as foreign.
    if (!parent) return fail(AppError::not_found(fmt::format("Parent collection not found: {}", padre)));
    // A subcollection under someone else's collection would drop out of both users' trees.
    if (parent->owner != usuario_id)
      return fail(AppError::validation("The target parent collection belongs to another user"));
    if (parent->nested)
      return fail(AppError::validation("Maximum 2 levels: subcollections cannot have children"));
  }
  const std::string id = new_uuid_v4();
  const std::string now = utc_now_iso();
  // The siblings are the parent's live children, or the user's live top-level collections when
  // there is no parent. MAX over no rows is NULL, hence the optional, and the first sibling gets
  // 0. With live siblings at 0, 1 and 4 the new one gets 5; the gap is not filled.
  const auto highest =
      input.coleccion_padre_id
          ? MV_TRY(query_scalar<std::optional<int64_t>>(
                c, "SELECT MAX(posicion) FROM coleccion WHERE coleccion_padre_id = ?1 AND eliminado = 0",
                *input.coleccion_padre_id))
          : MV_TRY(query_scalar<std::optional<int64_t>>(
                c,
                "SELECT MAX(posicion) FROM coleccion WHERE usuario_id = ?1 AND coleccion_padre_id IS NULL AND "
                "eliminado = 0",
                usuario_id));
  MV_TRY(execute(c,
                 "INSERT INTO coleccion (id, nombre, descripcion, usuario_id, coleccion_padre_id, es_publica, "
                 "posicion, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?7, ?7)",
                 id, input.nombre, input.descripcion, usuario_id, input.coleccion_padre_id,
                 highest ? *highest + 1 : int64_t{0}, now));
  // Read back because the INSERT names only some of the columns; the record and the returned value
  // then hold the whole row as the table has it.
  Coleccion created = MV_TRY(load_coleccion(c, id));
  MV_TRYV(enqueue_coleccion(c, created, SyncOperation::Create));
  return created;
}

Result<Coleccion> update_coleccion_fields(Connection& c, std::string_view id, const UpdateColeccionInput& input) {
  // One time for the whole call, so the collection and the subcollections reached by a flag end up
  // with the same `updated_at`.
  const std::string now = utc_now_iso();
  std::vector<std::string> touched;
  // Each given field has its own UPDATE, and none of them checks that a row was hit; the load
  // further down does. With no field given nothing is written, yet the collection is still
  // recorded as an update.
  if (input.nombre)
    MV_TRY(execute(c, "UPDATE coleccion SET nombre = ?1, updated_at = ?2 WHERE id = ?3 AND eliminado = 0",
                   *input.nombre, now, id));
  if (input.descripcion)
    MV_TRY(execute(c, "UPDATE coleccion SET descripcion = ?1, updated_at = ?2 WHERE id = ?3 AND eliminado = 0",
                   *input.descripcion, now, id));
  if (input.es_publica) MV_TRYV(set_publication_flag(c, "es_publica", id, *input.es_publica, now, touched));
  if (input.notas_publicas) MV_TRYV(set_publication_flag(c, "notas_publicas", id, *input.notas_publicas, now, touched));
  if (input.nivel_id)
    MV_TRY(execute(c, "UPDATE coleccion SET nivel_id = ?1, updated_at = ?2 WHERE id = ?3 AND eliminado = 0",
                   *input.nivel_id, now, id));
  // Must come after the last UPDATE, so that the record carries all the new values together.
  Coleccion updated = MV_TRY(load_coleccion(c, id));
  // A cascade records up to hundreds of subcollections: one outbox batch, and their rows read in
  // one statement (the touched ones are the live children of this collection).
  OutboxBatch outbox(c);
  MV_TRYV(enqueue_coleccion(c, updated, SyncOperation::Update));
  if (touched.empty()) return updated;
  const auto children = MV_TRY(load_live_subcolecciones(c, id));
  // The keys are views into the ids held by `children` and the values point at its elements, so
  // that vector must stay unchanged for as long as the map is used.
  std::unordered_map<std::string_view, const Coleccion*> by_id;
  for (const Coleccion& k : children) by_id.emplace(k.id, &k);
  for (const std::string& child : touched) {
    const auto row = by_id.find(child);
    // `touched` was gathered from live children earlier in this call, so a miss means that a row
    // has gone since. The whole update then fails rather than leaving a changed row unrecorded.
    if (row == by_id.end()) return fail(AppError::not_found(fmt::format("Collection not found: {}", child)));
    MV_TRYV(enqueue_coleccion(c, *row->second, SyncOperation::Update));
  }
  return updated;
}

Result<void> soft_delete_coleccion(Connection& c, std::string_view id) {
  const std::string now = utc_now_iso();
  // Taken while the row is still live, since this lookup would find nothing after the UPDATE and
  // the record needs the last values.
  const auto row = MV_TRY(find_live_coleccion(c, id));
  MV_TRYV(delete_coleccion_children(c, id, now));
  // The outcome is decided only here, after the children have been deleted and recorded. For a
  // collection that is not live the call may thus already have written when it returns NotFound,
  // and the rollback has to undo that.
  if (MV_TRY(execute(c,
                     "UPDATE coleccion SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 "
                     "WHERE id = ?2 AND eliminado = 0",
                     now, id)) == 0 ||
      !row)
    return fail(AppError::not_found(fmt::format("Collection not found: {}", id)));
  MV_TRY(enqueue(c, "coleccion", id, SyncOperation::Delete, deleted_coleccion_payload(*row, now)));
  return {};
}

Result<void> delete_coleccion_children(Connection& c, std::string_view id, std::string_view now) {
  static const std::string own_links_sql = fmt::format(
      "SELECT {} FROM coleccion_sesion WHERE coleccion_id = ?1 AND eliminado = 0", column_list<ColeccionSesionPlace>());
  // Read ahead of the UPDATE, which clears the very condition this query selects on. The places
  // read here go into the records.
  const auto own_links = MV_TRY(query(c, own_links_sql, read_row<ColeccionSesionPlace>, id));
  MV_TRY(execute(c,
                 "UPDATE coleccion_sesion SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 "
                 "WHERE coleccion_id = ?2 AND eliminado = 0",
                 now, id));
  for (const ColeccionSesionPlace& link : own_links)
    MV_TRYV(enqueue_deleted_link(c, id, link.sesion_id, link.posicion, now));

  static const std::string child_links_sql = fmt::format(
      "SELECT {} FROM coleccion_sesion cs JOIN coleccion c ON c.id = cs.coleccion_id "
      "WHERE c.coleccion_padre_id = ?1 AND c.eliminado = 0 AND cs.eliminado = 0",
      column_list<ColeccionChildLink, "cs">());
  // Both lists are read before either UPDATE below: the first needs live links under live
  // subcollections, the second needs the subcollections themselves still live.
  const auto child_links = MV_TRY(query(c, child_links_sql, read_row<ColeccionChildLink>, id));
  const auto children = MV_TRY(load_live_subcolecciones(c, id));
  // The links go before their subcollections. The inner SELECT finds the subcollections by
  // `eliminado = 0`; with the two statements swapped it would find none, and the links would stay
  // live.
  MV_TRY(execute(c,
                 "UPDATE coleccion_sesion SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 WHERE coleccion_id IN "
                 "(SELECT id FROM coleccion WHERE coleccion_padre_id = ?2 AND eliminado = 0) AND eliminado = 0",
                 now, id));
  MV_TRY(execute(c,
                 "UPDATE coleccion SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 "
                 "WHERE coleccion_padre_id = ?2 AND eliminado = 0",
                 now, id));
  for (const ColeccionChildLink& link : child_links)
    MV_TRYV(enqueue_deleted_link(c, link.coleccion_id, link.sesion_id, link.posicion, now));
  for (const Coleccion& child : children)
    MV_TRY(enqueue(c, "coleccion", child.id, SyncOperation::Delete, deleted_coleccion_payload(child, now)));
  return {};
}

Result<void> reorder_coleccion_rows(Connection& c, const std::vector<std::string>& ids) {
  const std::string now = utc_now_iso();
  for (size_t i = 0; i < ids.size(); ++i) {
    // The index advances for an id that matches nothing: [A, gone, C] gives A 0 and C 2. Skipping
    // here also keeps the load below from failing the whole reorder with NotFound.
    if (MV_TRY(execute(c, "UPDATE coleccion SET posicion = ?1, updated_at = ?2 WHERE id = ?3 AND eliminado = 0",
                       static_cast<int64_t>(i), now, ids[i])) == 0)
      continue;
    MV_TRYV(enqueue_coleccion(c, MV_TRY(load_coleccion(c, ids[i])), SyncOperation::Update));
  }
  return {};
}

// ---- session links -------------------------------------------------------------------------

Result<LinkChange> upsert_coleccion_sesion(Connection& c, std::string_view coleccion_id, std::string_view sesion_id,
                                           std::string_view now) {
  // The revival comes first because a removed link still occupies its row, and the insert below
  // would be ignored. `posicion` is left alone, so the revived link may share its number with a
  // live one until the list is renumbered.
  if (MV_TRY(execute(c,
                     "UPDATE coleccion_sesion SET eliminado = 0, eliminado_at = NULL, updated_at = ?1 "
                     "WHERE coleccion_id = ?2 AND sesion_id = ?3 AND eliminado = 1",
                     now, coleccion_id, sesion_id)) > 0)
    return LinkChange::Restored;
  // Removed links do not count: with live links at 0 and 1 and a removed one at 2, the new link
  // gets 2.
  const auto highest = MV_TRY(query_scalar<std::optional<int64_t>>(
      c, "SELECT MAX(posicion) FROM coleccion_sesion WHERE coleccion_id = ?1 AND eliminado = 0", coleccion_id));
  // A live link for the same pair makes the insert conflict, and OR IGNORE turns that into zero
  // changed rows instead of an error. Zero rows is what leads to `Unchanged`, so this depends on
  // the pair being unique in the table.
  if (MV_TRY(execute(c,
                     "INSERT OR IGNORE INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at) "
                     "VALUES (?1, ?2, ?3, ?4)",
                     coleccion_id, sesion_id, highest ? *highest + 1 : int64_t{0}, now)) > 0)
    return LinkChange::Inserted;
  return LinkChange::Unchanged;
}

Result<void> link_sesion_to_coleccion(Connection& c, std::string_view coleccion_id, std::string_view sesion_id) {
  const std::string now = utc_now_iso();
  // Linking a session that is already there ends here, without a second record.
  if (MV_TRY(upsert_coleccion_sesion(c, coleccion_id, sesion_id, now)) == LinkChange::Unchanged) return {};
  // `upsert_coleccion_sesion` does not return the place, and it differs by case: the old one for a
  // revived link, the next free one for a new link. Both are recorded as a creation.
  const int32_t posicion = MV_TRY(query_scalar<int32_t>(
      c, "SELECT posicion FROM coleccion_sesion WHERE coleccion_id = ?1 AND sesion_id = ?2", coleccion_id, sesion_id));
  return enqueue_coleccion_sesion(c, coleccion_id, sesion_id, SyncOperation::Create, false, std::nullopt, posicion,
                                  now);
}

Result<void> unlink_sesion_from_coleccion(Connection& c, std::string_view coleccion_id, std::string_view sesion_id) {
  const std::string now = utc_now_iso();
  // The place is fetched before the UPDATE because the deletion record includes it. Finding none
  // also means there is no live link, so the call ends without a write or a record.
  const auto posicion = MV_TRY(query_optional(
      c, "SELECT posicion FROM coleccion_sesion WHERE coleccion_id = ?1 AND sesion_id = ?2 AND eliminado = 0",
      [](const Row& r) { return r.get<int32_t>(0); }, coleccion_id, sesion_id));
  if (!posicion) return {};
  MV_TRY(execute(c,
                 "UPDATE coleccion_sesion SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 "
                 "WHERE coleccion_id = ?2 AND sesion_id = ?3 AND eliminado = 0",
                 now, coleccion_id, sesion_id));
  return enqueue_deleted_link(c, coleccion_id, sesion_id, *posicion, now);
}

Result<void> enqueue_coleccion_sesion(Connection& c, std::string_view coleccion_id, std::string_view sesion_id,
                                      SyncOperation op, bool eliminado,
                                      const std::optional<std::string>& eliminado_at, std::optional<int32_t> posicion,
                                      std::string_view updated_at, std::optional<std::string_view> changed_at) {
  json p = json::object();
  p["coleccion_id"] = coleccion_id;
  p["eliminado"] = eliminado;
  p["eliminado_at"] = codec::write(eliminado_at);
  p["posicion"] = codec::write(posicion);
  p["sesion_id"] = sesion_id;
  p["updated_at"] = updated_at;
  // The outbox takes a single id for each record, so a link is identified by one built from its
  // two ids.
  const std::string entity = link_id(coleccion_id, sesion_id);
  if (changed_at)
    MV_TRY(enqueue_changed_at(c, "coleccion_sesion", entity, op, sorted_keys(p), *changed_at));
  else
    MV_TRY(enqueue(c, "coleccion_sesion", entity, op, sorted_keys(p)));
  return {};
}

Result<void> reorder_coleccion_sesion_links(Connection& c, std::string_view coleccion_id,
                                            const std::vector<std::string>& sesion_ids) {
  const std::string now = utc_now_iso();
  // Indexes work as in `reorder_coleccion_rows`: [S1, S2, S3] with S2 not linked gives S1 0 and S3
  // 2. A listed live link is written and recorded even when its number stays the same.
  for (size_t i = 0; i < sesion_ids.size(); ++i) {
    const auto posicion = static_cast<int32_t>(i);
    if (MV_TRY(execute(c,
                       "UPDATE coleccion_sesion SET posicion = ?1, updated_at = ?2 "
                       "WHERE coleccion_id = ?3 AND sesion_id = ?4 AND eliminado = 0",
                       posicion, now, coleccion_id, sesion_ids[i])) > 0)
      MV_TRYV(enqueue_coleccion_sesion(c, coleccion_id, sesion_ids[i], SyncOperation::Update, false, std::nullopt,
                                       posicion, now));
  }
  return {};
}

size_t clamped_index(std::optional<int32_t> to_index, size_t n) {
  if (!to_index) return n;
  // This test has to precede the cast, since a negative number turned into `size_t` becomes huge
  // and would land at the end instead of the start. For n = 3, -2 gives 0, 1 gives 1, and 9 or
  // none gives 3.
  if (*to_index < 0) return 0;
  return std::min(static_cast<size_t>(*to_index), n);
}

Result<void> place_sesion_in_coleccion(Connection& c, std::string_view coleccion_id, std::string_view sesion_id,
                                       std::optional<int32_t> to_index, bool new_link, std::string_view now) {
  // Links to deleted sessions are left out, so they keep their old numbers and take no part in the
  // renumbering. The second sort key gives links with equal positions a definite order.
  static const std::string sql = fmt::format(
      "SELECT {} FROM coleccion_sesion cs JOIN sesion s ON s.id = cs.sesion_id "
      "WHERE cs.coleccion_id = ?1 AND cs.eliminado = 0 AND s.eliminado = 0 ORDER BY cs.posicion ASC, cs.sesion_id ASC",
      column_list<ColeccionSesionPlace, "cs">());
  std::vector<ColeccionSesionPlace> list = MV_TRY(query(c, sql, read_row<ColeccionSesionPlace>, coleccion_id));
  const auto at =
      std::find_if(list.begin(), list.end(), [&](const ColeccionSesionPlace& e) { return e.sesion_id == sesion_id; });
  if (at == list.end())
    return fail(AppError::not_found(fmt::format("Session {} is not in collection {}", sesion_id, coleccion_id)));
  // Moved out before the erase, which destroys the element and invalidates `at`.
  ColeccionSesionPlace placed = std::move(*at);
  list.erase(at);
  // The size is taken after the erase, so `to_index` counts the other sessions only. Moving A to 2
  // in [A, B, C, D] leaves [B, C, D] and then gives [B, C, A, D].
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(clamped_index(to_index, list.size())), std::move(placed));

  for (size_t k = 0; k < list.size(); ++k) {
    const ColeccionSesionPlace& e = list[k];
    const auto posicion = static_cast<int32_t>(k);
    const bool is_placed = e.sesion_id == sesion_id;
    // In that example, with old places 0 to 3, B, C and A are written and D stays at 3 untouched.
    // Gaps close in the same pass: places 0, 3, 7 become 0, 1, 2.
    if (e.posicion != posicion) {
      MV_TRY(execute(c,
                     "UPDATE coleccion_sesion SET posicion = ?1, updated_at = ?2 WHERE coleccion_id = ?3 AND "
                     "sesion_id = ?4",
                     posicion, now, coleccion_id, e.sesion_id));
    } else if (!(is_placed && new_link)) {
      continue;
    }
    // A link just made by the caller gets here even without an UPDATE, because
    // `upsert_coleccion_sesion` has not recorded it. The sessions it pushes aside are recorded as
    // updates.
    const SyncOperation op = is_placed && new_link ? SyncOperation::Create : SyncOperation::Update;
    MV_TRYV(enqueue_coleccion_sesion(c, coleccion_id, e.sesion_id, op, false, std::nullopt, posicion, now));
  }
  return {};
}

}  // namespace marvolt::db
