// The records the player exchanges with the front end: the playback options of one track,
// its planned volume dips and the published player state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_codec.hpp"

namespace marvolt::audio {

// One planned dip of the volume on the playback timeline.
struct DuckWindow {
  double center_secs = 0;
  double duration_secs = 0;
  double depth = 0;  // linear gain at the bottom
};

struct AudioPlaybackConfig {
  double trim_start_secs = 0;
  std::optional<double> trim_end_secs;
  double fade_in_secs = 0;
  double fade_out_secs = 0;
  bool loop_active = false;
  std::optional<uint32_t> loop_count;  // total passes; none = unlimited
  bool loop_fades_between = false;
  double loop_demora_between_secs = 0;
  std::optional<double> measured_lufs;
  std::vector<DuckWindow> ducks;
  std::optional<double> ducks_repeat_secs;
};

struct AudioState {
  bool is_playing = false;
  double position_secs = 0;
  double duration_secs = 0;
  double volume = 1.0;
  std::string output_device;
  uint32_t current_loop = 0;
  double instantaneous_lufs = -100.0;
  double trim_start_secs = 0;
};

}  // namespace marvolt::audio

MV_RECORD(marvolt::audio::DuckWindow, center_secs, duration_secs, depth);
MV_RECORD(marvolt::audio::AudioState, is_playing, position_secs, duration_secs, volume, output_device, current_loop,
          instantaneous_lufs, trim_start_secs);

MV_RECORD(marvolt::audio::AudioPlaybackConfig, trim_start_secs, trim_end_secs, fade_in_secs, fade_out_secs, loop_active,
          loop_count, loop_fades_between, loop_demora_between_secs, measured_lufs, (ducks, kDefault),
          (ducks_repeat_secs, kDefault));
