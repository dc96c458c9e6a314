#include "security/keychain.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "build_config.hpp"
#include "core/digest.hpp"
#include "core/fs_util.hpp"
#include "core/text.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "log/remembered_secrets.hpp"
#include "platform/keychain.hpp"
#include "security/credential_redaction.hpp"

namespace marvolt::security {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "marvolt_lib::security::keychain";

std::atomic<bool> g_legacy_done{false};
std::mutex g_legacy_mutex;

// Two first uses at the same time must not each store their own identifier.
std::mutex g_device_id_mutex;

// The accounts whose text is a credential; the device identifier is not one.
constexpr std::array<std::string_view, 7> kSecretAccounts = {SQLCIPHER_KEY,      SESSION_ACCESS,       SESSION_REFRESH,
                                                             ADMIN_ACCESS_TOKEN, ADMIN_REFRESH_TOKEN,  LEGACY_ACCESS_TOKEN,
                                                             LEGACY_REFRESH_TOKEN};

// Every credential the program reads or stores is known to the log's redaction from then on.
void remember_if_secret(std::string_view account, std::string_view text) {
  if (std::find(kSecretAccounts.begin(), kSecretAccounts.end(), account) != kSecretAccounts.end())
    log::remember_secret(text);
}

// Deletes the items in order, each attempted; the first failure is answered.
Result<void> delete_items_in_order(std::initializer_list<const char*> accounts) {
  std::optional<AppError> first;
  for (const char* account : accounts) {
    if (auto deleted = keychain_delete(account); !deleted && !first) first = std::move(deleted).error();
  }
  if (first) return fail(std::move(*first));
  return {};
}

Result<std::optional<SecretString>> remembered_item(std::string_view account, Result<std::optional<SecretString>> item) {
  if (item && *item) remember_if_secret(account, (*item)->view());
  return item;
}

}  // namespace

Result<std::optional<SecretString>> keychain_get(std::string_view account) {
  return remembered_item(account, platform::keychain_store()->get(build::APP_IDENTIFIER, account));
}

Result<void> keychain_set(std::string_view account, std::string_view text) {
  remember_if_secret(account, text);
  return platform::keychain_store()->set(build::APP_IDENTIFIER, account, text);
}

Result<std::optional<SecretString>> keychain_create(std::string_view account, std::string_view text) {
  remember_if_secret(account, text);
  return remembered_item(account, platform::keychain_store()->create(build::APP_IDENTIFIER, account, text));
}

void remember_stored_credentials() {
  // Start-up reads the database key and the session (with the legacy items) itself; one that
  // cannot be read now is learnt when it is next read.
  for (const char* account : {SESSION_REFRESH, ADMIN_ACCESS_TOKEN, ADMIN_REFRESH_TOKEN})
    log::log_if_failed(kLogTarget, "reading a credential for the log's redaction failed", keychain_get(account));
}

Result<void> keychain_delete(std::string_view account) {
  return platform::keychain_store()->erase(build::APP_IDENTIFIER, account);
}

Result<void> migrate_legacy_session() {
  auto access = MV_TRY(keychain_get(LEGACY_ACCESS_TOKEN));
  auto refresh = MV_TRY(keychain_get(LEGACY_REFRESH_TOKEN));
  if (!access && !refresh) return {};
  const auto current = MV_TRY(keychain_get(SESSION_ACCESS));
  if (!current && access && refresh) {
    // The access item marks the move as done, so it is written last: a failure in between
    // leaves the legacy pair in place for the next start to move again.
    MV_TRYV(keychain_set(SESSION_REFRESH, refresh->view()));
    MV_TRYV(keychain_set(SESSION_ACCESS, access->view()));
  }
  MV_TRYV(keychain_delete(LEGACY_ACCESS_TOKEN));
  MV_TRYV(keychain_delete(LEGACY_REFRESH_TOKEN));
  return {};
}

void ensure_legacy_session_migrated() {
  if (g_legacy_done.load(std::memory_order_acquire)) return;
  std::lock_guard lock(g_legacy_mutex);
  if (g_legacy_done.load(std::memory_order_relaxed)) return;
  if (auto moved = migrate_legacy_session(); !moved)
    MV_WARN(kLogTarget, fmt::format("legacy session migration failed: {}", moved.error().display()));
  g_legacy_done.store(true, std::memory_order_release);
}

void reset_legacy_session_migration() {
  std::lock_guard lock(g_legacy_mutex);
  g_legacy_done.store(false, std::memory_order_release);
}

