#include "commands/music_folder.hpp"

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"
#include "dispatch/command_table.hpp"
#include "import/enrichment_run.hpp"
#include "import/folder_fingerprint.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::commands {

namespace {

constexpr const char* kTarget = "marvolt_lib::commands::import";

// Background runs report through the program's published handle, which lives as long as the
// program; a handle that was never published (a test's) is the caller's to keep alive.
std::shared_ptr<shell::AppHandle> shared_app(shell::AppHandle& app) {
  if (const auto* h = shell::APP_HANDLE.get(); h && h->get() == &app) return *h;
  return std::shared_ptr<shell::AppHandle>(std::shared_ptr<void>{}, &app);
}

std::shared_ptr<db::DbPool> shared_pool(shell::AppHandle& app, db::DbPool& pool) {
  if (auto managed = app.state().get<db::DbPool>(); managed.get() == &pool) return managed;
  return std::shared_ptr<db::DbPool>(std::shared_ptr<void>{}, &pool);
}

}  // namespace

Result<void> set_music_folder(db::DbPool& pool, std::string path) {
  if (!import::is_accessible_directory(path))
    return fail(AppError::validation(fmt::format("Path is not an accessible directory: {}", path)));
  db::PooledConnection conn = MV_TRY(pool.get());
  return db::set_config_value(*conn, import::kMusicFolderKey, path, utc_now_iso());
}

Result<import::MusicFolderScanResult> scan_music_folder(shell::AppHandle& app, db::DbPool& pool) {
  std::optional<std::string> folder;
  {
    db::PooledConnection conn = MV_TRY(pool.get());
    folder = MV_TRY(db::get_config_value(*conn, import::kMusicFolderKey));
  }
  if (!folder) return fail(AppError::validation("No music folder configured"));
  if (!import::is_accessible_directory(*folder))
    return fail(AppError::io(fmt::format("Music folder not accessible: {}", *folder)));
  return import::run_scan_phase(*folder, import::scan_progress_sink(app));
}

Result<void> fingerprint_music_files(shell::AppHandle& app, db::DbPool& pool) {
  return import::start_fingerprint_phase(shared_pool(app, pool), shared_app(app));
}

Result<void> reconnect_music_by_fingerprint(shell::AppHandle& app, db::DbPool& pool, import::ReconnectCancel& cancel) {
  return import::start_relink(shared_pool(app, pool), shared_app(app), cancel);
}

Result<void> enrich_music_files(shell::AppHandle& app, db::DbPool& pool) {
  return import::start_enrichment(shared_pool(app, pool), shared_app(app));
}

// Neither the status nor the sweep holds a connection while it waits on the folder, and each
// waits for it at most the file system's answer wait, shared with the checks already waiting.
Result<import::MusicFolderStatus> get_music_folder_status(db::DbPool& pool) {
  return import::read_music_folder_status(pool);
}

Result<import::MusicFolderStatus> check_music_folder(shell::AppHandle& app, db::DbPool& pool) {
  if (auto swept = audio::sweep_file_availability(pool, &app); !swept)
    MV_WARN(kTarget, "sweep_file_availability failed during check_music_folder",
            log::text("error", swept.error().display()));
  return import::read_music_folder_status(pool);
}

Result<audio::AvailabilityCounts> sweep_music_availability(shell::AppHandle& app, db::DbPool& pool) {
  return audio::sweep_file_availability(pool, &app);
}

Result<db::ImportStats> get_import_stats(db::DbPool& pool) {
  db::PooledConnection conn = MV_TRY(pool.get());
  return db::read_import_stats(*conn);
}

void register_music_folder(dispatch::CommandTable& t) {
  t.family(kTarget)
      // Both ask the file system about the folder, which may not answer: never on the command thread.
      .async("set_music_folder", set_music_folder, {"path"})
      .async("reconnect_music_by_fingerprint", reconnect_music_by_fingerprint)
      .async("scan_music_folder", scan_music_folder)
      .async("fingerprint_music_files", fingerprint_music_files)
      .sync("enrich_music_files", enrich_music_files)
      .async("get_music_folder_status", get_music_folder_status)
      .async("check_music_folder", check_music_folder)
      .async("sweep_music_availability", sweep_music_availability)
      .async("get_import_stats", get_import_stats);
}

}  // namespace marvolt::commands
