// The music-folder walk that every user of the folder runs: depth first, links followed, the
// program's own "Marvolt" subfolder left out, regular files counted and audio files listed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"

namespace marvolt {
class EventEmitter;
}

namespace marvolt::import {

struct AudioFileInfo {
  std::string path;    // the root joined with the listed names
  std::string format;  // the extension, lower-cased
  uint64_t size_bytes = 0;  // the entry's own size (a link's, not its target's); 0 when unreadable
};

struct MusicFolderScanResult {
  std::vector<AudioFileInfo> audio_files;  // in walk order
  uint32_t total_examined = 0;             // regular files looked at, audio or not
};

struct ScanProgress {
  uint32_t total_examined = 0;
  uint32_t audio_files_found = 0;
  std::string current_directory;  // relative to the root; "" for the root and the final event
};

using ScanSink = std::function<void(const ScanProgress&)>;

// Walks the root. A directory that cannot be listed is skipped with a warning, the root too;
// a directory already entered (the same device and inode, reached again through a link) is not
// entered again; an entry whose name is not valid UTF-8 is skipped with a warning, since its
// path could not be stored or shown faithfully. With a sink, progress goes out at most every
// 100 ms, and once more at the end.
Result<MusicFolderScanResult> run_scan_phase(const std::string& root, const ScanSink& progress = {});

// Emits the progress under the event name.
void emit_scan_progress(EventEmitter& app, std::string_view event, const ScanProgress& progress);

// A sink that emits "scan-progress" (or the given name) through the handle.
ScanSink scan_progress_sink(EventEmitter& app, std::string event = "scan-progress");

// The answer of a folder scan: {"audio_files": [{"path", "format", "size_bytes"}...],
// "total_examined"}.
json serialize_scan_result(const MusicFolderScanResult& result);

// What copies stopped in the middle (a crash, a kill) left in the configured music folder and
// its "Marvolt" subfolder goes in two steps. Start-up reads the setting, and only the setting, and
// marks the folder's sweep as due (song_pool::expect_leftover_sweep); a failed read is logged.
void expect_music_folder_leftovers_sweep(db::DbPool& pool);
// The thread that owns the work on the folder (the watcher's) then removes them, however long the
// folder takes to answer, and lets the copies into the folder waiting on it go on.
void remove_music_folder_leftovers();

// Whether the path names an existing directory, links followed.
bool is_accessible_directory(const std::string& path);

}  // namespace marvolt::import

MV_RECORD(marvolt::import::AudioFileInfo, path, format, size_bytes);
MV_RECORD(marvolt::import::MusicFolderScanResult, audio_files, total_examined);
MV_RECORD(marvolt::import::ScanProgress, total_examined, audio_files_found, current_directory);
