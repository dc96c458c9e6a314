// Row counts of the store as a whole, for the diagnostic bundle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// Every row of the outbox, whatever its state.
Result<int64_t> count_outbox_rows(Connection& c);

// The names of the store's own tables (the engine's `sqlite_` tables left out).
Result<std::vector<std::string>> list_store_table_names(Connection& c);

// The rows of the named table; the name is quoted as an identifier, never spliced in raw.
Result<int64_t> count_table_rows(Connection& c, std::string_view table);

}  // namespace marvolt::db
