/*
 * Turns a playlist id or a pasted web link into one playlist record with its tracks. The link
 * route parses the link and builds a client without a user token, the library route builds one
 * with it, and both then hand over to a fetch function. That function first requests the playlist
 * itself, which gives the head fields and shows that it exists, then pages through the tracks into
 * the same record. Entries without a usable name are left out, so the track list can be shorter
 * than the service's.
 */
#include "apple_music/playlist_reads.hpp"

#include <fmt/format.h>

#include "apple_music/links.hpp"
#include "core/text.hpp"
#include "external/external_client.hpp"

namespace marvolt::apple_music {

namespace {

using http::apple_artwork_url;
using http::apple_music_get;
using external::percent_encode;

// The text when it is not blank, unchanged.
std::optional<std::string> unblank(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

// None when the artwork, its address or any text in that address is missing, so a caller can test
// the result and fall back to another source.
std::optional<std::string> artwork_of(const std::optional<Artwork>& artwork) {
  if (!artwork) return std::nullopt;
  const auto url = unblank(artwork->url);
  if (!url) return std::nullopt;
  return apple_artwork_url(*url);
}

// The playlist fields from the first resource of the answer; none when it has none.
std::optional<AppleMusicPlaylist> playlist_head(const PlaylistEnvelope& envelope, std::string_view default_name,
                                                bool with_owner) {
  if (envelope.data.empty()) return std::nullopt;
  const PlaylistResource& first = envelope.data.front();
  AppleMusicPlaylist playlist;
  playlist.id = first.id;
  playlist.name = std::string(default_name);
  if (const auto& a = first.attributes) {
    if (a->name) playlist.name = *a->name;
    // Without with_owner the owner stays unset, even when the answer names a curator.
    if (with_owner) playlist.owner = a->curator_name;
    if (a->artwork && a->artwork->url) playlist.cover_url = apple_artwork_url(*a->artwork->url);
  }
  return playlist;
}

// Reads page after page until one has no "next" or no entries; skipped entries still move
// the offset on.
template <class Page, class Convert>
Result<void> read_pages(const http::AppleMusicClient& client, const std::string& base_path,
                        std::vector<AppleMusicTrack>& tracks, Convert convert) {
  uint32_t offset = 0;
  for (;;) {
    // The paging parameters are appended directly, so base_path must already end in "?" or "&".
    const std::string path = fmt::format("{}limit={}&offset={}", base_path, kTracksPageSize, offset);
    const Page page = MV_TRY(apple_music_get<Page>(client, path));
    for (const auto& entry : page.data)
      if (auto track = convert(entry)) tracks.push_back(std::move(*track));
    // An empty page ends the loop even if it has a "next": the offset would not move, and the same
    // request would repeat.
    if (!page.next || page.data.empty()) return {};
    // Counts the entries received, not the tracks kept. A page of 100 with 3 skipped adds 97
    // tracks but moves the offset to 100; advancing by 97 would read three entries twice.
    offset += static_cast<uint32_t>(page.data.size());
  }
}

}  // namespace

// The library's own values win, and the linked catalogue song fills gaps in artist, album and
// artwork. The ISRC and the catalogue id come from the catalogue song alone, so a song without one
// has neither.
std::optional<AppleMusicTrack> track_from_library_song(const LibrarySongResource& song) {
  if (!song.attributes) return std::nullopt;
  const LibrarySongAttributes& lib = *song.attributes;
  if (!lib.name || is_blank(*lib.name)) return std::nullopt;
  const SongResource* catalog = nullptr;
  if (song.relationships && song.relationships->catalog && !song.relationships->catalog->data.empty())
    catalog = &song.relationships->catalog->data.front();
  // A catalogue entry can lack attributes and still give its id, so the two pointers are tested
  // separately below. Both point into the caller's song and own nothing.
  const SongAttributes* cat = catalog && catalog->attributes ? &*catalog->attributes : nullptr;

  AppleMusicTrack track;
  track.title = *lib.name;
  if (catalog) track.catalog_id = catalog->id;
  track.artist = unblank(lib.artist_name);
  if (!track.artist && cat) track.artist = unblank(cat->artist_name);
  track.album = unblank(lib.album_name);
  if (!track.album && cat) track.album = unblank(cat->album_name);
  if (cat) track.isrc = unblank(cat->isrc);
  track.artwork_url = artwork_of(lib.artwork);
  if (!track.artwork_url && cat) track.artwork_url = artwork_of(cat->artwork);
  // The catalogue's duration is not consulted here; a missing library value becomes 0.
  track.duration_ms = lib.duration_in_millis.value_or(0);
  return track;
}

// An empty result makes read_pages skip the entry without ending the read.
std::optional<AppleMusicTrack> track_from_catalog_song(const SongResource& song) {
  if (!song.attributes) return std::nullopt;
  const SongAttributes& a = *song.attributes;
  if (!a.name || is_blank(*a.name)) return std::nullopt;
  AppleMusicTrack track;
  track.title = *a.name;
  track.catalog_id = song.id;
  track.artist = unblank(a.artist_name);
  track.isrc = unblank(a.isrc);
  track.album = unblank(a.album_name);
  track.artwork_url = artwork_of(a.artwork);
  track.duration_ms = a.duration_in_millis.value_or(0);
  return track;
}

Result<AppleMusicPlaylist> fetch_library_playlist_tracks(const http::AppleMusicClient& client,
                                                         std::string_view playlist_id) {
  // Encoded for the paths only; the not-found message shows the id as the caller gave it.
  const std::string id = percent_encode(playlist_id);
  const auto envelope =
      MV_TRY(apple_music_get<PlaylistEnvelope>(client, fmt::format("/v1/me/library/playlists/{}?include=catalog", id)));
  auto playlist = playlist_head(envelope, "Apple Music Library Playlist", false);
  if (!playlist) return fail(AppError::not_found(fmt::format("Apple Music library playlist not found: {}", playlist_id)));
  // The include asks for the catalogue songs that track_from_library_song draws on. It already
  // opens the query, hence the closing "&".
  MV_TRYV(read_pages<LibraryTracksPage>(client, fmt::format("/v1/me/library/playlists/{}/tracks?include=catalog&", id),
                                        playlist->tracks, track_from_library_song));
  return std::move(*playlist);
}

Result<AppleMusicPlaylist> fetch_catalog_playlist_tracks(const http::AppleMusicClient& client,
                                                         std::string_view storefront, std::string_view playlist_id) {
  const std::string base = fmt::format("/v1/catalog/{}/playlists/{}", percent_encode(storefront), percent_encode(playlist_id));
  const auto envelope = MV_TRY(apple_music_get<PlaylistEnvelope>(client, base));
  auto playlist = playlist_head(envelope, "Apple Music Playlist", true);
  if (!playlist) return fail(AppError::not_found(fmt::format("Apple Music playlist not found: {}", playlist_id)));
  // No query is open yet on this path, so the paging parameters follow a "?".
  MV_TRYV(read_pages<TracksPage>(client, base + "/tracks?", playlist->tracks, track_from_catalog_song));
  return std::move(*playlist);
}

Result<AppleMusicPlaylist> fetch_library_apple_playlist(shell::AppHandle& app, db::DbPool& pool,
                                                        const SecretString& user_token, std::string_view playlist_id) {
  const auto client = MV_TRY(http::build_apple_music_client(app, pool, user_token.view()));
  return fetch_library_playlist_tracks(client, playlist_id);
}

Result<AppleMusicPlaylist> fetch_public_apple_playlist(shell::AppHandle& app, db::DbPool& pool,
                                                       std::string_view playlist_url) {
  const auto ref = parse_apple_playlist_url(playlist_url);
  if (!ref) return fail(AppError::validation("Invalid Apple Music playlist URL"));
  // Refused before a client is built, since the one below carries no user token.
  if (ref->is_library)
    return fail(AppError::validation("Apple Music library playlists require the library import flow"));
  const auto client = MV_TRY(http::build_apple_music_client(app, pool, std::nullopt));
  return fetch_catalog_playlist_tracks(client, ref->storefront, ref->playlist_id);
}

std::string library_folder_children_path(std::string_view folder_id, uint32_t limit) {
  return fmt::format("/v1/me/library/playlist-folders/{}/children?limit={}", percent_encode(folder_id), limit);
}

}  // namespace marvolt::apple_music
