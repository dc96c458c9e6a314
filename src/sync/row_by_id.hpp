// A pulled row of a table keyed by its id: inserted, updated in place or marked deleted.
#pragma once

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/pulled_value.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// True when a row was written, false when the pulled row was left out.
Result<bool> apply_row_by_id(db::Connection& conn, const PullEntity& e, ColumnCache& columns);

}  // namespace marvolt::sync
