/*
 * Checks, runs and reports keychain operations, and decides which store the process uses. The
 * public calls of the base class reject empty names, hand over to a store's do_ method and turn
 * its failure into one error text, so the stores themselves deal only in raw causes. The memory
 * store does each operation under one mutex; the file store maps an item to a file in a private
 * folder that is verified before use. The accessors at the end share one mutex-guarded record,
 * filled on first need, in which a chosen store takes precedence.
 */
#include "platform/keychain.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/digest.hpp"
#include "core/durable.hpp"
#include "core/fs_util.hpp"
#include "core/text.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "platform/app_dirs.hpp"
#include "platform/private_temp.hpp"

namespace marvolt::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "marvolt_lib::platform::keychain";


}  // namespace

// ---- the shared texts ------------------------------------------------------------------------

namespace {

// Used for names refused before a store is asked and for failures a store flags at_entry, so both
// read alike.
constexpr const char* kEntryText = "Failed to create keyring entry for";

// Runs before any store is called, so the do_ methods never receive an empty name from the public
// calls. When both names are empty the service is the one reported: "Failed to create keyring
// entry for : empty service name".
std::optional<AppError> entry_problem(std::string_view service, std::string_view account) {
  if (service.empty() || account.empty())
    return AppError::keychain(fmt::format("{} {}: {}", kEntryText, account,
                                          service.empty() ? "empty service name" : "empty account name"));
  return std::nullopt;
}

// The error of a failed operation; `what` names the operation ("Failed to read").
template <class F>
AppError keychain_error(const F& f, const char* what, std::string_view account) {
  // A template because KeychainStore::Failure is protected: this free function cannot name the
  // type but can deduce it. With at_entry set, `what` is dropped, so a read of "db" in an unusable
  // folder says "Failed to create keyring entry for db: ..." and not "Failed to read db: ...".
  return AppError::keychain(fmt::format("{} {}: {}", f.at_entry ? kEntryText : what, account, f.cause));
}

}  // namespace

Result<std::optional<SecretString>> KeychainStore::get(std::string_view service, std::string_view account) {
  if (auto e = entry_problem(service, account)) return fail(std::move(*e));
  auto r = do_get(service, account);
  if (!r) return fail(keychain_error(r.error(), "Failed to read", account));
  return std::move(*r);
}

Result<KeychainStore::Found> KeychainStore::find(std::string_view service, std::string_view account) {
  if (auto e = entry_problem(service, account)) return fail(std::move(*e));
  auto r = do_get(service, account);
  // Has to come before the general failure branch, which would turn the locked state into an
  // ordinary error. Failures without the flag still end as errors.
  if (!r && r.error().locked) return Found{std::nullopt, true};
  if (!r) return fail(keychain_error(r.error(), "Failed to read", account));
  return Found{std::move(*r), false};
}

Result<void> KeychainStore::set(std::string_view service, std::string_view account, std::string_view secret) {
  if (auto e = entry_problem(service, account)) return fail(std::move(*e));
  auto r = do_set(service, account, secret);
  if (!r) return fail(keychain_error(r.error(), "Failed to store", account));
  return {};
}

Result<std::optional<SecretString>> KeychainStore::create(std::string_view service, std::string_view account,
                                                          std::string_view secret) {
  if (auto e = entry_problem(service, account)) return fail(std::move(*e));
  auto r = do_create(service, account, secret);
  if (!r) return fail(keychain_error(r.error(), "Failed to store", account));
  return std::move(*r);
}

namespace {

// How long a creation waits for another process's: long enough for a keyring prompt answered
// at once, short enough that a holder that never lets go ends in a clear error.
constexpr std::chrono::seconds kCreationLockWait{30};

}  // namespace

