// The user's own temporary directory, for files nobody else may see or replace while they are
// written (uploads, diagnostic bundles, exports in progress).
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace marvolt::platform {

// $XDG_RUNTIME_DIR when it is a real directory of the user with no access for others; else
// "marvolt-<uid>" in the system temp directory, created 0700 when missing and refused when it
// is a link, someone else's, or open to others. Io error otherwise.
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
  // Closes the descriptor and removes the file.
  void remove();

 private:
  PrivateFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace marvolt::platform
