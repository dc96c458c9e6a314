// The Music app's library as its exported property list ("Library.xml") shows it: the track
// records and every playlist row, folders included. The file is parsed once and the records
// kept while its size and modification time stay the same; no DTD is fetched and no entity
// expanded. The playlist side (a user playlist list and one playlist's tracks) is what the
// playlist commands read; the rows and track records serve the whole-library import.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::platform {

// One "Tracks" entry of the file.
struct LibraryTrackRecord {
  int64_t track_id = 0;
  std::string persistent_id;
  std::string name;
  std::optional<std::string> artist;  // absent when missing or empty
  std::optional<std::string> album;
  double duration_secs = 0;              // "Total Time" (ms) / 1000; 0 when missing
  std::optional<uint64_t> size_bytes;    // "Size"
  std::optional<std::string> location;   // the file URL as a POSIX path, percent-decoded; no m4p filter
  std::optional<std::string> cloud_status;  // "subscription", "purchased" or "matched"
};

// One "Playlists" entry the Music app shows as a user playlist or folder.
struct LibraryPlaylistRecord {
  std::string persistent_id;
  std::string name;
  bool folder = false;
  bool smart = false;                            // has "Smart Info"
  std::optional<std::string> parent_persistent_id;
  std::vector<int64_t> items;                    // "Playlist Items" track ids, in file order
};

struct MusicAppLibrary {
  std::vector<LibraryTrackRecord> tracks;        // file order, the first of a Track ID kept
  std::vector<LibraryPlaylistRecord> playlists;  // file order, the first of a persistent ID kept

  const LibraryTrackRecord* track(int64_t track_id) const;
  const LibraryPlaylistRecord* playlist(std::string_view persistent_id) const;
  // The playlist's items that name a track of the library: the one count every listing shows
  // and the number of tracks a read of the playlist gives.
  size_t track_count(const LibraryPlaylistRecord& p) const;

  std::unordered_map<int64_t, size_t> track_at;
  std::unordered_map<std::string, size_t> playlist_at;
};

// Parses the file's bytes (changed in place). A file that is not a property list holding a
// library: Audio "music_app_script: {cause}". The plain XML the Music app writes is read in one
// pass (platform/plist_scanner.hpp); any other document through the XML parser's tree.
Result<MusicAppLibrary> parse_music_app_library(std::string& bytes);

// The same always through the XML parser's tree, whatever the document holds; the records and
// errors are those of parse_music_app_library.
Result<MusicAppLibrary> parse_music_app_library_tree(std::string& bytes);

// The records read in one pass; none when the one-pass reader does not take the document whole
// or it holds no library, which parse_music_app_library then reads through the tree.
std::optional<MusicAppLibrary> scan_music_app_library(std::string_view bytes);

// The records of the file at `path`, parsed again only when its size or modification time
// changed. A missing or unreadable file: Audio "music_app_script: {cause}".
Result<std::shared_ptr<const MusicAppLibrary>> load_music_app_library(const std::filesystem::path& path);

// Whether a location names a protected ".m4p" file (the extension in any letter case).
bool is_protected_location(std::string_view location);

// Validation "Invalid Music.app persistent ID: expected 16 hex chars, got {}" unless `id` is
// exactly 16 bytes, each a hexadecimal digit.
Result<void> validate_persistent_id(std::string_view id);

// A user playlist or folder as the playlist commands show it.
struct MusicAppPlaylist {
  std::string persistent_id;
  std::string name;
  bool is_smart = false;
  uint32_t track_count = 0;
  std::optional<std::string> parent_folder_name;
};

// A playlist track as the imports and the preview take it.
struct MusicAppTrack {
  std::string persistent_id;
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  double duration_sec = 0;
  std::optional<std::string> isrc;          // the file carries none
  std::optional<std::string> location;      // absent when it ends in ".m4p" in any case
  std::optional<std::string> cloud_status;
};

// Every user playlist (folders included) in file order.
Result<std::vector<MusicAppPlaylist>> music_app_list_playlists(const MusicAppLibrary& library);
// The tracks of one playlist in order; items naming no track are left out. The id is checked
// before anything else; an unknown playlist is Audio "music_app_script: …".
Result<std::vector<MusicAppTrack>> music_app_playlist_tracks(const MusicAppLibrary& library, std::string_view playlist_id);

// The two reads the playlist commands need from the Music app.
class MusicAppPlaylistSource {
 public:
  virtual ~MusicAppPlaylistSource() = default;
  virtual Result<std::vector<MusicAppPlaylist>> list_playlists() = 0;
  virtual Result<std::vector<MusicAppTrack>> playlist_tracks(std::string_view playlist_id) = 0;
};

// The source over one library file.
class MusicAppLibraryFile final : public MusicAppPlaylistSource {
 public:
  explicit MusicAppLibraryFile(std::filesystem::path path) : path_(std::move(path)) {}
  Result<std::vector<MusicAppPlaylist>> list_playlists() override;
  Result<std::vector<MusicAppTrack>> playlist_tracks(std::string_view playlist_id) override;

 private:
  std::filesystem::path path_;
};

}  // namespace marvolt::platform

MV_RECORD(marvolt::platform::MusicAppPlaylist, persistent_id, name, is_smart, track_count, parent_folder_name);
MV_RECORD(marvolt::platform::MusicAppTrack, persistent_id, title, artist, album, duration_sec, isrc, location,
          cloud_status);
