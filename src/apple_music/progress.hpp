// The progress events of the Apple Music imports ("streaming-import-progress") and of the
// export ("streaming-export-progress").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_codec.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::apple_music {

inline constexpr const char* IMPORT_PROGRESS_EVENT = "streaming-import-progress";
inline constexpr const char* EXPORT_PROGRESS_EVENT = "streaming-export-progress";

struct StreamingProgress {
  uint32_t current = 0;
  uint32_t total = 0;
  std::string current_title;
};

// {"current", "total", "current_title"}; delivery is the host's, and never fails the caller.
void emit_streaming_progress(shell::AppHandle& app, std::string_view event, StreamingProgress progress);

}  // namespace marvolt::apple_music

MV_RECORD(marvolt::apple_music::StreamingProgress, current, total, current_title);
