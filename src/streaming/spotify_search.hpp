// Spotify track search through the Web API with the server-issued access token, and the GET
// that waits out the API's rate limiting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "external/rate_limiter.hpp"
#include "http/transport.hpp"

namespace marvolt::streaming {

struct SpotifySearchTrack {
  std::string title;
  std::vector<std::string> artist_names;
  std::optional<std::string> album;
  std::optional<double> duration_secs;
  std::optional<std::string> isrc;
  std::string uri;
  std::string source = "spotify";
  std::optional<std::string> cover_url;
  std::optional<std::string> preview_url;
};

// At most three GETs; a 429 or 503 waits its Retry-After (30 s when unreadable, a ban above
// 120 s) on `clock` and tries again. Any other reply comes back unread.
Result<http::Response> spotify_get_with_retry(const http::Client& client, const std::string& url,
                                              std::string_view access_token, const external::LimiterClock& clock);

// The reply's tracks, in order; Network "Spotify search decode failed: {}" for a body that is not
// a search answer.
Result<std::vector<SpotifySearchTrack>> decode_spotify_search(const http::Response& reply);

// Up to min(limit, 10) tracks. A blank query answers [] without a token or a request; nobody
// signed in is Unauthorized before any cached token is looked at.
Result<std::vector<SpotifySearchTrack>> search_spotify(db::DbPool& pool, const std::string& query,
                                                       std::optional<uint32_t> limit,
                                                       const external::LimiterClock& clock);

}  // namespace marvolt::streaming

template <>
struct marvolt::codec::Record<marvolt::streaming::SpotifySearchTrack> {
  using T = marvolt::streaming::SpotifySearchTrack;
  static constexpr std::string_view name = "SpotifySearchTrack";
  static constexpr auto fields =
      std::tuple{field("title", &T::title),         field("artistNames", &T::artist_names), field("album", &T::album),
                 field("durationSecs", &T::duration_secs), field("isrc", &T::isrc),     field("uri", &T::uri),
                 field("source", &T::source),       field("coverUrl", &T::cover_url),       field("previewUrl", &T::preview_url)};
};
