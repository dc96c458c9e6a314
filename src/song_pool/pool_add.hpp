// Putting one song into a user's pool: the fast path for a file already pooled, the music
// folder placement, the server's global song pool, the local cascade when the server cannot be
// used, a provisional song when nothing matches, the rows in one transaction, and the
// background analysis.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/essentia_queue.hpp"
#include "core/error.hpp"
#include "core/event_emitter.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "db/queries/cancion_pool.hpp"

namespace marvolt::song_pool {

enum class CancionPoolSource {
  LocalFile,
  SpotifySearch,
  AppleMusicSearch,
  SpotifyPlaylistImport,
  AppleMusicPlaylistImport,
  SessionEditorQuickAdd,
  MusicAppLocalLibraryImport,
};

struct StreamingInput {
  std::optional<std::string> spotify_uri;
  std::optional<std::string> apple_music_url;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<double> duration_sec;
  std::optional<std::string> isrc;
  std::optional<std::string> album;
  std::optional<std::string> cover_url;
};

struct PoolAddOutcome {
  std::string cancion_id;
  std::string match_step;
  std::optional<std::string> local_path;
  bool was_created = false;
  bool was_provisional = false;
  bool uc_was_created = false;
  bool uc_was_resurrected = false;
};

// The reply of the resolve request.
struct ResolveReply {
  std::string cancion_id;
  bool was_created = false;
  std::optional<std::string> match_step;
  std::optional<db::WireCancion> cancion;
};

struct PoolAddInput {
  std::string usuario_id;
  CancionPoolSource source = CancionPoolSource::LocalFile;
  std::optional<std::string> file_path;
  std::optional<StreamingInput> streaming;
  std::optional<std::string> session_id;
  std::optional<int32_t> session_position;
};

// Services the add works and starts background work with.
struct PoolServices {
  std::shared_ptr<db::DbPool> pool;
  std::shared_ptr<audio::EssentiaQueue> essentia;  // none: no external analysis run
  std::shared_ptr<EventEmitter> app;           // the add's own events
  // Background work reports through this one, which it keeps alive; none: it reports in the
  // log only.
  std::shared_ptr<EventEmitter> background_app;
};

Result<PoolAddOutcome> add_cancion_to_pool_core(const PoolServices& services, const PoolAddInput& input);

// The JSON body of the resolve request; keys without a value are left out.
json resolve_request_body(const db::ResolveRequest& req);

}  // namespace marvolt::song_pool

MV_ENUM_TEXTS(marvolt::song_pool::CancionPoolSource, (LocalFile, "local_file"), (SpotifySearch, "spotify_search"),
              (AppleMusicSearch, "apple_music_search"), (SpotifyPlaylistImport, "spotify_playlist_import"),
              (AppleMusicPlaylistImport, "apple_music_playlist_import"),
              (SessionEditorQuickAdd, "session_editor_quick_add"),
              (MusicAppLocalLibraryImport, "music_app_local_library_import"));
MV_RECORD(marvolt::song_pool::StreamingInput, spotify_uri, apple_music_url, title, artist, duration_sec, isrc, album,
          cover_url);

template <>
struct marvolt::codec::Record<marvolt::song_pool::ResolveReply> {
  using T = marvolt::song_pool::ResolveReply;
  static constexpr std::string_view name = "Wire";
  static constexpr auto fields = std::tuple{field("cancionId", &T::cancion_id), field("wasCreated", &T::was_created, kDefault),
                                            field("matchStep", &T::match_step), field("cancion", &T::cancion)};
};
