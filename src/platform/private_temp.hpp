// The user's own folder for files nobody else may see or replace while they are written
// (uploads, diagnostic bundles, exports in progress, the page handed to the browser) and for
// what the program's processes share (the single-instance socket, locks).
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace marvolt::platform {

// $XDG_RUNTIME_DIR when it is a real directory of the user with no access for others; else
// "marvolt-<uid>" in the system temp directory, created 0700 when missing (our own folder left
// open is closed again); else, when that name is a link or another user's (anyone can make it
// first), "run" in the application data directory, under the same checks. Io error when none
// of them will do. Every use of the folder goes through here, so all of them get one check.
Result<std::filesystem::path> private_temp_dir();

// A new file open for reading and writing, created exclusively (never through a link) with
// mode 0600 in the private temp directory, named prefix + random + suffix. The descriptor is
// closed when the object goes; the file stays until removed.
class PrivateFile {
 public:
  static Result<PrivateFile> create(std::string_view prefix, std::string_view suffix);

  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&& other) noexcept;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  // Writes all the bytes at the current offset.
  Result<void> write(std::string_view bytes);
  // Closes the descriptor; the file stays.
  void close();
  // Closes the descriptor and removes the file.
  void remove();

 private:
  PrivateFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

// An exclusive lock on a file of the private temp directory, shared by the user's processes
// (flock: threads of one process that open the file apart exclude each other too). Waits at
// most `wait` for another holder; then Io "... is held by another process (waited N s)".
// Released when the object goes.
class PrivateLock {
 public:
  static Result<PrivateLock> take(std::string_view name, std::chrono::milliseconds wait);

  PrivateLock(PrivateLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PrivateLock& operator=(PrivateLock&&) = delete;
  PrivateLock(const PrivateLock&) = delete;
  ~PrivateLock();

 private:
  explicit PrivateLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace marvolt::platform
