/*
 * Matches links against a fixed prefix list before starting xdg-open on them, and builds the
 * Spotify link list of a session from database rows. The export works on one connection: the title
 * lookup also proves that the session is live, then its items are read, then the artists of each
 * song. A failed query ends the export with that error, while a song without a usable Spotify URI
 * only raises a counter.
 */
#include "streaming/links.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/queries/cancion_artistas.hpp"
#include "db/queries/export_documents.hpp"
#include "platform/process.hpp"

namespace marvolt::streaming {

namespace {

// Entries must be in lower case, because the comparison folds only the link's characters and not
// these.
constexpr std::string_view kAllowed[] = {"spotify:", "music:", "itmss://", "itms://", SPOTIFY_WEB_LINK_PREFIX,
                                         APPLE_MUSIC_WEB_LINK_PREFIX, ITUNES_WEB_LINK_PREFIX,
                                         ITUNES_PLAY_WEB_LINK_PREFIX};

constexpr std::string_view kSpotifyTrack = "spotify:track:";

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_allowed_streaming_link(std::string_view uri) {
  for (const auto prefix : kAllowed) {
    if (uri.size() < prefix.size()) continue;
    bool same = true;
    // The size check above keeps uri[i] in range, and the loop stops at the first difference.
    for (size_t i = 0; same && i < prefix.size(); ++i) same = ascii_lower(uri[i]) == prefix[i];
    if (same) return true;
  }
  return false;
}

Result<void> open_native_uri(const std::string& uri) {
  // The message shows only the text before the first colon; a link with no colon is shown whole.
  if (!is_allowed_streaming_link(uri))
    return fail(AppError::audio(fmt::format("URI scheme not allowed: {}", std::string_view(uri).substr(0, uri.find(':')))));
  if (auto started = platform::spawn_detached("xdg-open", {uri}); !started)
    return fail(AppError::audio(fmt::format("Failed to open URI: {}", started.error().message())));
  return {};
}

std::optional<std::string> spotify_track_web_link(const std::optional<std::string>& uri_spotify) {
  // Unlike the allow-list, this prefix test is case-sensitive.
  if (!uri_spotify || !uri_spotify->starts_with(kSpotifyTrack)) return std::nullopt;
  const std::string_view id = std::string_view(*uri_spotify).substr(kSpotifyTrack.size());
  // The empty test is needed because all_of is true for an empty range, which would let
  // "spotify:track:" through with no id.
  if (id.empty() || !std::all_of(id.begin(), id.end(), is_ascii_alnum)) return std::nullopt;
  return fmt::format("{}track/{}", SPOTIFY_WEB_LINK_PREFIX, id);
}

Result<SpotifyLinksExport> export_sesion_as_spotify_links(db::DbPool& pool, const std::string& sesion_id) {
  auto conn = MV_TRY(pool.get());
  auto title = MV_TRY(db::find_live_sesion_titulo(*conn, sesion_id));
  if (!title) return fail(AppError::not_found(fmt::format("Session not found: {}", sesion_id)));
  const auto items = MV_TRY(db::list_sesion_link_items(*conn, sesion_id));
  SpotifyLinksExport out{.sesion_title = std::move(*title)};
  for (const auto& it : items) {
    // Items skipped here add neither a line nor to missing_count.
    if (it.sin_musica || !it.titulo) continue;
    std::optional<std::string> artist;
    if (it.cancion_id) {
      const auto artistas = MV_TRY(db::list_cancion_artistas(*conn, *it.cancion_id));
      if (std::string text = db::join_principal_artist_names(artistas); !text.empty()) artist = std::move(text);
    }
    auto url = spotify_track_web_link(it.uri_spotify);
    // A song without a link is counted but still gets its line, with url left empty.
    if (!url) ++out.missing_count;
    // Clamps to the unsigned range instead of wrapping: -3 becomes 0, and a value above UINT32_MAX
    // becomes UINT32_MAX.
    const uint32_t position = it.posicion < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(it.posicion, UINT32_MAX));
    out.lines.push_back({position, *it.titulo, std::move(artist), std::move(url)});
  }
  return out;
}

}  // namespace marvolt::streaming
