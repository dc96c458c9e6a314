// The administrator's sign-in, sign-out and session query. The session is the keychain pair of
// admin/tokens.hpp; these commands keep nothing else, log nothing and emit no events. Each runs
// in the account turn, as the user's sign-in and sign-out do.
#pragma once

#include <optional>
#include <string>

#include "admin/tokens.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands::admin_auth {

struct AdminLoginRequest {
  std::string email;
  std::string password;
  AdminLoginRequest() = default;
  AdminLoginRequest(AdminLoginRequest&&) = default;
  AdminLoginRequest& operator=(AdminLoginRequest&&) = default;
  ~AdminLoginRequest();
};

struct AdminSession {
  bool authenticated = false;
  std::optional<admin::AdminUserInfo> user;
};

Result<AdminSession> admin_login(AdminLoginRequest request);
Result<void> admin_logout();
// Whether an administrator session is usable now: the stored access token of the signed-in
// user's own administrator session checked at "/me" (renewed once when refused), or, with none
// stored, one obtained from the user's own session. Another user's is deleted, never answered.
Result<AdminSession> get_admin_session();

void register_admin_auth(dispatch::CommandTable& t);

}  // namespace marvolt::commands::admin_auth

MV_RECORD(marvolt::commands::admin_auth::AdminLoginRequest, email, password);
MV_RECORD(marvolt::commands::admin_auth::AdminSession, authenticated, user);
