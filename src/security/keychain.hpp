// The back end's secrets at rest: the keychain items under the application identifier, the
// stored sign-in session and who it belongs to, the device identifier and the database
// passphrase.
//
// Being signed in means that "session_access_v2" is present. Nothing here caches an item, so a
// sign-in or sign-out made elsewhere in the program is seen at once.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/secret_string.hpp"
#include "security/jwt.hpp"

namespace marvolt::security {

// Item accounts.
inline constexpr const char* SQLCIPHER_KEY = "sqlcipher_key";
inline constexpr const char* SESSION_ACCESS = "session_access_v2";
inline constexpr const char* SESSION_REFRESH = "session_refresh_v2";
inline constexpr const char* ADMIN_ACCESS_TOKEN = "admin_access_token";
inline constexpr const char* ADMIN_REFRESH_TOKEN = "admin_refresh_token";
// Who the administrator pair belongs to (admin/tokens.hpp); not a secret.
inline constexpr const char* ADMIN_SESSION_OWNER = "admin_session_owner";
inline constexpr const char* DEVICE_ID = "device_id";
// Names of older installations, moved once per process.
inline constexpr const char* LEGACY_ACCESS_TOKEN = "access_token";
inline constexpr const char* LEGACY_REFRESH_TOKEN = "refresh_token";

// The item's text, or none when there is no such item.
Result<std::optional<SecretString>> keychain_get(std::string_view account);
// Creates the item or replaces its text.
Result<void> keychain_set(std::string_view account, std::string_view text);
// Creates the item only when there is none, as one step against any other creator: none when
// `text` was stored, else the text of the item already there (which stays as it is).
Result<std::optional<SecretString>> keychain_create(std::string_view account, std::string_view text);
// Deletes the item; a missing item counts as deleted.
Result<void> keychain_delete(std::string_view account);

// Moves the legacy tokens to the present accounts when both exist and no "session_access_v2"
// does, then deletes the legacy items. The first failure ends the move and is returned.
Result<void> migrate_legacy_session();
// Runs the move at the first call of the process (a failure is logged at WARN); concurrent
// first callers wait for it, later callers return at once. Every reader of the session
// accounts calls it first.
void ensure_legacy_session_migrated();
// Lets the next call of ensure_legacy_session_migrated() run the move again (tests).
void reset_legacy_session_migration();

// The stored access token, or none.
Result<std::optional<SecretString>> get_access_token();
// The stored access token, or Unauthorized "Not authenticated".
Result<SecretString> require_access_token();
// The token's claims; its signature, issuer and audience are checked, its expiry is not: these
// readers only need to know who is signed in.
Result<JwtClaims> decode_access_claims(std::string_view token);
// The claims of the stored access token.
Result<JwtClaims> require_session();
// The stored token's subject, or Unauthorized "Not authenticated" / "Invalid session token".
Result<std::string> require_user_id();
// The stored token's subject, or none for no token or a token that does not decode. A keychain
// that cannot be read is its Keychain error: it tells nothing of who is signed in, and whoever
// asks must not take it for nobody (nor sign anyone out over it).
Result<std::optional<std::string>> session_user_id();
// The same, with a keychain failure as none too: for what only describes the session (a
// diagnostic bundle), never for deciding who may act.
std::optional<std::string> user_id_from_session();
// Deletes the session items ("session_access_v2", "access_token", "refresh_token",
// "session_refresh_v2"). Every deletion is attempted, so no credential outlives a sign-out
// because an earlier one failed; the first failure is returned.
Result<void> clear_session();
// Deletes the administrator's session: its owner, then "admin_access_token" and
// "admin_refresh_token". Every deletion is attempted; the first failure is returned.
Result<void> clear_admin_session();

// The installation's device identifier, created (a random UUID version 4) at first use; two
// first uses at once, in one process or two, agree on one identifier.
Result<std::string> get_or_create_device_id();

// What opening the database with a key gave: none when it opened, else the engine's words for
// the refusal of the key (a wrong key, or a file that is no database of this form). Any other
// failure is an error, which ends the search for the key.
using DbKeyTrial = std::function<Result<std::optional<std::string>>(const SecretString& key)>;

// The name of the record, in the data directory, of the store that holds its key:
// "secret-service" or "file".
inline constexpr const char* KEYCHAIN_STORE_RECORD = "keychain-store";

// The passphrase of the database file at `db_path`. A data directory's key may be in the
// Secret Service or in the file store beside it (it may have been used with and without a
// desktop keyring), so both are looked in, the one the record names first, and while the
// database exists each key found is tried with `trial` (without one, the first key of the right
// length is taken). The process keeps every item in the store of the key that opened the
// database (or that was made), and the record names it.
// A new key (64 lowercase hex digits of 32 random bytes) is made only while no database and no
// key exists: in the Secret Service when one answers and can store it, else in the file store;
// a second creator at the same time gets the first one's key, never its own. A database that no
// stored key opens is refused with an error that says what each store held (no key, a locked
// keyring, no Secret Service, a key of the wrong length, one that does not open it) and what to
// do; the database and the keys are left as they are.
Result<SecretString> get_or_create_db_key(const std::filesystem::path& db_path, const DbKeyTrial& trial = {});

}  // namespace marvolt::security
