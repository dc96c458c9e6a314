#include "app/setup.hpp"

#include <chrono>
#include <system_error>

#include "audio/essentia_queue.hpp"
#include "audio/player.hpp"
#include "build_config.hpp"
#include "config/paths.hpp"
#include "platform/app_dirs.hpp"
#include "core/time.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "db/queries/elencos.hpp"
#include "log/file_writer.hpp"
#include "security/keychain.hpp"
#include "shell/plugins/window_buttons.hpp"
#include "watcher/music_folder_watcher.hpp"

namespace marvolt::app {

namespace fs = std::filesystem;

namespace {

// Entries whose name and age match are deleted; unreadable entries and failed deletions are
// skipped. Returns the number deleted, or the error of listing the directory.
std::expected<uint64_t, std::error_code> delete_older_than(const fs::path& dir, std::chrono::seconds max_age,
                                                           bool (*matches)(std::string_view name)) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec);
  const auto cutoff = fs::file_time_type::clock::now() - max_age;
  uint64_t deleted = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!matches(name)) continue;
    std::error_code tec;
    const auto mtime = it->last_write_time(tec);
    if (tec || mtime >= cutoff) continue;
    std::error_code rec;
    if (fs::remove(it->path(), rec) && !rec) ++deleted;
  }
  return deleted;
}

bool is_log_file(std::string_view name) { return name.size() >= 11 && name.starts_with("marvolt.log"); }

bool is_stale_bundle(std::string_view name) {
  return name.size() >= 14 && name.starts_with("bundle-BUNDLE-") && name.ends_with(".zip");
}

std::string io_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

Result<uint64_t> sweep_old_logs(const fs::path& log_dir) {
  auto r = delete_older_than(log_dir, std::chrono::seconds(604800), is_log_file);
  if (!r) return fail(AppError::io(io_text(r.error())));
  return *r;
}

void delete_stale_bundles(const fs::path& temp_dir) { (void)delete_older_than(temp_dir, std::chrono::seconds(86400), is_stale_bundle); }

std::expected<void, std::string> setup_app(SetupContext ctx) {
  // 1. The handle through which later code emits events.
  shell::APP_HANDLE.set(ctx.app);

  // 2. The window "main" and its button placement, in the window host.
  if (ctx.has_window) {
    if (!ctx.app->has_window("main")) return std::unexpected("main window must exist");
    if (auto placed = shell::plugins::place_window_buttons("main", 14, 29); !placed)
      return std::unexpected(placed.error());
  }

  // 3-4. Data and log directories.
  auto data_dir = platform::resolve_app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error().display());
  std::error_code ec;
  fs::create_directories(*data_dir, ec);
  if (ec) return std::unexpected(io_text(ec));
  const fs::path log_dir = *data_dir / "logs";
  fs::create_directories(log_dir, ec);
  if (ec) return std::unexpected(io_text(ec));

  // 5-6. The daily log file, attached to the pipeline's slot.
  auto writer = log::RollingFileWriter::open(log_dir, "marvolt.log");
  if (!writer) return std::unexpected(writer.error().message());
  auto slot = ctx.file_slot.lock();
  if (!slot) {
    (*writer)->shutdown();
    return std::unexpected("attach log file layer: subscriber no longer exists");
  }
  slot->set(std::make_shared<log::JsonFileLayer>(*writer));

  // 7.
  MV_INFO("marvolt_lib", "Marvolt starting up (v" MARVOLT_VERSION ")");

  // 8.
  if (auto swept = sweep_old_logs(log_dir); !swept) {
    MV_WARN("diagnostic::sink", "log sweep failed", log::text("error", swept.error().display()));
  } else if (*swept > 0) {
    MV_INFO("diagnostic::sink", "swept old diagnostic logs", log::kv("purged", *swept));
  }

  // 9. The writer lives as long as the application; releasing the guard flushes it.
  ctx.app->state().manage(std::make_shared<log::LogWriterGuard>(*writer));

  // 10.
  config::APP_ROOT_DIR.set(*data_dir);
  config::APP_DATA_DIR.set(*data_dir);

  // 11. The database: its key, the pool, the schema and the placeholder artist.
  const fs::path db_path = *data_dir / "marvolt.db";
  auto key = security::get_or_create_db_key(db_path);
  if (!key) return std::unexpected(key.error().display());
  auto pool = db::DbPool::open(db_path, std::move(*key));
  if (!pool) return std::unexpected(pool.error().display());
  {
    auto conn = (*pool)->get();
    if (!conn) return std::unexpected(conn.error().display());
    if (auto applied = db::run_migrations(**conn); !applied) return std::unexpected(applied.error().display());
    if (auto seeded = db::seed_unknown_artist(**conn); !seeded) return std::unexpected(seeded.error().display());
    // Every user keeps one root song set; a failure here is logged and start-up goes on.
    if (auto folded = db::ensure_single_root_elencos(**conn, utc_now_iso()); !folded)
      MV_WARN("marvolt_lib", "root elenco repair failed", log::text("error", folded.error().display()));
    else if (*folded > 0)
      MV_INFO("marvolt_lib", "duplicate root elencos folded", log::kv("folded", *folded));
    // 12-13. The conversion of old payment records and the outbox backfill run here, on this
    // connection, once their subsystems exist.
  }

  // 14-19. The repairs for the signed-in user (orphan dumps, public content, orphan songs and
  // their back-off) and the purge of stale dumps run here once the sync engine exists.

  // 20. Diagnostic bundles left in the temporary directory by earlier runs.
  delete_stale_bundles(fs::temp_directory_path(ec));

  // 21. The pool, for every command that takes it.
  auto shared_pool = *pool;
  ctx.app->state().manage(std::move(*pool));

  // 22-23. The automatic diagnostic sender and the catalogue pull start here as their
  // subsystems are built.

  // 24. The audio thread and its handle.
  auto player = audio::spawn_audio_player(ctx.app);
  if (!player) return std::unexpected(player.error());
  ctx.app->state().manage(std::move(*player));

  // 25-26. The relink slot and the Music app import state are registered here as their
  // subsystems are built.

  // 27. The queue of the external analysis program.
  ctx.app->state().manage(audio::new_essentia_queue(ctx.app));

  // 28. The music-folder watcher.
  if (auto w = watcher::spawn_music_folder_watcher(shared_pool, ctx.app); !w) return std::unexpected(w.error());

  return {};
}

}  // namespace marvolt::app
