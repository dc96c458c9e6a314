/*
 * Runs a loop that reads the folder setting, watches that folder until it must be reopened or the
 * watch dies, and turns each filesystem event into database changes and app events. The thread
 * started by spawn_music_folder_watcher runs watcher_thread, which calls watch_music_folder again
 * and again; that one settles new files and passes paths to the new, forget and removed handlers.
 * The handlers share only the pool and an emitter that may be null, and take their own
 * connections. What is remembered of recently created files lives within a single
 * watch_music_folder call, so a restart forgets it.
 */
#include "watcher/music_folder_watcher.hpp"

#include <system_error>
#include <thread>
#include <optional>
#include <unordered_map>

#include <pthread.h>
#include <sys/stat.h>

#include "audio/file_availability.hpp"
#include "audio/fingerprint.hpp"
#include "core/digest.hpp"
#include "core/event_emitter.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/pool.hpp"
#include "db/queries/archivos_audio.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/song_imports.hpp"
#include "db/write_transaction.hpp"
#include "import/local_file_match.hpp"
#include "import/scan_walk.hpp"
#include "log/log.hpp"
#include "platform/fs_watch.hpp"
#include "song_pool/placement.hpp"

namespace marvolt::watcher {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTarget = "marvolt_lib::watcher";
constexpr const char* kFolderKey = "carpeta_musica_raiz";

// The path as text, invalid bytes replaced by U+FFFD: the form stored and sent.
std::string ruta_local_of(const fs::path& p) { return to_valid_utf8(p.native()); }

// stat follows links, so a link to a directory counts. Every stat failure, a missing folder or a
// refused one alike, reads as false.
bool is_directory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares by component and skips empty ones, which a trailing slash produces: "/m/a/" equals
// "/m/a". The comparison is of text alone, so "/m/./a" differs from "/m/a" and links are not
// resolved.
bool same_path(const fs::path& a, const fs::path& b) {
  auto ia = a.begin(), ib = b.begin();
  auto skip_empty = [](fs::path::iterator& it, const fs::path& p) {
    while (it != p.end() && it->empty()) ++it;
  };
  for (;;) {
    skip_empty(ia, a);
    skip_empty(ib, b);
    // Both must end together: "/m" against "/m/a" is no match, so a path below the root is not
    // taken for the root.
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (*ia != *ib) return false;
    ++ia;
    ++ib;
  }
}

// No connection, a failed query, a missing value and an empty text all give nullopt, so callers
// cannot tell a database error from a folder that is not set.
std::optional<std::string> read_folder_setting(db::DbPool& pool) {
  auto conn = pool.get();
  if (!conn) return std::nullopt;
  auto v = db::get_config_value(**conn, kFolderKey);
  if (!v || !*v || (*v)->empty()) return std::nullopt;
  return **v;
}

// A null stop pointer, the default, means the run is never asked to end.
bool stopped(const WatcherOptions& o) { return o.stop && o.stop->load(); }

// Sleeps in short steps so that a stop is seen.
void pause(const WatcherOptions& o, std::chrono::milliseconds d) {
  const auto until = Clock::now() + d;
  // A pause of 120 ms sleeps 50, 50 and about 20 ms. The clock is read again after the loop's
  // test, so the remainder can be negative; sleep_for then returns at once.
  while (!stopped(o) && Clock::now() < until)
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
}

// Waits the settle delay, then until the file's size holds still.
void wait_until_settled(const fs::path& path, const WatcherOptions& o) {
  // This blocks the watching thread, so no further message is received meanwhile.
  pause(o, o.settle_delay);
  const auto limit = Clock::now() + o.stable_limit;
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // With sizes of 5, 8 and 8 MB at successive samples it returns at the third. Passing the limit,
  // a stop or an unreadable size ends the wait without a report, and the caller handles the file
  // as it then is.
  while (!ec && !stopped(o) && Clock::now() < limit) {
    pause(o, o.stable_interval);
    const auto now_size = fs::file_size(path, ec);
    if (ec || now_size == size) return;
    size = now_size;
  }
}

}  // namespace

