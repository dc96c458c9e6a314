/*
 * Finds moved audio files again by their sound: a detached worker walks the music folder,
 * fingerprints what it finds and writes new paths to the missing rows in one transaction. The
 * starter validates the folder, swaps the shared cancel flag and spawns the worker, which runs
 * scan, fingerprint and database phases in that order. The flag is read between the phases and
 * before each fingerprint, but no longer once the database phase has begun. Each outcome of the
 * worker, be it success, error or cancellation, leaves through the same helper, so a listener gets
 * one closing event per run.
 */
#include "import/relink.hpp"

#include <chrono>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audio/fingerprint.hpp"
#include "core/event_emitter.hpp"
#include "db/pool.hpp"
#include "db/queries/archivos_audio.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/folder_import.hpp"
#include "import/folder_fingerprint.hpp"
#include "import/folder_workers.hpp"
#include "import/log_target.hpp"
#include "import/scan_walk.hpp"
#include "log/log.hpp"

namespace marvolt::import {

namespace {
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
using Clock = std::chrono::steady_clock;

// Emits and returns the same payload, so the event and the direct answer cannot differ. Without an
// emitter the payload is just returned.
json finish(EventEmitter* app, json payload) {
  if (app) app->emit("reconnect-complete", payload);
  return payload;
}

json cancelled(EventEmitter* app, const char* where) {
  MV_INFO(kLogTarget, where);
  return finish(app, json{{"cancelled", true}});
}

// (fingerprint, path) of every file that could be fingerprinted, in scan order.
std::vector<std::pair<std::string, std::string>> fingerprint_scanned_files(
    const std::vector<AudioFileInfo>& files, const std::atomic<bool>& cancel, EventEmitter* app) {
  // One slot per file, filled only by the task of that index: the tasks need no lock for it, and
  // scan order survives whatever order they end in. An empty slot is a file that failed or was
  // skipped after a cancel.
  std::vector<std::optional<std::string>> prints(files.size());
  std::atomic<uint32_t> processed{0};
  std::mutex gate;
  auto last_event = Clock::now();
  const uint32_t total = static_cast<uint32_t>(files.size());
  for_each_parallel(files.size(), [&](size_t i) {
    // Tasks not yet begun turn into no-ops after a cancel; a fingerprint already being computed
    // runs to its end.
    if (cancel.load()) return;
    auto fp = audio::generate_fingerprint(files[i].path);
    if (fp) {
      prints[i] = std::move(fp->fingerprint);
    } else {
      MV_WARN(kLogTarget, "fingerprint failed, skipping", log::text("error", fp.error().display()),
              log::kv("path", files[i].path));
    }
    // Failed files count as processed too, so the count can reach the total and trigger the last
    // event even inside the 250 ms interval.
    const uint32_t p = ++processed;
    // Guards last_event and keeps the emits one at a time.
    std::lock_guard lock(gate);
    if (Clock::now() - last_event >= kProgressEvery || p == total) {
      if (app) app->emit("reconnect-progress", json{{"processed", p}, {"total", total}});
      last_event = Clock::now();
    }
  });
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i < files.size(); ++i)
    if (prints[i]) out.emplace_back(std::move(*prints[i]), files[i].path);
  return out;
}

// Gives each missing row a scanned file of its song, in one transaction. A file already held
// by another row, or given to an earlier row of this run, is not taken: taking it would break
// the unique path, so such a row counts as unmatched and the others still get their files.
Result<ReconnectResult> relink_missing_rows(db::Connection& c,
                                            const std::unordered_map<std::string, std::string>& file_index) {
  // The lookups and updates share the transaction, so an error on a later row also takes back the
  // paths given to earlier ones.
  return db::in_transaction(c, [&]() -> Result<ReconnectResult> {
    const FingerprintCatalog catalog = MV_TRY(db::load_fingerprint_catalog(c));
    // Turns the catalogue round, from fingerprint → songs to song → fingerprints. The pointers
    // lead to the catalogue's own keys, so the catalogue has to stay alive and unchanged while
    // this map is used.
    std::unordered_map<std::string, std::vector<const std::string*>> song_prints;
    for (const auto& [print, entries] : catalog)
      for (const db::CatalogEntry& e : entries) song_prints[e.cancion_id].push_back(&print);
    const auto missing = MV_TRY(db::list_missing_local_files(c));
    std::unordered_set<std::string> given;
    ReconnectResult r;
    for (const db::MissingLocalFile& row : missing) {
      std::optional<std::string> path;
      if (auto it = song_prints.find(row.cancion_id); it != song_prints.end()) {
        // Takes the first usable file among the song's fingerprints. With prints A and B, where
        // A's file went to an earlier row and B's is free, the row gets B's file; a song with no
        // catalogued print falls through to unmatched.
        for (const std::string* print : it->second) {
          const auto file = file_index.find(*print);
          if (file == file_index.end() || given.contains(file->second)) continue;
          const auto holder = MV_TRY(db::local_file_holding_path(c, file->second));
          // A path held by this very row is allowed: the file is back at its old place and the row
          // can be linked to it again.
          if (holder && *holder != row.id) continue;
          path = file->second;
          break;
        }
      }
      if (!path) {
        ++r.unmatched;
        continue;
      }
      MV_TRYV(db::relink_local_file(c, row.id, *path));
      // Moved from only after the update has used it; later rows then see the file as taken.
      given.insert(std::move(*path));
      ++r.reconnected;
    }
    return r;
  });
}

}  // namespace

