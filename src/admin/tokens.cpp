#include "admin/tokens.hpp"

#include <mutex>

#include <fmt/format.h>

#include "admin/request.hpp"
#include "http/client.hpp"
#include "security/auth_retry.hpp"
#include "security/keychain.hpp"

namespace marvolt::admin {

namespace {

// Serialises the refreshes of the administrator pair; held across the exchange, so waiting for
// it is declared to the runtime.
std::mutex refresh_mutex;

bool holds(const std::optional<SecretString>& item, std::string_view text) {
  return !item || item->view() == text;
}

}  // namespace

AdminLoginResponse::~AdminLoginResponse() {
  wipe(access_token);
  wipe(refresh_token);
}

http::Header header(std::string name, std::string value) { return http::Header{std::move(name), std::move(value)}; }

Result<void> store_admin_pair(std::string_view access_token, std::string_view refresh_token) {
  MV_TRYV(security::keychain_set(security::ADMIN_ACCESS_TOKEN, access_token));
  if (auto stored = security::keychain_set(security::ADMIN_REFRESH_TOKEN, refresh_token); !stored) {
    // The old refresh token would otherwise be renewed beside the new access token.
    (void)delete_admin_pair();
    return stored;
  }
  return {};
}

Result<void> delete_admin_pair() {
  auto first = security::keychain_delete(security::ADMIN_ACCESS_TOKEN);
  auto second = security::keychain_delete(security::ADMIN_REFRESH_TOKEN);
  return first ? second : first;
}

Result<AdminLoginResponse> post_admin_refresh(std::string_view base_url, std::string_view refresh_token) {
  const http::Client client = MV_TRY(admin_client());
  const std::string url = fmt::format("{}{}", base_url, kAdminRefreshPath);
  std::string device_id = MV_TRY(security::get_or_create_device_id());
  AdminRefreshRequest body{std::string(refresh_token), std::move(device_id)};
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back(header("Content-Type", "application/json"));
  request.body = codec::write(body).dump();
  wipe(body.refresh_token);
  auto sent = client.send(std::move(request));
  if (!sent) return fail(AppError::network(fmt::format("refresh failed: {}", sent.error().text)));
  if (sent->status < 200 || sent->status > 299) return fail(AppError::unauthorized("refresh failed"));
  if (sent->body_error)
    return fail(AppError::network(fmt::format("invalid refresh response: {}", sent->body_error->text)));
  auto reply = decode_record<AdminLoginResponse>(sent->body);
  wipe(sent->body);
  if (!reply) return fail(AppError::network(fmt::format("invalid refresh response: {}", reply.error().message())));
  MV_TRYV(store_admin_pair(reply->access_token, reply->refresh_token));
  return std::move(*reply);
}

Result<SecretString> refresh_admin_token(std::string_view base_url) {
  const auto refresh = MV_TRY(security::keychain_get(security::ADMIN_REFRESH_TOKEN));
  if (!refresh) return fail(AppError::unauthorized("no admin refresh token"));
  AdminLoginResponse reply = MV_TRY(post_admin_refresh(base_url, refresh->view()));
  return SecretString(std::move(reply.access_token));
}

Result<RenewedSession> renew_admin_session(std::string_view base_url, std::string_view rejected) {
  auto lock = security::lock_declared(refresh_mutex);
  const auto access = MV_TRY(security::keychain_get(security::ADMIN_ACCESS_TOKEN));
  if (access && access->view() != rejected) return RenewedSession{access->clone(), std::nullopt};

  const auto refresh = MV_TRY(security::keychain_get(security::ADMIN_REFRESH_TOKEN));
  Result<AdminLoginResponse> reply =
      refresh ? post_admin_refresh(base_url, refresh->view())
              : Result<AdminLoginResponse>(fail(AppError::unauthorized("no admin refresh token")));
  if (!reply) {
    // Only the pair that failed goes; one stored meanwhile by a sign-in stays.
    auto now_access = security::keychain_get(security::ADMIN_ACCESS_TOKEN);
    auto now_refresh = security::keychain_get(security::ADMIN_REFRESH_TOKEN);
    if (now_access && now_refresh && holds(*now_access, rejected) &&
        holds(*now_refresh, refresh ? refresh->view() : std::string_view()) &&
        (refresh || !*now_refresh))
      (void)delete_admin_pair();
    return fail(std::move(reply).error());
  }
  return RenewedSession{SecretString(std::move(reply->access_token)), std::move(reply->user)};
}

}  // namespace marvolt::admin
