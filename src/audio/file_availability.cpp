#include "audio/file_availability.hpp"

#include <sys/stat.h>

#include "core/event_emitter.hpp"
#include "db/queries/archivos_audio.hpp"
#include "log/log.hpp"

namespace marvolt::audio {

void emit_music_availability_changed(EventEmitter& app, int64_t marked_missing, int64_t marked_recovered) {
  json payload = json::object();
  payload["marked_missing"] = marked_missing;
  payload["marked_recovered"] = marked_recovered;
  app.emit("music-availability-changed", payload);
}

Result<AvailabilityCounts> sweep_file_availability(db::Connection& c, EventEmitter* app) {
  const auto files = MV_TRY(db::list_local_file_availability(c));
  AvailabilityCounts counts;
  counts.total_checked = static_cast<int64_t>(files.size());
  for (const db::LocalFileAvailability& f : files) {
    struct stat st {};
    const bool present = ::stat(f.ruta_local.c_str(), &st) == 0;
    if (present == f.esta_disponible) continue;
    MV_TRYV(db::set_local_file_available(c, f.id, present));
    ++(present ? counts.marked_recovered : counts.marked_missing);
  }
  MV_TRYV(db::repair_principal_audio_files(c));
  if (counts.marked_missing + counts.marked_recovered > 0) {
    MV_INFO("marvolt_lib::audio::availability", "music availability changed",
            log::kv("marked_missing", counts.marked_missing), log::kv("marked_recovered", counts.marked_recovered));
    if (app) emit_music_availability_changed(*app, counts.marked_missing, counts.marked_recovered);
  }
  return counts;
}

}  // namespace marvolt::audio
