// A song's ISRC looked up on Spotify (its track URI) and on Apple Music (its web link).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "external/rate_limiter.hpp"
#include "external/spotify_token.hpp"
#include "http/transport.hpp"

namespace marvolt::external {

struct SpotifyIsrcTrack {
  std::string uri;
};
struct SpotifyIsrcTracks {
  std::vector<SpotifyIsrcTrack> items;
};
struct SpotifyIsrcSearchResponse {
  std::optional<SpotifyIsrcTracks> tracks;
};

struct AppleMusicIsrcAttributes {
  std::optional<std::string> url;
};
struct AppleMusicIsrcSong {
  std::optional<AppleMusicIsrcAttributes> attributes;
};
struct AppleMusicIsrcResponse {
  std::optional<std::vector<AppleMusicIsrcSong>> data;
};

// A query component as form data: letters, digits and "*-._" kept, a space as "+", every
// other byte as "%XX".
std::string form_encode(std::string_view text);

// The first track's URI. An expired token fails before any request ("Spotify token expired").
// A 429 waits its Retry-After (30 s when unreadable) up to three attempts; 121 s or more is a
// ban. Any other reply outside 2xx finds nothing.
Result<std::optional<std::string>> spotify_search_isrc(const http::Client& client, const RateLimiter& limiter,
                                                       const SpotifyAccessToken& token, std::string_view isrc);

// The first song's web link; one request, any reply outside 2xx finds nothing.
Result<std::optional<std::string>> apple_music_search_isrc(const http::Client& client, const RateLimiter& limiter,
                                                           std::string_view isrc, std::string_view storefront,
                                                           std::string_view developer_token);

}  // namespace marvolt::external

MV_RECORD(marvolt::external::SpotifyIsrcTrack, uri);
MV_RECORD(marvolt::external::SpotifyIsrcTracks, items);
MV_RECORD(marvolt::external::SpotifyIsrcSearchResponse, tracks);
MV_RECORD(marvolt::external::AppleMusicIsrcAttributes, url);
MV_RECORD(marvolt::external::AppleMusicIsrcSong, attributes);
MV_RECORD(marvolt::external::AppleMusicIsrcResponse, data);
