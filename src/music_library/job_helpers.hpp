// What the import job leans on besides its own sequence: the per-user track link cache, the
// folder-path keys that pair playlists of two libraries, the alignment of two track lists, the
// collections a session needs created first, gap notes, and the pacer of pool additions.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "runtime/clock.hpp"
#include "music_library/library.hpp"
#include "music_library/plan.hpp"
#include "music_library/selection.hpp"
#include "music_library/state.hpp"
#include "music_library/tree.hpp"

namespace marvolt::music_library {

inline constexpr const char* kImportLogTarget = "music-library-import";

// The song the track was linked to, when that song is still live and in the user's pool; a
// link to anything else is deleted on the way.
Result<std::optional<std::string>> lookup_track_link(db::Connection& conn, std::string_view usuario_id,
                                                     std::string_view persistent_id);
// Remembers the link (the path is null for a streaming link); a failure is only logged.
void store_track_link(db::DbPool& pool, std::string_view usuario_id, std::string_view persistent_id,
                      std::string_view cancion_id, const std::optional<std::string>& file_path);

using NamePath = std::vector<std::string>;

// Every leaf (playlist, or folder without children) by id, with the names from the top down to
// its own.
std::unordered_map<std::string, NamePath> collect_playlist_folder_paths(const std::vector<MusicLibraryNode>& top);
// The names' keys joined by U+001F, so "A","B" and "A B" stay apart.
std::string folder_path_key(const NamePath& path);
using FolderGroups = std::unordered_map<std::string, std::vector<std::string>>;
FolderGroups group_values_by_key(const std::vector<std::pair<std::string, NamePath>>& values);
std::vector<std::string> lookup_folder_group(const NamePath& path, const FolderGroups& groups);

struct AlignTrack {
  std::string title;
  double duration_secs = 0;
};
inline constexpr size_t kAlignWindow = 8;
inline constexpr double kAlignToleranceSecs = 3.0;
// For each track of A, the position of its match in B (in increasing order, never reused), or
// none; each track looks at most 8 positions ahead of the last match.
std::vector<std::optional<size_t>> align_tracks(const std::vector<AlignTrack>& a, const std::vector<AlignTrack>& b);
// The title without what follows " (", then " [", then " - ", as a name key.
std::string title_cut_key(std::string_view title);

struct PendingCollection {
  std::string key;
  std::string name;
  std::optional<std::string> parent_id;
  std::optional<std::string> parent_key;
};
// The id of the planned collection when it exists or was created by this job; none when it is
// still to be created, after appending it (and any pending parents first) to `pending`.
Result<std::optional<std::string>> resolve_planned_collection(
    const std::unordered_map<std::string, std::string>& created, const std::vector<PlannedCollection>& planned,
    const std::string& key, std::vector<PendingCollection>& pending);

std::string gap_note_text(const MusicImportLabels& labels, const MusicLibraryTrack& track, MusicImportGapReason reason);

struct RequestPacer {
  std::chrono::steady_clock::duration interval = std::chrono::milliseconds(300);
  std::chrono::steady_clock::time_point next_at{};
};
// Waits until the pacer's instant, then sets the next one an interval after the wait ended.
void wait_for_turn(RequestPacer& pacer, const runtime::Clock& clock);

std::vector<std::string> missing_playlist_ids(const std::vector<std::string>& ids, const PlaylistTracks& tracks);
uint32_t total_track_count(const std::vector<std::string>& ids, const PlaylistTracks& tracks);

}  // namespace marvolt::music_library
