// Streaming links: the allow-list of links handed to the desktop's opener, and a session as
// Spotify web links.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"

namespace marvolt::streaming {

inline constexpr std::string_view SPOTIFY_WEB_LINK_PREFIX = "https://open.spotify.com/";
inline constexpr std::string_view APPLE_MUSIC_WEB_LINK_PREFIX = "https://music.apple.com/";
inline constexpr std::string_view ITUNES_WEB_LINK_PREFIX = "https://itunes.apple.com/";
inline constexpr std::string_view ITUNES_PLAY_WEB_LINK_PREFIX = "https://play.itunes.apple.com/";

// Whether the link, ASCII case aside, begins with one of the admitted prefixes.
bool is_allowed_streaming_link(std::string_view uri);

// Hands an admitted link, unchanged, to the desktop's opener (no shell; not waited for).
// Audio "URI scheme not allowed: {scheme}" for any other link, "Failed to open URI: {}" when the
// opener cannot start.
Result<void> open_native_uri(const std::string& uri);

// "https://open.spotify.com/track/{id}" for "spotify:track:{id}" with an ASCII letters-and-digits
// id; none otherwise.
std::optional<std::string> spotify_track_web_link(const std::optional<std::string>& uri_spotify);

struct SpotifyLinkLine {
  uint32_t position = 0;
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> url;
};

struct SpotifyLinksExport {
  std::string sesion_title;
  std::vector<SpotifyLinkLine> lines;
  uint32_t missing_count = 0;
};

// NotFound "Session not found: {}" for a missing or deleted session.
Result<SpotifyLinksExport> export_sesion_as_spotify_links(db::DbPool& pool, const std::string& sesion_id);

}  // namespace marvolt::streaming

MV_RECORD(marvolt::streaming::SpotifyLinkLine, position, title, artist, url);
MV_RECORD(marvolt::streaming::SpotifyLinksExport, sesion_title, lines, missing_count);
