// The real program's headless host kept running for as long as a test wants: requests go in one
// at a time, and its replies and standard error are read while it runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace marvolt::testing {

// The environment of a headless host on `home`: the file keychain under it, no sound server.
std::vector<std::string> host_environment(const std::filesystem::path& home,
                                          const std::map<std::string, std::string>& extra = {});

// A headless host whose standard input stays open until close_input(), so that it runs for as
// long as the test wants; its outputs go to files beside, not inside, the data home.
class RunningHost {
 public:
  // With `go` >= 0 the child waits for one byte on it before it starts the program, so that
  // several hosts can be let go at the same moment.
  RunningHost(const std::filesystem::path& home, const std::filesystem::path& outputs, int go = -1,
              const std::map<std::string, std::string>& extra_env = {});
  ~RunningHost();
  RunningHost(const RunningHost&) = delete;
  RunningHost& operator=(const RunningHost&) = delete;

  void send(const nlohmann::ordered_json& request);
  void close_input();
  void kill_now();
  void send_signal(int sig);
  // The status once it has ended (128 + signal for a signal).
  std::optional<int> exited();
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Waits for the reply line with this id.
  std::optional<nlohmann::ordered_json> wait_reply(int id, std::chrono::milliseconds timeout);
  // Sends the request and waits for its reply.
  std::optional<nlohmann::ordered_json> call(int id, const std::string& cmd,
                                             const nlohmann::ordered_json& args = nlohmann::ordered_json::object(),
                                             std::chrono::milliseconds timeout = std::chrono::seconds(60));
  std::string out() const;
  std::string err() const;

 private:
  std::filesystem::path out_path_, err_path_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
};

}  // namespace marvolt::testing
