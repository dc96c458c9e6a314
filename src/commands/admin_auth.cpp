#include "commands/admin_auth.hpp"

#include <fmt/format.h>

#include "admin/request.hpp"
#include "dispatch/command_table.hpp"
#include "http/client.hpp"
#include "security/account_turn.hpp"
#include "security/keychain.hpp"

namespace marvolt::commands::admin_auth {

namespace {

AdminSession signed_out() { return AdminSession{false, std::nullopt}; }

struct LoginBody {
  std::string email;
  std::string password;
  std::string device_fingerprint;
  ~LoginBody() { wipe(password); }
};

http::Request bearer_request(std::string method, std::string url, std::string_view token, const std::string& device) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  http::with_bearer(request, token);
  request.headers.push_back(admin::header(admin::kDeviceHeader, device));
  return request;
}

// "/me" with the token; on 401 the pair is renewed once (`may_renew`).
Result<AdminSession> check_session(const security::AccountTurn& turn, const std::string& base,
                                   const SecretString& token, bool may_renew) {
  const http::Client client = MV_TRY(admin::admin_client());
  const std::string device = MV_TRY(security::get_or_create_device_id());
  auto sent = client.send(bearer_request("GET", base + admin::kAdminMePath, token.view(), device));
  if (!sent) return fail(AppError::network(fmt::format("Request failed: {}", sent.error().text)));
  if (sent->status >= 200 && sent->status <= 299) {
    if (sent->body_error)
      return fail(AppError::network(fmt::format("invalid /me response: {}", sent->body_error->text)));
    auto user = admin::decode_record<admin::AdminUserInfo>(sent->body);
    if (!user) return fail(AppError::network(fmt::format("invalid /me response: {}", user.error().message())));
    return AdminSession{true, std::move(*user)};
  }
  if (sent->status != 401 || !may_renew) return signed_out();
  // The refresh's own failure is not the answer: the session is simply over.
  auto renewed = admin::renew_admin_session(turn, base, token.view());
  if (!renewed) return signed_out();
  if (renewed->user) return AdminSession{true, std::move(renewed->user)};
  // Another caller renewed the pair first: its token is checked once.
  auto again = check_session(turn, base, renewed->access_token, false);
  if (!again) return signed_out();
  return again;
}

}  // namespace

AdminLoginRequest::~AdminLoginRequest() { wipe(password); }

Result<AdminSession> admin_login(AdminLoginRequest request) {
  // From the request to the stored pair no sign-in or sign-out runs; the pair belongs to the
  // user signed in now.
  const security::AccountTurn turn;
  const admin::AdminOwner owner = MV_TRY(admin::signed_in_owner());
  const http::Client client = MV_TRY(admin::admin_client());
  const std::string base = MV_TRY(admin::admin_base_url());
  std::string device = MV_TRY(security::get_or_create_device_id());
  LoginBody body{request.email, request.password, std::move(device)};
  http::Request post;
  post.method = "POST";
  post.url = base + admin::kAdminLoginPath;
  post.headers.push_back(admin::header("Content-Type", "application/json"));
  post.body = json{{"email", body.email}, {"password", body.password}, {"device_fingerprint", body.device_fingerprint}}
                  .dump(-1, ' ', false, json::error_handler_t::replace);
  auto sent = client.send(std::move(post));
  if (!sent) return fail(AppError::network(fmt::format("Request failed: {}", sent.error().text)));
  if (sent->status == 403) return fail(AppError::unauthorized("Las credenciales no tienen permisos de admin"));
  if (sent->status < 200 || sent->status > 299) {
    const std::string text = http::quoted_body_text(*sent, "");
    return fail(AppError::unauthorized(
        fmt::format("Credenciales inválidas ({}): {}", http::status_text(sent->status), text)));
  }
  if (sent->body_error)
    return fail(AppError::network(fmt::format("invalid login response: {}", sent->body_error->text)));
  auto reply = admin::decode_record<admin::AdminLoginResponse>(sent->body);
  wipe(sent->body);
  if (!reply) return fail(AppError::network(fmt::format("invalid login response: {}", reply.error().message())));
  MV_TRYV(admin::store_admin_pair(turn, owner, reply->access_token, reply->refresh_token));
  return AdminSession{true, std::move(reply->user)};
}

Result<void> admin_logout() {
  const security::AccountTurn turn;
  return admin::delete_admin_pair();
}

Result<AdminSession> get_admin_session() {
  const std::string base = MV_TRY(admin::admin_base_url());
  // The answer is about the user signed in now: no sign-in or sign-out runs until it is given.
  const security::AccountTurn turn;
  auto stored = MV_TRY(admin::usable_admin_token(turn));
  if (stored) return check_session(turn, base, *stored, true);

  // No administrator session yet: the user's own session may be promoted to one.
  const auto user_token = MV_TRY(security::get_access_token());
  if (!user_token) return signed_out();
  const admin::AdminOwner owner = MV_TRY(admin::signed_in_owner());
  if (auto claims = security::decode_access_claims(user_token->view());
      claims && !claims->auth_role.empty() && claims->auth_role != "admin")
    return signed_out();
  auto client = admin::admin_client();
  auto device = security::get_or_create_device_id();
  if (!client || !device) return signed_out();
  auto sent = client->send(bearer_request("POST", base + admin::kAdminPromotePath, user_token->view(), *device));
  if (!sent || sent->status < 200 || sent->status > 299 || sent->body_error) return signed_out();
  auto reply = admin::decode_record<admin::AdminLoginResponse>(sent->body);
  wipe(sent->body);
  if (!reply || !admin::store_admin_pair(turn, owner, reply->access_token, reply->refresh_token)) return signed_out();
  return check_session(turn, base, SecretString(std::string_view(reply->access_token)), true);
}

void register_admin_auth(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::admin_auth")
      .async("admin_login", admin_login, {"request"}, dispatch::SpanLevel::None)
      .async("admin_logout", admin_logout, {}, dispatch::SpanLevel::None)
      .async("get_admin_session", get_admin_session, {}, dispatch::SpanLevel::None);
}

}  // namespace marvolt::commands::admin_auth