Result<std::optional<SecretString>> get_access_token() {
  ensure_legacy_session_migrated();
  return keychain_get(SESSION_ACCESS);
}

Result<SecretString> require_access_token() {
  auto token = MV_TRY(get_access_token());
  if (!token) return fail(AppError::unauthorized("Not authenticated"));
  return std::move(*token);
}

Result<JwtClaims> decode_access_claims(std::string_view token) {
  return decode_jwt_claims(token, jwt_lenient_validation());
}

Result<JwtClaims> require_session() {
  const SecretString token = MV_TRY(require_access_token());
  return decode_access_claims(token.view());
}

Result<std::string> require_user_id() {
  const SecretString token = MV_TRY(require_access_token());
  auto claims = decode_access_claims(token.view());
  if (!claims) return fail(AppError::unauthorized("Invalid session token"));
  return std::move(claims->sub);
}

Result<std::optional<std::string>> session_user_id() {
  const auto token = MV_TRY(get_access_token());
  if (!token) return std::optional<std::string>();
  auto claims = decode_access_claims(token->view());
  if (!claims) return std::optional<std::string>();
  return std::optional<std::string>(std::move(claims->sub));
}

std::optional<std::string> user_id_from_session() {
  auto user = session_user_id();
  if (!user) return std::nullopt;
  return std::move(*user);
}

Result<void> clear_session() {
  return delete_items_in_order({SESSION_ACCESS, LEGACY_ACCESS_TOKEN, LEGACY_REFRESH_TOKEN, SESSION_REFRESH});
}

Result<void> clear_admin_session() {
  // The owner goes first: whatever a failure leaves behind is nobody's, and never used.
  return delete_items_in_order({ADMIN_SESSION_OWNER, ADMIN_ACCESS_TOKEN, ADMIN_REFRESH_TOKEN});
}

Result<std::string> get_or_create_device_id() {
  std::lock_guard lock(g_device_id_mutex);
  auto stored = MV_TRY(keychain_get(DEVICE_ID));
  if (stored) return std::string(stored->view());
  std::string id = new_uuid_v4();
  auto existing = MV_TRY(keychain_create(DEVICE_ID, id));
  if (existing) return std::string(existing->view());  // another process made it first
  return id;
}

