/*
 * Serves the Spotify commands by building a short-lived player remote for each control call, so no
 * player object is kept between commands. Starting a track is the one control with several steps:
 * play, take the window focus back, then seek. Search, native links and the session export pass on
 * to the streaming functions. The joint registration at the end adds these commands and the Music
 * app's to one table.
 */
#include <chrono>
#include <thread>

#include "commands/acting_user.hpp"
#include "commands/streaming.hpp"
#include "dispatch/command_table.hpp"
#include "platform/mpris.hpp"
#include "shell/app_handle.hpp"
#include "streaming/links.hpp"
#include "streaming/spotify_search.hpp"

namespace marvolt::commands {

namespace {

struct SpotifyPlaybackState {
  double position_secs = 0;
  double duration_secs = 0;
  std::string state;
  std::string track_id;
};

}  // namespace
}  // namespace marvolt::commands

// The macro is invoked at global scope with the qualified type name, so the namespaces close
// before it and reopen after it. It must precede the registration of the command that answers this
// record.
MV_RECORD(marvolt::commands::SpotifyPlaybackState, position_secs, duration_secs, state, track_id);

namespace marvolt::commands {

namespace {

Result<void> streaming_spotify_play(shell::AppHandle& app, std::string uri, std::optional<double> start_secs) {
  platform::SpotifyMpris spotify;
  // Playback starts without a position; the start time is applied by the separate seek below. A
  // failed play returns here, before the window is raised or a seek is tried.
  MV_TRYV(spotify.play(uri, std::nullopt));
  // Spotify came to the front to play; the application's window takes the focus back, asked a
  // few times while the player may still be raising itself.
  if (app.has_window("main")) {
    // Six rounds of 50 ms hold the command for about 300 ms, with the window presented after each
    // wait.
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      app.present_window("main");
    }
  }
  if (start_secs) {
    // The pause gives the player time to start the track before it is asked to move within it.
    // With a main window, the seek therefore comes at least 400 ms after play returned, and
    // without one at least 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    MV_TRYV(spotify.seek(*start_secs));
  }
  return {};
}
Result<void> streaming_spotify_pause() { return platform::SpotifyMpris().pause(); }
Result<void> streaming_spotify_resume() { return platform::SpotifyMpris().resume(); }
Result<void> streaming_spotify_seek(double secs) { return platform::SpotifyMpris().seek(secs); }
Result<void> streaming_spotify_set_volume(double volume) { return platform::SpotifyMpris().set_volume(volume); }

Result<SpotifyPlaybackState> streaming_spotify_get_state() {
  auto s = MV_TRY(platform::SpotifyMpris().get_state());
  // The player's answer is copied into the local record, whose field names the codec knows.
  return SpotifyPlaybackState{s.position_secs, s.duration_secs, std::move(s.state), std::move(s.track_id)};
}

Result<bool> streaming_spotify_is_installed() { return platform::spotify_is_installed(); }
// Asks whether the player is running now, whereas the command above asks whether it is installed.
Result<bool> streaming_spotify_check_available() { return platform::SpotifyMpris().is_running(); }

Result<void> streaming_open_native_uri(std::string uri) { return streaming::open_native_uri(uri); }

Result<streaming::SpotifyLinksExport> streaming_export_sesion_as_spotify_links(db::DbPool& pool, std::string sesion_id) {
  // The reader check comes first, so a caller who may not read the session gets its error before
  // any export work.
  MV_TRY(require_sesion_reader(pool, sesion_id));
  return streaming::export_sesion_as_spotify_links(pool, sesion_id);
}

Result<std::vector<streaming::SpotifySearchTrack>> streaming_search_spotify(db::DbPool& pool, std::string query,
                                                                            std::optional<uint32_t> limit) {
  return streaming::search_spotify(pool, query, limit, *runtime::current_clock());
}

}  // namespace

void register_streaming_spotify(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::streaming")
      .async("streaming_spotify_play", streaming_spotify_play, {"uri", "startSecs"})
      .async("streaming_spotify_pause", streaming_spotify_pause)
      .async("streaming_spotify_resume", streaming_spotify_resume)
      .async("streaming_spotify_seek", streaming_spotify_seek, {"secs"})
      .async("streaming_spotify_set_volume", streaming_spotify_set_volume, {"volume"})
      .async("streaming_spotify_get_state", streaming_spotify_get_state)
      .async("streaming_spotify_is_installed", streaming_spotify_is_installed)
      .async("streaming_spotify_check_available", streaming_spotify_check_available)
      .sync("streaming_open_native_uri", streaming_open_native_uri, {"uri"})
      .async("streaming_export_sesion_as_spotify_links", streaming_export_sesion_as_spotify_links, {"sesionId"})
      .async("streaming_search_spotify", streaming_search_spotify, {"query", "limit"});
}

void register_streaming(dispatch::CommandTable& t) {
  register_streaming_music_app(t);
  register_streaming_spotify(t);
}

}  // namespace marvolt::commands
