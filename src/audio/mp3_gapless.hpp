// The gapless length an MP3 encoder states: its Xing/Info frame counts the frames, and the
// LAME extension inside it the samples of delay before the music and of padding after it.
// The decoder drops both, so this is the length of what it hands out.
#pragma once

#include <cstdint>
#include <optional>

namespace marvolt::audio {

// Reads the start of the open file with pread (its offset is left alone). None when the file
// carries no such frame or it states no frame count.
std::optional<uint64_t> mp3_gapless_frames(int fd);

}  // namespace marvolt::audio