// Works in three phases: a look at the known paths on a short-lived connection, the fingerprint
// with none, then the match and the insert on a second one. The text form of the path is the key
// throughout, and it must be the form the rows were stored under.
Result<NewFileOutcome> handle_new_audio_file(db::DbPool& pool, const fs::path& path, EventEmitter* app) {
  const std::string ruta = ruta_local_of(path);
  {
    db::PooledConnection conn = MV_TRY(pool.get());
    const auto known = MV_TRY(db::get_imported_paths(*conn));
    if (known.contains(ruta)) {
      MV_DEBUG(kTarget, "File already imported, skipping", log::kv("path", ruta));
      return NewFileOutcome::Known;
    }
  }
  // The file is read with no connection held: a folder that stops answering holds this thread,
  // not a connection every other command needs.
  MV_DEBUG(kTarget, "New audio file detected, fingerprinting", log::kv("path", ruta));
  const auto fp = MV_TRY(audio::generate_fingerprint(path.string()));
  std::error_code ec;
  // A failure stays in ec and does not end the handling: a matched file is then stored with size
  // 0.
  const auto size = fs::file_size(path, ec);
  db::PooledConnection conn = MV_TRY(pool.get());
  const auto catalog = MV_TRY(db::load_fingerprint_catalog(*conn));
  const std::optional<std::string> match = import::find_catalog_match(catalog, fp.fingerprint, fp.duration_secs);
  if (match) {
    const auto ext = song_pool::file_name_extension(path);
    // An extension FLAC is stored as "flac"; one that is absent or not valid UTF-8 as "unknown".
    const std::string formato = ext && is_valid_utf8(*ext) ? to_lower_unicode(*ext) : "unknown";
    // The file may have been stored while it was fingerprinted (an import that placed it here
    // stores it itself): looked for again under the write lock, with the insert, since its path
    // is unique and the insert would fail on it.
    const bool stored = MV_TRY(db::in_write_transaction(*conn, [&]() -> Result<bool> {
      if (MV_TRY(db::find_cancion_by_local_path(*conn, ruta))) return false;
      const std::optional<bool> principal_available = MV_TRY(db::principal_file_available(*conn, *match));
      // The flag is true only when principal_available is empty. When it holds false the row goes
      // in with the flag off, and the repair below chooses the principal within the same
      // transaction.
      MV_TRYV(db::insert_local_audio_file(*conn, new_uuid_v4(), *match, ruta, !principal_available, formato,
                                          ec ? 0 : static_cast<int64_t>(size), utc_now_iso()));
      // A song whose principal file is missing gets its principal among the copies it has, this
      // one included, so that it plays again.
      if (principal_available == false) MV_TRYV(db::repair_principal_audio_files(*conn));
      return true;
    }));
    if (!stored) {
      MV_DEBUG(kTarget, "File already imported, skipping", log::kv("path", ruta));
      return NewFileOutcome::Known;
    }
    MV_INFO(kTarget, "Watcher linked new audio file", log::kv("path", ruta), log::kv("cancion_id", *match));
    if (app) app->emit("watcher-file-added", ruta);
    return NewFileOutcome::Linked;
  }
  (void)db::insert_unmatched_audio_file(*conn, ruta, fp.fingerprint, fp.duration_secs, utc_now_iso());
  MV_DEBUG(kTarget, "Watcher: unmatched audio file ignored", log::kv("path", ruta));
  if (app) app->emit("watcher-file-ignored", ruta);
  return NewFileOutcome::Unmatched;
}

// Both tables are cleared because the earlier handling may have ended as Linked or as Unmatched.
// If the first delete fails, the second is not tried.
Result<void> forget_audio_file(db::DbPool& pool, const fs::path& path) {
  db::PooledConnection conn = MV_TRY(pool.get());
  const std::string ruta = ruta_local_of(path);
  MV_TRY(db::delete_local_audio_file(*conn, ruta));
  MV_TRY(db::delete_unmatched_audio_file(*conn, ruta));
  return {};
}

Result<void> handle_removed_audio_file(db::DbPool& pool, const fs::path& path, EventEmitter* app) {
  db::PooledConnection conn = MV_TRY(pool.get());
  const std::string ruta = ruta_local_of(path);
  const int64_t deleted = MV_TRY(db::delete_local_audio_file(*conn, ruta));
  // The event goes out only when a row was deleted, so a second notice of the same removal, or one
  // for a file never linked, stays silent.
  if (deleted > 0) {
    MV_INFO(kTarget, "Watcher removed audio file record", log::kv("path", ruta));
    if (app) app->emit("watcher-file-removed", ruta);
  }
  return {};
}

// A failed sweep is only logged; the caller goes on as if it had succeeded.
void run_watcher_sweep(db::DbPool& pool, EventEmitter* app) {
  if (auto r = audio::sweep_file_availability(pool, app); !r)
    MV_WARN(kTarget, "watcher availability sweep failed", log::text("e", r.error().display()));
}

