/*
 * Fills in the constant Linux facts directly and asks uname only for the kernel release and
 * machine name, which stay empty if that call fails.
 */
#include "shell/plugins/os_plugin.hpp"

#include <sys/utsname.h>

#include "shell/plugins/plugin_router.hpp"

namespace marvolt::shell::plugins {

OsInfo os_info() {
  OsInfo info{"linux", "linux", "unix", "", "", "\n", ""};
  utsname u{};
  if (::uname(&u) == 0) {
    info.version = u.release;
    info.arch = u.machine;
  }
  return info;
}

void register_os_plugin(PluginRouter& router) {
  router.add_sync("os", "info",
                  [](const json&) -> Result<json> { return codec::write(os_info()); });
}

}  // namespace marvolt::shell::plugins
