#include "core/fs_util.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/digest.hpp"

namespace marvolt {

namespace fs = std::filesystem;

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes, unsigned mode,
                                   MissingFolders folders) {
  return durable::replace_file(path, bytes, mode, folders);
}

namespace {
// Reads up to `size` bytes at `into`; how many came before the end, or -1 on an error.
ssize_t read_file_bytes_at(int fd, char* into, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}
}  // namespace

Result<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(AppError::io(std::strerror(errno)));
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  std::string out;
  bool failed = false;
  if (stated && S_ISDIR(st.st_mode)) {
    // A folder reads as no bytes.
  } else {
    // A regular file goes into one buffer of its size, written once; whatever else comes (a
    // file that grew, a pipe, a file of /proc) is added in chunks until the end.
    if (stated && S_ISREG(st.st_mode) && st.st_size > 0) {
      out.resize_and_overwrite(static_cast<size_t>(st.st_size), [&](char* p, size_t n) {
        const ssize_t got = read_file_bytes_at(fd, p, n);
        failed = got < 0;
        return failed ? 0 : static_cast<size_t>(got);
      });
    }
    char chunk[64 * 1024];
    while (!failed) {
      const ssize_t got = read_file_bytes_at(fd, chunk, sizeof chunk);
      failed = got < 0;
      if (got <= 0) break;
      out.append(chunk, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  if (failed) return fail(AppError::io("read failed"));
  return out;
}

}  // namespace marvolt
