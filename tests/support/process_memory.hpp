// A process's memory, as Linux counts it in /proc/<pid>/status: this process's, or a child's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

namespace marvolt::testing {

// A field of the status of process `pid` (this process when 0) in bytes ("VmRSS:", the resident
// memory; "VmHWM:", its peak since the start or `reset_peak_resident`); 0 when it cannot be read.
inline size_t process_status_bytes(std::string_view field, pid_t pid = 0) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  return 0;
}

// Starts the peak resident size ("VmHWM:") again from the resident size now.
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace marvolt::testing