namespace {

Result<bool> database_exists(const fs::path& db_path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(db_path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail(AppError::io(fmt::format("cannot check {}: {}", db_path.string(), ec.message())));
  return fs::exists(st);
}

Result<SecretString> new_passphrase() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail(AppError::security("the random generator failed"));
  SecretString out(hex_lower(bytes, sizeof bytes));
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

constexpr size_t kKeyLength = 64;

enum class Place { SecretService, Files };

const char* record_text(Place p) { return p == Place::SecretService ? "secret-service" : "file"; }

std::optional<Place> read_store_record(const fs::path& data_dir) {
  auto text = read_file(data_dir / KEYCHAIN_STORE_RECORD);
  if (!text) return std::nullopt;
  const std::string_view t = trim_unicode(*text);
  if (t == record_text(Place::SecretService)) return Place::SecretService;
  if (t == record_text(Place::Files)) return Place::Files;
  return std::nullopt;
}

// What one store said of the database key.
struct KeyLook {
  enum class State { NoService, Missing, Locked, ReadFailed, WrongLength, Refused };
  Place place;
  std::shared_ptr<platform::KeychainStore> store;  // null: no Secret Service answers
  std::string absent;                              // why, when null; empty: none to ask
  State state = State::Missing;
  std::optional<AppError> error;  // ReadFailed
  size_t length = 0;              // WrongLength
  std::string refusal;            // Refused: the engine's words

  // Whether it is worth a word in a message.
  bool told() const { return store || !absent.empty(); }
};

std::string length_text(size_t length) {
  if (length == 0) return "is empty";
  return fmt::format("has {} characters where {} are expected", length, kKeyLength);
}

std::string look_text(const KeyLook& l) {
  using S = KeyLook::State;
  switch (l.state) {
    case S::NoService: return fmt::format("no Secret Service answers ({})", l.absent);
    case S::Missing: return fmt::format("{} holds no key", l.store->place());
    case S::Locked: return fmt::format("{} is locked", l.store->place());
    case S::ReadFailed: return fmt::format("{} could not be read ({})", l.store->place(), l.error->display());
    case S::WrongLength: return fmt::format("the key in {} {}", l.store->place(), length_text(l.length));
    case S::Refused: return fmt::format("the key in {} does not open it ({})", l.store->place(), l.refusal);
  }
  return {};
}

// What the stores said, but for the one of `place` when given.
std::string looks_text(const std::vector<KeyLook>& looks, std::optional<Place> but = std::nullopt) {
  std::string out;
  for (const auto& l : looks) {
    if (!l.told() || l.place == but) continue;
    if (!out.empty()) out += "; ";
    out += look_text(l);
  }
  return out;
}

// Why no stored key opens the existing database, and what the user can do about it.
AppError refusal_error(const fs::path& db_path, std::optional<Place> recorded, const std::vector<KeyLook>& looks) {
  using S = KeyLook::State;
  const std::string db = db_path.string();
  const std::string all = looks_text(looks);
  const auto with = [&](S s) { return std::any_of(looks.begin(), looks.end(), [&](const KeyLook& l) { return l.state == s; }); };
  const auto no_service =
      std::find_if(looks.begin(), looks.end(), [](const KeyLook& l) { return l.state == S::NoService && l.told(); });
  std::vector<const KeyLook*> keys;
  for (const auto& l : looks)
    if (l.state == S::WrongLength || l.state == S::Refused) keys.push_back(&l);

  if (with(S::Locked))
    return AppError::security(fmt::format(
        "the keyring that holds the database key \"{}\" is locked: unlock it (a desktop session shows the keyring's "
        "own prompt for it) and start Marvolt again. The database {} was left untouched ({})",
        SQLCIPHER_KEY, db, looks_text(looks, Place::SecretService)));
  for (const auto& l : looks)
    if (l.state == S::ReadFailed) return *l.error;
  if (recorded == Place::SecretService && no_service != looks.end())
    return AppError::security(fmt::format(
        "the database key \"{}\" is kept in the Secret Service, which is not running ({}): start the desktop's keyring, "
        "or Marvolt in the desktop session that has it. The database {} was left untouched ({})",
        SQLCIPHER_KEY, no_service->absent, db, looks_text(looks, Place::SecretService)));
  // A Secret Service that cannot be asked may hold the key, unless the data directory is known
  // to keep its items in the file store.
  const bool maybe_elsewhere = no_service != looks.end() && recorded != Place::Files;
  if (keys.size() == 1 && !maybe_elsewhere) {
    // The only key there is: nothing tells a wrong key from a damaged file.
    const KeyLook& k = *keys.front();
    if (k.state == S::Refused)
      return AppError::database(fmt::format(
          "the database could not be opened with its key: wrong key or damaged file ({}: {}); the key is the one in "
          "{}, and both were left untouched: put back the key the database was made with, or the database from a "
          "backup",
          db, k.refusal, k.store->place()));
    return AppError::security(fmt::format(
        "the database key \"{}\" in {} {}, so it cannot be the key of the database {}; both were left untouched: put "
        "back the key the database was made with (64 characters, without a line break)",
        SQLCIPHER_KEY, k.store->place(), length_text(k.length), db));
  }
  if (!keys.empty())
    return AppError::security(fmt::format(
        "no stored key opens the database {}: {}. It was left untouched, as were the keys: {}if the data directory was "
        "restored from a backup or another machine, restore the keyring it was used with too",
        db, all,
        maybe_elsewhere ? "if Marvolt ran in a desktop session before, its key may be in that session's keyring: "
                          "start Marvolt there, or start the keyring; "
                        : ""));
  return AppError::security(fmt::format(
      "the database key \"{}\" is missing from the keychain ({}), but the database {} exists; a new key could never "
      "open it, so it was left untouched: {}restore the keyring that held its key, or move the data directory aside to "
      "start with an empty library",
      SQLCIPHER_KEY, all, db,
      maybe_elsewhere ? "if Marvolt ran in a desktop session before, its key may be in that session's keyring: start "
                        "Marvolt there, or start the keyring; otherwise "
                      : ""));
}

// From now on the process keeps its items where the database key is, and the data directory
// remembers it.
void adopt_store(const KeyLook& look, const fs::path& data_dir, std::optional<Place> recorded) {
  platform::choose_keychain_store(look.store);
  if (recorded == look.place) return;
  MV_INFO(kLogTarget, "the data directory's keychain items are in " + look.store->place());
  log::log_if_failed(kLogTarget, "remembering the data directory's keychain store failed",
                     write_file_atomically(data_dir / KEYCHAIN_STORE_RECORD, std::string(record_text(look.place)) + "\n",
                                           0600, MissingFolders::refuse));
}

}  // namespace

Result<SecretString> get_or_create_db_key(const fs::path& db_path, const DbKeyTrial& trial) {
  using S = KeyLook::State;
  const fs::path data_dir = db_path.parent_path();
  const std::optional<Place> recorded = read_store_record(data_dir);
  const bool exists = MV_TRY(database_exists(db_path));

  // The file store is the data directory's own; the Secret Service's items are the user's,
  // shared by every data directory, so it comes first only where the record names it.
  const std::array<Place, 2> order = recorded == Place::SecretService
                                         ? std::array{Place::SecretService, Place::Files}
                                         : std::array{Place::Files, Place::SecretService};
  std::vector<KeyLook> looks;
  for (const Place place : order) {
    KeyLook look{place, nullptr, {}};
    if (place == Place::Files) {
      look.store = platform::file_keychain();
    } else {
      look.store = platform::secret_service_keychain(&look.absent);
    }
    if (!look.store) {
      look.state = S::NoService;
      looks.push_back(std::move(look));
      continue;
    }
    auto found = look.store->find(build::APP_IDENTIFIER, SQLCIPHER_KEY);
    if (!found) {
      look.state = S::ReadFailed;
      look.error = std::move(found).error();
    } else if (found->locked) {
      look.state = S::Locked;
    } else if (!found->text) {
      look.state = S::Missing;
    } else {
      SecretString key = std::move(*found->text);
      remember_if_secret(SQLCIPHER_KEY, key.view());
      if (key.size() != kKeyLength) {
        // Never written by this program, and no database could have been made with it.
        look.state = S::WrongLength;
        look.length = key.size();
      } else {
        std::optional<std::string> refusal;
        if (exists && trial) refusal = MV_TRY(trial(key));
        if (!refusal) {
          if (!looks.empty() && looks.back().state != S::NoService && looks.back().state != S::Missing)
            MV_WARN(kLogTarget, fmt::format("the database key was taken from {}: {}", look.store->place(),
                                            looks_text(looks)));
          adopt_store(look, data_dir, recorded);
          return key;
        }
        look.state = S::Refused;
        look.refusal = std::move(*refusal);
      }
    }
    looks.push_back(std::move(look));
  }
  if (exists) return fail(refusal_error(db_path, recorded, looks));

  // No database yet, so nothing was ever encrypted under an earlier value.
  SecretString key = MV_TRY(new_passphrase());
  remember_if_secret(SQLCIPHER_KEY, key.view());
  for (const auto& l : looks) {
    if (l.state != S::WrongLength) continue;
    // A value of another length, which no database was made with: replaced where it is.
    MV_TRYV(l.store->set(build::APP_IDENTIFIER, SQLCIPHER_KEY, key.view()));
    adopt_store(l, data_dir, recorded);
    return key;
  }
  for (const auto& l : looks)
    if (l.state == S::ReadFailed) return fail(*l.error);
  // Created only if still absent: a start that got there first keeps its passphrase, which
  // is then this one's too, so both open the database they are about to create with one key.
  const auto create_in = [&](const KeyLook& l) -> Result<SecretString> {
    auto existing = MV_TRY(l.store->create(build::APP_IDENTIFIER, SQLCIPHER_KEY, key.view()));
    adopt_store(l, data_dir, recorded);
    if (existing) {
      remember_if_secret(SQLCIPHER_KEY, existing->view());
      return std::move(*existing);
    }
    return std::move(key);
  };
  const auto secret = std::find_if(looks.begin(), looks.end(), [](const KeyLook& l) { return l.place == Place::SecretService; });
  const auto files = std::find_if(looks.begin(), looks.end(), [](const KeyLook& l) { return l.place == Place::Files; });
  if (secret->store && secret->state == S::Missing) {
    auto made = create_in(*secret);
    if (made) return made;
    // No default collection, a locked keyring with no prompt, a prompt dismissed: the key
    // goes where it would go without a Secret Service.
    MV_WARN(kLogTarget, "the Secret Service could not store the database key; this data directory keeps its keychain "
                        "items in the file store",
            log::text("error", made.error().display()));
  } else if (secret->state == S::Locked) {
    MV_WARN(kLogTarget, "the Secret Service is locked; this data directory keeps its keychain items in the file store");
  }
  return create_in(*files);
}

}  // namespace marvolt::security
