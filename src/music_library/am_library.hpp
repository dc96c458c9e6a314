// The user's Apple Music library as the import job uses it: one walk of the playlist folders
// per job, an index of the playlists by folder path, and for each session the library playlist
// whose tracks align best with the session's, so that tracks without a usable file can still be
// linked as streaming songs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "apple_music/records.hpp"
#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "apple_music/client.hpp"
#include "music_library/job_helpers.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::music_library {

inline constexpr const char* kAppleFoldersRoot = "p.playlistsroot";
inline constexpr size_t kAppleFolderDepth = 12;
inline constexpr uint32_t kAppleFolderPage = 100;

using AppleMatchedTrack = apple_music::AppleTrack;

struct AppleLibraryPlaylist {
  std::string id;
  NamePath path;
  std::optional<std::string> artwork_url;
};

struct AppleLibraryIndex {
  std::unordered_map<std::string, AppleLibraryPlaylist> by_id;
  FolderGroups groups;
};

struct SessionAppleMatch {
  std::optional<std::string> artwork_url;
  std::unordered_map<size_t, AppleMatchedTrack> tracks;  // by Music app position
};

// What one job knows of Apple Music: whether a user token is stored, and the index when the
// walk succeeded.
struct AppleMusicLink {
  bool connected = false;
  std::optional<AppleLibraryIndex> index;
  std::shared_ptr<const void> client;  // the library client the walk used
};

// Whether the user has connected Apple Music, read on the connection the caller holds.
bool apple_music_connected_on(db::Connection& conn);

// Reads the token, and when there is one builds the client and walks the library; a failed
// walk only leaves the index absent (logged).
AppleMusicLink connect_apple_music(shell::AppHandle& app, db::DbPool& pool);

// Every playlist of the user's library folders, depth first in listing order, at most 12
// folders deep. A folder that answers 404 counts as empty; any other failure ends the walk.
Result<std::vector<AppleLibraryPlaylist>> walk_apple_music_library(const http::AppleMusicClient& client);

// The best-aligned library playlist filed under the playlist's folder path; none when no
// candidate could be read.
std::optional<SessionAppleMatch> match_session(const AppleMusicLink& link, const NamePath& path,
                                               const std::vector<AlignTrack>& tracks);

// The folder of the job's cover files; Io "cache dir: {}" when it cannot be had.
Result<std::filesystem::path> import_covers_dir();
// Downloads the artwork address (resized to 400 x 400) as the session's cover file; false on any
// failure.
bool download_cover(const std::string& artwork_url, const std::filesystem::path& dir, std::string_view sesion_id);
// Queues the file as the session's pending cover.
Result<void> queue_import_cover(db::Connection& conn, std::string_view sesion_id, const std::filesystem::path& file);

}  // namespace marvolt::music_library
