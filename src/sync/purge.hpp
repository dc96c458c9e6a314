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
// cut-off, children before parents, with the rows that hang on them (link rows, a class's
// attendance marks): each table's in one transaction. A row that a row which stays refers to
// stays. Answers the number of rows deleted; a failure ends the purge with its error.
Result<int64_t> purge_deleted(db::Connection& conn, int64_t days);

}  // namespace marvolt::sync
