// One running instance per user: a later start hands its command line to the running one
// over a Unix socket in the user's runtime directory and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace marvolt::platform {

// $XDG_RUNTIME_DIR, or a private folder of this user under the temporary directory.
std::filesystem::path user_runtime_dir();

class SingleInstance {
 public:
  using OnArgs = std::function<void(std::vector<std::string> args)>;

  struct Acquired {
    // Set when this process is the first instance; it then listens until it ends.
    std::unique_ptr<SingleInstance> primary;
  };

  // Becomes the first instance, calling on_args (on a background thread) with the command
  // line of every later start of the same user; or, when an instance already runs, sends it
  // args and returns an empty primary.
  static Result<Acquired> acquire(const std::filesystem::path& socket_path,
                                                      const std::vector<std::string>& args, OnArgs on_args);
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
