// The administrator's own session with the server's administrator API: two keychain items
// ("admin_access_token", "admin_refresh_token"), the records the authentication endpoints
// answer, and the refresh that trades the stored refresh token for a new pair.
//
// A pair is always stored whole: when the second write fails the first is taken back, so an
// access token never sits beside another administrator's refresh token. Concurrent requests
// that meet an expired token share one refresh, and a failed refresh removes the items only
// while they still hold the pair that failed, so a slower caller never signs out the winner of
// a refresh that rotated the pair.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/secret_string.hpp"
#include "http/transport.hpp"

namespace marvolt::admin {

inline constexpr const char* kAdminLoginPath = "/api/admin/auth/login";
inline constexpr const char* kAdminMePath = "/api/admin/auth/me";
inline constexpr const char* kAdminPromotePath = "/api/admin/auth/promote-from-user-jwt";
inline constexpr const char* kAdminRefreshPath = "/api/admin/auth/refresh";
inline constexpr const char* kDeviceHeader = "X-Marvolt-Device-Id";

struct AdminUserInfo {
  std::string id;
  std::string email;
  std::optional<std::string> nombre;
  std::string auth_role;
  std::optional<std::string> perfil_rol;
  bool operator==(const AdminUserInfo&) const = default;
};

// The tokens are wiped when the reply is released.
struct AdminLoginResponse {
  std::string access_token;
  std::string refresh_token;
  AdminUserInfo user;

  AdminLoginResponse() = default;
  AdminLoginResponse(AdminLoginResponse&&) = default;
  AdminLoginResponse& operator=(AdminLoginResponse&&) = default;
  ~AdminLoginResponse();
};

struct AdminRefreshRequest {
  std::string refresh_token;
  std::string device_fingerprint;
};

// The record of a whole reply body: one JSON value and nothing after it but white space; a key
// given twice refuses it. The error is a network error holding the decoder's text.
template <class T>
Result<T> decode_record(std::string_view body);

// Writes access then refresh. When the refresh write fails, both items are deleted (the error of
// the write is answered), so no mixed pair is left.
Result<void> store_admin_pair(std::string_view access_token, std::string_view refresh_token);

// Deletes both items, each attempted; the first failure is answered.
Result<void> delete_admin_pair();

// The exchange at "{base}/api/admin/auth/refresh"; stores the new pair and answers the reply.
Result<AdminLoginResponse> post_admin_refresh(std::string_view base_url, std::string_view refresh_token);

// Trades the stored refresh token for a new pair and answers the new access token.
Result<SecretString> refresh_admin_token(std::string_view base_url);

// What a caller refused with `rejected` gets back: the new access token, and the refresh reply's
// user when this caller's own exchange produced it (none when another caller had already
// refreshed the pair and its token is reused).
struct RenewedSession {
  SecretString access_token;
  std::optional<AdminUserInfo> user;
};

// The refresh after a 401 to `rejected`, one at a time across the process: a caller that finds
// the stored access token already replaced takes it without a request. On failure the items
// are deleted while they still hold `rejected` and the refresh token that failed; the error is
// answered.
Result<RenewedSession> renew_admin_session(std::string_view base_url, std::string_view rejected);

// Builds the request's headers in the given order; the bearer is set separately.
http::Header header(std::string name, std::string value);

}  // namespace marvolt::admin

MV_RECORD(marvolt::admin::AdminUserInfo, id, email, nombre, auth_role, perfil_rol);

MV_RECORD_CAMEL(marvolt::admin::AdminLoginResponse, access_token, refresh_token, user);

MV_RECORD_CAMEL(marvolt::admin::AdminRefreshRequest, refresh_token, (device_fingerprint, "device_fingerprint"));

#include "core/json_tree.hpp"

template <class T>
marvolt::Result<T> marvolt::admin::decode_record(std::string_view body) {
  auto doc = parse_json(body);
  if (!doc) return fail(AppError::network(std::move(doc).error()));
  auto record = codec::read<T>(*doc);
  if (!record) return fail(AppError::network(std::move(record).error()));
  return std::move(*record);
}
