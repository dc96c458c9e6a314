/*
 * Sends the account requests of the signed-in user through the session layer, keeping no state
 * between calls. The e-mail and password changes first turn down unusable input without a network
 * call, then share account_change, which posts the body and translates a failure. Reading and
 * updating pass the session layer's result on untouched.
 */
#include "profile/account.hpp"

#include "session/authed_requests.hpp"
#include "session/ignored_reply.hpp"

namespace marvolt::profile {

namespace {

// Refusals of the password and e-mail changes go through the account code mapping. Both bodies
// carry the current password.
template <class B>
Result<void> account_change(shell::AppHandle& app, db::DbPool& pool, std::string_view path, const B& body) {
  auto r = session::authed_post<session::EmptyResponse>(app, pool, path, body, http::BodyKind::Credential);
  // Every failure of the post takes this path, not just a refusal by the server.
  if (!r) return fail(session::map_account_error_code(std::move(r).error()));
  return {};
}

}  // namespace

Result<AccountInfo> get_account_info(shell::AppHandle& app, db::DbPool& pool) {
  return session::authed_query<AccountInfo>(app, pool, "/api/users/me/account", json::object());
}

Result<AccountInfo> update_account(shell::AppHandle& app, db::DbPool& pool, UpdateAccountRequest request) {
  return session::authed_post<AccountInfo>(app, pool, "/api/users/me/account/update", request);
}

Result<void> change_email(shell::AppHandle& app, db::DbPool& pool, ChangeEmailRequest request) {
  if (request.current_password.empty()) return fail(AppError::validation("Current password is required"));
  // Presence of an '@' is the whole test: "a@b" goes on to the server, "ab" stops here.
  if (request.new_email.find('@') == std::string::npos) return fail(AppError::validation("Invalid email address"));
  return account_change(app, pool, "/api/users/me/email/request-change", request);
}

Result<void> change_password(shell::AppHandle& app, db::DbPool& pool, ChangePasswordRequest request) {
  if (request.current_password.empty()) return fail(AppError::validation("Current password is required"));
  // size() counts bytes: 7 are refused, 8 are posted.
  if (request.new_password.size() < 8)
    return fail(AppError::validation("New password must be at least 8 characters"));
  return account_change(app, pool, "/api/users/me/password", request);
}

Result<session::DeleteAccountResponse> delete_account(shell::AppHandle& app, db::DbPool& pool,
                                                             std::string confirmation) {
  return session::perform_account_deletion(app, pool, confirmation);
}

}  // namespace marvolt::profile
