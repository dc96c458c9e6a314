// How each track of a Music app playlist would fare in an import, before anything is written:
// the catalogue song it matches (ISRC first, then title and artist within two seconds), whether
// the user's pool holds it, its route, and counts over the playlist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "platform/music_app_library.hpp"

namespace marvolt::streaming {

inline constexpr uint32_t PREVIEW_MAX_TRACKS = 2000;

struct MusicAppPreviewTrack {
  platform::MusicAppTrack track;
  std::string match_status;  // "ExistsWithLocalFile", "ExistsStreamingOnly" or "NewTrack"
  bool importable = false;
  std::optional<std::string> matched_cancion_id;
  std::string routing;
};

struct MusicAppPreviewSummary {
  uint32_t in_pool = 0;
  uint32_t in_catalog = 0;
  uint32_t new_tracks = 0;
  uint32_t no_local_file = 0;
  uint32_t via_apple_music = 0;
  std::optional<int32_t> already_in_elenco;
  std::optional<int32_t> would_add_to_elenco;
};

struct MusicAppPlaylistPreview {
  platform::MusicAppPlaylist playlist;
  std::vector<MusicAppPreviewTrack> tracks;
  MusicAppPreviewSummary summary;
};

// The artist keys a track is looked up by, without repeats: the name key, the match text,
// then the pieces the separators (" featuring ", " feat. ", …) cut the match text into.
std::vector<std::string> preview_artist_keys(std::string_view artist);

// How the playlist's tracks would fare for the user. A song set to count against is checked
// first: a missing one, or another user's personal set, is NotFound "Elenco not found: {id}".
Result<MusicAppPlaylistPreview> preview_music_app_playlist(platform::MusicAppPlaylistSource& source, db::DbPool& pool,
                                                           const std::string& usuario_id, std::string_view playlist_id,
                                                           const std::optional<std::string>& elenco_id,
                                                           bool am_connected);

}  // namespace marvolt::streaming

MV_RECORD(marvolt::streaming::MusicAppPreviewTrack, track, match_status, importable, matched_cancion_id, routing);
MV_RECORD(marvolt::streaming::MusicAppPreviewSummary, in_pool, in_catalog, (new_tracks, "new"), no_local_file,
          via_apple_music, already_in_elenco, would_add_to_elenco);
MV_RECORD(marvolt::streaming::MusicAppPlaylistPreview, playlist, tracks, summary);
