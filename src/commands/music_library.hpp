// The Music app library import as the front end drives it: the library tree and the track
// statistics of ticked playlists, the plan with its questions, and one background import job
// that can be started, polled and cancelled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "music_library/plan.hpp"
#include "music_library/selection.hpp"
#include "music_library/state.hpp"
#include "music_library/tree.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

inline constexpr const char* kNoSessionText = "music library import requires a session";

struct MusicLibraryTreeReply {
  std::vector<music_library::MusicLibraryNode> nodes;
  bool apple_music_connected = false;
};

struct MusicLibraryTrackStats {
  uint32_t distinct_tracks = 0;
  uint32_t positions = 0;
  uint32_t local_files = 0;
  uint32_t already_in_marvolt = 0;
  uint32_t streaming = 0;
  uint32_t unavailable = 0;
  uint64_t copy_bytes = 0;
};

Result<MusicLibraryTreeReply> music_library_tree(db::DbPool& pool, music_library::MusicLibraryState& state);
Result<MusicLibraryTrackStats> music_library_track_stats(db::DbPool& pool, music_library::MusicLibraryState& state,
                                                         std::vector<std::string> playlist_ids);
Result<music_library::MusicImportPlan> music_library_plan(db::DbPool& pool, music_library::MusicLibraryState& state,
                                                          music_library::MusicLibrarySelection selection,
                                                          music_library::MusicImportDecisions decisions);
Result<std::string> music_library_import_start(shell::AppHandle& app, db::DbPool& pool,
                                               music_library::MusicLibraryState& state,
                                               music_library::MusicLibrarySelection selection,
                                               music_library::MusicImportDecisions decisions,
                                               music_library::MusicImportLabels labels);
Result<void> music_library_import_cancel(music_library::MusicLibraryState& state, std::string job_id);
Result<music_library::MusicLibraryImportStatus> music_library_import_status(music_library::MusicLibraryState& state);
Result<void> music_library_dev_use_fixture(std::string path);

// The counts over the tracks, on the connection the caller holds (music folder, Apple Music
// token and links are all read on it).
Result<MusicLibraryTrackStats> count_track_stats(db::Connection& conn, const std::string& usuario_id,
                                                 const music_library::PlaylistTracks& tracks);

// Whether `file` lies inside `folder`, compared by path components ("Library" is not in "Lib",
// a final slash changes nothing).
bool path_inside(const std::string& file, const std::string& folder);

// Lets music_library_dev_use_fixture do its work; only the entry of a build with test hooks
// (and the tests) call it.
void enable_music_library_dev_fixture();

void register_music_library(dispatch::CommandTable& t);

}  // namespace marvolt::commands

MV_RECORD(marvolt::commands::MusicLibraryTreeReply, nodes, apple_music_connected);
MV_RECORD(marvolt::commands::MusicLibraryTrackStats, distinct_tracks, positions, local_files, already_in_marvolt,
          streaming, unavailable, copy_bytes);
