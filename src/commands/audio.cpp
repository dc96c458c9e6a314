#include "commands/audio.hpp"

#include <algorithm>

#include "lib/command_table.hpp"

namespace marvolt::commands {

using namespace audio::player_command;

Result<void> audio_play(audio::AudioPlayerHandle& player, std::string path, audio::AudioPlaybackConfig config,
                        double target_lufs) {
  return audio::play_file(player, path, std::move(config), target_lufs);
}

Result<void> audio_pause(audio::AudioPlayerHandle& player) { return player.queue_command(Pause{}); }
Result<void> audio_resume(audio::AudioPlayerHandle& player) { return player.queue_command(Resume{}); }
Result<void> audio_stop(audio::AudioPlayerHandle& player) { return player.queue_command(Stop{}); }

Result<void> audio_seek(audio::AudioPlayerHandle& player, double position_secs) {
  return player.queue_command(Seek{position_secs});
}

Result<void> audio_set_volume(audio::AudioPlayerHandle& player, double volume) {
  return player.queue_command(SetVolume{std::clamp(volume, 0.0, 1.0)});
}

Result<void> audio_update_config(audio::AudioPlayerHandle& player, audio::AudioPlaybackConfig config) {
  return player.queue_command(UpdateConfig{std::move(config)});
}

Result<void> audio_duck_now(audio::AudioPlayerHandle& player, double depth, double duration_secs) {
  return player.queue_command(DuckNow{std::clamp(depth, 0.0, 1.0), std::max(duration_secs, 0.0)});
}

Result<audio::AudioState> audio_get_state(audio::AudioPlayerHandle& player) { return player.snapshot_state(); }

Result<bool> audio_take_track_finished(audio::AudioPlayerHandle& player) { return player.take_track_finished(); }

void register_audio_commands(lib::CommandTable& t) {
  t.family("marvolt_lib::commands::audio")
      .sync("audio_play", audio_play, {"path", "config", "targetLufs"})
      .sync("audio_pause", audio_pause)
      .sync("audio_resume", audio_resume)
      .sync("audio_stop", audio_stop)
      .sync("audio_seek", audio_seek, {"positionSecs"})
      .sync("audio_set_volume", audio_set_volume, {"volume"})
      .sync("audio_update_config", audio_update_config, {"config"})
      .sync("audio_duck_now", audio_duck_now, {"depth", "durationSecs"})
      .sync("audio_get_state", audio_get_state)
      .sync("audio_take_track_finished", audio_take_track_finished);
}

}  // namespace marvolt::commands
