// The music-folder commands: choosing and scanning the folder, fingerprinting its new files,
// relinking moved ones, enriching local songs, and the folder's status, sweep and statistics.
#pragma once

#include <string>

#include "audio/file_availability.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/folder_import.hpp"
#include "import/folder_status.hpp"
#include "import/relink.hpp"
#include "import/scan_walk.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// Stores the path unchanged once it names an accessible directory.
Result<void> set_music_folder(db::DbPool& pool, std::string path);
Result<import::MusicFolderScanResult> scan_music_folder(shell::AppHandle& app, db::DbPool& pool);
Result<void> fingerprint_music_files(shell::AppHandle& app, db::DbPool& pool);
Result<void> reconnect_music_by_fingerprint(shell::AppHandle& app, db::DbPool& pool, import::ReconnectCancel& cancel);
Result<void> enrich_music_files(shell::AppHandle& app, db::DbPool& pool);
Result<import::MusicFolderStatus> get_music_folder_status(db::DbPool& pool);
// Sweeps the availability first; a failed sweep is logged and the status still answers.
Result<import::MusicFolderStatus> check_music_folder(shell::AppHandle& app, db::DbPool& pool);
Result<audio::AvailabilityCounts> sweep_music_availability(shell::AppHandle& app, db::DbPool& pool);
Result<db::ImportStats> get_import_stats(db::DbPool& pool);

void register_music_folder(dispatch::CommandTable& t);

}  // namespace marvolt::commands
