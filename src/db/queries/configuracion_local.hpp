// The device's own key-value settings and markers (never synced).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The stored text of the key (exact bytes), or nullopt.
Result<std::optional<std::string>> get_config_value(Connection& c, std::string_view key);

// Inserts the key or replaces its value and time.
Result<void> set_config_value(Connection& c, std::string_view key, std::string_view value, std::string_view now);

// One stored setting.
struct ConfigValue {
  std::string clave;
  std::string valor;
};

// Every key with its value by key, without the credentials (keys containing "token", "secret",
// "password" or "api_key").
Result<std::vector<ConfigValue>> list_config_values_without_credentials(Connection& c);

// Removes the two keys, whichever of them are there.
Result<void> delete_config_values(Connection& c, std::string_view key_a, std::string_view key_b);

}  // namespace marvolt::db
