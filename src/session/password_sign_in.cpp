/*
 * Turns a typed e-mail and password into a session status. login checks the input locally, posts
 * it, takes the server's time from the reply, then branches: an account awaiting verification gets
 * a status without a session, while any other reply goes on to sign_in_with_reply, which stores
 * the tokens before completing the sign-in. Passwords and tokens are wiped along the way.
 */
#include "session/password_sign_in.hpp"

#include <fmt/format.h>

#include "security/account_turn.hpp"
#include "session/ignored_reply.hpp"
#include "session/sign_in.hpp"
#include "session/tokens.hpp"
#include "session/user_switch.hpp"
#include "core/secret_string.hpp"
#include "core/server_clock.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "log/best_effort.hpp"
#include "platform/device_fingerprint.hpp"
#include "security/keychain.hpp"
#include "sync/clock_keeping.hpp"

namespace marvolt::session {

namespace {

constexpr const char* kLoginPath = "/api/auth/login";
constexpr const char* kForgotPath = "/api/auth/forgot-password";
constexpr const char* kSignInTarget = "marvolt_lib::commands::auth";

// Clears the two tokens only, so user_id can still be read afterwards.
void wipe_reply(LoginResponse& r) {
  if (r.access_token) wipe(*r.access_token);
  if (r.refresh_token) wipe(*r.refresh_token);
}

}  // namespace



// The end of the measured interval is read here, so call this as soon as the reply arrives.
void take_server_time(const LoginResponse& reply, std::chrono::system_clock::time_point sent) {
  if (reply.server_timestamp) server_clock::take_stamp(*reply.server_timestamp, sent, device_clock_now());
}

SessionStatus pending_verification_status(std::string user_id) {
  SessionStatus s;
  s.needs_verification = true;
  s.user_id = std::move(user_id);
  return s;
}

// Trimming serves only the blank test: "   " is refused, while the length is measured on the
// untrimmed value.
Result<void> check_required_text(std::string_view field, std::string_view value) {
  if (trim_unicode(value).empty()) return fail(AppError::validation(fmt::format("{} is required", field)));
  return check_max_bytes(field, value);
}

// Counts bytes, not characters: 1024 pass, but 600 two-byte letters make 1200 and are refused.
Result<void> check_max_bytes(std::string_view field, std::string_view value) {
  if (value.size() > MAX_CREDENTIAL_BYTES)
    return fail(AppError::validation(
        fmt::format("{} exceeds maximum length ({} bytes)", field, MAX_CREDENTIAL_BYTES)));
  return {};
}

Result<SessionStatus> sign_in_with_reply(shell::AppHandle& app, db::DbPool& pool, LoginResponse reply,
                                         std::string_view what) {
  // Wipes the tokens on every way out, early error returns included.
  struct Wiper {
    LoginResponse& r;
    ~Wiper() { wipe_reply(r); }
  } wiper{reply};
  if (!reply.access_token)
    return fail(AppError::network(fmt::format("Malformed {} response (missing access_token)", what)));
  if (!reply.refresh_token)
    return fail(AppError::network(fmt::format("Malformed {} response (missing refresh_token)", what)));
  // From the switch to the answer no sign-out or other sign-in runs: the status answered is that
  // of the session stored.
  const security::AccountTurn turn;
  const bool owner_changed = MV_TRY(adopt_session_pair(turn, pool, *reply.access_token, *reply.refresh_token));
  SessionStatus status = MV_TRY(complete_sign_in(*reply.access_token, pool, app));
  // complete_sign_in knows nothing of the user switch, so the flag is set on its result.
  status.device_owner_changed = owner_changed;
  // The reply measured the server's clock; the next start begins with that measure.
  if (auto conn = pool.get(); log::log_if_failed(kSignInTarget, "sign-in: the server's time was not kept", conn))
    log::log_if_failed(kSignInTarget, "sign-in: the server's time was not kept", sync::keep_server_clock(**conn));
  return status;
}

Result<SessionStatus> login(shell::AppHandle& app, db::DbPool& pool, LoginRequest request) {
  struct Wiper {
    std::string& p;
    ~Wiper() { wipe(p); }
  } wiper{request.password};
  MV_TRYV(check_required_text("email", request.email));
  MV_TRYV(check_max_bytes("password", request.password));
  // Not trimmed, unlike the e-mail: a password of spaces alone is sent.
  if (request.password.empty()) return fail(AppError::validation("Password is required"));

  LoginBody body{request.email, request.password, MV_TRY(security::get_or_create_device_id()), DEVICE_TYPE,
                 platform::device_host_name(), platform::compute_device_fingerprint()};
  const auto sent = device_clock_now();
  auto reply = post_auth_json<LoginResponse>(kLoginPath, body);
  // Done before the reply is examined, so a failed request leaves no password in the body either.
  wipe(body.password);
  if (!reply) return fail(std::move(reply).error());
  // Comes before the status branch, so a pending verification also yields a clock reading.
  take_server_time(*reply, sent);
  if (reply->status && *reply->status == "pending_verification") {
    // This path never reaches the guard in sign_in_with_reply, so it wipes for itself.
    wipe_reply(*reply);
    if (!reply->user_id) return fail(AppError::network("Malformed pending_verification response (missing user_id)"));
    return pending_verification_status(*reply->user_id);
  }
  return sign_in_with_reply(app, pool, std::move(*reply), "login");
}

Result<void> forgot_password(ForgotPasswordRequest request) {
  if (trim_unicode(request.email).empty()) return fail(AppError::validation("Email is required"));
  // Only success or failure matters; the reply's content is dropped.
  MV_TRY(post_auth_json<AnyObjectReply>(kForgotPath, request));
  return {};
}

}  // namespace marvolt::session