// The fallback for stores that do not override it: look, then write, with both steps under the
// same locks. Threads queue on the static mutex, which all stores using this fallback share;
// processes queue on the lock file.
KeychainStore::Outcome<std::optional<SecretString>> KeychainStore::do_create(std::string_view service,
                                                                            std::string_view account,
                                                                            std::string_view secret) {
  static std::mutex in_process;  // flock does not order the threads of one process sharing nothing
  std::lock_guard guard(in_process);
  // A lock file of the user's that every creation of a store without an atomic creation takes:
  // the Secret Service offers none, and its items are shared by every data directory of the
  // user. Without a private folder the creation goes on unserialised.
  std::optional<PrivateLock> lock;
  if (private_temp_dir()) {
    auto taken = PrivateLock::take(std::string(service) + ".keychain-create.lock", kCreationLockWait);
    if (!taken)
      return failure(fmt::format("another start of Marvolt is creating keychain items ({}); let it finish, or end it, "
                                 "and start again",
                                 taken.error().message()));
    // Moved to the outer optional so that the lock outlives this block and is held until the
    // function returns, after the write.
    lock.emplace(std::move(*taken));
  }
  // A failed read, a locked item included, leaves here as a failure. Going on to do_set would
  // replace a text that exists but could not be read.
  auto existing = MV_TRY(do_get(service, account));
  if (existing) return existing;
  MV_TRYV(do_set(service, account, secret));
  return std::optional<SecretString>{};
}

Result<void> KeychainStore::erase(std::string_view service, std::string_view account) {
  if (auto e = entry_problem(service, account)) return fail(std::move(*e));
  // do_erase tells a deleted item from a missing one, but only its failure matters here, which is
  // how a missing item counts as deleted.
  auto r = do_erase(service, account);
  if (!r) return fail(keychain_error(r.error(), "Failed to delete", account));
  return {};
}

// ---- memory ----------------------------------------------------------------------------------

void MemoryKeychainStore::fail(Op op, std::string account, std::string cause, bool at_entry) {
  std::lock_guard lock(mutex_);
  // The key has no service in it, so the failure hits the account under every service. A second
  // call for the same operation and account replaces the first.
  failures_[{op, std::move(account)}] = Failure{std::move(cause), at_entry};
}

void MemoryKeychainStore::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void MemoryKeychainStore::set_locked(bool locked) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
}

namespace {
constexpr const char* kMemoryLocked = "the keyring is locked";
}  // namespace

// Expects the caller to hold mutex_, which is not recursive, so it takes no lock itself. An
// injected failure wins over the locked state. Only Set is refused here for a locked store; reads
// are judged in do_get, where it is known whether the item exists.
std::optional<KeychainStore::Failure> MemoryKeychainStore::injected(Op op, std::string_view account) const {
  auto it = failures_.find(std::pair<Op, std::string>(op, std::string(account)));
  if (it != failures_.end()) return it->second;
  if (locked_ && op == Op::Set) return Failure{kMemoryLocked};
  return std::nullopt;
}

bool MemoryKeychainStore::contains(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  return items_.contains(std::pair<std::string, std::string>(service, account));
}

std::optional<std::string> MemoryKeychainStore::peek(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(std::pair<std::string, std::string>(service, account));
  if (it == items_.end()) return std::nullopt;
  return std::string(it->second.view());
}

size_t MemoryKeychainStore::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

KeychainStore::Outcome<std::optional<SecretString>> MemoryKeychainStore::do_get(std::string_view service,
                                                                               std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto f = injected(Op::Get, account)) return std::unexpected(std::move(*f));
  auto it = items_.find(std::pair<std::string, std::string>(service, account));
  if (it == items_.end()) return std::optional<SecretString>{};
  // Tested after the lookup so that a missing item is still answered as none while the store is
  // locked.
  if (locked_) return locked_failure(kMemoryLocked);
  return std::optional<SecretString>(it->second.clone());
}

KeychainStore::Outcome<void> MemoryKeychainStore::do_set(std::string_view service, std::string_view account,
                                                         std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto f = injected(Op::Set, account)) return std::unexpected(std::move(*f));
  items_.insert_or_assign(std::pair<std::string, std::string>(service, account), SecretString(secret));
  return {};
}

