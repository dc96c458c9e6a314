// The steps every Apple Music playlist import shares: the ticked tracks, the local lookups,
// one resolve request to the server for the whole selection, the pool mirror, the playlist
// cover (kept for the pending-cover upload) and the closing notice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apple_music/records.hpp"
#include "apple_music/song_writes.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::apple_music {

inline constexpr const char* kImportLogTarget = "marvolt_lib::streaming::apple_import";
inline constexpr const char* RESOLVE_BATCH_PATH = "/api/canciones/resolve-batch";
inline constexpr const char* APPLE_IMPORT_SOURCE = "apple_music_playlist_import";

struct ResolvedTrack {
  std::string cancion_id;  // empty when `error` is set
  std::string match_step;
  std::optional<std::string> error;
  bool was_created = false;
};

// Every track without a selection; else the tracks whose 0-based index is selected.
std::vector<AppleMusicTrack> select_playlist_positions(const std::vector<AppleMusicTrack>& tracks,
                                                       const std::optional<std::vector<int32_t>>& selection);

// The description local song creation takes; a blank catalogue id gives no Apple Music link.
StreamingTrackInput streaming_input_from_apple_track(const AppleMusicTrack& track);

// The request body {"items": [...]} for the tracks, keys of each item in byte order.
json resolve_batch_body(const std::vector<AppleMusicTrack>& tracks, std::string_view source);

// One server answer per track, in order; a reply with another count fails before any write.
Result<std::vector<ResolvedTrack>> resolve_tracks_batch(shell::AppHandle& app, db::DbPool& pool,
                                                        const std::vector<AppleMusicTrack>& tracks,
                                                        std::string_view source);

// The results of a resolve-batch reply, each read by hand.
Result<std::vector<ResolvedTrack>> read_resolve_results(const json& reply, size_t expected);

// A song row that is not deleted.
Result<bool> cancion_is_live(db::Connection& c, std::string_view id);

// The song id to use for a resolved track: the server's when that song is here, else the
// local match's (a provisional song the server knows under another id).
Result<std::string> placed_cancion_id(db::Connection& c, const ResolvedTrack& resolved,
                                      const std::optional<std::string>& local_id);

// Puts the song into the user's pool; a failure becomes a text in `errors`.
void mirror_usuario_cancion(db::Connection& c, std::string_view user_id, std::string_view cancion_id,
                            std::string_view title, std::vector<std::string>& errors);

// "sync-applied" with the five tables the imports write.
void emit_import_sync_applied(shell::AppHandle& app);

// Downloads the playlist picture, checks it, keeps it as "{sesion_id}.img" in the covers cache
// and queues it for the pending-cover upload; every failure is a text in `errors`.
void import_playlist_cover(db::DbPool& pool, std::string_view sesion_id, std::string_view artwork_url,
                           std::vector<std::string>& errors);

}  // namespace marvolt::apple_music
