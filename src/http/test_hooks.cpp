#include "http/test_hooks.hpp"

#include <cstdint>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "build_config.hpp"
#include "config/environment.hpp"
#include "http/transport.hpp"

namespace marvolt::http {

namespace {

std::mutex mutex;
TestOverrides overrides;
uint64_t generation = 0;  // counts the changes of `overrides`

// The settings last built, for the CA file, time-out and overrides they were built from. Every
// request builds its client's settings: the overrides' copy, the anchors' lookup and the user
// agent's text were paid on each one, for the same result.
struct BuiltSettings {
  std::string ca_file;
  std::chrono::milliseconds timeout{};
  uint64_t generation = 0;
  ClientSettings settings;
};
std::optional<BuiltSettings> last_built;  // under `mutex`

}  // namespace

TestOverrides test_overrides() {
  std::lock_guard lock(mutex);
  return overrides;
}

Result<void> set_test_server_url(const std::string& url) {
  const auto parts = parse_url(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || !is_loopback_host(parts->host) ||
      (parts->path != "/" && !parts->path.empty()) || parts->query)
    return fail(AppError::validation(fmt::format("test server URL must be a loopback origin: {}", url)));
  std::string origin = url;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  {
    std::lock_guard lock(mutex);
    overrides.server_url = origin;
    ++generation;
  }
  config::set_api_base_url_override(origin);
  return {};
}

void set_test_ca_file(std::optional<std::string> path) {
  std::lock_guard lock(mutex);
  overrides.extra_ca_file = std::move(path);
  ++generation;
}

Result<void> set_test_connect_to(std::vector<std::string> entries) {
  for (const auto& e : entries) {
    // HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT
    const size_t a = e.find(':');
    const size_t b = a == std::string::npos ? a : e.find(':', a + 1);
    const size_t c = b == std::string::npos ? b : e.find(':', b + 1);
    if (c == std::string::npos || !is_loopback_host(e.substr(b + 1, c - b - 1)))
      return fail(AppError::validation(fmt::format("test route must lead to a loopback host: {}", e)));
  }
  std::lock_guard lock(mutex);
  overrides.connect_to = std::move(entries);
  ++generation;
  return {};
}

void set_test_timeout(std::optional<std::chrono::milliseconds> timeout) {
  std::lock_guard lock(mutex);
  overrides.timeout = timeout;
  ++generation;
}

void clear_test_overrides() {
  {
    std::lock_guard lock(mutex);
    overrides = TestOverrides{};
    ++generation;
  }
  config::set_api_base_url_override(std::nullopt);
}

Result<ClientSettings> program_client_settings(const std::string& ca_file, std::chrono::milliseconds timeout) {
  TestOverrides hooks;
  uint64_t built_for = 0;
  {
    std::lock_guard lock(mutex);
    if (last_built && last_built->generation == generation && last_built->timeout == timeout &&
        last_built->ca_file == ca_file)
      return last_built->settings;
    hooks = overrides;
    built_for = generation;
  }
  std::vector<std::string> files{ca_file};
  if (hooks.extra_ca_file) files.push_back(*hooks.extra_ca_file);
  ClientSettings settings;
  settings.trust = MV_TRY(trust_anchors(files));
  settings.user_agent = fmt::format("Marvolt/{}", build::VERSION);
  settings.timeout = hooks.timeout.value_or(timeout);
  settings.connect_to = hooks.connect_to;
  // Plain http only when the tests point the client at a plain-http server of their own.
  settings.allow_loopback_http = hooks.server_url && hooks.server_url->starts_with("http://");
  std::lock_guard lock(mutex);
  if (built_for == generation) last_built = BuiltSettings{ca_file, timeout, built_for, settings};
  return settings;
}

}  // namespace marvolt::http
