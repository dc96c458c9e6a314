// Test helpers: a child process with its outputs collected and every wait bounded, and a
// private X server (Xvfb) for tests that open windows on a machine without a display.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace marvolt::testing {

class ChildProcess {
 public:
  // Starts argv[0] with the current environment changed by env (a null value unsets). Its
  // standard input is empty, or with `with_input` a pipe that write_input feeds.
  ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env,
               bool with_input = false);
  ~ChildProcess();  // kills the child when it still runs

  // Writes all of `text` to the child's standard input; false when it cannot.
  bool write_input(std::string_view text);
  // Ends the child's standard input.
  void close_input();

  // Reads standard output until a line satisfies pred; nullopt when the child ends or the
  // time runs out first.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& pred,
                                       std::chrono::milliseconds timeout);
  // The exit status (128 + signal when killed by one), or nullopt after killing a child that
  // did not end in time.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  // Reads what is available within the time; false when both outputs are closed.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int in_fd_ = -1;
  std::string out_;
  std::string err_;
  size_t out_scanned_ = 0;
  std::optional<int> status_;
};

class Xvfb {
 public:
  Xvfb();  // an empty display() when Xvfb cannot be started
  ~Xvfb();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace marvolt::testing
