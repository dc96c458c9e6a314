#include "commands/account.hpp"

#include "commands/auth/devices.hpp"
#include "commands/auth/oauth_sign_in.hpp"
#include "commands/auth/password_sign_in.hpp"
#include "commands/auth/session_restore.hpp"
#include "commands/auth/sign_out.hpp"
#include "commands/auth/sign_up.hpp"
#include "commands/auth/update_check.hpp"
#include "log/log.hpp"

namespace marvolt::commands {

namespace {

constexpr const char* kTarget = "marvolt_lib::commands::auth";

// These commands carry e-mail addresses, passwords, phone numbers or codes: their spans record
// no argument at all.
#define MV_BARE_SPAN(name) const log::SpanGuard span_(log::Level::Info, kTarget, name)

Result<auth::SessionStatus> login(shell::AppHandle& app, db::DbPool& pool, auth::LoginRequest request) {
  MV_BARE_SPAN("login");
  return auth::login(app, pool, std::move(request));
}

Result<void> forgot_password(auth::ForgotPasswordRequest request) {
  MV_BARE_SPAN("forgot_password");
  return auth::forgot_password(std::move(request));
}

Result<auth::RegisterResponse> register_(auth::RegisterRequest request) {
  MV_BARE_SPAN("register");
  return auth::register_new_account(std::move(request));
}

Result<auth::VerificationResponse> verify_phone(db::DbPool& pool, auth::VerifyPhoneRequest request) {
  MV_BARE_SPAN("verify_phone");
  return auth::verify_phone(pool, std::move(request));
}

Result<void> resend_sms(auth::ResendSmsRequest request) {
  MV_BARE_SPAN("resend_sms");
  return auth::resend_sms(std::move(request));
}

Result<auth::OAuthResult> start_oauth_google(db::DbPool& pool) {
  MV_BARE_SPAN("start_oauth_google");
  return auth::start_oauth_google(pool);
}

Result<auth::OAuthResult> start_oauth_apple(db::DbPool& pool) {
  MV_BARE_SPAN("start_oauth_apple");
  return auth::start_oauth_apple(pool);
}

Result<auth::SessionStatus> oauth_complete_registration(shell::AppHandle& app, db::DbPool& pool,
                                                        auth::OAuthCompleteRegistrationRequest request) {
  MV_BARE_SPAN("oauth_complete_registration");
  return auth::oauth_complete_registration(app, pool, std::move(request));
}

Result<auth::SessionStatus> oauth_link_account(shell::AppHandle& app, db::DbPool& pool, auth::OAuthLinkRequest request) {
  MV_BARE_SPAN("oauth_link_account");
  return auth::oauth_link_account(app, pool, std::move(request));
}

#undef MV_BARE_SPAN

}  // namespace

void register_account(dispatch::CommandTable& t) {
  using dispatch::SpanLevel;
  t.family(kTarget)
      .async("register", register_, {"request"}, SpanLevel::None)
      .async("fetch_countries", auth::fetch_countries)
      .async("fetch_schools", auth::fetch_schools)
      .async("verify_phone", verify_phone, {"request"}, SpanLevel::None)
      .async("resend_sms", resend_sms, {"request"}, SpanLevel::None)
      .async("check_verification_status", auth::check_verification_status, {"userId"})
      .async("forgot_password", forgot_password, {"request"}, SpanLevel::None)
      .async("login", login, {"request"}, SpanLevel::None)
      .async("get_session", auth::get_session)
      .async("refresh_session", auth::refresh_session)
      .async("logout", auth::logout)
      .async("start_oauth_google", start_oauth_google, {}, SpanLevel::None)
      .async("start_oauth_apple", start_oauth_apple, {}, SpanLevel::None)
      .async("oauth_complete_registration", oauth_complete_registration, {"request"}, SpanLevel::None)
      .async("oauth_link_account", oauth_link_account, {"request"}, SpanLevel::None)
      .async("get_devices", auth::get_devices)
      .async("disconnect_device", auth::disconnect_device, {"targetDeviceId"})
      .async("disconnect_all_devices", auth::disconnect_all_devices)
      .async("get_update_requirement", auth::get_update_requirement);
}

}  // namespace marvolt::commands