KeychainStore::Outcome<std::optional<SecretString>> MemoryKeychainStore::do_create(std::string_view service,
                                                                                  std::string_view account,
                                                                                  std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto f = injected(Op::Set, account)) return std::unexpected(std::move(*f));
  // try_emplace leaves an existing entry untouched, and the mutex makes the check and the
  // insertion one step, so of two racing creators the second gets the first one's text.
  auto [it, inserted] = items_.try_emplace(std::pair<std::string, std::string>(service, account), SecretString(secret));
  if (inserted) return std::optional<SecretString>{};
  return std::optional<SecretString>(it->second.clone());
}

KeychainStore::Outcome<bool> MemoryKeychainStore::do_erase(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto f = injected(Op::Erase, account)) return std::unexpected(std::move(*f));
  return items_.erase(std::pair<std::string, std::string>(service, account)) > 0;
}

// ---- files -----------------------------------------------------------------------------------

namespace {

// A name part that is safe as a file name: letters, digits, '_', '-' and inner '.' stay,
// every other byte becomes %XX. Item names therefore never begin with '.', which keeps them
// apart from the temporary files.
std::string escape_component(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that a byte above 0x7F formats as two hex digits: 0xE9 gives "%E9".
    const auto c = static_cast<unsigned char>(s[i]);
    // '%' and '@' are not plain, so two different names never share a result and an '@' in a name
    // cannot pass for the separator. ".a b@c" becomes "%2Ea%20b%40c".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || (c == '.' && i > 0);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Whether the name is an item's: escaped components joined by "@" (see item_path).
bool is_item_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find('@') == std::string_view::npos) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.' || c == '%' || c == '@'))
      return false;
  return true;
}

}  // namespace

FileKeychainStore::FileKeychainStore(fs::path dir) : dir_(std::move(dir)) {}

std::string FileKeychainStore::place() const { return fmt::format("the file store ({})", dir_.string()); }

Result<fs::path> FileKeychainStore::default_dir() {
  const fs::path data_dir = MV_TRY(platform::resolve_app_data_dir());
  // Beside, not inside, the data directory: the database and its key never sit together.
  return data_dir.parent_path() / (data_dir.filename().string() + "-keyring");
}

// The pairs ("a", "b@c") and ("a@b", "c") stay apart: "a@b%40c" and "a%40b@c".
fs::path FileKeychainStore::item_path(std::string_view service, std::string_view account) const {
  return dir_ / (escape_component(service) + "@" + escape_component(account));
}

void FileKeychainStore::warn_once() {
  // The flag belongs to the store object, so a second store in the same process warns again.
  std::call_once(warned_, [&] {
    MV_WARN(kLogTarget, "no Secret Service keeps them: keychain items are protected by file permissions only",
            log::kv("dir", dir_.string()));
  });
}

KeychainStore::Outcome<bool> FileKeychainStore::ensure_dir(bool create) {
  std::lock_guard lock(dir_mutex_);
  // Set only after every check below has passed, so a failed or "not there" answer is worked out
  // again at the next call, while a success is not rechecked.
  if (dir_ready_) return true;
  // Empty when file_keychain() could not work out a default folder; the store exists all the same
  // and reports the problem at its first use.
  if (dir_.empty()) return failure("keyring directory unknown: no data home", true);
  struct stat st {};
  if (!create) {
    // A look for an item leaves no trace where there is none.
    if (::lstat(dir_.c_str(), &st) != 0) {
      if (errno == ENOENT) return false;
      return failure(errno_text(errno), true);
    }
  } else {
    std::error_code ec;
    // The error code is not looked at: if the parents are missing, mkdir below fails and its errno
    // is reported. mkdir makes the last folder itself so that it has mode 0700 from the start.
    if (dir_.has_parent_path()) fs::create_directories(dir_.parent_path(), ec);
    // EEXIST is no failure, since another process may have made the folder first; the checks below
    // then judge whatever is there.
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) return failure(errno_text(errno), true);
  }
  // lstat does not follow links, so a symbolic link in the folder's place is refused as not a
  // directory, even if it points to one.
  if (::lstat(dir_.c_str(), &st) != 0) return failure(errno_text(errno), true);
  if (!S_ISDIR(st.st_mode)) return failure(fmt::format("{} is not a directory", dir_.string()), true);
  if (st.st_uid != ::geteuid()) return failure(fmt::format("{} belongs to another user", dir_.string()), true);
  // Any group or other bit leads to a chmod: 0755 & 077 is 055, so the folder is tightened, while
  // 0700 & 077 is 0 and it is left alone. It follows the owner check because the folder must be
  // the user's own first.
  if ((st.st_mode & 077) != 0 && ::chmod(dir_.c_str(), 0700) != 0) return failure(errno_text(errno), true);
  dir_ready_ = true;
  return true;
}

