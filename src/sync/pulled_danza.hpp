// A pulled dance of the user's own: official ones arrive only with the catalogue, and its
// instruction text is filed as a content block.
#pragma once

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "sync/pulled_value.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// Whether a pulled `es_oficial` marks an official dance: true, a nonzero signed integer, "1" or
// "true" in any case.
bool is_truthy_oficial(const json& v);

Result<bool> apply_danza(db::Connection& conn, const PullEntity& e, ColumnCache& columns);

}  // namespace marvolt::sync
