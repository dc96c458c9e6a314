#include "platform/private_temp.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "log/log.hpp"
#include "platform/app_dirs.hpp"

namespace marvolt::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNameAttempts = 16;

std::string errno_text() { return std::strerror(errno); }

// A directory itself (not a link to one), owned by the user, with no access for group or others.
bool is_private_dir(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Makes `dir` (0700) when missing and checks it through a descriptor opened without following
// a link, so what is checked is what is used: a directory of this user's. Our own folder with
// loose permissions (an old umask) is tightened; a link or anyone else's folder is refused.
Result<fs::path> checked_private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(AppError::io(fmt::format("cannot create {}: {}", dir.string(), errno_text())));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return fail(AppError::io(fmt::format("{} is not a private folder of this user: {}", dir.string(), errno_text())));
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  const bool tightened = ok && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  ::close(fd);
  if (!ok || !tightened)
    return fail(AppError::io(fmt::format("{} is not a private folder of this user", dir.string())));
  return dir;
}

// Where the folder goes when another user holds its name in the shared temp directory: beside
// the user's data, which nobody else can enter.
Result<fs::path> data_dir_folder() {
  const fs::path data = MV_TRY(resolve_app_data_dir());
  std::error_code ec;
  if (data.has_parent_path()) fs::create_directories(data.parent_path(), ec);
  MV_TRY(checked_private_folder(data));
  return checked_private_folder(data / "run");
}

Result<fs::path> own_temp_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const fs::path dir = base / fmt::format("marvolt-{}", ::geteuid());
  auto shared = checked_private_folder(dir);
  if (shared) return shared;
  auto fallback = data_dir_folder();
  if (!fallback) return fail(AppError::io(fmt::format("{}; {}", shared.error().message(), fallback.error().message())));
  static std::once_flag warned;
  std::call_once(warned, [&] {
    MV_WARN("marvolt_lib::platform", "the temporary folder is not this user's own; using another",
            log::text("refused", shared.error().message()), log::text("folder", fallback->string()));
  });
  return fallback;
}

}  // namespace

Result<fs::path> private_temp_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    struct stat st {};
    if (::lstat(runtime, &st) == 0 && is_private_dir(st) && ::access(runtime, W_OK | X_OK) == 0) return fs::path(runtime);
  }
  return own_temp_folder();
}

Result<PrivateFile> PrivateFile::create(std::string_view prefix, std::string_view suffix) {
  const fs::path dir = MV_TRY(private_temp_dir());
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::vector<uint8_t> random = random_bytes(8);
    const fs::path path = dir / fmt::format("{}{}{}", prefix, hex_lower(random.data(), random.size()), suffix);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);  // whatever the umask left
      return PrivateFile(path, fd);
    }
    if (errno != EEXIST) return fail(AppError::io(fmt::format("cannot create {}: {}", path.string(), errno_text())));
  }
  return fail(AppError::io(fmt::format("cannot find a free file name in {}", dir.string())));
}

// The file moves with its name: what was moved from names nothing, so removing it removes
// nothing.
PrivateFile::PrivateFile(PrivateFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.path_.clear();
  other.fd_ = -1;
}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.path_.clear();
    other.fd_ = -1;
  }
  return *this;
}

PrivateFile::~PrivateFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> PrivateFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io(fmt::format("write {}: {}", path_.string(), errno_text())));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void PrivateFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PrivateFile::remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<PrivateLock> PrivateLock::take(std::string_view name, std::chrono::milliseconds wait) {
  const fs::path path = MV_TRY(private_temp_dir()) / name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(AppError::io(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno))));
  PrivateLock lock(fd);
  // Another holder is waited for in short steps, and only so long: a lock held for ever (a
  // process stuck at a prompt, say) ends in an error that says where, not in a hang.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::steady_clock::duration step = std::chrono::milliseconds(5);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return fail(AppError::io(fmt::format("cannot lock {}: {}", path.string(), std::strerror(errno))));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return fail(AppError::io(fmt::format("{} is held by another process (waited {:g} s)", path.string(),
                                           std::chrono::duration<double>(wait).count())));
    std::this_thread::sleep_for(std::min(step, deadline - now));
    step = std::min<std::chrono::steady_clock::duration>(step * 2, std::chrono::milliseconds(100));
  }
}

PrivateLock::~PrivateLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace marvolt::platform
