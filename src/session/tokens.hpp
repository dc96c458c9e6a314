// The session token pair: the freshness check other work runs first, the refresh of the pair at
// "/api/auth/refresh", and the unauthenticated POST that the refresh and the sign-in calls use.
//
// One refresh runs at a time in the process. Callers that come while it runs wait for it and
// take its outcome, failure included; the first caller after it has ended starts the next. A
// refresh that succeeded at the server opens a 2-second window in which later refreshes take the
// freshly stored tokens instead of spending the refresh token again; the window runs on the
// monotonic clock, so a wall clock stepped back cannot hold it open.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "session/session_status.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "http/client.hpp"
#include "security/jwt.hpp"

namespace marvolt::session {

inline constexpr const char* REFRESH_PATH = "/api/auth/refresh";
inline constexpr std::chrono::milliseconds REFRESH_REUSE_WINDOW{2000};

// Forgets the last refresh, so the next one calls the server (tests).
void reset_refresh_state();

// The strict profile against the current second of the process clock's wall (runtime/clock).
security::JwtValidation strict_validation();

struct RefreshRequest {
  std::string refresh_token;
  std::string device_id;
};

struct RefreshResponse {
  std::string access_token;
  std::string refresh_token;
};

// When the stored access token no longer validates (strictly), refreshes the pair once. Only
// a keychain that cannot be read is an error; a failed refresh is logged at WARN and left for
// the caller's own request to meet.
Result<void> ensure_fresh_token(db::DbPool& pool);

// Exchanges the stored refresh token for a new pair, stores it, and answers the signed-in
// status of its user. A pair of another user than the stored access token's or the store's
// owner's ("last_user_id") is not stored: the session ends (its tokens and the administrator's
// go, the store's rows stay) and the answer is Unauthorized.
Result<SessionStatus> refresh_session_tokens(db::DbPool& pool);

// After the refresh was refused: deletes the stored session, with the administrator's, while its
// refresh token is one the server refused (or there is none); a pair stored since the refusal
// (another user's sign-in) stays. True when no session is left.
Result<bool> end_refused_session();

// A request body as compact JSON; Network "Failed to serialise POST body: {}" when it cannot be
// written (text that is not UTF-8).
Result<std::string> post_body_bytes(const json& body);

namespace detail {
// Sends the bytes as a JSON POST without an Authorization header, records it, and maps every
// status but a success; a 2xx reply is given back for decoding.
Result<http::Response> auth_exchange(std::string_view path, std::string body);
}  // namespace detail

// A JSON POST without a token: 401 Unauthorized "Invalid credentials", 403 "account_suspended"
// or "Forbidden: {}", 409 Conflict, 429 rate limited, another non-success
// "Server error ({status}): {body}". Its bodies carry credentials, so it follows no redirect to
// another origin.
template <class T, class B>
Result<T> post_auth_json(std::string_view path, const B& body) {
  std::string bytes = MV_TRY(post_body_bytes(codec::write(body)));
  const http::Response reply = MV_TRY(detail::auth_exchange(path, std::move(bytes)));
  return http::decode_json_body<T>(reply, "response");
}

}  // namespace marvolt::session

MV_RECORD(marvolt::session::RefreshRequest, refresh_token, device_id);
MV_RECORD(marvolt::session::RefreshResponse, access_token, refresh_token);
