// The migration scripts compiled into the program, in the order they are applied.
#pragma once

#include <span>
#include <string_view>

namespace marvolt::db {

struct MigrationScript {
  std::string_view name;  // "001_initial_schema"
  std::string_view sql;   // the whole script, run as one batch
};

std::span<const MigrationScript> migration_scripts();

}  // namespace marvolt::db
