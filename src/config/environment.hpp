// Which deployment of the product server the installation talks to: config.json in the data
// directory, read again on every use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::config {

enum class Environment { Staging, Production };

// The file in the data directory that holds the setting.
inline constexpr const char* CONFIG_FILE = "config.json";

// Production unless config.json holds exactly {"environment": "staging"} (extra members aside).
Environment current_environment(const std::filesystem::path& dir);

// The HTTPS origin of the server for the current setting; production while the data directory
// is not recorded yet. Read again on every call.
std::string api_base_url();

// Replaces both environments' origin for the rest of the process (the tests' own server; see
// http::set_test_server_url, which checks it); none restores the built-in ones.
void set_api_base_url_override(std::optional<std::string> url);

Result<Environment> get_current_environment();
// Replaces config.json whole and durably.
Result<void> set_current_environment(Environment environment);

}  // namespace marvolt::config

MV_ENUM_TEXTS(marvolt::config::Environment, (Staging, "staging"), (Production, "production"));
