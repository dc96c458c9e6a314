#include "security/keychain.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "build_config.hpp"
#include "core/digest.hpp"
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

std::optional<std::string> user_id_from_session() {
  auto token = get_access_token();
  if (!token || !*token) return std::nullopt;
  auto claims = decode_access_claims((*token)->view());
  if (!claims) return std::nullopt;
  return std::move(claims->sub);
}

Result<void> clear_session() {
  std::optional<AppError> first;
  for (const char* account : {SESSION_ACCESS, LEGACY_ACCESS_TOKEN, LEGACY_REFRESH_TOKEN, SESSION_REFRESH}) {
    if (auto deleted = keychain_delete(account); !deleted && !first) first = std::move(deleted).error();
  }
  if (first) return fail(std::move(*first));
  return {};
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

}  // namespace

Result<SecretString> get_or_create_db_key(const fs::path& db_path) {
  auto stored = MV_TRY(keychain_get(SQLCIPHER_KEY));
  if (stored && stored->size() == 64) return std::move(*stored);
  const bool exists = MV_TRY(database_exists(db_path));
  if (exists) {
    if (!stored)
      return fail(AppError::security(fmt::format(
          "the database key \"{}\" is missing from the keychain, but the database {} exists; a new key could "
          "not open it, so it was left untouched",
          SQLCIPHER_KEY, db_path.string())));
    // Never written by this program, yet perhaps the text the existing database was made
    // with: try it rather than replace it.
    return std::move(*stored);
  }
  // No database yet, so nothing was ever encrypted under an earlier value.
  SecretString key = MV_TRY(new_passphrase());
  if (stored) {
    // A value of another length, which no database was made with: replaced.
    MV_TRYV(keychain_set(SQLCIPHER_KEY, key.view()));
    return key;
  }
  // Created only if still absent: a start that got there first keeps its passphrase, which
  // is then this one's too, so both open the database they are about to create with one key.
  auto existing = MV_TRY(keychain_create(SQLCIPHER_KEY, key.view()));
  if (existing) return std::move(*existing);
  return key;
}

}  // namespace marvolt::security
