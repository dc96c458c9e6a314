// Removing rows soft-deleted long ago: their deletion has travelled to the server and the other
// devices by then. Local only; nothing is queued.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::sync {

inline constexpr int64_t PURGE_AFTER_DAYS = 30;

// The stamp `days` before now, in the stored timestamp form.
std::string purge_cutoff(int64_t days);

// Deletes, in every syncable table with an `eliminado` column, the rows deleted before the
// cut-off, with the link rows that hang on them. A row that a live row still references stays;
// a table that cannot be purged is logged and skipped. Answers the number of rows deleted.
Result<int64_t> purge_deleted(db::Connection& conn, int64_t days);

}  // namespace marvolt::sync
