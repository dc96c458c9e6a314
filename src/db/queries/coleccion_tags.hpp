// The tags of a collection: the user's own tag rows (shared with the session tags, one row per
// key) linked through `coleccion_tag`. A collection carries at most kMaxTagsPerColeccion; a tag
// that nothing uses after a removal is soft-deleted, and typing it again revives it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"

namespace marvolt::db {

inline constexpr int kMaxTagsPerColeccion = 10;

// Records the link row (collection id first) with the operation.
Result<void> enqueue_coleccion_tag(Connection& c, std::string_view coleccion_id, std::string_view tag_id,
                                   SyncOperation op);

// Stamps a live collection's `updated_at` and records the row; a collection that is not live
// is left alone.
Result<void> touch_coleccion(Connection& c, std::string_view coleccion_id);

// Links the user's tag of the text (made or revived as needed) and touches the collection;
// answers the trimmed text. Validation "Maximum {} tags per collection" on a full collection,
// "tag vacío" for a blank text, with nothing written.
Result<std::string> attach_tag_to_coleccion(Connection& c, std::string_view coleccion_id, std::string_view texto,
                                            std::string_view usuario_id);

// Unlinks the user's tag of the text's key, soft-deletes it once nothing uses it, and touches
// the collection.
Result<void> detach_tag_from_coleccion(Connection& c, std::string_view coleccion_id, std::string_view texto,
                                       std::string_view usuario_id);

// The stored texts of the collection's live tags, in byte order.
Result<std::vector<std::string>> load_coleccion_tags(Connection& c, std::string_view coleccion_id);

}  // namespace marvolt::db
