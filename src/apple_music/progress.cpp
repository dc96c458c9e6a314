/*
 * Writes a progress record as JSON and emits it under the given event.
 */
#include "apple_music/progress.hpp"

namespace marvolt::apple_music {

void emit_streaming_progress(shell::AppHandle& app, std::string_view event, StreamingProgress progress) {
  app.emit(event, codec::write(progress));
}

}  // namespace marvolt::apple_music
