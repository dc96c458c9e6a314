/*
 * Binds the front end's account command names to the functions of the session layer. Commands that
 * carry credentials, and the two that start an OAuth sign-in, go through thin wrappers that open a
 * span without arguments and then hand over; the others are bound to their session function
 * directly. No wrapper checks or changes its request, so validation and error texts come from the
 * session layer.
 */
#include "commands/account.hpp"

#include "session/devices.hpp"
#include "session/oauth_sign_in.hpp"
#include "session/password_sign_in.hpp"
#include "session/session_restore.hpp"
#include "session/sign_out.hpp"
#include "session/sign_up.hpp"
#include "session/update_check.hpp"
#include "log/log.hpp"

namespace marvolt::commands {

namespace {

// Used for the wrappers' own spans and for the table's family, so that both carry the same target.
constexpr const char* kTarget = "marvolt_lib::commands::auth";

// These commands carry e-mail addresses, passwords, phone numbers or codes: their spans record
// no argument at all.
#define MV_BARE_SPAN(name) const log::SpanGuard span_(log::Level::Info, kTarget, name)

// The span guard is a local, so it stays open until the session call has returned. The request is
// moved on, not copied, and the same pattern holds for the wrappers below.
Result<session::SessionStatus> login(shell::AppHandle& app, db::DbPool& pool, session::LoginRequest request) {
  MV_BARE_SPAN("login");
  return session::login(app, pool, std::move(request));
}

Result<void> forgot_password(session::ForgotPasswordRequest request) {
  MV_BARE_SPAN("forgot_password");
  return session::forgot_password(std::move(request));
}

// `register` is a C++ keyword, hence the trailing underscore; the front end's name for the command
// has none.
Result<session::RegisterResponse> register_(session::RegisterRequest request) {
  MV_BARE_SPAN("register");
  return session::register_new_account(std::move(request));
}

Result<session::VerificationResponse> verify_phone(db::DbPool& pool, session::VerifyPhoneRequest request) {
  MV_BARE_SPAN("verify_phone");
  return session::verify_phone(pool, std::move(request));
}

Result<void> resend_sms(session::ResendSmsRequest request) {
  MV_BARE_SPAN("resend_sms");
  return session::resend_sms(std::move(request));
}

// There is no request to hide here, but the wrapper still opens its own span, so its table entry
// has an empty argument list and SpanLevel::None.
Result<session::OAuthResult> start_oauth_google(db::DbPool& pool) {
  MV_BARE_SPAN("start_oauth_google");
  return session::start_oauth_google(pool);
}

Result<session::OAuthResult> start_oauth_apple(db::DbPool& pool) {
  MV_BARE_SPAN("start_oauth_apple");
  return session::start_oauth_apple(pool);
}

// Takes the app handle and answers a SessionStatus, as login and oauth_link_account do; the two
// start commands need only the pool and answer an OAuthResult.
Result<session::SessionStatus> oauth_complete_registration(shell::AppHandle& app, db::DbPool& pool,
                                                        session::OAuthCompleteRegistrationRequest request) {
  MV_BARE_SPAN("oauth_complete_registration");
  return session::oauth_complete_registration(app, pool, std::move(request));
}

Result<session::SessionStatus> oauth_link_account(shell::AppHandle& app, db::DbPool& pool, session::OAuthLinkRequest request) {
  MV_BARE_SPAN("oauth_link_account");
  return session::oauth_link_account(app, pool, std::move(request));
}

#undef MV_BARE_SPAN

}  // namespace

// The names in braces are the keys of the front end's arguments, in parameter order; the app
// handle and the pool are not among them.
void register_account(dispatch::CommandTable& t) {
  using dispatch::SpanLevel;
  // SpanLevel::None stands on exactly the commands whose wrapper opens a bare span. A new command
  // with a secret in its request needs both the wrapper and this level.
  t.family(kTarget)
      .async("register", register_, {"request"}, SpanLevel::None)
      .async("fetch_countries", session::fetch_countries)
      .async("fetch_schools", session::fetch_schools)
      .async("verify_phone", verify_phone, {"request"}, SpanLevel::None)
      .async("resend_sms", resend_sms, {"request"}, SpanLevel::None)
      .async("check_verification_status", session::check_verification_status, {"userId"})
      .async("forgot_password", forgot_password, {"request"}, SpanLevel::None)
      .async("login", login, {"request"}, SpanLevel::None)
      .async("get_session", session::get_session)
      .async("refresh_session", session::refresh_session)
      .async("logout", session::logout)
      .async("start_oauth_google", start_oauth_google, {}, SpanLevel::None)
      .async("start_oauth_apple", start_oauth_apple, {}, SpanLevel::None)
      .async("oauth_complete_registration", oauth_complete_registration, {"request"}, SpanLevel::None)
      .async("oauth_link_account", oauth_link_account, {"request"}, SpanLevel::None)
      .async("get_devices", session::get_devices)
      .async("disconnect_device", session::disconnect_device, {"targetDeviceId"})
      .async("disconnect_all_devices", session::disconnect_all_devices)
      .async("get_update_requirement", session::get_update_requirement);
}

}  // namespace marvolt::commands
