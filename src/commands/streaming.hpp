// The streaming commands: Music app playlist imports, previews and lists from the library
// file, the Spotify search, the Spotify app remote control, native links and a session as
// Spotify links.
#pragma once

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

void register_streaming(dispatch::CommandTable& t);

// The two halves, registered by register_streaming.
void register_streaming_music_app(dispatch::CommandTable& t);
void register_streaming_spotify(dispatch::CommandTable& t);

}  // namespace marvolt::commands
