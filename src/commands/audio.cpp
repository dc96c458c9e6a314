/*
 * Turns playback commands into work for the audio player. The simple controls queue one command
 * each, with volume and ducking values brought into range first, and two getters read straight
 * from the player. Playing a path answers later through a callback. Playing a song is a longer
 * path: look up its file, settle its loudness, play, and if the file is gone, update the database
 * and perhaps try another copy.
 */
#include "commands/audio.hpp"

#include <algorithm>

#include "audio/file_availability.hpp"
#include "db/pool.hpp"
#include "db/queries/archivos_audio.hpp"
#include "dispatch/command_table.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::commands {

using namespace audio::player_command;

void audio_play(audio::AudioPlayerHandle& player, std::string path, audio::AudioPlaybackConfig config,
                double target_lufs, dispatch::Later<void> answer) {
  audio::queue_play_file(player, std::move(path), std::move(config), target_lufs,
                         [answer = std::move(answer)](Result<void> checked) mutable {
                           // The callback owns the answer, since audio_play has already returned
                           // by the time the file check is done. It is mutable so that the stored
                           // answer can be called as a non-const object.
                           answer(std::move(checked));
                           return true;
                         });
}

Result<void> audio_pause(audio::AudioPlayerHandle& player) { return player.queue_command(Pause{}); }
Result<void> audio_resume(audio::AudioPlayerHandle& player) { return player.queue_command(Resume{}); }
Result<void> audio_stop(audio::AudioPlayerHandle& player) { return player.queue_command(Stop{}); }

Result<void> audio_seek(audio::AudioPlayerHandle& player, double position_secs) {
  return player.queue_command(Seek{position_secs});
}

Result<void> audio_set_volume(audio::AudioPlayerHandle& player, double volume) {
  // The range is 0 to 1: a volume of 1.4 is queued as 1.0 and -0.2 as 0.0.
  return player.queue_command(SetVolume{std::clamp(volume, 0.0, 1.0)});
}

Result<void> audio_update_config(audio::AudioPlayerHandle& player, audio::AudioPlaybackConfig config) {
  return player.queue_command(UpdateConfig{std::move(config)});
}

Result<void> audio_duck_now(audio::AudioPlayerHandle& player, double depth, double duration_secs) {
  // The depth is held to 0 to 1, while the duration only has a lower bound: a depth of 1.5 for -2
  // seconds is queued as DuckNow{1.0, 0.0}.
  return player.queue_command(DuckNow{std::clamp(depth, 0.0, 1.0), std::max(duration_secs, 0.0)});
}

Result<audio::AudioState> audio_get_state(audio::AudioPlayerHandle& player) { return player.snapshot_state(); }

Result<bool> audio_take_track_finished(audio::AudioPlayerHandle& player) { return player.take_track_finished(); }

Result<void> audio_play_cancion(audio::AudioPlayerHandle& player, db::DbPool& pool, shell::AppHandle& app,
                                std::string cancion_id, audio::AudioPlaybackConfig config, double target_lufs) {
  // No connection is held while the player checks the file, which may sit on a folder that
  // stopped answering: one is taken before and, for a missing file, again after.
  std::optional<db::PrincipalFile> file;
  {
    db::PooledConnection conn = MV_TRY(pool.get());
    // Only a missing row is a missing song; a failing read is the database's error.
    file = MV_TRY(db::principal_file_for_playback(*conn, cancion_id));
  }
  if (!file) return fail(AppError::not_found(fmt::format("Cancion {} not found or has no local file", cancion_id)));
  // The first loudness present wins. With none in the config, no fp_lufs and a cancion_lufs of
  // -11.5, the player gets -11.5; with none at all the field stays empty.
  if (!config.measured_lufs) config.measured_lufs = file->fp_lufs ? file->fp_lufs : file->cancion_lufs;
  // The config is not moved here because the second attempt at the end still needs it.
  auto played = audio::play_file(player, file->ruta_local, config, target_lufs);
  // Only a missing file leads on to the repair. Success and other errors, such as a file that does
  // not decode, go back to the caller unchanged.
  if (played || played.error().kind() != AppError::Kind::FileNotFound) return played;

  // Set inside the block and used after it, so the connection is back in the pool before the
  // player checks the second file.
  std::optional<std::string> copy_path;
  {
    db::PooledConnection conn = MV_TRY(pool.get());
    // The result is kept instead of returned early on error: trouble in the database is only
    // logged, and the caller still gets the play error.
    auto marked = db::mark_principal_file_unavailable(*conn, cancion_id);
    // The election runs even when the file was already known to be missing: an available copy of
    // the song then takes over instead of the missing path being tried again and again.
    Result<uint32_t> repaired = 0u;
    // repaired starts as a success, so when marking fails and the repair is skipped, the error
    // picked below is the one from marking.
    if (marked) repaired = db::repair_principal_audio_files(*conn);
    if (!marked || !repaired) {
      const AppError& e = !marked ? marked.error() : repaired.error();
      MV_WARN("marvolt_lib::commands::audio", "could not mark file unavailable after failed play",
              log::text("e", e.display()), log::kv("cancion_id", cancion_id));
    } else if (*marked > 0) {
      // The file was marked just now, so listeners are told and this call still returns
      // FileNotFound. A later play looks up the principal file afresh.
      audio::emit_music_availability_changed(app, 1, 0);
    } else if (auto copy = db::principal_file_for_playback(*conn, cancion_id);
               copy && *copy && (*copy)->ruta_local != file->ruta_local) {
      // Reached when the file had been marked before. The path must differ from the one that
      // failed, or the same missing file would be tried again.
      copy_path = (*copy)->ruta_local;
    }
  }
  // There is a single second attempt: if this copy fails as well, its error is returned and
  // nothing more is marked.
  if (copy_path) return audio::play_file(player, *copy_path, std::move(config), target_lufs);
  return played;
}

void register_audio_commands(dispatch::CommandTable& t) {
  // The player, pool, app handle and answer have no key; the keys name only the remaining
  // parameters, so audio_play takes five parameters but lists three.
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
      .sync("audio_take_track_finished", audio_take_track_finished)
      .async("audio_play_cancion", audio_play_cancion, {"cancionId", "config", "targetLufs"});
}

}  // namespace marvolt::commands
