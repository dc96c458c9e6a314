// Recursive file-system watches over inotify. A watch covers a folder and everything below
// it, including folders created later (whose files already inside are reported as created),
// and reports only changes made after it started. Its own thread puts messages into an
// unbounded channel that the owner reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace marvolt::platform {

enum class FsEventKind {
  Create,   // an item appeared
  Remove,   // an item was deleted
  Rename,   // one side of a rename or move (old or new name, unpaired); also the watched folder itself
  Written,  // a file was closed after writing
  Other,    // access, content or metadata change
};

struct FsEvent {
  FsEventKind kind;
  std::vector<std::filesystem::path> paths;  // absolute
};

struct FsError {
  std::string text;
};

using FsMessage = std::variant<FsEvent, FsError>;

class FsEventChannel {
 public:
  void send(FsMessage m);
  void close();
  enum class Received { Message, Timeout, Closed };
  Received receive(FsMessage& out, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<FsMessage> queue_;
  bool closed_ = false;
};

class RecursiveWatch {
 public:
  // The error is an I/O error holding the system's text (for example when the per-user watch
  // limit is reached).
  static Result<std::unique_ptr<RecursiveWatch>> start(const std::filesystem::path& root,
                                                       std::shared_ptr<FsEventChannel> channel);
  // Stops the delivery thread and closes the channel.
  ~RecursiveWatch();

  struct Impl;

 private:
  explicit RecursiveWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace marvolt::platform
