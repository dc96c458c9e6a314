/*
 * Registers the commands that read and change the server environment. Reading is bound straight to
 * the config function, while changing goes through a wrapper that logs a failed write.
 */
#include "commands/environment.hpp"

#include "config/environment.hpp"
#include "dispatch/command_table.hpp"
#include "log/log.hpp"

namespace marvolt::commands {

namespace {

// Serves as log target and as command family, so renaming it changes both.
constexpr const char* kEnvironmentLog = "marvolt_lib::config::environment";

}  // namespace

Result<void> set_current_environment(config::Environment environment) {
  auto written = config::set_current_environment(environment);
  if (!written)
    MV_WARN(kEnvironmentLog, "config file write failed", log::kv("file", config::CONFIG_FILE),
            log::text("error", written.error().message()));
  // Logging does not swallow the failure; the caller still receives it.
  return written;
}

void register_environment(dispatch::CommandTable& t) {
  t.family(kEnvironmentLog)
      .sync("get_current_environment", config::get_current_environment, {}, dispatch::SpanLevel::None)
      .sync("set_current_environment", set_current_environment, {"environment"}, dispatch::SpanLevel::None);
}

}  // namespace marvolt::commands
