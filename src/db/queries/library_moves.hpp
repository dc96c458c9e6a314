// Drops in the library tree: a session filed, moved, copied, reordered or taken out of a
// collection; a collection given a new parent and a place among its new siblings. Each move
// renumbers the list it lands in (0, 1, 2 …, writing and recording only changed rows) and leaves
// the gap in the list the item left. The caller runs a move inside one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

struct MoveSesionInput {
  std::string sesion_id;
  std::optional<std::string> from_coleccion_id;  // none: from the loose sessions
  std::optional<std::string> to_coleccion_id;    // none: onto the loose sessions
  bool keep_in_source = false;                   // a copy: the source keeps its link
  std::optional<int32_t> to_index;               // none: the end
};

struct MoveColeccionInput {
  std::string coleccion_id;
  std::optional<std::string> to_padre_id;  // none: top level
  std::optional<int32_t> to_index;         // none: the end
};

// NotFound "Session not found: {}" for a session that is not live; NotFound "Collection not
// found: {}" for a target that is not live.
Result<void> move_sesion(Connection& c, const MoveSesionInput& input);

// Keeps the tree at two levels and within one owner: Validation "A collection cannot be moved
// into itself", "The target parent collection belongs to another user", "Maximum 2 levels: a
// subcollection cannot contain collections", "Maximum 2 levels: a collection with
// subcollections cannot become a subcollection"; NotFound "Collection not found: {}" or
// "Parent collection not found: {}".
Result<void> move_coleccion(Connection& c, const MoveColeccionInput& input);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::MoveSesionInput, sesion_id, from_coleccion_id, to_coleccion_id, keep_in_source, to_index);
MV_RECORD(marvolt::db::MoveColeccionInput, coleccion_id, to_padre_id, to_index);
