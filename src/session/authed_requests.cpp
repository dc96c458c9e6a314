#include "session/authed_requests.hpp"

#include "security/account_turn.hpp"
#include "session/tokens.hpp"
#include "security/keychain.hpp"

namespace marvolt::session {

security::AuthOps session_auth_ops(db::DbPool& pool) {
  return security::AuthOps{
      [] { return security::get_access_token(); },
      [&pool]() -> Result<void> {
        MV_TRY(refresh_session_tokens(pool));
        return {};
      },
      [] { return security::clear_stored_session(); },
  };
}

Result<bool> refresh_after_unauthorized(db::DbPool& pool, shell::AppHandle& app, std::string_view sent_with) {
  {
    const auto lock = security::lock_retry();
    const auto now = MV_TRY(security::get_access_token());
    // Another caller refreshed (or ended the session) after the request went out.
    if (!sent_with.empty() && (!now || now->view() != sent_with)) return false;
  }
  // Callers refused at the same moment share the refresh at work and its outcome.
  auto refreshed = refresh_session_tokens(pool);
  if (!refreshed) {
    if (refreshed.error().kind() == AppError::Kind::Unauthorized) security::detail::end_session(app, session_auth_ops(pool));
    return fail(std::move(refreshed).error());
  }
  return true;
}

}  // namespace marvolt::session
