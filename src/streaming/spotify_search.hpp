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
                                              std::string_view access_token, const runtime::Clock& clock);

// The reply's tracks, in order; Network "Spotify search decode failed: {}" for a body that is not
// a search answer.
Result<std::vector<SpotifySearchTrack>> decode_spotify_search(const http::Response& reply);

// Up to min(limit, 10) tracks. A blank query answers [] without a token or a request; nobody
// signed in is Unauthorized before any cached token is looked at.
Result<std::vector<SpotifySearchTrack>> search_spotify(db::DbPool& pool, const std::string& query,
                                                       std::optional<uint32_t> limit,
                                                       const runtime::Clock& clock);

}  // namespace marvolt::streaming

MV_RECORD_CAMEL(marvolt::streaming::SpotifySearchTrack, title, artist_names, album, duration_secs, isrc, uri, source,
                cover_url, preview_url);
