/*
 * Lists the user's library playlists one page at a time, and compares an already read playlist
 * with the local songs. Listing turns a cursor into a request path, and the "next" of each answer
 * becomes the cursor for the following call. The preview looks up each track in the database and
 * fills the track's status and the totals in one pass.
 */
#include "apple_music/previews.hpp"

#include "apple_music/catalog_match.hpp"

namespace marvolt::apple_music {

Result<std::string> library_playlists_path(const std::optional<std::string>& cursor) {
  if (!cursor) return fmt::format("/v1/me/library/playlists?limit={}", kLibraryPlaylistsPageSize);
  if (!cursor->starts_with("/v1/me/library/")) return fail(AppError::validation("Invalid Apple Music cursor"));
  return *cursor;
}

Result<LibraryPlaylistList> list_library_playlists(const http::AppleMusicClient& client,
                                                   const std::optional<std::string>& cursor) {
  const std::string path = MV_TRY(library_playlists_path(cursor));
  const auto page = MV_TRY(http::apple_music_get<LibraryPlaylistsPage>(client, path));
  LibraryPlaylistList list;
  list.items.reserve(page.data.size());
  for (const auto& resource : page.data) {
    // The placeholder name stays when the resource has no attributes or no name.
    LibraryPlaylistItem item{resource.id, "Untitled Playlist", std::nullopt, std::nullopt};
    if (const auto& a = resource.attributes) {
      if (a->name) item.name = *a->name;
      item.track_count = a->track_count;
      if (a->artwork && a->artwork->url) item.cover_url = http::apple_artwork_url(*a->artwork->url);
    }
    list.items.push_back(std::move(item));
  }
  list.next_cursor = page.next;
  return list;
}

Result<PlaylistPreview> build_playlist_preview(db::DbPool& pool, const AppleMusicPlaylist& playlist,
                                               std::string source) {
  PlaylistPreview preview;
  preview.playlist_id = playlist.id;
  preview.name = playlist.name;
  preview.owner = playlist.owner;
  preview.cover_url = playlist.cover_url;
  preview.total_tracks = static_cast<uint32_t>(playlist.tracks.size());
  preview.source = std::move(source);
  preview.tracks.reserve(playlist.tracks.size());
  PlaylistPreviewSummary& sum = preview.summary;
  auto conn = MV_TRY(pool.get());
  for (const auto& t : playlist.tracks) {
    // A failed lookup fails the whole preview, so the totals never describe only part of the
    // playlist.
    const auto match = MV_TRY(find_cancion_by_isrc_or_title(*conn, t.isrc, t.title, t.artist));
    std::string status = !match ? "NewTrack" : match->has_local ? "ExistsWithLocalFile" : "ExistsStreamingOnly";
    ++sum.total;
    if (match) ++sum.existing;
    if (match && match->has_local) ++sum.with_local_file;
    if (!match && !t.catalog_id) ++sum.unimportable;
    preview.tracks.push_back({t.title, t.artist, t.duration_ms, t.catalog_id, t.isrc, std::move(status)});
  }
  // Songs with a local file also count as existing: 10 tracks with 6 matched, 4 of those with a
  // file, give existing 6, with_local_file 4 and new 4.
  sum.new_ = sum.total - sum.existing;
  return preview;
}

}  // namespace marvolt::apple_music
