// Runs a program with given input, environment and arguments, and collects what it wrote.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace marvolt::testing {

struct ProcessResult {
  int exit_status = -1;  // the status, or 128 + signal
  std::string out;
  std::string err;
  bool timed_out = false;
};

// A value in `env` that removes the variable from the child's environment.
inline const std::string kUnset = "\x01unset";

// Starts `argv` with the current environment plus `env`,
// writes `input` to its standard input and closes it, and waits for the end (killing it after
// `timeout`).
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace marvolt::testing