void mark_folder_unreachable(const std::string& folder, db::DbPool& pool, EventEmitter* app) {
  MV_WARN(kTarget, "Music folder no longer reachable — marking files unavailable", log::kv("folder", folder));
  run_watcher_sweep(pool, app);
}

// Answers Died when the watch cannot start or its channel closes, and Restart for a stop, a
// changed setting or a folder that was moved or lost. The caller waits after Died but not after
// Restart.
WatchOutcome watch_music_folder(const std::string& folder, db::DbPool& pool, EventEmitter* app,
                                const WatcherOptions& options) {
  MV_INFO(kTarget, "Watching music folder", log::kv("folder", folder));
  run_watcher_sweep(pool, app);
  auto channel = std::make_shared<platform::FsEventChannel>();
  auto watch = platform::RecursiveWatch::start(folder, channel);
  if (!watch) {
    MV_ERROR(kTarget, "Failed to watch folder", log::kv("folder", folder), log::text("e", watch.error().message()));
    return WatchOutcome::Died;
  }
  // Files handled after a creation, with the size they had then (none when the handling
  // failed). When such a file is next closed after writing, a failed one is tried again, and
  // one whose size changed since, because its copy went on after a pause, is handled afresh:
  // what was recorded of it then described a part of the file.
  std::unordered_map<std::string, std::optional<uintmax_t>> created;
  auto handle_created = [&](const fs::path& p, const char* failure) {
    std::error_code ec;
    // The size is read before the handling, so growth during the fingerprint shows later: 4 MB
    // noted here and 6 MB at the closing write make handle_written start afresh.
    const auto size = fs::file_size(p, ec);
    auto r = handle_new_audio_file(pool, p, app);
    if (!r) {
      MV_WARN(kTarget, failure, log::kv("path", ruta_local_of(p)), log::text("e", r.error().display()));
      created[p.native()] = std::nullopt;
    } else if (*r == NewFileOutcome::Known || ec) {
      // A Known path was recorded by someone else, and keeping an entry would let handle_written
      // delete that row. Without a size there is nothing to compare later.
      created.erase(p.native());
    } else {
      created[p.native()] = size;
    }
  };
  auto handle_written = [&](const fs::path& p) {
    const auto it = created.find(p.native());
    // Only files noted by handle_created are followed, so writing to any other file changes
    // nothing here.
    if (it == created.end()) return;
    if (!it->second) {
      wait_until_settled(p, options);
      handle_created(p, "Failed to process new file");
      return;
    }
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    // An unchanged size ends the interest in this file: later writes to it are ignored.
    if (ec || size == *it->second) {
      created.erase(it);
      return;
    }
    // The old rows must go first, or the new handling would find the path recorded and answer
    // Known. If this fails the entry keeps its old size, so the next closing write tries again.
    if (auto r = forget_audio_file(pool, p); !r) {
      MV_WARN(kTarget, "Failed to process new file", log::kv("path", ruta_local_of(p)),
              log::text("e", r.error().display()));
      return;
    }
    handle_created(p, "Failed to process new file");
  };
  const fs::path root(folder);
  // The quiet period starts afresh after every message.
  auto quiet_step = std::min(options.quiet_period, std::chrono::milliseconds(200));
  auto last_message = Clock::now();
  while (!stopped(options)) {
    platform::FsMessage msg;
    // Waits 200 ms at most, so that a stop is noticed while nothing happens.
    const auto got = channel->receive(msg, quiet_step);
    if (got == platform::FsEventChannel::Received::Closed) {
      MV_ERROR(kTarget, "Filesystem watcher channel disconnected");
      return WatchOutcome::Died;
    }
    if (got == platform::FsEventChannel::Received::Timeout) {
      // With the default options some 300 timeouts in a row pass before the setting and the folder
      // are checked.
      if (Clock::now() - last_message < options.quiet_period) continue;
      last_message = Clock::now();
      const auto setting = read_folder_setting(pool);
      if (!setting || *setting != folder) return WatchOutcome::Restart;
      if (!is_directory(folder)) {
        mark_folder_unreachable(folder, pool, app);
        return WatchOutcome::Restart;
      }
      continue;
    }
    // Taken on arrival, before the handling, so a long settling wait counts towards the quiet
    // period.
    last_message = Clock::now();
    if (auto* err = std::get_if<platform::FsError>(&msg)) {
      MV_WARN(kTarget, "Filesystem watch error", log::text("e", err->text));
      continue;
    }
    const auto& ev = std::get<platform::FsEvent>(msg);
    switch (ev.kind) {
      case platform::FsEventKind::Create:
        for (const auto& p : ev.paths) {
          if (!song_pool::is_audio_file(p)) continue;
          wait_until_settled(p, options);
          handle_created(p, "Failed to process new file");
        }
        break;
      case platform::FsEventKind::Remove:
        for (const auto& p : ev.paths) {
          if (!song_pool::is_audio_file(p)) continue;
          // Forgotten first, so that a new file under the same name is not compared with the size
          // of the removed one.
          created.erase(p.native());
          if (auto r = handle_removed_audio_file(pool, p, app); !r)
            MV_WARN(kTarget, "Failed to handle removed file", log::kv("path", ruta_local_of(p)),
                    log::text("e", r.error().message()));
        }
        break;
      case platform::FsEventKind::Rename: {
        for (const auto& p : ev.paths) {
          // Tested apart from the directory check below, which would still pass if another
          // directory had already taken the old name.
          if (same_path(p, root)) {
            mark_folder_unreachable(folder, pool, app);
            return WatchOutcome::Restart;
          }
        }
        if (!is_directory(folder)) {
          mark_folder_unreachable(folder, pool, app);
          return WatchOutcome::Restart;
        }
        for (const auto& p : ev.paths) {
          if (!song_pool::is_audio_file(p)) continue;
          struct stat st {};
          // A rename can bring both names; the one that no longer exists is the old one.
          if (::stat(p.c_str(), &st) != 0) {
            // The old name of a file renamed, moved away or put in the trash: its row goes.
            created.erase(p.native());
            if (auto r = handle_removed_audio_file(pool, p, app); !r)
              MV_WARN(kTarget, "Failed to handle removed file", log::kv("path", ruta_local_of(p)),
                      log::text("e", r.error().message()));
            continue;
          }
          if (!S_ISREG(st.st_mode)) continue;
          // Handled at once, without a settling wait and without an entry in created.
          if (auto r = handle_new_audio_file(pool, p, app); !r)
            MV_WARN(kTarget, "Failed to process renamed file", log::kv("path", ruta_local_of(p)),
                    log::text("e", r.error().display()));
        }
        break;
      }
      case platform::FsEventKind::Written:
        for (const auto& p : ev.paths)
          if (song_pool::is_audio_file(p)) handle_written(p);
        break;
      case platform::FsEventKind::Other:
        break;
    }
  }
  // Reached only through a stop, which also ends the caller's loop.
  return WatchOutcome::Restart;
}

