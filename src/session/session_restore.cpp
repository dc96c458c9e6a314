#include "session/session_restore.hpp"

#include <fmt/format.h>

#include "security/account_turn.hpp"
#include "session/authed_requests.hpp"
#include "session/sign_in.hpp"
#include "session/tokens.hpp"
#include "db/queries/usuarios.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "security/auth_retry.hpp"
#include "security/keychain.hpp"
#include "session/log_target.hpp"

namespace marvolt::session {

namespace {

// The user's row is only inserted (when missing) before the check: what the claims would change
// in it is written after, with the reply in one write, so that a check repeating what is stored
// writes nothing.
Result<SessionStatus> checked_status(shell::AppHandle& app, db::DbPool& pool, const security::JwtClaims& claims,
                                     std::string_view token) {
  db::insert_local_user_if_missing(pool, claims.sub, claims.email, claims.auth_role, claims.perfil_rol);
  const AccountCheck check = MV_TRY(check_account_state(pool, app));
  SessionStatus status = status_from_account_check(check, claims, pool, ClaimsSource{token, true});
  catalog_pull_after_sign_in(app, pool, status);
  return status;
}

SessionStatus signed_out_after_rejection(db::DbPool& pool) {
  MV_WARN(kLogTarget, "refresh rejected — signed out");
  log::log_if_failed(kLogTarget, "server_state_cache clear after a rejected refresh failed",
                     clear_server_state_cache(pool));
  return signed_out_status();
}

// The refresh could not reach a verdict: the stored token still names the user when its
// signature and audience hold, whatever its age. A keychain that cannot be read is answered as
// such: it says nothing of the session, which stays. An unusable token ends its session, and
// only its own: one stored since (another user's sign-in) stays, unannounced.
Result<SessionStatus> offline_or_signed_out(shell::AppHandle& app, db::DbPool& pool) {
  const auto token = MV_TRY(security::get_access_token());
  if (token) {
    if (auto claims = security::decode_jwt_claims(token->view(), security::jwt_lenient_validation())) {
      db::ensure_local_user_from_claims(pool, claims->sub, claims->email, claims->auth_role, claims->perfil_rol);
      return offline_status(*claims, pool);
    }
  }
  const auto ended = security::end_stored_session_sent_with(token ? token->view() : std::string_view());
  if (log::log_if_failed(kLogTarget, "session clear without a usable token failed", ended) && !*ended)
    return signed_out_status();
  log::log_if_failed(kLogTarget, "server_state_cache clear without a usable token failed",
                     clear_server_state_cache(pool));
  security::emit_session_expired(app);
  return signed_out_status();
}

}  // namespace

Result<SessionStatus> get_session(shell::AppHandle& app, db::DbPool& pool) {
  Result<bool> refreshed = false;
  {
    const auto token = MV_TRY(security::get_access_token());
    if (!token) return signed_out_status();
    if (auto claims = security::decode_jwt_claims(token->view(), strict_validation()))
      return checked_status(app, pool, *claims, token->view());
    refreshed = refresh_after_unauthorized(pool, app, token->view());
  }
  if (!refreshed) {
    if (refreshed.error().kind() == AppError::Kind::Unauthorized) return signed_out_after_rejection(pool);
    MV_WARN(kLogTarget, fmt::format("refresh failed transiently ({}) — falling back to offline session",
                                    refreshed.error().display()));
    return offline_or_signed_out(app, pool);
  }
  const auto token = MV_TRY(security::get_access_token());
  if (!token) return fail(AppError::unauthorized("Refresh succeeded but token vanished"));
  // The server has just issued it: a local clock running ahead must not turn it away.
  const security::JwtClaims claims =
      MV_TRY(security::decode_jwt_claims(token->view(), security::jwt_lenient_validation()));
  return checked_status(app, pool, claims, token->view());
}

Result<SessionStatus> refresh_session(db::DbPool& pool) { return refresh_session_tokens(pool); }

}  // namespace marvolt::session
