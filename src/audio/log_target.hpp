// The log target of the player and the tracks it plays.
#pragma once

namespace marvolt::audio {

inline constexpr const char* kPlayerLogTarget = "marvolt_lib::audio::player";

}  // namespace marvolt::audio
