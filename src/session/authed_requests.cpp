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
      [] { return end_refused_session(); },
      [](std::string_view sent_with) { return security::end_stored_session_sent_with(sent_with); },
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
    if (refreshed.error().kind() != AppError::Kind::Unauthorized) return fail(std::move(refreshed).error());
    auto ended = end_refused_session();
    // A session stored while the refresh was out (another user's sign-in) is not the one
    // refused: it is the caller's to use, as when someone else had refreshed.
    if (ended && !*ended) return false;
    security::detail::announce_end(app, std::move(ended));
    return fail(std::move(refreshed).error());
  }
  return true;
}

}  // namespace marvolt::session
