// The music-folder watcher: the thread "music-folder-watcher" follows the folder named by the
// device setting "carpeta_musica_raiz", links new audio files to the catalogue songs whose
// fingerprint they match (or records them as unmatched), drops the rows of removed files,
// and keeps the availability of local files in step with the disk.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace marvolt::db {
class DbPool;
}
namespace marvolt {
class EventEmitter;
}

namespace marvolt::watcher {

enum class WatchOutcome { Restart, Died };

struct WatcherOptions {
  std::chrono::milliseconds no_folder_wait{30000};
  std::chrono::milliseconds died_wait{10000};
  std::chrono::milliseconds quiet_period{60000};
  std::chrono::milliseconds settle_delay{2000};
  // A created file is handled once its size has stayed the same over this long, so files
  // still being copied are not fingerprinted half-way.
  std::chrono::milliseconds stable_interval{1000};
  std::chrono::milliseconds stable_limit{600000};
  // Ends the thread when set (the program never sets it).
  std::shared_ptr<std::atomic<bool>> stop;
};

Result<void> spawn_music_folder_watcher(std::shared_ptr<db::DbPool> pool, std::shared_ptr<EventEmitter> app,
                                        WatcherOptions options = {});

void watcher_thread(db::DbPool& pool, EventEmitter* app, const WatcherOptions& options);
WatchOutcome watch_music_folder(const std::string& folder, db::DbPool& pool, EventEmitter* app,
                                const WatcherOptions& options);

// What handling a new file did with it.
enum class NewFileOutcome {
  Known,      // its path was already recorded: left alone
  Linked,     // recorded as a file of the catalogue song it matched
  Unmatched,  // recorded as matching no song
};
Result<NewFileOutcome> handle_new_audio_file(db::DbPool& pool, const std::filesystem::path& path,
                                             EventEmitter* app);
// Drops what the watcher recorded of the path in either table, without events: the file is
// about to be handled again.
Result<void> forget_audio_file(db::DbPool& pool, const std::filesystem::path& path);
Result<void> handle_removed_audio_file(db::DbPool& pool, const std::filesystem::path& path, EventEmitter* app);
void run_watcher_sweep(db::DbPool& pool, EventEmitter* app);
void mark_folder_unreachable(const std::string& folder, db::DbPool& pool, EventEmitter* app);

}  // namespace marvolt::watcher
