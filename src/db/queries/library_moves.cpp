/*
 * Applies a drop in the library tree through a run of reads and writes on the caller's connection.
 * A session drop links the session to its target, places it there and removes the source link
 * last. A collection drop writes the new parent, reads the resulting siblings, rearranges them in
 * memory and writes back the rows whose place differs. An error returns at once without undoing
 * earlier writes, which is why both moves need the caller's transaction.
 */
#include "db/queries/library_moves.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/queries/colecciones.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

namespace {

struct Sibling {
  std::string id;
  int32_t posicion;
};

}  // namespace
}  // namespace marvolt::db

MV_ROW(marvolt::db::Sibling, id, posicion);

namespace marvolt::db {

// Without a target only the unlinking at the end can take place; with neither source nor target
// nothing changes.
Result<void> move_sesion(Connection& c, const MoveSesionInput& in) {
  const std::string now = utc_now_iso();
  if (!MV_TRY(query_scalar<bool>(c, "SELECT EXISTS(SELECT 1 FROM sesion WHERE id = ?1 AND eliminado = 0)",
                                 in.sesion_id)))
    return fail(AppError::not_found(fmt::format("Session not found: {}", in.sesion_id)));
  const auto& from = in.from_coleccion_id;
  const auto& to = in.to_coleccion_id;
  if (to) {
    // Loaded for its error alone: a target that cannot be loaded ends the move before a link is
    // written.
    MV_TRY(load_coleccion(c, *to));
    const LinkChange change = MV_TRY(upsert_coleccion_sesion(c, *to, in.sesion_id, now));
    // A session already in the target keeps its place there unless this is a reorder inside it
    // or the drop names a place.
    const bool place = change != LinkChange::Unchanged || from == to || in.to_index.has_value();
    if (place)
      MV_TRYV(place_sesion_in_coleccion(c, *to, in.sesion_id, in.to_index, change != LinkChange::Unchanged, now));
  }
  // A reorder has the same source and target, so without from != to it would remove the link it
  // has just placed.
  if (from && from != to && !in.keep_in_source) MV_TRYV(unlink_sesion_from_coleccion(c, *from, in.sesion_id));
  return {};
}

Result<void> move_coleccion(Connection& c, const MoveColeccionInput& in) {
  const std::string now = utc_now_iso();
  const Coleccion moved = MV_TRY(load_coleccion(c, in.coleccion_id));
  bool parent_changed = false;
  std::vector<Sibling> siblings;
  if (!in.to_padre_id) {
    if (moved.coleccion_padre_id) {
      MV_TRY(execute(c, "UPDATE coleccion SET coleccion_padre_id = ?1, updated_at = ?2 WHERE id = ?3", nullptr, now,
                     moved.id));
      parent_changed = true;
    }
    // Read after the parent write, so the list already holds the moved collection. Equal positions
    // fall back to newest first, then id, which keeps the order fixed between calls.
    static const std::string top_sql = fmt::format(
        "SELECT {} FROM coleccion WHERE usuario_id = ?1 AND coleccion_padre_id IS NULL "
        "AND eliminado = 0 ORDER BY COALESCE(posicion, 999999), created_at DESC, id ASC",
        column_list<Sibling>());
    siblings = MV_TRY(query(c, top_sql, read_row<Sibling>, moved.usuario_id));
  } else {
    const std::string& padre_id = *in.to_padre_id;
    if (padre_id == in.coleccion_id) return fail(AppError::validation("A collection cannot be moved into itself"));
    auto padre = load_coleccion(c, padre_id);
    // NotFound alone is reworded to name the parent; other errors pass through as they are.
    if (!padre && padre.error().kind() == AppError::Kind::NotFound)
      return fail(AppError::not_found(fmt::format("Parent collection not found: {}", padre_id)));
    if (!padre) return fail(padre.error());
    if (padre->usuario_id != moved.usuario_id)
      return fail(AppError::validation("The target parent collection belongs to another user"));
    if (padre->coleccion_padre_id)
      return fail(AppError::validation("Maximum 2 levels: a subcollection cannot contain collections"));
    if (MV_TRY(query_scalar<bool>(
            c, "SELECT EXISTS(SELECT 1 FROM coleccion WHERE coleccion_padre_id = ?1 AND eliminado = 0)", moved.id)))
      return fail(AppError::validation("Maximum 2 levels: a collection with subcollections cannot become a subcollection"));
    // Dropping into the present parent is a plain reorder: no parent write, and parent_changed
    // stays false.
    if (moved.coleccion_padre_id != padre_id) {
      MV_TRY(execute(c, "UPDATE coleccion SET coleccion_padre_id = ?1, updated_at = ?2 WHERE id = ?3", padre_id, now,
                     moved.id));
      parent_changed = true;
    }
    static const std::string nested_sql = fmt::format(
        "SELECT {} FROM coleccion WHERE coleccion_padre_id = ?1 AND eliminado = 0 "
        "ORDER BY COALESCE(posicion, 999999), created_at DESC, id ASC",
        column_list<Sibling>());
    siblings = MV_TRY(query(c, nested_sql, read_row<Sibling>, padre_id));
  }

  const auto at = std::find_if(siblings.begin(), siblings.end(), [&](const Sibling& s) { return s.id == moved.id; });
  if (at == siblings.end()) return fail(AppError::not_found(fmt::format("Collection not found: {}", moved.id)));
  Sibling self = std::move(*at);
  siblings.erase(at);
  // The index counts places in the list without the moved collection. With A, B, C, D at 0 to 3,
  // moving D to index 1 gives A, D, B, C: A is left alone and the other three are rewritten.
  siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(clamped_index(in.to_index, siblings.size())),
                  std::move(self));

  std::vector<std::string> touched;
  for (size_t k = 0; k < siblings.size(); ++k) {
    const Sibling& s = siblings[k];
    if (s.posicion != static_cast<int32_t>(k)) {
      MV_TRY(execute(c, "UPDATE coleccion SET posicion = ?1, updated_at = ?2 WHERE id = ?3", static_cast<int64_t>(k),
                     now, s.id));
      touched.push_back(s.id);
    } else if (s.id == moved.id && parent_changed) {
      // The place already matches, but the new parent still has to reach the outbox.
      touched.push_back(s.id);
    }
  }
  // Reloading after the last write makes each record carry the final parent and place.
  for (const std::string& id : touched)
    MV_TRYV(enqueue_coleccion(c, MV_TRY(load_coleccion(c, id)), SyncOperation::Update));
  return {};
}

}  // namespace marvolt::db
