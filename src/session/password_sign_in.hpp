// Sign-in with e-mail and password, and the password-reset request. The sign-in hands the
// local store over to the signing-in user when it held another's (the user switch), then
// stores the pair and completes the sign-in.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "session/session_status.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::session {

inline constexpr const char* DEVICE_TYPE = "Linux";
inline constexpr size_t MAX_CREDENTIAL_BYTES = 1024;

struct LoginRequest {
  std::string email;
  std::string password;
};

struct ForgotPasswordRequest {
  std::string email;
};

struct LoginBody {
  std::string email;
  std::string password;
  std::string device_id;
  std::string device_type;
  std::string device_name;
  std::string fingerprint;
};

// The server's reply to a sign-in, also to the OAuth link and registration.
struct LoginResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> server_timestamp;
  std::optional<std::string> status;
  std::optional<std::string> user_id;
  std::optional<bool> email_verification_sent;
  std::optional<bool> sms_verification_sent;
};

SessionStatus pending_verification_status(std::string user_id);

// Takes the reply's `server_timestamp` as a reading of the server's clock (core/server_clock),
// taken between `sent` (the device's own clock when the request left) and now; a reply without
// one, or with one that does not read, tells nothing.
void take_server_time(const LoginResponse& reply, std::chrono::system_clock::time_point sent);

// Validation "{field} is required" when blank, "{field} exceeds maximum length (1024 bytes)"
// when longer.
Result<void> check_required_text(std::string_view field, std::string_view value);
Result<void> check_max_bytes(std::string_view field, std::string_view value);

// The sign-in steps after a reply with a token pair (password, OAuth link, OAuth
// registration): both tokens present ("Malformed {what} response (missing …)" otherwise), the
// user switch, the pair stored, the sign-in completed, "device_owner_changed" from the switch.
Result<SessionStatus> sign_in_with_reply(shell::AppHandle& app, db::DbPool& pool, LoginResponse reply,
                                         std::string_view what);

Result<SessionStatus> login(shell::AppHandle& app, db::DbPool& pool, LoginRequest request);
Result<void> forgot_password(ForgotPasswordRequest request);

}  // namespace marvolt::session

MV_RECORD(marvolt::session::LoginRequest, email, password);
MV_RECORD(marvolt::session::ForgotPasswordRequest, email);
MV_RECORD(marvolt::session::LoginBody, email, password, device_id, device_type, device_name, fingerprint);
MV_RECORD(marvolt::session::LoginResponse, access_token, refresh_token, server_timestamp, status, user_id,
          email_verification_sent, sms_verification_sent);
