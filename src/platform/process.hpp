// Starting other programs without a shell: arguments are passed one by one, never parsed.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace marvolt::platform {

struct ChildOutput {
  std::optional<int> exit_code;  // none when a signal ended the program
  int signal = 0;                // the signal that ended it, or 0
  std::string out;
  std::string err;
  bool timed_out = false;  // the program was killed at the time limit
};

// A file shipped in the same folder as the running executable; the error (Io) is the reason it
// cannot be located.
Result<std::filesystem::path> program_beside_executable(const std::string& name);

// Starts the program (found on PATH when the name has no '/') and waits for its end, reading
// both outputs as they come; without a time limit it waits as long as the program runs. The
// error is Io with the system's text when the program cannot be started.
Result<ChildOutput> run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// Starts the program with its standard streams on /dev/null and returns at once; a background
// thread collects its exit. The error is Io "{program}: {system's text}".
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Hands the address to the desktop's opener (xdg-open): the browser, the mail program, or
// whatever the desktop has for the scheme.
Result<void> open_with_desktop(const std::string& address);

}  // namespace marvolt::platform
