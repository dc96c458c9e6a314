// FFmpeg's own messages go through the program's log pipeline under the target "ffmpeg", so
// they are filtered, redacted and reach the daily file like any other event.
#pragma once

#include "log/log.hpp"

namespace marvolt::audio {

inline constexpr const char* kFfmpegLogTarget = "ffmpeg";

// Replaces FFmpeg's default output (standard error) with the hook; once per process, at start.
void install_ffmpeg_log();

// The level an FFmpeg message of this level is logged at: panics, fatal errors and errors as
// errors, warnings as warnings; its chatty information at debug and its verbose and debug
// output at trace.
log::Level ffmpeg_log_level(int av_level);

}  // namespace marvolt::audio
