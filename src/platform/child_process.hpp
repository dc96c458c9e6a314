// Programs started as child processes, without a shell: arguments are passed one by one,
// standard output and standard error are collected, and a run can be bounded in time.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::platform {

struct ChildOutput {
  std::optional<int> exit_code;  // none when a signal ended the program
  std::string out;               // every line followed by a newline byte
  std::string err;
  bool timed_out = false;        // the program was killed at the time limit
};

// A program shipped in the same folder as the running executable; the error is the reason it
// cannot be located.
std::expected<std::filesystem::path, std::string> program_beside_executable(const std::string& name);

// Starts the program and waits for its end, reading both outputs as they come. The error is
// the system's text when the program cannot be started.
std::expected<ChildOutput, std::string> run_child(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  std::chrono::milliseconds time_limit);

}  // namespace marvolt::platform
