#include "app/setup.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "audio/essentia_queue.hpp"
#include "commands/catalog_sync_pull.hpp"
#include "audio/player.hpp"
#include "bookkeeping/legacy_payments.hpp"
#include "build_config.hpp"
#include "commands/diagnostic.hpp"
#include "community/cleanup.hpp"
#include "config/environment.hpp"
#include "config/paths.hpp"
#include "core/durable.hpp"
#include "platform/app_dirs.hpp"
#include "core/time.hpp"
#include "db/interrupt.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "db/queries/elencos.hpp"
#include "diagnostic/auto_send.hpp"
#include "http/transport.hpp"
#include "import/relink.hpp"
#include "import/scan_walk.hpp"
#include "log/file_writer.hpp"
#include "platform/data_dir_lock.hpp"
#include "platform/keychain.hpp"
#include "platform/private_temp.hpp"
#include "runtime/runtime.hpp"
#include "security/credential_redaction.hpp"
#include "security/keychain.hpp"
#include "session/user_switch.hpp"
#include "shell/plugins/window_buttons.hpp"
#include "sync/clock_keeping.hpp"
#include "sync/orphan_dump.hpp"
#include "sync/repairs.hpp"
#include "watcher/music_folder_watcher.hpp"
#include "music_library/library_file_source.hpp"
#include "music_library/state.hpp"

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

// Drops the group and other bits of a path of this user's (a symbolic link is left alone).
void drop_group_and_other(const fs::path& path, const struct stat& st) {
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) (void)::chmod(path.c_str(), st.st_mode & 07700);
}

// A start-up failure whose text is the whole displayed error ("Database error: ..."), as the
// host prints it after "Failed to setup app: ".
AppError setup_failure_shown(const AppError& e) { return AppError::io(e.display()); }

}  // namespace

std::error_code make_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return ec;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::generic_category());
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::error_code(errno, std::generic_category());
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  drop_group_and_other(dir, st);
  return {};
}

void make_files_private(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) drop_group_and_other(it->path(), st);
  }
}

namespace {

// Why the pool did not open: the engine's words alone, whether they mean that the key does not
// open the file, and the error as the user is told it.
struct OpenFailure {
  bool key_refused = false;
  std::string engine;
  AppError error;
};

OpenFailure explain_open_failure(const fs::path& db_path, AppError e) {
  // What matters is why the connections never opened, however long the pool waited.
  constexpr std::string_view kWaited = "timed out waiting for connection";
  std::string_view engine = e.message();
  const bool timed_out = engine.starts_with(kWaited);
  if (engine.starts_with(std::string(kWaited) + ": ")) engine.remove_prefix(kWaited.size() + 2);
  OpenFailure out{db::is_key_failure(e), std::string(engine), e};
  if (out.key_refused)
    out.error = AppError::database(fmt::format(
        "the database could not be opened with its key: wrong key or damaged file ({}: {})", db_path.string(), engine));
  // Before its time-out the pool gives up only on a file that no retry opens; the key opened
  // this one, so its content is damaged.
  else if (!timed_out)
    out.error = AppError::database(
        fmt::format("the database file is damaged and could not be opened ({}: {})", db_path.string(), engine));
  return out;
}

void warn_if_empty(const fs::path& db_path) {
  // An empty file opens as a new, empty store: the user's library will look empty.
  std::error_code ec;
  if (fs::is_regular_file(db_path, ec) && fs::file_size(db_path, ec) == 0 && !ec)
    MV_WARN("marvolt_lib", "the database file is empty; starting with an empty library",
            log::text("path", db_path.string()));
}

}  // namespace

Result<std::shared_ptr<db::DbPool>> open_app_database(const fs::path& db_path, SecretString passphrase,
                                                      db::PoolOptions options) {
  warn_if_empty(db_path);
  auto pool = db::DbPool::open(db_path, std::move(passphrase), options);
  if (pool) return pool;
  return fail(explain_open_failure(db_path, std::move(pool).error()).error);
}

Result<std::shared_ptr<db::DbPool>> open_app_database_with_stored_key(const fs::path& db_path,
                                                                      const db::PoolOptions& options) {
  warn_if_empty(db_path);
  std::shared_ptr<db::DbPool> opened;
  // Each stored key is tried until one opens the file; a key the file refuses is told back
  // with the engine's words, so that the search can name it if no other key opens it.
  const security::DbKeyTrial trial = [&](const SecretString& key) -> Result<std::optional<std::string>> {
    auto pool = db::DbPool::open(db_path, key.clone(), options);
    if (pool) {
      opened = std::move(*pool);
      return std::optional<std::string>{};
    }
    OpenFailure why = explain_open_failure(db_path, std::move(pool).error());
    if (why.key_refused) return std::optional<std::string>(std::move(why.engine));
    return fail(std::move(why.error));
  };
  auto key = security::get_or_create_db_key(db_path, trial);
  if (!key) return fail(std::move(key).error());
  if (opened) return opened;
  auto pool = db::DbPool::open(db_path, std::move(*key), options);
  if (pool) return pool;
  return fail(explain_open_failure(db_path, std::move(pool).error()).error);
}