KeychainStore::Outcome<std::optional<SecretString>> FileKeychainStore::do_get(std::string_view service,
                                                                             std::string_view account) {
  if (!MV_TRY(ensure_dir(false))) return std::optional<SecretString>{};
  const fs::path path = item_path(service, account);
  // O_NOFOLLOW makes the open fail on a symbolic link under the item's name, and O_CLOEXEC keeps
  // the descriptor out of programs this process starts.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<SecretString>{};
    return failure(errno_text(errno));
  }
  // Only once the open has succeeded, so a look that finds no item logs nothing.
  warn_once();
  SecretString out;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      OPENSSL_cleanse(buf, sizeof buf);
      return failure(errno_text(err));
    }
    // End of file. An empty file thus yields an item with empty text, which is not the same answer
    // as none.
    if (n == 0) break;
    out.append(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  // The stack buffer still holds pieces of the secret. OPENSSL_cleanse is used because a plain
  // memset before the buffer goes out of scope may be optimised away.
  OPENSSL_cleanse(buf, sizeof buf);
  return std::optional<SecretString>(std::move(out));
}

KeychainStore::Outcome<void> FileKeychainStore::do_set(std::string_view service, std::string_view account,
                                                       std::string_view secret) {
  warn_once();
  MV_TRYV(ensure_dir());
  // Replaced whole and its folder synced: losing the database key to a power cut would lock
  // the user out of their data.
  auto written = write_file_atomically(item_path(service, account), secret, 0600);
  if (!written) return failure(written.error().message());
  return {};
}

size_t FileKeychainStore::remove_leftovers() const {
  return durable::remove_leftovers(dir_, [](std::string_view name) {
    for (const std::string_view mark : {".new-", ".tmp-"}) {
      // The last mark counts, because an item name may contain one itself: for an account
      // "a.new-b" the temporary's own suffix comes after it.
      const size_t at = name.rfind(mark);
      if (at == std::string_view::npos) continue;
      const std::string_view item = name.substr(0, at);
      if (is_item_name(item) && (durable::is_create_leftover(name, item) || durable::is_replace_leftover(name, item)))
        return true;
    }
    return false;
  });
}

KeychainStore::Outcome<std::optional<SecretString>> FileKeychainStore::do_create(std::string_view service,
                                                                                std::string_view account,
                                                                                std::string_view secret) {
  warn_once();
  MV_TRYV(ensure_dir());
  const fs::path item = item_path(service, account);
  // An item deleted between a refused creation and the read is created on the next round.
  for (int round = 0; round < 3; ++round) {
    // The whole text is in place before the name appears, and the name is never replaced.
    const int err = durable::create_file(item, secret, 0600);
    if (err == 0) return std::optional<SecretString>{};
    if (err != EEXIST) return failure(errno_text(err));
    // Another creator won. Its text is returned as it is, a failed read ends the call, and only a
    // vanished item leads to another round.
    auto existing = MV_TRY(do_get(service, account));
    if (existing) return existing;
  }
  return failure("the item kept disappearing while it was created");
}

