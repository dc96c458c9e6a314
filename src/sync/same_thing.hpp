// Two rows of one thing under two ids: rows of a table with a unique key besides its id that
// two devices made before such ids were derived from the key. Every device settles them alike.
#pragma once

#include <array>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// The rows that stand for one thing of the user's, and the columns that say which: a unique key
// of the table besides its id, with the value a column must hold for the key to apply. Such rows
// take an id derived from those columns (db/queries/derived_ids.hpp), so that two devices make
// one thing under one id; rows made before carry random ids, and the server may hold two of
// them for one thing, one from each device. Tags, whose ids are derived too, are not settled so:
// session and collection links name a tag by its id, and a tag left out here would leave the
// links that name it, held or pulled later, without their tag.
struct UniqueBesidesId {
  std::string_view type;
  std::array<std::string_view, 3> columns;
  std::string_view only_when_column, only_when_value;
};

// The key of the type, or none.
const UniqueBesidesId* unique_besides_id(std::string_view type);

enum class SameThing { NoneHeld, HeldIsNewer, HeldDropped };

Result<SameThing> settle_same_thing_held(db::Connection& conn, const PullEntity& e, const UniqueBesidesId& unique);

}  // namespace marvolt::sync
