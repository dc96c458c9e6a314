// Facts about the machine for the page ("os").
#pragma once

#include <string>

#include "core/json_codec.hpp"

namespace marvolt::shell::plugins {

class PluginRouter;

struct OsInfo {
  std::string platform;       // "linux"
  std::string os_type;        // "linux"
  std::string family;         // "unix"
  std::string version;        // the kernel release
  std::string arch;           // "x86_64", "aarch64"
  std::string eol;            // "\n"
  std::string exe_extension;  // ""
};

OsInfo os_info();

void register_os_plugin(PluginRouter& router);

}  // namespace marvolt::shell::plugins

MV_RECORD(marvolt::shell::plugins::OsInfo, platform, os_type, family, version, arch, eol, exe_extension);
