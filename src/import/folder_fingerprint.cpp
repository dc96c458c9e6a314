/*
 * Takes the music folder's new files from scan to stored rows. The starting call claims the
 * single-run flag, clears old unmatched rows if the catalogue grew, scans, drops the known paths
 * and hands a job to a detached thread. There the pool's workers fingerprint and match files in
 * parallel, and send each outcome through a channel to one writer thread that does the inserts.
 * The end has a fixed order: close the senders, join the writer, write the watermark, clear the
 * flag, announce completion.
 */
#include "import/folder_fingerprint.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "audio/fingerprint.hpp"
#include "core/digest.hpp"
#include "core/event_emitter.hpp"
#include "core/time.hpp"
#include "db/pool.hpp"
#include "db/queries/archivos_audio.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/folder_import.hpp"
#include "import/folder_workers.hpp"
#include "import/log_target.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"

namespace marvolt::import {

namespace {
// The shortest gap between two progress events, so that a fast scan does not flood the listener.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
constexpr auto kPersistedEvery = std::chrono::milliseconds(3000);
using Clock = std::chrono::steady_clock;

// Set by the claim in start_fingerprint_phase and cleared by the claim on an early return, or by
// run_fingerprint_phase once the run is handed over.
std::atomic<bool> g_running{false};

// One fingerprinted file on its way from a worker to the writer; without a cancion_id it is stored
// as unmatched. A file whose fingerprint failed never becomes one.
struct FingerprintOutcome {
  std::string path;
  std::string format;
  uint64_t size_bytes = 0;
  std::string fingerprint;
  double duration = 0;
  std::optional<std::string> cancion_id;
};

// Many workers send, the writer receives; unbounded, so a worker never waits for the store.
class OutcomeChannel {
 public:
  void send(FingerprintOutcome o) {
    std::lock_guard lock(mutex_);
    // With nobody left to drain the queue, keeping the message would only let it grow until the
    // run ends.
    if (receiver_gone_) return;
    queue_.push_back(std::move(o));
    ready_.notify_one();
  }
  // False once the senders are done and every message has been taken.
  bool receive(FingerprintOutcome& out) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || senders_done_; });
    // The wait ends on an empty queue only when the senders are done, so messages queued before
    // the close are still delivered first.
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }
  // The next message when one is waiting, without waiting for one.
  bool try_receive(FingerprintOutcome& out) {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }
  void close_senders() {
    std::lock_guard lock(mutex_);
    senders_done_ = true;
    ready_.notify_all();
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<FingerprintOutcome> queue_;
  bool senders_done_ = false;
  bool receiver_gone_ = false;
};

// "/music/a.mp3" gives "a.mp3"; a path ending in a slash gives an empty name, as do "." and "..".
std::string last_component(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name == ".." || name == "." ? std::string() : name;
}

void emit_complete(EventEmitter* app, const FingerprintStats& s) {
  if (!app) return;
  json p = json::object();
  p["total_processed"] = s.total_processed;
  p["matched"] = s.matched;
  p["ignored_unmatched"] = s.ignored_unmatched;
  p["personal"] = s.ignored_unmatched;
  p["errors"] = s.errors;
  app->emit("fingerprint-complete", p);
}

// A failed write is only logged, since the files' rows are already stored and the run's result
// does not depend on it.
void write_watermark(db::Connection& c, uint32_t count) {
  log::log_if_failed(kLogTarget, "Fingerprint watermark write failed",
                     db::set_config_value(c, kFingerprintWatermarkKey, std::to_string(count), utc_now_iso()));
}

struct WriterTotals {
  uint32_t matched = 0;
  uint32_t ignored_unmatched = 0;
};