void shutdown_app(shell::AppHandle& app) {
  // The last connection to close writes the write-ahead log back into the database file, so
  // that file alone holds the data.
  if (auto pool = app.state().get<db::DbPool>()) pool->close();
}

void interrupt_app(shell::AppHandle& app) {
  // Requests waiting on the network end too, so that their commands answer "interrupted" and
  // the host ends without waiting out their time-outs.
  http::interrupt_transfers();
  if (auto pool = app.state().get<db::DbPool>()) db::interrupt_database(pool->path());
}

namespace {

// What a run stopped in the middle of a write left beside the files it replaces or makes: the
// temporaries of config.json, of the keychain's store record and of the orphan dumps in the
// data directory, and those of the items in the keyring folder. Only those exact names go,
// never another file.
void remove_interrupted_writes(const fs::path& data_dir) {
  const size_t in_data = durable::remove_leftovers(data_dir, [](std::string_view name) {
    return durable::is_replace_leftover(name, config::CONFIG_FILE) ||
           durable::is_replace_leftover(name, security::KEYCHAIN_STORE_RECORD) ||
           sync::orphan_dump::is_dump_leftover(name);
  });
  size_t in_keyring = 0;
  if (const auto files = std::dynamic_pointer_cast<platform::FileKeychainStore>(platform::file_keychain()))
    in_keyring = files->remove_leftovers();
  if (in_data + in_keyring > 0)
    MV_INFO("marvolt_lib", "removed the temporaries of interrupted writes", log::kv("data_dir", in_data),
            log::kv("keyring", in_keyring));
}

}  // namespace

Result<uint64_t> sweep_old_logs(const fs::path& log_dir) {
  auto r = delete_older_than(log_dir, std::chrono::seconds(604800), is_log_file);
  if (!r) return fail(AppError::io(io_text(r.error())));
  return *r;
}

void run_signed_in_repairs(db::DbPool& pool, const fs::path& data_dir, const std::string& user_id) {
  // The replay puts dumped rows back into the user's tables and the outbox, as the sign-in's
  // does; the cleanup after it never purges a row the server has not accepted, so whatever of
  // them could not be written here yet stays queued.
  sync::startup::replay_dumps(pool, data_dir, user_id);
  community::cleanup_orphan_public_at_startup(pool, user_id);
  sync::startup::reconciliation_repairs(pool, user_id);
}

void delete_stale_bundles(const fs::path& temp_dir) { (void)delete_older_than(temp_dir, std::chrono::seconds(86400), is_stale_bundle); }

