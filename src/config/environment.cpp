/*
 * Picks the server origin: an override held in memory wins, then the environment named in
 * config.json, with production as the fallback. Nothing read from the file is cached, so a saved
 * change takes effect at the next call.
 */
#include "config/environment.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include "build_config.hpp"
#include "config/paths.hpp"
#include "core/fs_util.hpp"
#include "core/json_tree.hpp"

namespace marvolt::config {

namespace fs = std::filesystem;

namespace {

// Guards base_url_override for both reading and writing.
std::mutex override_mutex;
std::optional<std::string> base_url_override;

// The "environment" member of the file's value, following the object-or-one-element-array
// rule; nullopt when the document cannot be read as the configuration record.
std::optional<json> environment_member(const std::string& text) {
  auto doc = parse_json(text);
  if (!doc) return std::nullopt;
  if (doc->is_object()) {
    std::optional<json> found;
    for (const auto& [key, value] : doc->items()) {
      if (key != "environment") continue;
      if (found) return std::nullopt;  // given twice
      found = value;
    }
    // An object without the member yields a JSON null, not nullopt; the caller turns either into
    // production.
    return found.value_or(json(nullptr));
  }
  // The one element stands for the member itself, so ["staging"] selects staging.
  if (doc->is_array() && doc->size() == 1) return (*doc)[0];
  return std::nullopt;
}

}  // namespace

Environment current_environment(const fs::path& dir) {
  std::ifstream in(dir / CONFIG_FILE, std::ios::binary);
  if (!in) return Environment::Production;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Environment::Production;
  const auto env = environment_member(buf.str());
  // The match is exact: "Staging" or a number leaves production in force.
  if (env && env->is_string() && env->get_ref<const std::string&>() == "staging") return Environment::Staging;
  return Environment::Production;
}

std::string api_base_url() {
  {
    // The text is copied out under the lock, which is released before the file is read.
    std::lock_guard lock(override_mutex);
    if (base_url_override) return *base_url_override;
  }
  const fs::path* dir = APP_ROOT_DIR.get();
  if (dir != nullptr && current_environment(*dir) == Environment::Staging) return build::API_BASE_URL_STAGING;
  return build::API_BASE_URL_PRODUCTION;
}

void set_api_base_url_override(std::optional<std::string> url) {
  std::lock_guard lock(override_mutex);
  base_url_override = std::move(url);
}

Result<Environment> get_current_environment() {
  const fs::path* dir = APP_ROOT_DIR.get();
  // Reported as an error here, whereas api_base_url falls back to production.
  if (dir == nullptr) return fail(AppError::io("app root dir not initialized"));
  return current_environment(*dir);
}

Result<void> set_current_environment(Environment environment) {
  const fs::path* dir = APP_ROOT_DIR.get();
  if (dir == nullptr) return fail(AppError::io("app root dir not initialized"));
  // Starts from an empty object, so other members of the existing file are not kept.
  json doc = json::object();
  doc["environment"] = codec::write(environment);
  // Written beside the file and renamed over it, so a broken write never leaves half a file.
  if (auto r = write_file_atomically(*dir / CONFIG_FILE, doc.dump(2), 0600); !r)
    return fail(AppError::io("failed to write config file: " + r.error().message()));
  return {};
}

}  // namespace marvolt::config
