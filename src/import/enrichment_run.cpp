/*
 * Completes local songs from their audio files in the background. start_enrichment claims the one
 * run allowed at a time, selects the files and gives them to a detached thread, where
 * enrichment_worker passes them one by one to enrich_one and adds up the outcomes. Within
 * enrich_one the slow reading of the file comes first and a single write transaction last. A file
 * that fails is counted and the loop goes on to the next. g_running joins both ends: the start
 * claims it, and the worker clears it before announcing completion.
 */
#include "import/enrichment_run.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <sys/stat.h>

#include "audio/analysis.hpp"
#include "audio/fingerprint.hpp"
#include "audio/tags.hpp"
#include "core/event_emitter.hpp"
#include "core/time.hpp"
#include "db/pool.hpp"
#include "db/queries/cancion_pool.hpp"
#include "import/folder_workers.hpp"
#include "import/local_file_song_data.hpp"
#include "import/log_target.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"

namespace marvolt::import {

namespace {
// Least time between two progress events, measured on the steady clock so that a change of the
// system time neither floods nor silences them.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
using Clock = std::chrono::steady_clock;

std::atomic<bool> g_running{false};

void emit_progress(EventEmitter* app, uint32_t processed, uint32_t total, const std::string& current) {
  if (app) app->emit("enrichment-progress", json{{"processed", processed}, {"total", total}, {"current_file", current}});
}

// Stamps the attempt when a connection can be had, so that the song is not selected again.
void stamp_attempt(db::DbPool& pool, const std::string& cancion_id) {
  // Failures in here are only logged, so the caller's outcome stays as it was. conn is
  // dereferenced only after log_if_failed has answered true.
  auto conn = pool.get();
  if (log::log_if_failed(kLogTarget, "Enrichment attempt stamp: no DB connection", conn))
    log::log_if_failed(kLogTarget, "Enrichment attempt stamp failed",
                       db::mark_enrichment_attempted(**conn, cancion_id, utc_now_iso()));
}

struct FileOutcome {
  bool artist_created = false;
  bool cover_extracted = false;
  bool error = false;
};

// Unreadable tags, a failed fingerprint, artist or cover just leave their values unset, and the
// rest is still written. A failed stat, analysis, connection, begin, update or commit makes the
// outcome an error.
FileOutcome enrich_one(db::DbPool& pool, const db::UnenrichedFile& f) {
  struct stat st {};
  if (::stat(f.ruta_local.c_str(), &st) != 0) {
    stamp_attempt(pool, f.cancion_id);
    return {.error = true};
  }
  std::optional<audio::AudioTags> tags;
  if (auto t = audio::read_tags(f.ruta_local)) tags = std::move(*t);
  auto analysis = audio::analyze(f.ruta_local);
  if (!analysis) {
    MV_WARN(kLogTarget, "Analysis failed", log::kv("path", f.ruta_local), log::text("e", analysis.error().display()));
    stamp_attempt(pool, f.cancion_id);
    return {.error = true};
  }
  std::optional<std::string> fingerprint;
  if (auto fp = audio::generate_fingerprint(f.ruta_local)) {
    fingerprint = std::move(fp->fingerprint);
  } else {
    MV_WARN(kLogTarget, "Re-fingerprint failed; LUFS will be skipped", log::kv("path", f.ruta_local),
            log::text("e", fp.error().display()));
  }
  // Taken only now, so that no pooled connection is held through the audio analysis above. When
  // this or the begin below fails, no attempt is stamped, which leaves the song open to a later
  // run.
  auto conn = pool.get();
  if (!conn) {
    MV_WARN(kLogTarget, "Cannot get DB connection during enrichment", log::text("e", conn.error().display()));
    return {.error = true};
  }
  db::Connection& c = **conn;
  const std::string now = utc_now_iso();
  FileOutcome out;
  // One write transaction, begun IMMEDIATE: it waits its turn while an import writes, and an
  // artist or a cover found missing here is created before anyone else looks for it.
  auto tx = db::Transaction::begin(c, db::Transaction::Kind::Immediate);
  if (!tx) {
    MV_WARN(kLogTarget, "Cannot begin the enrichment write", log::text("e", tx.error().display()),
            log::kv("cancion_id", f.cancion_id));
    return {.error = true};
  }

  std::optional<std::string> artist;
  if (auto a = resolve_artist_from_tags(c, tags, now)) {
    artist = std::move(*a);
  } else {
    MV_WARN(kLogTarget, "Artist resolution failed", log::text("e", a.error().display()));
  }
  std::optional<std::string> cover;
  if (!f.has_cover) {
    // The album in the tags wins; the stored one steps in when there are no tags or they name no
    // album. The artist falls back in the same way, from the resolved one to the song's present
    // one.
    std::optional<std::string> album = tags && tags->album ? tags->album : f.album;
    std::optional<std::string> cover_artist = artist;
    if (!cover_artist && !f.artista_id.empty()) cover_artist = f.artista_id;
    if (auto p = resolve_portada(c, tags, album, cover_artist, now)) {
      cover = std::move(p->portada_album_id);
      out.cover_extracted = p->extracted;
    } else {
      MV_WARN(kLogTarget, "Portada resolution failed", log::text("e", p.error().display()));
    }
  }
  // True when the resolved artist differs from the one the song had: "a1" resolved for a song of
  // "a1" gives false, "a2" gives true. It must be worked out before artist is moved into v.
  out.artist_created = artist && *artist != f.artista_id;

  db::EnrichmentValues v;
  if (tags) {
    v.titulo = tags->title;
    v.album = tags->album;
  }
  v.portada_album_id = std::move(cover);
  v.bpm = analysis->bpm;
  v.energia = analysis->energia;
  v.densidad = analysis->densidad;
  v.lufs = analysis->lufs;
  v.fingerprint = std::move(fingerprint);
  v.waveform = db::Blob(analysis->waveform_data.begin(), analysis->waveform_data.end());
  v.duracion_segundos = analysis->duration_secs;
  v.artista_id = std::move(artist);
  // A failed update does not return: the attempt is still stamped and the transaction committed,
  // along with any artist or cover made above.
  if (auto w = db::write_enrichment_results(c, f.cancion_id, v, now); !w) {
    MV_WARN(kLogTarget, "Enrichment update failed", log::text("e", w.error().display()),
            log::kv("cancion_id", f.cancion_id));
    out.error = true;
  }
  // Stamped through c, inside the open transaction. stamp_attempt would ask the pool for a second
  // connection, whose write would have to wait for this very transaction.
  log::log_if_failed(kLogTarget, "Enrichment attempt stamp failed", db::mark_enrichment_attempted(c, f.cancion_id, now));
  if (auto committed = tx->commit(); !committed) {
    MV_WARN(kLogTarget, "Enrichment commit failed", log::text("e", committed.error().display()),
            log::kv("cancion_id", f.cancion_id));
    out.error = true;
  }
  return out;
}

}  // namespace

bool enrichment_running() { return g_running.load(); }

// Expects the caller to have claimed g_running, since it clears the flag at the end without ever
// setting it. app may be null; the work is then done without events.
EnrichmentStats enrichment_worker(EventEmitter* app, db::DbPool& pool, const std::vector<db::UnenrichedFile>& files) {
  const uint32_t total = static_cast<uint32_t>(files.size());
  MV_INFO(kLogTarget, "Enrichment worker started", log::kv("total", total));
  EnrichmentStats stats;
  stats.total_processed = total;
  auto last_event = Clock::now();
  for (uint32_t i = 0; i < total; ++i) {
    const db::UnenrichedFile& f = files[i];
    // i counts the files already finished. With files of 30 ms each, events go out at i = 0, 4 and
    // 8, the first checks at which 100 ms have passed. No event is sent while a file is being
    // worked on.
    if (i == 0 || Clock::now() - last_event >= kProgressEvery) {
      emit_progress(app, i, total, f.ruta_local);
      last_event = Clock::now();
    }
    const FileOutcome o = enrich_one(pool, f);
    stats.artists_created += o.artist_created;
    stats.covers_extracted += o.cover_extracted;
    stats.errors += o.error;
  }
  // Sent whatever the interval says, so the last progress event always shows processed equal to
  // total.
  emit_progress(app, total, total, "");
  MV_INFO(kLogTarget, "Enrichment phase complete", log::kv("total_processed", stats.total_processed),
          log::kv("artists_created", stats.artists_created), log::kv("covers_extracted", stats.covers_extracted),
          log::kv("errors", stats.errors));
  // The next run may start as soon as this one is announced as complete.
  g_running = false;
  if (app) app->emit("enrichment-complete", codec::write(stats));
  return stats;
}

Result<void> start_enrichment(std::shared_ptr<db::DbPool> pool, std::shared_ptr<EventEmitter> app) {
  RunClaim claim(g_running);
  if (!claim.held()) {
    MV_INFO(kLogTarget, "Enrichment already running; this call starts nothing");
    return {};
  }
  std::vector<db::UnenrichedFile> files;
  {
    // The inner scope ends this connection's life before the worker starts asking the pool for its
    // own.
    db::PooledConnection conn = MV_TRY(pool->get());
    files = MV_TRY(db::get_unenriched_files(*conn));
  }
  MV_INFO(kLogTarget, "Enrichment: found unenriched files", log::kv("total", files.size()));
  if (files.empty()) {
    MV_INFO(kLogTarget, "Enrichment: nothing to process, emitting complete");
    if (app) app->emit("enrichment-complete", codec::write(EnrichmentStats{}));
    return {};
  }
  try {
    // The thread is detached and outlives this call, so the lambda owns the file list and shares
    // ownership of the pool and the emitter.
    std::thread([pool = std::move(pool), app = std::move(app), files = std::move(files)] {
      name_this_thread("marvolt-enrichment");
      enrichment_worker(app.get(), *pool, files);
    }).detach();
  } catch (const std::system_error& e) {
    return fail(AppError::io(fmt::format("Cannot spawn enrichment thread: {}", e.what())));
  }
  // Reached only once the thread exists; from here on the worker's own reset of g_running ends the
  // run.
  claim.hand_over();
  return {};
}

}  // namespace marvolt::import