KeychainStore::Outcome<bool> FileKeychainStore::do_erase(std::string_view service, std::string_view account) {
  warn_once();
  MV_TRYV(ensure_dir());
  if (::unlink(item_path(service, account).c_str()) != 0) {
    if (errno == ENOENT) return false;
    return failure(errno_text(errno));
  }
  // The file is already unlinked, so a failed sync is only logged and the erase still counts as
  // done.
  log::log_if_failed(kLogTarget, "keyring folder sync after an erase failed", durable::sync_folder(dir_));
  return true;
}

// ---- the process's store ---------------------------------------------------------------------

namespace {

// Guards g_places. It is not recursive: the _locked helpers expect it to be held, and the public
// accessors call those helpers, never one another, or they would deadlock.
std::mutex g_store_mutex;
// The two places, as set by a test or found on the machine at first need.
struct Places {
  // Needed beside the pointer because null is also an answer: it tells "not asked yet" from
  // "asked, none there", so a failed connection is not tried again at every call.
  bool secret_service_known = false;  // asked already (or set by a test)
  std::shared_ptr<KeychainStore> secret_service;
  std::string secret_service_absent;
  std::shared_ptr<KeychainStore> files;
  std::shared_ptr<KeychainStore> chosen;
};
Places g_places;

std::shared_ptr<KeychainStore> files_locked() {
  if (!g_places.files) {
    auto dir = FileKeychainStore::default_dir();
    // Without a default folder the store gets an empty path, and its operations then fail with a
    // clear cause instead of the accessor returning null.
    g_places.files = std::make_shared<FileKeychainStore>(dir ? *dir : fs::path());
  }
  return g_places.files;
}

std::shared_ptr<KeychainStore> secret_service_locked(std::string* why) {
  if (!g_places.secret_service_known) {
    g_places.secret_service = connect_secret_service(&g_places.secret_service_absent);
    g_places.secret_service_known = true;
  }
  if (why != nullptr) *why = g_places.secret_service_absent;
  return g_places.secret_service;
}

}  // namespace

std::shared_ptr<KeychainStore> secret_service_keychain(std::string* why) {
  std::lock_guard lock(g_store_mutex);
  return secret_service_locked(why);
}

std::shared_ptr<KeychainStore> file_keychain() {
  std::lock_guard lock(g_store_mutex);
  return files_locked();
}

std::shared_ptr<KeychainStore> keychain_store() {
  std::lock_guard lock(g_store_mutex);
  // The first answer is kept, so items do not move between stores within a run, unless
  // choose_keychain_store or a test setter changes it.
  if (g_places.chosen) return g_places.chosen;
  if (auto secret = secret_service_locked(nullptr)) g_places.chosen = secret;
  else g_places.chosen = files_locked();
  return g_places.chosen;
}

void choose_keychain_store(std::shared_ptr<KeychainStore> store) {
  std::lock_guard lock(g_store_mutex);
  // Only the choice changes; both places stay as they are. Null clears it, and the next
  // keychain_store() picks by the usual order again.
  g_places.chosen = std::move(store);
}

void set_keychain_store(std::shared_ptr<KeychainStore> store) {
  std::lock_guard lock(g_store_mutex);
  // Forgets everything found so far. With a null store that is all that happens, and the next use
  // asks the machine afresh.
  g_places = Places{};
  if (!store) return;
  // Marked as asked while the pointer stays null, so no connection is attempted and the reason
  // stays empty.
  g_places.secret_service_known = true;
  g_places.files = store;
  g_places.chosen = std::move(store);
}

void set_keychain_stores(std::shared_ptr<KeychainStore> secret_service, std::shared_ptr<KeychainStore> files,
                         std::string why) {
  std::lock_guard lock(g_store_mutex);
  g_places = Places{};
  g_places.secret_service_known = true;
  // Has to be tested before the move below, which leaves the parameter null.
  if (!secret_service) g_places.secret_service_absent = std::move(why);
  g_places.secret_service = std::move(secret_service);
  g_places.files = std::move(files);
}

}  // namespace marvolt::platform
