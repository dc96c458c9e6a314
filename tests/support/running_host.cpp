/*
 * Starts the program as a child process with a pipe as its standard input and two files as its
 * output and error. Requests go down the pipe as one JSON line each, and a reply is found by
 * reading the whole output file again until a line carries the wanted id. The exit status is
 * collected once, in exited(), and kept in status_, which the waits and the destructor go by.
 */
#include "support/running_host.hpp"

#include <csignal>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/fs_util.hpp"
#include "support/headless.hpp"

extern char** environ;

namespace marvolt::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::string> host_environment(const fs::path& home, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    // Cut at the first '=', so that A=b=c gives the name A and the value b=c.
    if (const auto eq = kv.find('='); eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["XDG_DATA_HOME"] = home.string();
  env["NO_COLOR"] = "1";
  env["MARVOLT_TEST_AUDIO_OUTPUT"] = "capture";
  env.erase("DBUS_SESSION_BUS_ADDRESS");
  // Comes last, so that a test can override the values set above or put back the erased variable.
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

RunningHost::RunningHost(const fs::path& home, const fs::path& outputs, int go,
                         const std::map<std::string, std::string>& extra_env)
    : out_path_(outputs.string() + ".out"), err_path_(outputs.string() + ".err") {
  std::vector<std::string> env = host_environment(home, extra_env);
  // These pointers lead into the strings of env, which must stay unchanged until execve. They are
  // built before the fork, so that the child need not allocate memory.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = MARVOLT_BINARY, flag = "--headless";
  char* argv[] = {binary.data(), flag.data(), nullptr};
  int in[2];
  // Close-on-exec keeps a host started later from holding this pipe's write end open, which would
  // keep close_input() from ending the input. dup2 clears the flag on the child's 0, 1 and 2.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Whatever the test runner ignores, the program starts with the default dispositions.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
    if (go >= 0) {
      char byte;
      while (::read(go, &byte, 1) < 0 && errno == EINTR) {
      }
    }
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out);
  ::close(err);
  input_ = in[1];
}

RunningHost::~RunningHost() {
  close_input();
  // Once status_ is set the child has been reaped and its pid may belong to another process, so it
  // must not be signalled.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
  }
}

void RunningHost::send(const json& request) {
  const std::string line = request.dump() + "\n";
  ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

void RunningHost::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void RunningHost::kill_now() {
  ::kill(pid_, SIGKILL);
  wait_exit(std::chrono::seconds(10));
}

void RunningHost::send_signal(int sig) { ::kill(pid_, sig); }

std::optional<int> RunningHost::exited() {
  if (status_) return status_;
  int ws = 0;
  // waitpid reports an ended child just once, so the status is kept for later calls. An exit with
  // 3 gives 3, a death by SIGKILL (9) gives 128 + 9 = 137.
  if (pid_ > 0 && ::waitpid(pid_, &ws, WNOHANG) == pid_) status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return status_;
}

std::optional<int> RunningHost::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!exited() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return exited();
}

std::optional<json> RunningHost::wait_reply(int id, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::istringstream lines(out());
    std::string line;
    while (std::getline(lines, line)) {
      // The host may be in the middle of writing a line; one that does not end in a brace is
      // passed over, and the next round reads it again.
      if (line.empty() || line.back() != '}') continue;
      auto j = json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.contains("id") && j["id"] == id) return j;
    }
    if (Clock::now() >= deadline || exited()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<json> RunningHost::call(int id, const std::string& cmd, const json& args,
                                      std::chrono::milliseconds timeout) {
  send(request(id, cmd, args));
  return wait_reply(id, timeout);
}

std::string RunningHost::out() const { return read_file(out_path_).value_or(""); }
std::string RunningHost::err() const { return read_file(err_path_).value_or(""); }

}  // namespace marvolt::testing
