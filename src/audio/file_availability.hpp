// Keeping the device's local audio files in step with the disk: the availability sweep and
// the event that tells the front end availability changed. The rows are read and written
// through db/queries/archivos_audio; the disk, the log and the events are this module's.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace marvolt::db {
class DbPool;
}
namespace marvolt {
class EventEmitter;
}

namespace marvolt::audio {

// Emits "music-availability-changed" {marked_missing, marked_recovered}.
void emit_music_availability_changed(EventEmitter& app, int64_t marked_missing, int64_t marked_recovered);

// What a sweep did; the answer of the sweep command, in this key order.
struct AvailabilityCounts {
  int64_t total_checked = 0;  // file rows read
  int64_t marked_missing = 0;
  int64_t marked_recovered = 0;
};

// Flips esta_disponible of every local file to match the disk (a path is there when its
// metadata can be read, links followed), elects the principal files again and, when anything
// changed, logs it and emits "music-availability-changed". The rows are read on one connection
// and written on another, and none is held while the disk is asked. A file system that does not
// answer within platform::FILE_SYSTEM_ANSWER_WAIT ends the look at the disk: the files answered
// so far are written, the others keep their availability, and the answer is an Io error that
// names the path that did not answer.
Result<AvailabilityCounts> sweep_file_availability(db::DbPool& pool, EventEmitter* app);

}  // namespace marvolt::audio

MV_RECORD(marvolt::audio::AvailabilityCounts, total_checked, marked_missing, marked_recovered);
