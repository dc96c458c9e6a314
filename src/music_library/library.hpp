// What the Music app library offers the import: its folders and playlists as rows, the tracks
// of chosen playlists, and a playlist's artwork. The import reaches the library only through
// MusicLibrarySource, so the commands and the job never care where the listing comes from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::music_library {

enum class MusicLibraryKind { Folder, Playlist, SmartPlaylist };

// One folder or playlist of the library.
struct MusicLibraryRow {
  std::string persistent_id;
  std::string name;
  MusicLibraryKind kind = MusicLibraryKind::Playlist;
  uint32_t track_count = 0;  // 0 for folders
  std::optional<std::string> parent_persistent_id;
};

// One track of a playlist, as the bulk read delivers it.
struct MusicLibraryTrack {
  std::string persistent_id;
  std::string name;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  double duration_secs = 0;
  std::optional<uint64_t> size_bytes;
  std::optional<std::string> location;
  std::optional<std::string> cloud_status;
};

using PlaylistTracks = std::map<std::string, std::vector<MusicLibraryTrack>>;

// Playlists per bulk read; the job checks for a cancel between two reads.
inline constexpr size_t TRACK_READ_CHUNK = 20;

class MusicLibrarySource {
 public:
  virtual ~MusicLibrarySource() = default;
  // Folders first, then playlists and smart playlists; the first row of an id wins.
  virtual Result<std::vector<MusicLibraryRow>> read_library_rows() = 0;
  // The tracks of the playlists found, by playlist id; playlists not found are absent.
  // Every id must be a valid persistent id.
  virtual Result<PlaylistTracks> read_playlist_tracks(const std::vector<std::string>& playlist_ids) = 0;
  // True when a picture of the playlist was written to the destination.
  virtual Result<bool> export_playlist_artwork(std::string_view playlist_id,
                                               const std::filesystem::path& destination) = 0;
};

// The text trimmed, commas read as decimal points, as a decimal number (sign and exponent
// allowed; no hexadecimal, infinity or NaN); none when it does not read.
std::optional<double> parse_decimal(std::string_view text);

// The text trimmed; none when that is empty or "missing value".
std::optional<std::string> optional_track_text(std::string_view text);

// A decimal read as a byte count: negative or NaN give 0, fractions are cut off, the top
// saturates.
uint64_t saturating_count(double value);

// A track whose file is a protected download (".m4p", any letter case).
bool is_protected_location(std::string_view path);

}  // namespace marvolt::music_library

MV_ENUM_TEXTS(marvolt::music_library::MusicLibraryKind, (Folder, "folder"), (Playlist, "playlist"),
              (SmartPlaylist, "smart_playlist"));