// A connection is taken for the outcomes that have arrived and given back before the next wait:
// the files come from the music folder, which may stop answering for as long as a share sleeps.
WriterTotals fingerprint_writer(OutcomeChannel& channel, db::DbPool& pool, EventEmitter* app) {
  // One timestamp is shared by every row of the run.
  const std::string stamp = utc_now_iso();
  WriterTotals totals;
  auto last_event = Clock::now();
  FingerprintOutcome o;
  while (channel.receive(o)) {
    auto conn = pool.get();
    if (!conn) {
      MV_WARN(kLogTarget, "Cannot get DB connection for fingerprint writer", log::text("e", conn.error().display()));
      // Without a connection the writer gives up: what is queued is dropped and later sends are
      // ignored, while the workers still finish their files.
      channel.close_receiver();
      return totals;
    }
    // The outcome that ended the wait is handled first, then whatever has piled up, all on the
    // same connection.
    do {
      if (o.cancion_id) {
        const auto has_principal = db::count_principal_audio_files(**conn, *o.cancion_id);
        // The song's first file becomes its principal one, and a failed count is treated as none.
        // Count and insert run in turn on this one thread, so for two new files of one song the
        // second sees the first's row.
        const bool es_principal = !has_principal || !*has_principal;
        log::log_if_failed(kLogTarget, "Matched audio file write failed",
                           db::insert_local_audio_file(**conn, new_uuid_v4(), *o.cancion_id, o.path, es_principal,
                                                       o.format, static_cast<int64_t>(o.size_bytes), stamp));
        ++totals.matched;
      } else {
        log::log_if_failed(kLogTarget, "Unmatched audio file write failed",
                           db::insert_unmatched_audio_file(**conn, o.path, o.fingerprint, o.duration, stamp));
        ++totals.ignored_unmatched;
      }
      // Checked after each outcome, and the event carries the totals so far, not the size of the
      // last batch.
      if (Clock::now() - last_event >= kPersistedEvery) {
        if (app) app->emit("fingerprint-batch-persisted", json{{"matched", totals.matched},
                                                                {"ignored_unmatched", totals.ignored_unmatched}});
        last_event = Clock::now();
      }
    } while (channel.try_receive(o));
  }
  return totals;
}

}  // namespace

bool fingerprint_phase_running() { return g_running.load(); }

AppError map_fingerprint_spawn_error(const std::system_error& e) {
  return AppError::io(fmt::format("Cannot spawn fingerprint thread: {}", e.what()));
}

