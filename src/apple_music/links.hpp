// Apple Music playlist links as users paste them from the public web player.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marvolt::apple_music {

// The web player's host; links to any other host are refused.
inline constexpr const char* APPLE_MUSIC_WEB_HOST = "music.apple.com";

struct ApplePlaylistRef {
  std::string storefront;  // two lower-case letters; empty for a library link
  std::string playlist_id;
  bool is_library = false;
};

// "https://music.apple.com/" (or http) followed by "library/playlist/{id}" or
// "{storefront}/playlist/{name}/pl.{…}"; none for anything else.
std::optional<ApplePlaylistRef> parse_apple_playlist_url(std::string_view url);

}  // namespace marvolt::apple_music
