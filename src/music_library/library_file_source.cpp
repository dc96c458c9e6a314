#include "music_library/library_file_source.hpp"

#include <mutex>

#include "platform/music_app_library.hpp"
#include "streaming/music_app_source.hpp"

namespace marvolt::music_library {

namespace {

MusicLibraryTrack library_track(const platform::LibraryTrackRecord& t) {
  return {t.persistent_id, t.name, t.artist, t.album, t.duration_secs, t.size_bytes, t.location, t.cloud_status};
}

// Reads the records of whichever file the playlist commands read at the time of the call; the
// records are cached by the reader, so neither a listing nor a track read parses the file again
// while it stays unchanged.
class LibraryFileSource final : public MusicLibrarySource {
 public:
  explicit LibraryFileSource(std::shared_ptr<db::DbPool> pool) : pool_(std::move(pool)) {}

  Result<std::vector<MusicLibraryRow>> read_library_rows() override {
    const auto library = MV_TRY(load());
    std::vector<MusicLibraryRow> rows;
    rows.reserve(library->playlists.size());
    // Folders first, then playlists and smart playlists, as the app lists them.
    for (const bool folders : {true, false})
      for (const platform::LibraryPlaylistRecord& p : library->playlists) {
        if (p.folder != folders) continue;
        MusicLibraryRow row{p.persistent_id, p.name,
                            p.folder  ? MusicLibraryKind::Folder
                            : p.smart ? MusicLibraryKind::SmartPlaylist
                                      : MusicLibraryKind::Playlist,
                            0, p.parent_persistent_id};
        if (!p.folder) row.track_count = static_cast<uint32_t>(library->track_count(p));
        rows.push_back(std::move(row));
      }
    return rows;
  }

  Result<PlaylistTracks> read_playlist_tracks(const std::vector<std::string>& playlist_ids) override {
    PlaylistTracks out;
    if (playlist_ids.empty()) return out;
    for (const std::string& id : playlist_ids) MV_TRYV(validate_library_persistent_id(id));
    const auto library = MV_TRY(load());
    for (const std::string& id : playlist_ids) {
      const platform::LibraryPlaylistRecord* p = library->playlist(id);
      if (!p) continue;  // a playlist the library does not hold is left out
      std::vector<MusicLibraryTrack> tracks;
      tracks.reserve(p->items.size());
      for (const int64_t item : p->items)
        if (const platform::LibraryTrackRecord* t = library->track(item); t && !t->persistent_id.empty())
          tracks.push_back(library_track(*t));
      out.insert_or_assign(id, std::move(tracks));
    }
    return out;
  }

  // The library file holds no artwork: covers come from Apple Music.
  Result<bool> export_playlist_artwork(std::string_view playlist_id, const std::filesystem::path&) override {
    MV_TRYV(validate_library_persistent_id(playlist_id));
    return false;
  }

 private:
  Result<std::shared_ptr<const platform::MusicAppLibrary>> load() const {
    return platform::load_music_app_library(MV_TRY(streaming::music_app_library_path(*pool_)));
  }
  std::shared_ptr<db::DbPool> pool_;
};

}  // namespace

std::shared_ptr<MusicLibrarySource> library_file_source(std::shared_ptr<db::DbPool> pool) {
  return std::make_shared<LibraryFileSource>(std::move(pool));
}

void use_library_file(const std::string& path) { streaming::override_music_app_library_path(path); }

Result<void> validate_library_persistent_id(std::string_view id) { return platform::validate_persistent_id(id); }

}  // namespace marvolt::music_library
