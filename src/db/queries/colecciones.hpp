// Collections of sessions: single collection rows, the links that file sessions into them, and
// the renumbering of their order.
//
// Collections form a tree of two levels: top-level collections and subcollections, whose parent
// is a top-level collection of the same user. Positions are 0-based places among siblings (or
// among a collection's sessions); a new one goes after the highest live one, and a list that an
// item leaves keeps its gap until it is renumbered.
//
// Every operation runs on the caller's connection and opens no transaction of its own; the
// commands wrap each call in one, so that a row and its outbox records are kept together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"
#include "db/queries/coleccion_row.hpp"

namespace marvolt::db {

// ---- collection rows -----------------------------------------------------------------------

struct CreateColeccionInput {
  std::string nombre;
  std::optional<std::string> descripcion;
  std::optional<std::string> coleccion_padre_id;  // none for a top-level collection
};

// Fields to change; an absent field stays as it is.
struct UpdateColeccionInput {
  std::optional<std::string> nombre;
  std::optional<std::string> descripcion;
  std::optional<bool> es_publica;      // passed down from a top-level collection to its subcollections
  std::optional<bool> notas_publicas;  // likewise
  std::optional<int32_t> nivel_id;
};

// The live collection; NotFound "Collection not found: {}" otherwise.
Result<Coleccion> load_coleccion(Connection& c, std::string_view id);

// Records the collection as it stands, as a whole row.
Result<void> enqueue_coleccion(Connection& c, const Coleccion& coleccion, SyncOperation op);

// The owner of the collection row, live or deleted; none when there is no such row.
Result<std::optional<std::string>> coleccion_owner(Connection& c, std::string_view id);

// NotFound "Collection not found: {}" when there is no such row; Unauthorized "Collection not
// owned by the signed-in user: {}" when it belongs to someone else.
Result<void> require_coleccion_owner(Connection& c, std::string_view id, std::string_view usuario_id);

// Unauthorized as above when the row exists and belongs to someone else; nothing when there is
// no such row, so that callers may keep their own answer for it.
Result<void> refuse_foreign_coleccion(Connection& c, std::string_view id, std::string_view usuario_id);

// Creates the user's collection after its siblings. A parent must be a live top-level
// collection of the same user: NotFound "Parent collection not found: {}", Validation "The
// target parent collection belongs to another user" or "Maximum 2 levels: subcollections cannot
// have children" otherwise, with nothing written.
Result<Coleccion> insert_coleccion(Connection& c, const CreateColeccionInput& input, std::string_view usuario_id);

// Writes the given fields; the two publication flags of a top-level collection go to its live
// subcollections too. Records the collection and every subcollection touched.
Result<Coleccion> update_coleccion_fields(Connection& c, std::string_view id, const UpdateColeccionInput& input);

// Soft-deletes the collection and its children (delete_coleccion_children), and records it last,
// as the row as it stands, deleted. The sessions stay. NotFound "Collection not found: {}" when
// it is not live.
Result<void> soft_delete_coleccion(Connection& c, std::string_view id);

// What goes with a deleted collection: its live session links, its live subcollections and their
// live links are soft-deleted at `now`, and each is recorded as the row as it stands, deleted, in
// this order: the collection's own links, the subcollections' links, the subcollections. The
// collection row itself is the caller's: its own delete, or a deletion pulled from the server.
Result<void> delete_coleccion_children(Connection& c, std::string_view id, std::string_view now);

// Gives the listed collections the positions 0, 1, 2 … in list order and records each; an id
// that names no live collection is passed over but keeps its place in the numbering.
Result<void> reorder_coleccion_rows(Connection& c, const std::vector<std::string>& ids);

// ---- session links -------------------------------------------------------------------------

enum class LinkChange {
  Unchanged,  // a live link was there; nothing written
  Restored,   // a removed link was revived at the position it had
  Inserted,   // a new link at the end of the collection
};

// Revives or inserts the link without recording it.
Result<LinkChange> upsert_coleccion_sesion(Connection& c, std::string_view coleccion_id, std::string_view sesion_id,
                                           std::string_view now);

// Links the session to the collection (at the end when new) and records a new or revived link.
Result<void> link_sesion_to_coleccion(Connection& c, std::string_view coleccion_id, std::string_view sesion_id);

// Soft-deletes a live link and records it as it stands, deleted; no live link is no change.
Result<void> unlink_sesion_from_coleccion(Connection& c, std::string_view coleccion_id, std::string_view sesion_id);

// Records a link with the given values (they are not read from the row); the change takes the
// given time, else the clock's.
Result<void> enqueue_coleccion_sesion(Connection& c, std::string_view coleccion_id, std::string_view sesion_id,
                                      SyncOperation op, bool eliminado,
                                      const std::optional<std::string>& eliminado_at, std::optional<int32_t> posicion,
                                      std::string_view updated_at,
                                      std::optional<std::string_view> changed_at = std::nullopt);

// Gives the listed sessions' links to the collection the positions 0, 1, 2 … in list order and
// records each; a session without a live link there keeps its index unused.
Result<void> reorder_coleccion_sesion_links(Connection& c, std::string_view coleccion_id,
                                            const std::vector<std::string>& sesion_ids);

// Moves the session, already linked to the collection, to `to_index` (clamped; none is the
// end) and renumbers the collection's live sessions 0, 1, 2 …, writing and recording only the
// links whose position changes. A link the caller has just made (`new_link`) is recorded as a
// creation even when its position stays. NotFound "Session {} is not in collection {}" when the
// session is not in the collection's live list.
Result<void> place_sesion_in_coleccion(Connection& c, std::string_view coleccion_id, std::string_view sesion_id,
                                       std::optional<int32_t> to_index, bool new_link, std::string_view now);

// The place an item dropped at `to_index` takes in a list of n other items: clamped to 0 … n,
// n (the end) when none.
size_t clamped_index(std::optional<int32_t> to_index, size_t n);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::CreateColeccionInput, nombre, descripcion, coleccion_padre_id);
MV_RECORD(marvolt::db::UpdateColeccionInput, nombre, descripcion, es_publica, notas_publicas, nivel_id);
