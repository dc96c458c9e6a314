// The server's account state of the signed-in user (POST /api/users/me): one check through the
// refresh-and-retry wrapper, classified into one outcome, and the per-user cache of the last
// good reply that an offline session shows.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "core/secret_string.hpp"
#include "db/pool.hpp"
#include "http/client.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::session {

using http::UsersMeResponse;

struct AccountCheck {
  enum class Kind {
    Fetched,           // a 200 with a decodable reply, and the token that obtained it
    Transient,         // any failure but a 401, with its text
    RefreshTokenDead,  // rejected, and the wrapper found the refresh token dead
    NoVerdict,         // rejected, and the refresh could not reach a verdict
  };
  Kind kind = Kind::Transient;
  UsersMeResponse reply;
  SecretString token;
  std::string failure;
};

// One check; only errors of the wrapper itself (a keychain failure) are errors.
Result<AccountCheck> check_account_state(db::DbPool& pool, shell::AppHandle& app);

// The user's local row as a sign-in leaves it (db::upsert_local_user).
struct LocalUserRow {
  std::string email;
  std::string auth_role;  // empty keeps the stored role
  std::optional<std::string> perfil_rol;  // none keeps the stored one
};

// The last good reply of the user and the user's local row, in one transaction, each written
// only where it differs from what is stored (no transaction at all when neither does); failures
// are logged at WARN.
void write_server_state(db::DbPool& pool, const std::string& user_id, const UsersMeResponse& reply,
                        const LocalUserRow& row);
// The cached reply, or none for no row.
Result<std::optional<UsersMeResponse>> read_server_state(db::DbPool& pool, const std::string& user_id);
// Empties the cache of every user.
Result<void> clear_server_state_cache(db::DbPool& pool);

}  // namespace marvolt::session
