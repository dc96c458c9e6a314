#include "platform/private_temp.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/digest.hpp"

namespace marvolt::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNameAttempts = 16;

std::string errno_text() { return std::strerror(errno); }

// A directory itself (not a link to one), owned by the user, with no access for group or others.
bool is_private_dir(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

Result<fs::path> own_temp_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const fs::path dir = base / fmt::format("marvolt-{}", ::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(AppError::io(fmt::format("cannot create {}: {}", dir.string(), errno_text())));
  // Checked through a descriptor opened without following a link, so what is checked is
  // what is used.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(AppError::io(fmt::format("cannot open {}: {}", dir.string(), errno_text())));
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  // Our own folder with loose permissions (an old umask) is tightened; anyone else's is refused.
  const bool tightened = ok && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  ::close(fd);
  if (!ok || !tightened)
    return fail(AppError::io(fmt::format("{} is not a private folder of this user", dir.string())));
  return dir;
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

PrivateFile::PrivateFile(PrivateFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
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

void PrivateFile::remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace marvolt::platform
