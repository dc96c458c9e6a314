// The real program's headless host kept running for a benchmark: one request line in, its reply
// line out, events skipped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json_codec.hpp"

extern char** environ;

namespace marvolt::bench {

class Host {
 public:
  explicit Host(const std::filesystem::path& data_home) {
    // Closed on exec: a host started later must not hold this one's input open, or this one
    // never sees the end of its input and the benchmark program waits for it at exit.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text = {"XDG_DATA_HOME=" + data_home.string(), "NO_COLOR=1"};
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (!v.starts_with("XDG_DATA_HOME=") && !v.starts_with("DBUS_SESSION_BUS_ADDRESS=")) env_text.emplace_back(v);
    }
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string binary = MARVOLT_BINARY, flag = "--headless";
    char* argv[] = {binary.data(), flag.data(), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Host() {
    close(to_);
    std::string rest;
    while (read_line(rest)) {
    }
    close(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  // Sends one request and returns its reply line, skipping events.
  std::string call(const std::string& cmd, const json& args) { return call_text(cmd, args.dump()); }

  // The same with the arguments' JSON text given, so a large one is written once.
  std::string call_text(const std::string& cmd, const std::string& args) { return wait_reply(send_text(cmd, args)); }

  // Sends one request without waiting for its reply; returns its id.
  int send_text(const std::string& cmd, const std::string& args) {
    const int id = ++next_id_;
    const std::string line = fmt::format("{{\"id\":{},\"cmd\":{},\"args\":{}}}\n", id, json(cmd).dump(), args);
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
    return id;
  }

  // The reply line of a request sent before, skipping events; the replies of other requests
  // sent and not yet waited for that come first are kept for them.
  std::string wait_reply(int id) {
    if (auto kept = take_reply(id)) return *kept;
    std::string reply;
    while (read_line(reply)) {
      if (!reply.starts_with("{\"id\":")) continue;
      const int of = std::atoi(reply.c_str() + 6);
      if (of == id) return reply;
      if (of > 0 && of <= next_id_) kept_.emplace(of, std::move(reply));
    }
    throw std::runtime_error("the program ended");
  }

  // The program's process, for its memory.
  pid_t pid() const { return pid_; }

  // The reply of a request sent before when it has been read already.
  std::optional<std::string> take_reply(int id) {
    const auto it = kept_.find(id);
    if (it == kept_.end()) return std::nullopt;
    std::string reply = std::move(it->second);
    kept_.erase(it);
    return reply;
  }

 private:
  bool read_line(std::string& line) {
    for (;;) {
      const size_t nl = buffer_.find('\n', scanned_);
      if (nl != std::string::npos) {
        line.assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return true;
      }
      scanned_ = buffer_.size();
      char chunk[1 << 16];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
  int next_id_ = 0;
  std::map<int, std::string> kept_;
  std::string buffer_;
  size_t scanned_ = 0;
};

}  // namespace marvolt::bench
