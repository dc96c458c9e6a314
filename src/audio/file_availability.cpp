/*
 * Compares the stored availability of local audio files with what the disk says and updates the
 * records that differ. The sweep reads the list from the database, probes the paths without a
 * connection, then takes a connection again to write changes and repair the principal files.
 * Changes are logged and announced through the emitter if there is one.
 */
#include "audio/file_availability.hpp"

#include <fmt/format.h>

#include "core/event_emitter.hpp"
#include "db/pool.hpp"
#include "db/queries/archivos_audio.hpp"
#include "log/log.hpp"
#include "platform/path_probe.hpp"

namespace marvolt::audio {

void emit_music_availability_changed(EventEmitter& app, int64_t marked_missing, int64_t marked_recovered) {
  json payload = json::object();
  payload["marked_missing"] = marked_missing;
  payload["marked_recovered"] = marked_recovered;
  app.emit("music-availability-changed", payload);
}

Result<AvailabilityCounts> sweep_file_availability(db::DbPool& pool, EventEmitter* app) {
  std::vector<db::LocalFileAvailability> files;
  {
    db::PooledConnection conn = MV_TRY(pool.get());
    files = MV_TRY(db::list_local_file_availability(*conn));
  }
  // The disk is asked with no connection held: a folder that stopped answering would otherwise
  // keep one from every other command for as long as it hangs.
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const db::LocalFileAvailability& f : files) paths.push_back(f.ruta_local);
  const std::vector<platform::PathAnswer> answers =
      platform::ask_paths(std::move(paths), platform::FILE_SYSTEM_ANSWER_WAIT);

  AvailabilityCounts counts;
  size_t answered = 0;
  {
    db::PooledConnection conn = MV_TRY(pool.get());
    // Answers are matched to files by index, and the first path that did not answer ends the loop,
    // even if later ones did. With 10 files and no answer at index 4, total_checked is 4 and the
    // error reports 6 of 10.
    for (; answered < files.size() && answers[answered] != platform::PathAnswer::NotAnswering; ++answered) {
      const db::LocalFileAvailability& f = files[answered];
      const bool present = answers[answered] != platform::PathAnswer::Missing;
      // Unchanged files are skipped, so the counters hold changes only.
      if (present == f.esta_disponible) continue;
      MV_TRYV(db::set_local_file_available(*conn, f.id, present));
      ++(present ? counts.marked_recovered : counts.marked_missing);
    }
    counts.total_checked = static_cast<int64_t>(answered);
    MV_TRYV(db::repair_principal_audio_files(*conn));
  }
  // This comes before the error return below, so changes made by a sweep that was cut short are
  // still announced.
  if (counts.marked_missing + counts.marked_recovered > 0) {
    MV_INFO("marvolt_lib::audio::availability", "music availability changed",
            log::kv("marked_missing", counts.marked_missing), log::kv("marked_recovered", counts.marked_recovered));
    if (app) emit_music_availability_changed(*app, counts.marked_missing, counts.marked_recovered);
  }
  if (answered < files.size())
    return fail(AppError::io(fmt::format(
        "{} did not answer within {} s; {} of {} files were not looked at and keep their availability",
        files[answered].ruta_local, platform::FILE_SYSTEM_ANSWER_WAIT.count() / 1000, files.size() - answered,
        files.size())));
  return counts;
}

}  // namespace marvolt::audio