uint32_t parse_watermark(const std::optional<std::string>& stored) {
  // The largest count, 4294967295, has ten digits. Longer text is refused here, so the sum below
  // cannot overflow 64 bits.
  if (!stored || stored->empty() || stored->size() > 10) return 0;
  uint64_t n = 0;
  for (char ch : *stored) {
    if (ch < '0' || ch > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(ch - '0');
  }
  // "4294967296" passes the length check but not this one and gives 0, which makes any catalogue
  // with fingerprints look grown.
  return n > 0xffffffffu ? 0 : static_cast<uint32_t>(n);
}

// Clears the run flag itself, so a caller that claimed it must hand the claim over and not release
// it a second time.
FingerprintStats run_fingerprint_phase(FingerprintPhaseJob job) {
  std::atomic<uint32_t> processed{0}, matched{0}, errors{0};
  std::mutex gate;
  auto last_progress = Clock::now();
  OutcomeChannel channel;
  EventEmitter* app = job.app.get();
  const uint32_t total = static_cast<uint32_t>(job.files.size());

  // Written by the writer thread and read only after the join, so it needs no lock.
  WriterTotals totals;
  bool writer_started = false;
  std::thread writer;
  try {
    writer = std::thread([&] {
      name_this_thread("marvolt-fp-writer");
      totals = fingerprint_writer(channel, *job.pool, app);
    });
    writer_started = true;
  } catch (const std::system_error& e) {
    MV_ERROR(kLogTarget, "Cannot spawn fingerprint writer thread", log::text("e", e.what()));
    // The run goes on without a writer: files are still fingerprinted and progress is reported,
    // but no outcome is kept and the writer's totals stay 0.
    channel.close_receiver();
  }

  for_each_parallel(job.files.size(), [&](size_t i) {
    const AudioFileInfo& f = job.files[i];
    auto fp = audio::generate_fingerprint(f.path);
    if (!fp) {
      MV_WARN(kLogTarget, "Fingerprint failed", log::kv("path", f.path), log::text("e", fp.error().display()));
      // A failed file counts as processed, so progress can still reach the total, but nothing is
      // sent and no row is written for it.
      ++errors;
      ++processed;
      return;
    }
    std::optional<std::string> song = find_catalog_match(job.catalog, fp->fingerprint, fp->duration_secs);
    if (song) ++matched;
    // The value of this very increment; reading the counter again later could give another
    // worker's number.
    const uint32_t p = ++processed;
    {
      // The time check and its update share one lock, so of several workers finishing together
      // only one emits.
      std::lock_guard lock(gate);
      if (Clock::now() - last_progress >= kProgressEvery) {
        if (app)
          app->emit("fingerprint-progress", json{{"processed", p},
                                                 {"total", total},
                                                 {"matched", matched.load()},
                                                 {"current_file", last_component(f.path)}});
        last_progress = Clock::now();
      }
    }
    // The fingerprint and the song are moved out here, after the matching that reads them.
    channel.send(FingerprintOutcome{f.path, f.format, f.size_bytes, std::move(fp->fingerprint), fp->duration_secs,
                                    std::move(song)});
  });

  // Every worker call has returned by now, so nothing more is sent. Without this close the writer
  // would wait for another message and the join would never end.
  channel.close_senders();
  if (writer_started) writer.join();

  FingerprintStats stats{processed.load(), totals.matched, totals.ignored_unmatched, errors.load()};
  MV_INFO(kLogTarget, "Fingerprint phase complete", log::kv("total_processed", stats.total_processed),
          log::kv("matched", stats.matched), log::kv("ignored_unmatched", stats.ignored_unmatched),
          log::kv("errors", stats.errors));
  // This is the count taken before the scan, so fingerprints added to the catalogue during the run
  // still show as growth next time.
  if (auto conn = job.pool->get()) write_watermark(**conn, job.catalog_count);
  // The next run may start as soon as this one is announced as complete.
  g_running = false;
  emit_complete(app, stats);
  return stats;
}

Result<void> start_fingerprint_phase(std::shared_ptr<db::DbPool> pool, std::shared_ptr<EventEmitter> app) {
  // Every return before the hand-over, errors included, releases the flag through the claim's
  // destructor.
  RunClaim claim(g_running);
  if (!claim.held()) {
    MV_INFO(kLogTarget, "Fingerprint phase already running; this call starts nothing");
    return {};
  }
  FingerprintPhaseJob job;
  // No connection is held while the folder is asked about or walked, which may take as long as
  // a share that stopped answering takes to answer again.
  std::optional<std::string> folder;
  {
    db::PooledConnection conn = MV_TRY(pool->get());
    folder = MV_TRY(db::get_config_value(*conn, kMusicFolderKey));
  }
  if (!folder) return fail(AppError::validation("No music folder configured"));
  if (!is_accessible_directory(*folder))
    return fail(AppError::io(fmt::format("Music folder not accessible: {}", *folder)));
  uint32_t now_count = 0;
  {
    db::PooledConnection conn = MV_TRY(pool->get());
    now_count = MV_TRY(db::count_catalog_fingerprints(*conn));
    const uint32_t prev = parse_watermark(MV_TRY(db::get_config_value(*conn, kFingerprintWatermarkKey)));
    // With 120 stored and 150 now, the unmatched rows are cleared; with 150 and 150 they stay.
    // This must precede the reading of known paths below, or the files to retry would still be
    // skipped.
    if (now_count > prev) {
      const uint32_t cleared = MV_TRY(db::clear_unmatched_files(*conn));
      MV_INFO(kLogTarget, "Catalog grew since last scan — cleared archivo_no_asociado for retry", log::kv("prev", prev),
              log::kv("now", now_count), log::kv("cleared", cleared));
    }
  }
  MusicFolderScanResult scan = MV_TRY(run_scan_phase(*folder));
  {
    db::PooledConnection conn = MV_TRY(pool->get());
    const auto known = MV_TRY(db::get_imported_paths(*conn));
    for (AudioFileInfo& f : scan.audio_files)
      if (!known.contains(f.path)) job.files.push_back(std::move(f));
    // Nothing to do needs no thread and no catalogue: the watermark moves on and completion is
    // announced with zero counts.
    if (job.files.empty()) {
      write_watermark(*conn, now_count);
      emit_complete(app.get(), {});
      return {};
    }
    job.catalog = MV_TRY(db::load_fingerprint_catalog(*conn));
    job.catalog_count = now_count;
  }
  job.pool = std::move(pool);
  job.app = std::move(app);
  try {
    std::thread([job = std::move(job)]() mutable {
      name_this_thread("marvolt-fingerprint");
      run_fingerprint_phase(std::move(job));
    }).detach();
  } catch (const std::system_error& e) {
    return fail(map_fingerprint_spawn_error(e));
  }
  // Only once the thread exists does the run own the flag. The hand-over does not touch the flag,
  // so a run that has already finished and cleared it is not disturbed.
  claim.hand_over();
  return {};
}

}  // namespace marvolt::import
