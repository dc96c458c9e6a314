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

namespace {
std::atomic<int64_t> g_fail_after{-1};  // negative: no injected failure
std::atomic<int> g_fail_errno{EIO};
}  // namespace

void set_write_failure_after_for_tests(std::optional<size_t> bytes, int error) {
  g_fail_errno.store(error);
  g_fail_after.store(bytes ? static_cast<int64_t>(*bytes) : -1);
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes, unsigned mode,
                                   MissingFolders folders) {
  std::error_code ec;
  if (folders == MissingFolders::create && path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(AppError::io(ec.message()));
  }
  // A fresh name, created exclusively: never someone else's file, never a link followed.
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    tmp = path.string() + ".tmp-" + hex_lower(random_bytes(6).data(), 6);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(AppError::io(std::strerror(errno)));
  const int64_t fail_after = g_fail_after.load();
  size_t done = 0;
  while (done < bytes.size()) {
    size_t chunk = bytes.size() - done;
    if (fail_after >= 0) chunk = std::min(chunk, static_cast<size_t>(std::max<int64_t>(fail_after - static_cast<int64_t>(done), 0)));
    ssize_t n = -1;
    if (chunk == 0) errno = g_fail_errno.load();  // the injected failure
    else n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string err = n < 0 ? std::strerror(errno) : "failed to write whole buffer";
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(AppError::io(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const std::string err = std::strerror(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(AppError::io(err));
  }
  if (::close(fd) != 0) {
    const std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return fail(AppError::io(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return fail(AppError::io(err));
  }
  return {};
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
