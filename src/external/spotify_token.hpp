// The Spotify Web API access token that the product server issues to the signed-in user,
// cached in the device settings while it has more than a minute to live.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/secret_string.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"

namespace marvolt::external {

inline constexpr const char* SPOTIFY_PROXY_TOKEN_PATH = "/api/spotify/proxy-token";
inline constexpr const char* SPOTIFY_TOKEN_KEY = "spotify_proxy_access_token";
inline constexpr const char* SPOTIFY_TOKEN_EXPIRES_KEY = "spotify_proxy_token_expires_at";

struct SpotifyAccessToken {
  SecretString access_token;
  std::chrono::steady_clock::time_point expires_at;  // on the monotonic clock
};

struct SpotifyProxyTokenResponse {
  std::string access_token;
  std::string expires_at;
};

// "YYYY-MM-DDTHH:MM:SSZ" or "YYYY-MM-DDTHH:MM:SS.mmmZ" as milliseconds since 1970; none for
// any other form or an instant before 1970.
std::optional<uint64_t> parse_expiry_millis(std::string_view text);

// The deadline `expiry_ms` makes on the monotonic clock, seen from the wall clock's `now_ms`.
SpotifyAccessToken token_with_deadline(std::string_view access_token, uint64_t expiry_ms, uint64_t now_ms);

// The cached token while it has more than 60 s left, else a new one from the product server,
// stored with its expiry (and the old client credentials removed).
Result<SpotifyAccessToken> ensure_spotify_proxy_token(db::DbPool& pool);

}  // namespace marvolt::external

MV_RECORD(marvolt::external::SpotifyProxyTokenResponse, access_token, expires_at);
