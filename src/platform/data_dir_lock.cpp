#include "platform/data_dir_lock.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace marvolt::platform {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
// Directories this process holds, with the descriptor that holds each; closed only as the
// process ends.
std::map<std::string, int> g_held;

// The process id the holder wrote into the file, when that process still exists.
std::string holder_of(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return {};
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  if (pid <= 0 || end == buf) return {};
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return {};
  return fmt::format(" (pid {})", pid);
}

}  // namespace

Result<void> lock_data_dir(const fs::path& dir) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(dir, ec);
  const std::string key = (ec ? dir : canonical).string();
  std::lock_guard lock(g_mutex);
  if (g_held.contains(key)) return {};

  const fs::path path = dir / kDataDirLockFile;
  // Close-on-exec: a restart that replaces the program's image lets the new image take it,
  // and the programs this one starts never hold it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(AppError::io(fmt::format("{}: {}", path.string(), std::strerror(errno))));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    std::string text;
    if (err == EWOULDBLOCK) {
      text = fmt::format("{}: {} is held by another Marvolt process{}; only one may use it at a time", kDataDirInUse,
                         dir.string(), holder_of(fd));
    } else {
      text = fmt::format("{}: {}", path.string(), std::strerror(err));
    }
    ::close(fd);
    return fail(AppError::io(std::move(text)));
  }
  // Only a hint for the refusal above; the lock is what counts.
  const std::string pid = fmt::format("{}\n", ::getpid());
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  g_held.emplace(key, fd);
  return {};
}

void release_data_dir_locks() {
  std::lock_guard lock(g_mutex);
  for (const auto& [dir, fd] : g_held) ::close(fd);
  g_held.clear();
}

}  // namespace marvolt::platform
