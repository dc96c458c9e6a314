// The device's own key-value settings and markers (never synced).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The stored text of the key (exact bytes), or nullopt.
Result<std::optional<std::string>> get_config_value(Connection& c, std::string_view key);

// Inserts the key or replaces its value and time.
Result<void> set_config_value(Connection& c, std::string_view key, std::string_view value, std::string_view now);

}  // namespace marvolt::db
