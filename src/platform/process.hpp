// Starting other programs without a shell: arguments are passed as they are, never parsed.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace marvolt::platform {

struct ProcessOutput {
  int status = 0;  // the exit status, or 128 + the signal that ended it
  std::string stdout_text;
  std::string stderr_text;
};

// Runs the program (found on PATH when the name has no '/') to its end, collecting both
// outputs. The error is the reason it could not start.
std::expected<ProcessOutput, std::string> run_captured(const std::string& program,
                                                       const std::vector<std::string>& args);

// Starts the program and returns at once; a background thread collects its exit.
std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Hands the address to the desktop's opener (xdg-open): the browser, the mail program, or
// whatever the desktop has for the scheme.
std::expected<void, std::string> open_with_desktop(const std::string& address);

}  // namespace marvolt::platform
