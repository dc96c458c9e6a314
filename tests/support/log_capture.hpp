// Captures the log events of the test process: the pipeline is installed once, with the
// built-in filter and a layer that records every event.
#pragma once

#include <string>
#include <vector>

#include "log/log.hpp"

namespace marvolt::testing {

struct CapturedEvent {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  // Installs the capturing pipeline if needed and forgets earlier events.
  LogCapture();
  std::vector<CapturedEvent> events() const;
  // How many captured events have this level and target.
  size_t count(log::Level level, std::string_view target) const;
};

}  // namespace marvolt::testing
