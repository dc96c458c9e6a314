// The test process's own memory, as Linux counts it in /proc/self/status.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

namespace marvolt::testing {

// A field of /proc/self/status in bytes ("VmRSS:", the resident memory; "VmHWM:", its peak
// since `reset_peak_resident`); 0 when it cannot be read.
inline size_t process_status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  return 0;
}

// Starts the peak resident size ("VmHWM:") again from the resident size now.
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace marvolt::testing