Result<void> setup_app(SetupContext ctx) {
  // The handle through which later code emits events.
  shell::APP_HANDLE.set(ctx.app);
  EVENT_EMITTER.set(ctx.app);

  // The window "main" and its button placement, in the window host.
  if (ctx.has_window) {
    if (!ctx.app->has_window("main")) return fail(AppError::validation("main window must exist"));
    if (auto placed = shell::plugins::place_window_buttons("main", 14, 29); !placed)
      return fail(placed.error());
  }

  // Data and log directories, the user's alone whatever the umask. One process at a time
  // uses the data directory: a second start stops here, before it touches a file.
  auto data_dir = platform::resolve_app_data_dir();
  if (!data_dir) return fail(setup_failure_shown(data_dir.error()));
  std::error_code ec = make_private_dir(*data_dir);
  if (ec) return fail(AppError::io(io_text(ec)));
  if (auto locked = platform::lock_data_dir(*data_dir); !locked) return fail(locked.error());
  remove_interrupted_writes(*data_dir);
  const fs::path log_dir = *data_dir / "logs";
  ec = make_private_dir(log_dir);
  if (ec) return fail(AppError::io(io_text(ec)));
  // Files written before they were private (older versions, a looser umask) become so.
  make_files_private(*data_dir);
  make_files_private(log_dir);

  // The daily log file, attached to the pipeline's slot.
  auto writer = log::RollingFileWriter::open(log_dir, "marvolt.log");
  if (!writer) return fail(writer.error());
  auto slot = ctx.file_slot.lock();
  if (!slot) {
    (*writer)->shutdown();
    return fail(AppError::io("attach log file layer: subscriber no longer exists"));
  }
  slot->set(std::make_shared<log::JsonFileLayer>(*writer));

  MV_INFO("marvolt_lib", "Marvolt starting up (v" MARVOLT_VERSION ")");

  if (auto swept = sweep_old_logs(log_dir); !swept) {
    MV_WARN("diagnostic::sink", "log sweep failed", log::text("error", swept.error().display()));
  } else if (*swept > 0) {
    MV_INFO("diagnostic::sink", "swept old diagnostic logs", log::kv("purged", *swept));
  }

  // The writer lives as long as the application; releasing the guard flushes it.
  ctx.app->state().manage(std::make_shared<log::LogWriterGuard>(*writer));

  config::APP_ROOT_DIR.set(*data_dir);
  config::APP_DATA_DIR.set(*data_dir);

  // The database: its key, the pool, the schema and the placeholder artist.
  const fs::path db_path = *data_dir / "marvolt.db";
  db::PoolOptions pool_options;
  pool_options.events = [](std::string_view event) { emit_event(event); };
  // The window waits on the main thread's commands: they go first, and a connection stays for them.
  pool_options.is_main_thread = [] { return runtime::on_main_thread(); };
  auto pool = open_app_database_with_stored_key(db_path, pool_options);
  if (!pool) return fail(setup_failure_shown(pool.error()));
  security::remember_stored_credentials();
  {
    auto conn = (*pool)->get();
    if (!conn) return fail(setup_failure_shown(conn.error()));
    if (auto applied = db::run_migrations(**conn); !applied) return fail(setup_failure_shown(applied.error()));
    // Before anything is stamped: the server's time as an earlier start last measured it.
    if (auto restored = sync::restore_server_clock(**conn); !restored)
      MV_WARN("marvolt_lib", "the server's time kept by an earlier start could not be read",
              log::text("error", restored.error().display()));
    if (auto seeded = db::seed_unknown_artist(**conn); !seeded) return fail(setup_failure_shown(seeded.error()));
    // Every user keeps one root song set; a failure here is logged and start-up goes on.
    if (auto folded = db::ensure_single_root_elencos(**conn, utc_now_iso()); !folded)
      MV_WARN("marvolt_lib", "root elenco repair failed", log::text("error", folded.error().display()));
    else if (*folded > 0)
      MV_INFO("marvolt_lib", "duplicate root elencos folded", log::kv("folded", *folded));
    if (auto converted = bookkeeping::convertir_pagos_legacy(**conn); !converted)
      MV_ERROR("cuentas", "legacy payments conversion failed", log::text("error", converted.error().display()));
    else if (*converted > 0)
      MV_INFO("cuentas", "legacy payments converted", log::kv("convertidos", *converted));
    sync::startup::backfill(**conn);
  }

  // Unfinished copies into the music folder (a crash or a kill in the middle of an import): the
  // watcher's thread removes them, since the folder may be on a share that does not answer.
  import::expect_music_folder_leftovers_sweep(**pool);

  // The repairs for the signed-in user of the stored token (an expired one still names them),
  // once the store is theirs: a sign-in stopped between storing its pair and handing the store
  // over finishes the hand-over here, so that no user's dump is replayed into another's store.
  if (auto user = session::take_store_for_stored_session(**pool); !user)
    MV_WARN("marvolt_lib", "the signed-in user's repairs were skipped: the stored session could not be read",
            log::text("error", user.error().display()));
  else if (*user)
    run_signed_in_repairs(**pool, *data_dir, **user);
  sync::startup::purge_dumps(*data_dir);

  // Diagnostic bundles left in the private temporary directory by earlier runs.
  if (auto temp = platform::private_temp_dir()) delete_stale_bundles(*temp);

  // The pool, for every command that takes it.
  auto shared_pool = *pool;
  ctx.app->state().manage(std::move(*pool));

  // The automatic diagnostic sender, on the errors counted since the process started.
  if (ctx.error_counter)
    diagnostic::auto_send_loop(std::make_shared<diagnostic::AutoSendState>(ctx.error_counter), shared_pool,
                               diagnostic::runtime_auto_send_clock(), commands::diagnostic_upload_options);

  // The catalogue pull, in the background at every launch (only a pull already running skips it).
  catalog_sync::spawn_catalog_pull(ctx.app, shared_pool, *data_dir);

  // The audio thread and its handle.
  auto player = audio::spawn_audio_player(ctx.app);
  if (!player) return fail(player.error());
  ctx.app->state().manage(std::move(*player));

  // The relink slot.
  ctx.app->state().manage(std::make_shared<import::ReconnectCancel>());
  // The Music app import state: no job, no listing, an empty tracks cache.
  ctx.app->state().manage(std::make_shared<music_library::MusicLibraryState>(music_library::library_file_source(shared_pool)));

  // The queue of the external analysis program.
  ctx.app->state().manage(audio::new_essentia_queue(ctx.app));

  // The music-folder watcher.
  if (auto w = watcher::spawn_music_folder_watcher(shared_pool, ctx.app); !w)
    return fail(w.error());

  return {};
}

}  // namespace marvolt::app
