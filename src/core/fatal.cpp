/*
 * Reports a fatal stop as one line, then ends through the shared flushing exit.
 */
#include "core/fatal.hpp"

#include <cstdio>
#include <string>

#include <unistd.h>

namespace marvolt {

void fatal(std::string_view message, std::string_view cause) {
  std::string line = "marvolt: fatal: ";
  line += message;
  if (!cause.empty()) {
    line += ": ";
    line += cause;
  }
  line += '\n';
  // Earlier output goes out before the report.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  exit_process(kFatalExitStatus);
}

void exit_process(int status) {
  // _exit skips stdio's own flush; buffered text would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace marvolt
