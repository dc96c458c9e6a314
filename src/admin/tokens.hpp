// The administrator's own session with the server's administrator API: two keychain items
// ("admin_access_token", "admin_refresh_token") and the owner beside them, the records the
// authentication endpoints answer, and the refresh that trades the stored refresh token for a
// new pair.
//
// The session belongs to the user signed in when it was made (none when nobody was): it is
// used only while that user is still the one signed in, and is deleted as soon as it is found to
// be anyone else's. The owner is written after the pair and deleted before it, so a pair whose
// writing or deletion stopped half-way belongs to nobody's session and is never used.
//
// A pair is always stored whole: when the second write fails the first is taken back, so an
// access token never sits beside another administrator's refresh token. Every store and every
// refresh runs in the account turn (security/account_turn.hpp), like the user's sign-in and
// sign-out: a pair answered after its owner's session ended or changed hands is dropped.
// Requests that meet an expired token take turns for the refresh; a later one finds the pair
// already renewed and uses it. A failed refresh removes the items only while they still hold the
// pair that failed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/secret_string.hpp"
#include "http/transport.hpp"
#include "security/account_turn.hpp"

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

// Who an administrator session belongs to: the signed-in user's id (the subject of the stored
// session token), or none when no user was signed in.
using AdminOwner = std::optional<std::string>;

// The user signed in now, as an owner; a keychain that cannot be read is its error.
Result<AdminOwner> signed_in_owner();

// The text of the owner item: "user:" and the id, or "nobody".
std::string owner_record(const AdminOwner& owner);

// Stores the pair for `owner`, checked right before the write: when the signed-in user is no
// longer `owner` (the session ended or changed hands while the pair was being obtained), nothing
// is written and the answer is Unauthorized. The owner item is deleted, access then refresh
// written, then the owner. When a write fails, every item is deleted (the error of the write is
// answered), so no mixed pair is left.
Result<void> store_admin_pair(const security::AccountTurn& turn, const AdminOwner& owner,
                              std::string_view access_token, std::string_view refresh_token);

// Deletes the owner and both items, each attempted; the first failure is answered.
Result<void> delete_admin_pair();

// The stored access token while the pair is the signed-in user's; none when none is stored.
// A pair of anyone else, or with no owner recorded, is deleted (in the turn, after a second
// look) and none is answered.
Result<std::optional<SecretString>> usable_admin_token();
Result<std::optional<SecretString>> usable_admin_token(const security::AccountTurn& turn);

// The exchange at "{base}/api/admin/auth/refresh" for the pair of `owner`; stores the new pair
// (as store_admin_pair) and answers the reply.
Result<AdminLoginResponse> post_admin_refresh(const security::AccountTurn& turn, std::string_view base_url,
                                              const AdminOwner& owner, std::string_view refresh_token);

// Trades the stored refresh token of the signed-in user's pair for a new pair and answers the
// new access token.
Result<SecretString> refresh_admin_token(std::string_view base_url);

// What a caller refused with `rejected` gets back: the new access token, and the refresh reply's
// user when this caller's own exchange produced it (none when another caller had already
// refreshed the pair and its token is reused).
struct RenewedSession {
  SecretString access_token;
  std::optional<AdminUserInfo> user;
};

// The refresh after a 401 to `rejected`, in the caller's turn: a caller that finds the stored
// access token already replaced takes it without a request (when the pair is still the
// signed-in user's). On failure the items are deleted while they still hold `rejected` and the
// refresh token that failed; the error is answered.
Result<RenewedSession> renew_admin_session(const security::AccountTurn& turn, std::string_view base_url,
                                           std::string_view rejected);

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
