#include "admin/tokens.hpp"

#include <fmt/format.h>

#include "admin/log_target.hpp"
#include "admin/request.hpp"
#include "http/client.hpp"
#include "log/best_effort.hpp"
#include "security/keychain.hpp"

namespace marvolt::admin {

namespace {

constexpr std::string_view kOwnerUserPrefix = "user:";
constexpr std::string_view kOwnerNobody = "nobody";

bool holds(const std::optional<SecretString>& item, std::string_view text) {
  return !item || item->view() == text;
}

// Whether the owner item names `owner`; an absent owner (a pair written or deleted half-way)
// names nobody's session.
Result<bool> admin_pair_owned_by(const AdminOwner& owner) {
  const auto stored = MV_TRY(security::keychain_get(security::ADMIN_SESSION_OWNER));
  return stored && stored->view() == owner_record(owner);
}

// The stored access token, and whether its pair is the signed-in user's.
struct StoredAdminToken {
  std::optional<SecretString> access;
  bool own = false;
};

Result<StoredAdminToken> read_admin_token() {
  StoredAdminToken stored{MV_TRY(security::keychain_get(security::ADMIN_ACCESS_TOKEN)), false};
  if (stored.access) stored.own = MV_TRY(admin_pair_owned_by(MV_TRY(signed_in_owner())));
  return stored;
}

Result<void> write_admin_items(const AdminOwner& owner, std::string_view access_token, std::string_view refresh_token) {
  MV_TRYV(security::keychain_delete(security::ADMIN_SESSION_OWNER));
  auto written = [&]() -> Result<void> {
    MV_TRYV(security::keychain_set(security::ADMIN_ACCESS_TOKEN, access_token));
    MV_TRYV(security::keychain_set(security::ADMIN_REFRESH_TOKEN, refresh_token));
    return security::keychain_set(security::ADMIN_SESSION_OWNER, owner_record(owner));
  }();
  // An older refresh token would otherwise be renewed beside the new access token.
  if (!written)
    log::log_if_failed(kLogTarget, "administrator items removal after a failed write failed", delete_admin_pair());
  return written;
}

}  // namespace

AdminLoginResponse::~AdminLoginResponse() {
  wipe(access_token);
  wipe(refresh_token);
}

http::Header header(std::string name, std::string value) { return http::Header{std::move(name), std::move(value)}; }

Result<AdminOwner> signed_in_owner() { return security::session_user_id(); }

std::string owner_record(const AdminOwner& owner) {
  if (!owner) return std::string(kOwnerNobody);
  return std::string(kOwnerUserPrefix) + *owner;
}

Result<void> store_admin_pair(const security::AccountTurn&, const AdminOwner& owner, std::string_view access_token,
                              std::string_view refresh_token) {
  // A sign-in or sign-out takes the turn too; only the end of a session the server refused can
  // come between, and it ends under this lock.
  const auto writing = security::lock_session_writes();
  if (MV_TRY(signed_in_owner()) != owner)
    return fail(AppError::unauthorized(
        "the signed-in user changed while the administrator session was obtained; its tokens were dropped"));
  return write_admin_items(owner, access_token, refresh_token);
}

Result<void> delete_admin_pair() { return security::clear_admin_session(); }

Result<std::optional<SecretString>> usable_admin_token(const security::AccountTurn&) {
  auto stored = MV_TRY(read_admin_token());
  if (!stored.access || stored.own) return std::move(stored.access);
  log::log_if_failed(kLogTarget, "removal of another user's administrator session failed", delete_admin_pair());
  return std::optional<SecretString>();
}

Result<std::optional<SecretString>> usable_admin_token() {
  auto stored = MV_TRY(read_admin_token());
  if (!stored.access || stored.own) return std::move(stored.access);
  // Looked at again in the turn, where no pair is being written: one stored meanwhile for the
  // user signed in now is theirs.
  const security::AccountTurn turn;
  return usable_admin_token(turn);
}

Result<AdminLoginResponse> post_admin_refresh(const security::AccountTurn& turn, std::string_view base_url,
                                              const AdminOwner& owner, std::string_view refresh_token) {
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
  MV_TRYV(store_admin_pair(turn, owner, reply->access_token, reply->refresh_token));
  return std::move(*reply);
}

Result<SecretString> refresh_admin_token(std::string_view base_url) {
  const security::AccountTurn turn;
  const auto refresh = MV_TRY(security::keychain_get(security::ADMIN_REFRESH_TOKEN));
  if (!refresh) return fail(AppError::unauthorized("no admin refresh token"));
  const AdminOwner owner = MV_TRY(signed_in_owner());
  if (!MV_TRY(admin_pair_owned_by(owner))) {
    log::log_if_failed(kLogTarget, "removal of another user's administrator session failed", delete_admin_pair());
    return fail(AppError::unauthorized("no admin session"));
  }
  AdminLoginResponse reply = MV_TRY(post_admin_refresh(turn, base_url, owner, refresh->view()));
  return SecretString(std::move(reply.access_token));
}

Result<RenewedSession> renew_admin_session(const security::AccountTurn& turn, std::string_view base_url,
                                           std::string_view rejected) {
  const auto access = MV_TRY(usable_admin_token(turn));
  if (!access) return fail(AppError::unauthorized("no admin session"));
  if (access->view() != rejected) return RenewedSession{access->clone(), std::nullopt};

  const AdminOwner owner = MV_TRY(signed_in_owner());
  const auto refresh = MV_TRY(security::keychain_get(security::ADMIN_REFRESH_TOKEN));
  Result<AdminLoginResponse> reply =
      refresh ? post_admin_refresh(turn, base_url, owner, refresh->view())
              : Result<AdminLoginResponse>(fail(AppError::unauthorized("no admin refresh token")));
  if (!reply) {
    // Only the pair that failed goes; one stored meanwhile by a sign-in stays.
    auto now_access = security::keychain_get(security::ADMIN_ACCESS_TOKEN);
    auto now_refresh = security::keychain_get(security::ADMIN_REFRESH_TOKEN);
    if (now_access && now_refresh && holds(*now_access, rejected) &&
        holds(*now_refresh, refresh ? refresh->view() : std::string_view()) &&
        (refresh || !*now_refresh))
      log::log_if_failed(kLogTarget, "removal of an administrator session whose refresh failed failed",
                         delete_admin_pair());
    return fail(std::move(reply).error());
  }
  return RenewedSession{SecretString(std::move(reply->access_token)), std::move(reply->user)};
}

}  // namespace marvolt::admin
