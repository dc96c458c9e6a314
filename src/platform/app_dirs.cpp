/*
 * Finds the data folder from the environment, with the password database as the last source for
 * home.
 */
#include "platform/app_dirs.hpp"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

#include "build_config.hpp"

namespace marvolt::platform {

Result<std::filesystem::path> resolve_app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is passed over, and the home folder is used instead.
  if (xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg) / build::APP_IDENTIFIER;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) home = pw->pw_dir;
  }
  // Also catches an empty home from the password entry.
  if (home == nullptr || *home == '\0') return fail(AppError::io("unknown path: home directory not found"));
  return std::filesystem::path(home) / ".local" / "share" / build::APP_IDENTIFIER;
}

}  // namespace marvolt::platform
