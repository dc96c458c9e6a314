#include "core/durable.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/digest.hpp"

namespace marvolt::durable {

namespace fs = std::filesystem;

// ---- the system's calls ----------------------------------------------------------------------

int Storage::create(const fs::path& path, unsigned mode, int& fd) {
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  return fd < 0 ? errno : 0;
}

ssize_t Storage::write(int fd, const void* data, size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -errno : n;
  }
}

int Storage::sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int Storage::close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int Storage::rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {
// Where neither the no-replace rename nor hard links exist (FAT and exFAT through FUSE), the
// free name is claimed by creating it exclusively, and the file then takes the place of that
// empty claim: a file another program made under the name is never replaced. Within the program
// a name is claimed by one move at a time; the file system is asked with no lock held, so that a
// drive that stops answering holds only the moves that wait on it.
class PlainMoveClaims {
 public:
  // False while another move claims the name.
  bool claim(const fs::path& to) {
    std::lock_guard lock(mutex_);
    return names_.insert(to.string()).second;
  }
  void release(const fs::path& to) {
    std::lock_guard lock(mutex_);
    names_.erase(to.string());
  }

 private:
  std::mutex mutex_;
  std::set<std::string> names_;
};

// Never destroyed: a move held by a drive that stopped answering may end while the process ends.
PlainMoveClaims& plain_move_claims() {
  static auto* claims = new PlainMoveClaims;
  return *claims;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Whether the file system under `from` (one of our temporaries, ending in random hex digits)
// gives the no-replace rename: `from` is moved to a sibling of the same form and back. 0 when it
// does, EINVAL when it does not, or the errno of another failure (the file may then be at the
// sibling's name, which the same leftover sweep removes).
int probe_no_replace(const fs::path& from) {
  std::string name = from.filename().string();
  size_t digits = 0;
  while (digits < name.size() && digits < 16 && is_lower_hex(name[name.size() - 1 - digits])) ++digits;
  if (digits < 8) return EINVAL;  // not one of ours: taken for a file system without it
  const std::string fresh = hex_lower(random_bytes(8).data(), 8);
  name.replace(name.size() - digits, digits, fresh.substr(0, digits));
  const fs::path sibling = from.parent_path() / name;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, sibling.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    return err == ENOSYS || err == ENOTSUP ? EINVAL : err;
  }
  if (::renameat2(AT_FDCWD, sibling.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE) != 0) return errno;
  return 0;
}

// Gives `from` the name `to` where it is free, on a file system with neither the no-replace
// rename nor hard links; the name is this move's within the program meanwhile.
int claim_then_move_now(const fs::path& from, const fs::path& to) {
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  struct stat claim {};
  const int claimed = ::fstat(fd, &claim) == 0 ? 0 : errno;
  ::close(fd);
  // The name must still be the empty claim made here: anything else there is left alone.
  const auto still_claim = [&] {
    struct stat named {};
    return claimed == 0 && ::lstat(to.c_str(), &named) == 0 && named.st_ino == claim.st_ino &&
           named.st_dev == claim.st_dev && named.st_size == 0;
  };
  if (!still_claim()) return claimed != 0 ? claimed : EEXIST;
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int err = errno;
  if (still_claim()) ::unlink(to.c_str());
  return err;
}

// The same, for a name no other move of the program claims.
int claim_then_move(const fs::path& from, const fs::path& to) {
  PlainMoveClaims& claims = plain_move_claims();
  // The name is being taken by another move: it is not free.
  if (!claims.claim(to)) return EEXIST;
  const int err = claim_then_move_now(from, to);
  claims.release(to);
  return err;
}
}  // namespace

int Storage::move_new(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // EINVAL is also what a file system says of a name it cannot hold: it means "no such rename"
  // only where the same rename to a name it surely holds fails alike.
  if (err == EINVAL) {
    if (const int probed = probe_no_replace(from); probed != EINVAL) return probed == 0 ? EINVAL : probed;
  } else if (err != ENOSYS && err != ENOTSUP) {
    return err;
  }
  // link() never replaces a name either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  err = errno;
  if (err != EPERM && err != ENOTSUP && err != EMLINK && err != ENOSYS) return err;
  return claim_then_move(from, to);
}

