// The Spotify desktop app driven over its MPRIS D-Bus interface on the session bus
// (org.mpris.MediaPlayer2.spotify). Every call waits at most 10 s for its answer and blocks the
// calling thread; failures are Audio "Spotify D-Bus error: {}", or "Failed to reach the session
// bus: {}" when there is no bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace marvolt::platform {

inline constexpr const char* SPOTIFY_MPRIS_NAME = "org.mpris.MediaPlayer2.spotify";

struct MprisPlaybackState {
  double position_secs = 0;
  double duration_secs = 0;
  std::string state;     // the playback status, lower-cased
  std::string track_id;  // "spotify:track:ID" for "/com/spotify/track/ID", else as reported
};

// Seconds as the microseconds MPRIS positions take, saturated; NaN gives 0.
int64_t seconds_to_micros(double secs);
// The whole percentage of a volume fraction: halves away from zero, NaN 0, clamped to 0..100.
int32_t volume_percent(double volume);
// "/com/spotify/track/ID" as "spotify:track:ID"; other ids unchanged.
std::string spotify_track_uri(std::string_view mpris_track_id);

class SpotifyMpris {
 public:
  // `start_wait` bounds how long play waits for a newly started app to take its bus name.
  explicit SpotifyMpris(std::chrono::milliseconds start_wait = std::chrono::seconds(10));

  // Starts `spotify` when nobody owns the name (waiting for it), raises it, opens the uri as a
  // D-Bus string; with a start position, seeks there 100 ms later.
  Result<void> play(const std::string& uri, std::optional<double> start_secs);
  Result<void> pause();
  Result<void> resume();
  Result<void> seek(double secs);
  Result<void> set_volume(double volume);
  Result<MprisPlaybackState> get_state();
  // Whether something owns the app's bus name.
  Result<bool> is_running();

 private:
  std::chrono::milliseconds start_wait_;
};

// `spotify` on the search path, or its desktop entry in the XDG data folders.
bool spotify_is_installed();

}  // namespace marvolt::platform
