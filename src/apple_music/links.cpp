/*
 * Reads a playlist link by slicing the text itself, without a request, and gives none for every
 * form it does not expect.
 */
#include "apple_music/links.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace marvolt::apple_music {

namespace {

// Without a terminator the whole text is kept, since the search then yields npos.
std::string_view up_to_terminator(std::string_view s) { return s.substr(0, s.find_first_of("?#/")); }

bool is_storefront(std::string_view s) {
  return s.size() == 2 && s[0] >= 'a' && s[0] <= 'z' && s[1] >= 'a' && s[1] <= 'z';
}

}  // namespace

std::optional<ApplePlaylistRef> parse_apple_playlist_url(std::string_view url) {
  url = trim_unicode(url);
  // The slash after the host is part of the prefix, so a longer host that merely starts the same
  // does not match.
  const std::string https = fmt::format("https://{}/", APPLE_MUSIC_WEB_HOST);
  const std::string http = fmt::format("http://{}/", APPLE_MUSIC_WEB_HOST);
  std::string_view path;
  if (url.starts_with(https))
    path = url.substr(https.size());
  else if (url.starts_with(http))
    path = url.substr(http.size());
  else
    return std::nullopt;

  constexpr std::string_view kLibrary = "library/playlist/";
  if (path.starts_with(kLibrary)) {
    const std::string_view id = up_to_terminator(path.substr(kLibrary.size()));
    if (id.empty()) return std::nullopt;
    return ApplePlaylistRef{"", std::string(id), true};
  }

  // Storefront, "playlist" and a name that is not checked; what remains starts with the id.
  // "es/playlist/gym/pl.ab12?l=en" gives "es" and "pl.ab12".
  std::string_view segments[3];
  std::string_view rest = path;
  for (auto& segment : segments) {
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    segment = rest.substr(0, slash);
    rest.remove_prefix(slash + 1);
  }
  if (!is_storefront(segments[0]) || segments[1] != "playlist") return std::nullopt;
  const std::string_view id = up_to_terminator(rest);
  if (id.size() < 3 || !id.starts_with("pl.")) return std::nullopt;
  return ApplePlaylistRef{std::string(segments[0]), std::string(id), false};
}

}  // namespace marvolt::apple_music