void watcher_thread(db::DbPool& pool, EventEmitter* app, const WatcherOptions& options) {
  // What a stopped run's copies left goes before the folder is watched or swept.
  import::remove_music_folder_leftovers();
  while (!stopped(options)) {
    const auto folder = read_folder_setting(pool);
    // A folder lost during the watch ends up here after the Restart, and this wait keeps the loop
    // from spinning until it returns.
    if (!folder || !is_directory(*folder)) {
      MV_DEBUG(kTarget, "No music folder configured or inaccessible, retrying in 30s");
      pause(options, options.no_folder_wait);
      continue;
    }
    if (watch_music_folder(*folder, pool, app, options) == WatchOutcome::Restart) {
      MV_INFO(kTarget, "Music folder path changed, restarting watcher");
    } else {
      MV_WARN(kTarget, "Watcher died unexpectedly, retrying in 10s");
      pause(options, options.died_wait);
    }
  }
}

Result<void> spawn_music_folder_watcher(std::shared_ptr<db::DbPool> pool, std::shared_ptr<EventEmitter> app,
                                        WatcherOptions options) {
  try {
    // The thread is detached and never joined, so the lambda owns its shares of the pool and the
    // emitter and its own options. The pool must not be null, since it is dereferenced there.
    std::thread([pool = std::move(pool), app = std::move(app), options = std::move(options)] {
      log::set_thread_name("music-folder-watcher");
      // Linux takes at most 15 characters here and refuses a longer name whole, hence the
      // shortened one.
      pthread_setname_np(pthread_self(), "music-folder-wa");
      watcher_thread(*pool, app.get(), options);
    }).detach();
  } catch (const std::system_error&) {
    return fail(AppError::io("failed to spawn watcher thread"));
  }
  return {};
}

}  // namespace marvolt::watcher
