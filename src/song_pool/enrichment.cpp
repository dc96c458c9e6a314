/*
 * Measures an added audio file, fills in its song's database row and passes the outcome to the
 * front end and the server. start_local_enrichment queues the job as a runtime task;
 * run_local_enrichment then decodes the file, writes the cover and the row over one connection,
 * emits the event and uploads. The event and the upload go out only once the database step has
 * succeeded. Failures are logged here, since no caller is waiting for a result.
 */
#include "song_pool/enrichment.hpp"

#include <cmath>
#include <future>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/time.hpp"
#include "db/queries/portadas_album.hpp"
#include "audio/cover.hpp"
#include "db/queries/cancion_pool.hpp"
#include "log/log.hpp"
#include "song_pool/song_server.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::song_pool {

namespace {

constexpr const char* kTarget = "cancion-pool::local-enrich";

void warn(std::string_view message, const std::string& cancion_id, const std::string& error) {
  MV_WARN(kTarget, message, log::kv("cancion_id", cancion_id), log::text("error", error));
}

// An absent value, a NaN and an infinity all end as null, because JSON cannot write the last two:
// 120.5 stays 120.5, an infinite bpm becomes null.
json finite_or_null(std::optional<double> v) { return v && std::isfinite(*v) ? json(*v) : json(nullptr); }

// A lone blocking job at a time per add: the whole file is decoded, so it waits on the blocking
// pool rather than a command worker.
std::optional<audio::AudioAnalysis> analyse(const EnrichmentJob& job) {
  // The task fills this frame's promise by reference, so the function must stay in get() below
  // until an answer is set; the path is copied into the task.
  std::promise<Result<audio::AudioAnalysis>> done;
  auto result = done.get_future();
  runtime::Runtime::global().spawn_blocking([&done, path = job.path] {
    try {
      done.set_value(audio::analyze(path));
    } catch (const std::exception& e) {
      done.set_value(fail(AppError::audio(e.what())));
    }
  });
  auto r = result.get();
  if (!r) {
    warn("audio analysis failed; waveform/bpm/lufs stay NULL", job.cancion_id, r.error().display());
    return std::nullopt;
  }
  return std::move(*r);
}

std::optional<std::string> cover_from_tags(db::Connection& c, const EnrichmentJob& job, std::string_view now) {
  if (!job.picture) return std::nullopt;
  auto has = db::cancion_has_portada(c, job.cancion_id);
  // Only a confirmed cover stops the work here; a failed look-up counts as no cover, and the tag
  // picture is still tried.
  if (has && *has && **has) return std::nullopt;
  auto artist = db::first_artista_of_cancion(c, job.cancion_id);
  const std::optional<std::string> artista_id = artist ? *artist : std::nullopt;
  auto resized = audio::resize_cover(*job.picture);
  if (!resized) {
    warn("ID3 cover resize failed; skipping local portada", job.cancion_id, resized.error().display());
    return std::nullopt;
  }
  auto id = db::find_or_create_portada_album(c, job.album, artista_id, *resized, "id3", now);
  if (!id) {
    warn("ID3 portada persist failed", job.cancion_id, id.error().display());
    return std::nullopt;
  }
  return std::move(*id);
}

Result<void> push_audio_analysis(const std::string& cancion_id, const audio::AudioAnalysis& analysis,
                                 const std::string& fingerprint) {
  const std::string body = audio_analysis_body(analysis, fingerprint);
  const SecretString token = MV_TRY(pool_access_token());
  MV_TRY(post_once("audio-analysis", fmt::format("/api/canciones/{}/audio-analysis", cancion_id), token.view(), body,
                   "application/json"));
  return {};
}

}  // namespace

std::string audio_analysis_body(const audio::AudioAnalysis& a, std::string_view fingerprint) {
  json body = json::object();
  body["bpm"] = finite_or_null(a.bpm);
  body["energia"] = finite_or_null(a.energia);
  body["densidad"] = finite_or_null(a.densidad);
  body["lufs"] = finite_or_null(a.lufs);
  // JSON strings hold text, so the raw waveform bytes travel as base64: the bytes 00 01 02 become
  // "AAEC".
  body["waveformData"] = base64_encode(std::string_view(reinterpret_cast<const char*>(a.waveform_data.data()),
                                                        a.waveform_data.size()));
  body["fingerprint"] = std::string(fingerprint);
  return body.dump();
}

void run_local_enrichment(const EnrichmentJob& job) {
  const std::optional<audio::AudioAnalysis> analysis = analyse(job);
  std::optional<std::string> cover;
  {
    // The connection lives only in this block: it is taken after the slow decode and given up
    // before the event and the upload, so neither ties up the pool.
    auto conn = job.pool->get();
    if (!conn) {
      warn("cannot get DB connection for local enrichment", job.cancion_id, conn.error().display());
      return;
    }
    const std::string now = utc_now_iso();
    cover = cover_from_tags(**conn, job, now);
    Result<void> written;
    if (analysis) {
      db::EnrichmentValues v;
      v.album = job.album;
      v.portada_album_id = cover;
      v.bpm = analysis->bpm;
      v.energia = analysis->energia;
      v.densidad = analysis->densidad;
      v.lufs = analysis->lufs;
      v.fingerprint = job.fingerprint;
      v.waveform = db::Blob(analysis->waveform_data.begin(), analysis->waveform_data.end());
      v.duracion_segundos = analysis->duration_secs;
      written = db::write_enrichment_results(**conn, job.cancion_id, v, now);
    } else if (cover || job.album) {
      // Without measurements the album and the cover can still be filled in; with neither of them
      // nothing is written, and `written` keeps its initial success.
      written = db::fill_cancion_album_and_portada(**conn, job.cancion_id, job.album, cover, now);
    }
    if (!written) {
      warn("local enrichment DB update failed", job.cancion_id, written.error().display());
      return;
    }
  }
  if (!analysis && !cover) return;
  if (job.app) job.app->emit("sync-applied", json{{"entity_types", json::array({"portada_album", "cancion"})}});
  if (!analysis) return;
  if (auto pushed = push_audio_analysis(job.cancion_id, *analysis, job.fingerprint); !pushed)
    warn("audio-analysis push failed; local data intact, cross-user propagation skipped", job.cancion_id,
         pushed.error().display());
}

void start_local_enrichment(EnrichmentJob job) {
  // The task owns the moved job, so its strings and shared pointers last until the run ends,
  // whatever the caller does.
  runtime::Runtime::global().spawn([job = std::move(job)] { run_local_enrichment(job); });
}

}  // namespace marvolt::song_pool