json reconnect_missing_files(EventEmitter* app, db::DbPool& pool, const std::string& folder,
                             const std::shared_ptr<std::atomic<bool>>& cancel) {
  MV_INFO(kLogTarget, "Reconnect: starting scan", log::kv("folder", folder));
  ScanSink sink;
  // The sink keeps a reference to the emitter, which is fine because the scan ends before this
  // function returns. Without an emitter the sink stays empty and the walk reports nothing.
  if (app) sink = scan_progress_sink(*app);
  auto scan = run_scan_phase(folder, sink);
  if (!scan) {
    MV_WARN(kLogTarget, "Reconnect: scan failed", log::text("error", scan.error().display()));
    return finish(app, json{{"error", scan.error().display()}});
  }
  // The walk does not take the flag, so a cancel given during it is first noticed here.
  if (cancel->load()) return cancelled(app, "Reconnect: cancelled after scan");
  const size_t total = scan->audio_files.size();
  MV_INFO(kLogTarget, "Reconnect: scan complete, starting fingerprint phase", log::kv("total", total));
  if (total == 0) return finish(app, json{{"matched_count", 0}, {"reconnected_count", 0}, {"unmatched_count", 0}});

  const auto printed = fingerprint_scanned_files(scan->audio_files, *cancel, app);
  // After a cancel the list may lack files that were never fingerprinted; writing from it would
  // count their rows as unmatched.
  if (cancel->load()) return cancelled(app, "Reconnect: cancelled before DB write");
  MV_INFO(kLogTarget, "Reconnect: fingerprint phase complete", log::kv("processed", printed.size()));
  // Among identical recordings the one the walk met first is the candidate.
  std::unordered_map<std::string, std::string> file_index;
  for (const auto& [print, path] : printed) file_index.try_emplace(print, path);

  MV_INFO(kLogTarget, "Reconnect: writing reconnect_by_fingerprint to DB");
  auto conn = pool.get();
  if (!conn) {
    MV_WARN(kLogTarget, "Reconnect: DB pool get failed", log::text("error", conn.error().display()));
    return finish(app, json{{"error", conn.error().message()}});
  }
  auto result = relink_missing_rows(**conn, file_index);
  if (!result) {
    MV_WARN(kLogTarget, "Reconnect: DB update failed", log::text("error", result.error().display()));
    return finish(app, json{{"error", result.error().display()}});
  }
  MV_INFO(kLogTarget, "Reconnect: complete",
          log::text("r", fmt::format("ReconnectResult {{ reconnected: {}, unmatched: {} }}", result->reconnected,
                                     result->unmatched)));
  return finish(app, codec::write(*result));
}

// Returns once the worker is running; the outcome of the run itself comes only through the closing
// event. A missing setting or an unreachable folder fails here, before the previous worker is
// disturbed.
Result<void> start_relink(std::shared_ptr<db::DbPool> pool, std::shared_ptr<EventEmitter> app,
                          ReconnectCancel& cancel) {
  std::string folder;
  {
    // The block gives the connection back before the folder is checked, which can take long on a
    // slow share.
    db::PooledConnection conn = MV_TRY(pool->get());
    auto stored = MV_TRY(db::get_config_value(*conn, kMusicFolderKey));
    if (!stored) return fail(AppError::validation("No music folder configured"));
    folder = std::move(*stored);
  }
  if (!is_accessible_directory(folder))
    return fail(AppError::io(fmt::format("Music folder not accessible: {}", folder)));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    // Signalling the old flag and storing the new one happen under one lock, so of two
    // simultaneous starts the later one finds and stops the earlier. The old worker is signalled,
    // not waited for.
    std::lock_guard lock(cancel.mutex);
    if (cancel.flag) {
      cancel.flag->store(true);
      MV_INFO(kLogTarget, "Reconnect: signaled previous worker to cancel");
    }
    cancel.flag = flag;
  }
  try {
    // The detached thread owns its folder string and shares ownership of the pool, the emitter and
    // the flag, so they live until it ends, even after a newer start has replaced the flag.
    std::thread([app = std::move(app), pool = std::move(pool), folder = std::move(folder), flag] {
      name_this_thread("marvolt-reconnect-fp");
      reconnect_missing_files(app.get(), *pool, folder, flag);
    }).detach();
  } catch (const std::system_error& e) {
    return fail(AppError::io(fmt::format("Cannot spawn reconnect thread: {}", e.what())));
  }
  return {};
}

}  // namespace marvolt::import