int Storage::remove(const fs::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int Storage::sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

namespace {
Storage g_system;
std::atomic<Storage*> g_storage{&g_system};

std::string os_text(int err) { return std::strerror(err); }

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// Writes all the bytes; 0 or the errno.
int write_all(Storage& s, int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = s.write(fd, data + done, size - done);
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Whether `name` is `prefix` followed by exactly `digits` lowercase hex digits.
bool prefix_then_hex(std::string_view name, std::string_view prefix, size_t digits) {
  if (name.size() != prefix.size() + digits || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

constexpr std::string_view kReplaceMark = ".tmp-";
constexpr size_t kReplaceDigits = 12;
constexpr std::string_view kCreateMark = ".new-";
constexpr size_t kCreateDigits = 16;
constexpr std::string_view kCopyPrefix = ".mv-copy-";
constexpr size_t kCopyDigits = 16;

// A fresh temporary `base` + hex created exclusively; 0 or the errno.
int create_temporary(Storage& s, const std::string& base, size_t digits, unsigned mode, fs::path& tmp, int& fd) {
  int err = EEXIST;
  for (int attempt = 0; err == EEXIST && attempt < 8; ++attempt) {
    tmp = base + hex_lower(random_bytes(digits / 2).data(), digits / 2);
    err = s.create(tmp, mode, fd);
  }
  return err;
}

// The bytes in a fresh temporary `base` + hex, synced and closed; 0 or the errno (a temporary
// that was created is then removed), with the step that failed in `failed`.
int write_temporary(Storage& s, const std::string& base, size_t digits, unsigned mode, std::string_view bytes,
                    fs::path& tmp, CreateStep& failed) {
  int fd = -1;
  failed = CreateStep::temporary;
  if (const int err = create_temporary(s, base, digits, mode, tmp, fd)) return err;
  failed = CreateStep::write;
  int err = write_all(s, fd, bytes.data(), bytes.size());
  if (err == 0) {
    failed = CreateStep::sync;
    err = s.sync(fd);
  }
  const int closed = s.close(fd);
  if (err == 0 && closed != 0) {
    failed = CreateStep::write;
    err = closed;
  }
  if (err != 0) s.remove(tmp);
  return err;
}
}  // namespace

Storage& storage() { return *g_storage.load(); }

void use_storage(Storage* replacement) { g_storage.store(replacement ? replacement : &g_system); }

// ---- whole files -------------------------------------------------------------------------------

Result<void> replace_file(const fs::path& path, std::string_view bytes, unsigned mode, MissingFolders folders) {
  Storage& s = storage();
  std::error_code ec;
  if (folders == MissingFolders::create && path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(AppError::io(ec.message()));
  }
  fs::path tmp;
  CreateStep failed{};
  if (const int err =
          write_temporary(s, path.string() + std::string(kReplaceMark), kReplaceDigits, mode, bytes, tmp, failed))
    return fail(AppError::io(os_text(err)));
  if (const int err = s.rename(tmp, path)) {
    s.remove(tmp);
    return fail(AppError::io(os_text(err)));
  }
  if (const int synced = s.sync_folder(folder_of(path)))
    return fail(AppError::io(os_text(synced)));
  return {};
}

bool is_replace_leftover(std::string_view name, std::string_view target_name) {
  return !target_name.empty() && name.starts_with(target_name) &&
         prefix_then_hex(name.substr(target_name.size()), kReplaceMark, kReplaceDigits);
}

Result<void> sync_folder(const fs::path& folder) {
  if (const int err = storage().sync_folder(folder)) return fail(AppError::io(os_text(err)));
  return {};
}

int create_file(const fs::path& path, std::string_view bytes, unsigned mode, CreateStep* failed_step) {
  Storage& s = storage();
  CreateStep step{};
  const int err = [&] {
    fs::path tmp;
    if (const int written =
            write_temporary(s, path.string() + std::string(kCreateMark), kCreateDigits, mode, bytes, tmp, step))
      return written;
    step = CreateStep::name;
    if (const int named = s.move_new(tmp, path)) {
      s.remove(tmp);
      return named;
    }
    step = CreateStep::folder_sync;
    if (const int synced = s.sync_folder(folder_of(path))) {
      // Not known to last: the name goes again, as if never made.
      s.remove(path);
      return synced;
    }
    return 0;
  }();
  if (err != 0 && failed_step) *failed_step = step;
  return err;
}

bool is_create_leftover(std::string_view name, std::string_view target_name) {
  return !target_name.empty() && name.starts_with(target_name) &&
         prefix_then_hex(name.substr(target_name.size()), kCreateMark, kCreateDigits);
}

std::optional<std::string_view> create_leftover_target(std::string_view name) {
  const size_t mark = kCreateMark.size() + kCreateDigits;
  if (name.size() <= mark) return std::nullopt;
  const std::string_view target = name.substr(0, name.size() - mark);
  if (!is_create_leftover(name, target)) return std::nullopt;
  return target;
}

// ---- copies --------------------------------------------------------------------------------------

Result<StagedCopy> StagedCopy::make(const fs::path& source, const fs::path& folder) {
  Storage& s = storage();
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(AppError::io(os_text(errno)));
  fs::path tmp;
  int fd = -1;
  if (const int err = create_temporary(s, (folder / kCopyPrefix).string(), kCopyDigits, 0666, tmp, fd)) {
    ::close(in);
    return fail(AppError::io(os_text(err)));
  }
  // A sweep of leftovers passes a locked temporary by: this one is at work.
  (void)::flock(fd, LOCK_EX);
  StagedCopy copy(folder, tmp, fd, 0);
  static constexpr size_t kChunk = 1 << 17;
  auto buffer = std::make_unique<char[]>(kChunk);
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.get(), kChunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if ((err = write_all(s, fd, buffer.get(), static_cast<size_t>(n))) != 0) break;
    copy.size_ += static_cast<uint64_t>(n);
  }
  ::close(in);
  if (err == 0) err = s.sync(fd);
  if (err != 0) return fail(AppError::io(os_text(err)));  // the copy's destructor removes the temporary
  return copy;
}

StagedCopy::StagedCopy(StagedCopy&& other) noexcept
    : folder_(std::move(other.folder_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      published_(std::exchange(other.published_, true)) {}

StagedCopy::~StagedCopy() {
  if (!published_) storage().remove(temporary_);
  finish();
}

void StagedCopy::finish() {
  if (fd_ >= 0) storage().close(std::exchange(fd_, -1));
}

Result<bool> StagedCopy::publish(const std::string& name) {
  Storage& s = storage();
  const fs::path target = folder_ / name;
  const int err = s.move_new(temporary_, target);
  if (err == EEXIST) return false;
  if (err != 0) {
    // With the copy still in the folder, these answers are about the name itself.
    struct stat st {};
    const bool about_name = err == EINVAL || err == EPERM || err == ENOENT || err == EILSEQ || err == ENAMETOOLONG;
    if (about_name && ::lstat(temporary_.c_str(), &st) == 0)
      return fail(AppError::io(fmt::format("{} ({})", kNameRefused, os_text(err))));
    return fail(AppError::io(os_text(err)));
  }
  published_ = true;
  finish();
  if (const int synced = s.sync_folder(folder_)) {
    // A name the disk may not keep is no name to record: it goes again.
    s.remove(target);
    return fail(AppError::io(os_text(synced)));
  }
  return true;
}

Result<void> StagedCopy::replace(const fs::path& target) {
  Storage& s = storage();
  if (const int err = s.rename(temporary_, target)) return fail(AppError::io(os_text(err)));
  published_ = true;
  finish();
  return sync_folder(folder_of(target));
}

bool is_refused_name(const AppError& error) {
  return error.kind() == AppError::Kind::Io && error.message().starts_with(kNameRefused);
}

bool is_copy_leftover(std::string_view name) { return prefix_then_hex(name, kCopyPrefix, kCopyDigits); }

size_t remove_leftovers(const fs::path& folder, const std::function<bool(std::string_view)>& is_leftover) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return 0;
  size_t removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!is_leftover(name)) continue;
    const fs::path path = folder / std::string(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {}, named {};
    // A temporary at work is locked by its writer; one whose name now points elsewhere is left.
    const bool ours = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                      ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
                      named.st_dev == opened.st_dev;
    if (ours && ::unlink(path.c_str()) == 0) ++removed;
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}

size_t remove_leftover_copies(const fs::path& folder) { return remove_leftovers(folder, is_copy_leftover); }

}  // namespace marvolt::durable
