// The Apple Music web API client: the developer token (issued by the product server, kept for
// the whole process for 24 hours), the user's Music-User-Token for library calls, and the one
// request procedure every Apple Music call goes through: at most three attempts, waits after
// 429 and 5xx, Unauthorized "apple_music" on 401.
//
// Each operation builds its own client; the only state shared between operations is the
// developer-token cache, whose lock is held across the token request so that concurrent builds
// make one request. Requests to Apple are not entered in the recent-request log.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/secret_string.hpp"
#include "db/pool.hpp"
#include "external/json_reply.hpp"
#include "external/rate_limiter.hpp"
#include "http/transport.hpp"
#include "runtime/clock.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::http {

inline constexpr const char* kAppleMusicLogTarget = "marvolt_lib::http::apple_music_client";
inline constexpr const char* DEVELOPER_TOKEN_PATH = "/api/apple-music/developer-token";
inline constexpr uint32_t kAppleMusicAttempts = 3;
inline constexpr std::chrono::seconds kDeveloperTokenLifetime{86'400};

struct DeveloperTokenResponse {
  std::string token;
  std::string expires_at;
};

struct AppleMusicClient {
  std::string base_url;  // an origin without a trailing "/"; request paths begin with "/v1/"
  SecretString developer_token;
  std::optional<SecretString> music_user_token;
  Client http_client;
  // Reads the monotonic clock and serves the waits between attempts.
  std::shared_ptr<const runtime::Clock> clock;
};

// The Apple Music API origin: the public one, or the tests' server when one is set.
std::string apple_music_base_url();

// Empties the process-wide developer-token cache (tests).
void reset_developer_token_cache();

// GET of the developer token with the signed-in user's session token: refreshed first when it
// no longer validates, and once more after a 401. Unauthorized "Must be logged in to fetch
// Apple Music developer token" without a stored session.
Result<DeveloperTokenResponse> fetch_developer_token(shell::AppHandle& app, db::DbPool& pool);

// Puts a freshly fetched token into the cache, stamped now.
void store_developer_token(std::string_view token);

// A client with the cached developer token (fetched when the cache is empty or its token is
// 24 hours old) and the user's token when the operation acts on the user's library.
Result<AppleMusicClient> build_apple_music_client(shell::AppHandle& app, db::DbPool& pool,
                                                  std::optional<std::string_view> music_user_token);

struct AppleMusicStatus {
  enum class Kind { Success, Unauthorized, RetryAfter, Fatal };
  Kind kind = Kind::Success;
  uint64_t wait_secs = 0;  // RetryAfter
  std::string message;     // Fatal
};

// 2xx success, 401 unauthorised, 429 the Retry-After seconds (or 2^attempt) capped at 60, 5xx
// 2^attempt seconds, anything else Fatal "apple_music HTTP {status}".
AppleMusicStatus classify_apple_music_status(uint16_t status, const std::vector<Header>& headers, uint32_t attempt);

// "{w}" and "{h}" become 400, then the size segment is rewritten to 400x400.
std::string apple_artwork_url(std::string_view url_template);

// The first "bb." of the address, when digits, "x" and digits stand just before it (with
// something in front of the width), gets the size 400x400; any other address is unchanged.
std::string resize_artwork_url(std::string url);

namespace detail {
// Sends GET (no body) or POST (with the JSON body) under the request rule; gives the 2xx reply.
Result<Response> apple_music_send(const AppleMusicClient& client, std::string_view method, std::string_view path,
                                  const std::optional<std::string>& body);

template <class T>
Result<T> decode_apple_reply(const Response& reply) {
  auto decoded = external::read_json_reply<T>(reply);
  if (!decoded) return fail(AppError::network(fmt::format("Apple Music decode failed: {}", decoded.error().message())));
  return std::move(*decoded);
}
}  // namespace detail

template <class T>
Result<T> apple_music_get(const AppleMusicClient& client, std::string_view path) {
  const Response reply = MV_TRY(detail::apple_music_send(client, "GET", path, std::nullopt));
  return detail::decode_apple_reply<T>(reply);
}

// The same rule for POST; the JSON body travels unchanged on every attempt.
template <class T>
Result<T> apple_music_post(const AppleMusicClient& client, std::string_view path, std::string body) {
  const Response reply = MV_TRY(detail::apple_music_send(client, "POST", path, std::move(body)));
  return detail::decode_apple_reply<T>(reply);
}

}  // namespace marvolt::http

MV_RECORD(marvolt::http::DeveloperTokenResponse, token, expires_at);
