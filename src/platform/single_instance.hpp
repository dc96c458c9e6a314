// One running instance per user: a later start hands its command line to the running one
// over a Unix socket in the user's private folder (private_temp_dir) and ends once the running
// one has acknowledged it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace marvolt::platform {

// How long a later start waits for the running instance to take its arguments, and how long
// the running instance waits for a peer to send them.
inline constexpr std::chrono::seconds HANDOVER_LIMIT{5};

class SingleInstance {
 public:
  using OnArgs = std::function<void(std::vector<std::string> args)>;

  struct Acquired {
    // Set when this process is the first instance; it then listens until it ends.
    std::unique_ptr<SingleInstance> primary;
    // Without primary: empty once the running instance acknowledged the arguments, else why
    // it did not take them (it does not answer, or closed without acknowledging).
    std::string not_taken;
  };

  // Becomes the first instance, calling on_args (on a background thread) with the command
  // line of every later start of the same user and then acknowledging it; or, when an
  // instance already runs, sends it args and waits at most `limit` for its acknowledgement.
  // Peers are read side by side, each within `limit`, so one that sends nothing holds up no
  // other. Io error when the folder is not this user's alone or the socket cannot be made.
  static Result<Acquired> acquire(const std::filesystem::path& socket_path, const std::vector<std::string>& args,
                                  OnArgs on_args, std::chrono::milliseconds limit = HANDOVER_LIMIT);
  // Stops listening: a request being read is cut off, one being handled is let finish, and
  // on_args is never called once this returns.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  struct Listener;
  SingleInstance(std::unique_ptr<Listener> listener, std::filesystem::path path);
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
  std::filesystem::path path_;
};

}  // namespace marvolt::platform
