// The user's library playlists page by page, and a playlist's tracks set against the local
// songs before an import. Previews write nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apple_music/records.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "apple_music/client.hpp"

namespace marvolt::apple_music {

inline constexpr uint32_t kLibraryPlaylistsPageSize = 25;

struct LibraryPlaylistItem {
  std::string id;
  std::string name;
  std::optional<uint32_t> track_count;
  std::optional<std::string> cover_url;
};

struct LibraryPlaylistList {
  std::vector<LibraryPlaylistItem> items;
  std::optional<std::string> next_cursor;
};

struct PlaylistPreviewTrack {
  std::string title;
  std::optional<std::string> artist;
  uint32_t duration_ms = 0;
  std::optional<std::string> catalog_id;
  std::optional<std::string> isrc;
  std::string match_status;  // "ExistsWithLocalFile", "ExistsStreamingOnly" or "NewTrack"
};

struct PlaylistPreviewSummary {
  uint32_t total = 0;
  uint32_t existing = 0;
  uint32_t with_local_file = 0;
  uint32_t new_ = 0;
  uint32_t unimportable = 0;  // new tracks without a catalogue id
};

struct PlaylistPreview {
  std::string playlist_id;
  std::string name;
  std::optional<std::string> owner;
  std::optional<std::string> cover_url;
  uint32_t total_tracks = 0;
  std::string source;  // "Library" or "Catalog"
  std::vector<PlaylistPreviewTrack> tracks;
  PlaylistPreviewSummary summary;
};

// The page's path: the first page without a cursor, else the cursor, which must be a path of
// the user's library (Validation "Invalid Apple Music cursor" otherwise), so that no cursor can
// send the tokens to another host.
Result<std::string> library_playlists_path(const std::optional<std::string>& cursor);

Result<LibraryPlaylistList> list_library_playlists(const http::AppleMusicClient& client,
                                                   const std::optional<std::string>& cursor);

// Matches every track on one pooled connection, taken after the network reads.
Result<PlaylistPreview> build_playlist_preview(db::DbPool& pool, const AppleMusicPlaylist& playlist,
                                               std::string source);

}  // namespace marvolt::apple_music

MV_RECORD(marvolt::apple_music::LibraryPlaylistItem, id, name, track_count, cover_url);
MV_RECORD(marvolt::apple_music::LibraryPlaylistList, items, next_cursor);
MV_RECORD(marvolt::apple_music::PlaylistPreviewTrack, title, artist, duration_ms, catalog_id, isrc, match_status);
MV_RECORD(marvolt::apple_music::PlaylistPreviewSummary, total, existing, with_local_file, (new_, "new"), unimportable);
MV_RECORD(marvolt::apple_music::PlaylistPreview, playlist_id, name, owner, cover_url, total_tracks, source, tracks,
          summary);
