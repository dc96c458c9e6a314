// Finishing a sign-in once a token pair is in hand: the pair in the keychain, the account
// check against the server (or the cached state when it cannot be asked), and the status the
// front end is answered with.
#pragma once

#include <string_view>

#include "session/server_state.hpp"
#include "session/session_status.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "security/jwt.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::session {

inline constexpr int64_t CATALOG_PULL_MIN_INTERVAL_SECS = 1800;

// The claims' identity overlaid with the server's reply: its e-mail when given, its roles
// ("auth_role" empty without one, "perfil_rol" null), its badges and timestamps.
SessionStatus merge_server_state(const security::JwtClaims& claims, const UsersMeResponse& reply);

// Both items or neither: the stored pair is deleted first, and when the second write fails the
// first is deleted again, so a new access token never sits beside an older refresh token, even
// when the program stops between the writes.
Result<void> store_session_tokens(std::string_view access_token, std::string_view refresh_token);

// Checks the token (expiry aside: the server has just issued it), keeps the local user row in
// step, asks the server for the account state (once more after 1.5 s when it could not be
// reached) and answers the status.
Result<SessionStatus> complete_sign_in(std::string_view access_token, db::DbPool& pool, shell::AppHandle& app);

// Where the claims given to status_from_account_check come from.
struct ClaimsSource {
  // The token they were read from: a check that used the same token takes them as they are,
  // without verifying it again. Empty when unknown.
  std::string_view token;
  // Their write on the user's local row is still to be done (only its insert, when the row
  // was missing, is): the status writes them, folded under the server's reply when there is
  // one.
  bool row_pending = false;
};

SessionStatus status_from_account_check(const AccountCheck& check, const security::JwtClaims& claims,
                                        db::DbPool& pool, const ClaimsSource& source = {});
// The signed-in status from the cache, "server_reachable" false.
SessionStatus offline_status(const security::JwtClaims& claims, db::DbPool& pool);

// Starts the catalogue pull after a reachable sign-in while no catalogue is installed, at most
// once every 1800 s in the process.
void catalog_pull_after_sign_in(shell::AppHandle& app, db::DbPool& pool, const SessionStatus& status);
// Forgets the last trigger (tests).
void reset_catalog_pull_trigger();
// How many times the pull was started in this process (tests).
uint64_t catalog_pull_trigger_count();

}  // namespace marvolt::session
