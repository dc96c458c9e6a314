// The audio commands: they queue work for the player thread and read back what it publishes.
#pragma once

#include <string>

#include "audio/player.hpp"

namespace marvolt::dispatch {
class CommandTable;
template <class T>
class Later;
}
namespace marvolt::db {
class DbPool;
}
namespace marvolt::shell {
class AppHandle;
}

namespace marvolt::commands {

// Queues the Play and returns at once: the file is checked in the player's queue, whose answer
// (null, FileNotFound, or an Io error for a file that does not decode or does not answer) is the
// command's. The calling thread never touches the file.
void audio_play(audio::AudioPlayerHandle& player, std::string path, audio::AudioPlaybackConfig config,
                double target_lufs, dispatch::Later<void> answer);
Result<void> audio_pause(audio::AudioPlayerHandle& player);
Result<void> audio_resume(audio::AudioPlayerHandle& player);
Result<void> audio_stop(audio::AudioPlayerHandle& player);
Result<void> audio_seek(audio::AudioPlayerHandle& player, double position_secs);
Result<void> audio_set_volume(audio::AudioPlayerHandle& player, double volume);
Result<void> audio_update_config(audio::AudioPlayerHandle& player, audio::AudioPlaybackConfig config);
Result<void> audio_duck_now(audio::AudioPlayerHandle& player, double depth, double duration_secs);
Result<audio::AudioState> audio_get_state(audio::AudioPlayerHandle& player);
Result<bool> audio_take_track_finished(audio::AudioPlayerHandle& player);

// Plays the song's principal local file at the target loudness. The measured loudness is the
// config's, else the best stored fingerprint's, else the song's own. A file gone from the
// disk is marked unavailable and the principal files are elected again; when it was already
// known to be missing, the available copy elected in its place plays instead.
Result<void> audio_play_cancion(audio::AudioPlayerHandle& player, db::DbPool& pool, shell::AppHandle& app,
                                std::string cancion_id, audio::AudioPlaybackConfig config, double target_lufs);

void register_audio_commands(dispatch::CommandTable& t);

}  // namespace marvolt::commands
