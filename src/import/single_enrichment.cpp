/*
 * Completes a freshly imported song in two stages. local_phase reads and analyses the file, then
 * commits what it found in one transaction; only after that does inline_enrichment turn to the
 * online services, so a network failure leaves the local results in place. LocalOutcome carries
 * the tags, the artist id and the cover flag into the second stage, which needs them for the
 * fallback search and the cover. The identification requests run with no database connection held,
 * and a new one is taken to store their answers.
 */
#include "import/single_enrichment.hpp"

#include <fmt/format.h>

#include "audio/analysis.hpp"
#include "audio/tags.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/migrations.hpp"
#include "db/queries/cancion_pool.hpp"
#include "db/queries/folder_import.hpp"
#include "external/acoustid.hpp"
#include "external/cover_art.hpp"
#include "external/external_client.hpp"
#include "external/musicbrainz.hpp"
#include "import/external_link_ids.hpp"
#include "import/local_file_song_data.hpp"
#include "import/log_target.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::import {

namespace {

// A tag of nothing but spaces counts as missing, so it does not become a search term.
bool has_text(const std::optional<std::string>& s) { return s && !is_blank(*s); }

// ---- the steps ---------------------------------------------------------------------------------

struct LocalOutcome {
  // None when the file's tags could not be read; the online stage then has no title and artist to
  // search on.
  std::optional<audio::AudioTags> tags;
  // The id of the artist row resolved from the tags, not the artist's name.
  std::optional<std::string> tag_artist;
  // True once a cover id was resolved locally; the online stage then asks for no cover art.
  bool cover_from_tags = false;
};

// Steps 1 to 6; none when no connection could be had.
std::optional<LocalOutcome> local_phase(const ImportEnrichmentJob& job) {
  const std::string now = utc_now_iso();
  LocalOutcome out;
  if (auto tags = audio::read_tags(job.path))
    out.tags = std::move(*tags);
  else
    MV_WARN(kLogTarget, tags.error().message());
  // Decoding the whole file is slow, so tags and analysis are both finished before a connection is
  // taken and the write lock requested. A failed analysis does not end the phase: the tags are
  // still stored.
  auto analysis = audio::analyze(job.path);
  if (!analysis)
    MV_WARN(kLogTarget, "Inline enrichment: analysis failed", log::kv("path", job.path),
            log::text("e", analysis.error().display()));

  auto conn = job.pool->get();
  if (!conn) {
    MV_WARN(kLogTarget, "Inline enrichment: cannot get DB connection", log::text("e", conn.error().display()));
    // None ends the whole enrichment, online stage included, and the song gets no attempt stamp.
    return std::nullopt;
  }
  db::Connection& c = **conn;
  // One write transaction, begun IMMEDIATE: it waits its turn for the write lock, and an artist
  // or a cover found missing here is created before another import's enrichment looks for it.
  auto tx = db::Transaction::begin(c, db::Transaction::Kind::Immediate);
  if (!tx) {
    MV_WARN(kLogTarget, "Inline enrichment: cannot begin the DB write", log::text("e", tx.error().display()));
    return std::nullopt;
  }
  // From here to the commit a failed step is logged and the next one still runs, so an unresolved
  // artist does not cost the song its title or loudness.
  if (auto artist = resolve_artist_from_tags(c, out.tags, now))
    out.tag_artist = *artist;
  else
    MV_WARN(kLogTarget, "Inline enrichment: artist resolution failed", log::text("e", artist.error().display()));
  std::optional<std::string> cover;
  const std::optional<std::string> album = out.tags ? out.tags->album : std::nullopt;
  if (auto resolved = resolve_portada(c, out.tags, album, out.tag_artist, now))
    cover = resolved->portada_album_id;
  else
    MV_WARN(kLogTarget, "Inline enrichment: portada resolution failed", log::text("e", resolved.error().display()));
  out.cover_from_tags = cover.has_value();

  // Starts with nothing set; a value that neither the tags nor the analysis gave stays unset when
  // handed to the write.
  db::EnrichmentValues values;
  if (out.tags) {
    values.titulo = out.tags->title;
    values.album = out.tags->album;
  }
  values.artista_id = out.tag_artist;
  values.portada_album_id = cover;
  if (analysis) {
    values.bpm = analysis->bpm;
    values.energia = analysis->energia;
    values.densidad = analysis->densidad;
    values.waveform = db::Blob(analysis->waveform_data.begin(), analysis->waveform_data.end());
    values.duracion_segundos = analysis->duration_secs;
    values.lufs = analysis->lufs;
    // Taken from the job, since the import already computed it to match the song against the
    // catalogue.
    values.fingerprint = job.fingerprint;
    if (auto w = db::write_enrichment_results(c, job.cancion_id, values, now); !w)
      MV_WARN(kLogTarget, "Inline enrichment: DB update failed", log::text("e", w.error().display()));
  } else if (values.titulo || values.album || values.artista_id) {
    if (auto w = db::write_enrichment_results(c, job.cancion_id, values, now); !w)
      MV_WARN(kLogTarget, "Inline enrichment: tag-only DB update failed", log::text("e", w.error().display()));
  }
  // Stamped whatever the steps above gave, in the same transaction as their values, so a file that
  // cannot be analysed counts as attempted too.
  log::log_if_failed(kLogTarget, "Inline enrichment: attempt stamp failed",
                     db::mark_enrichment_attempted(c, job.cancion_id, now));
  log::log_if_failed(kLogTarget, "Inline enrichment: DB commit failed", tx->commit());
  return out;
}

// Writes the recording id alone on a fresh connection; failures are logged.
void record_recording_id(const ImportEnrichmentJob& job, const std::string& recording_id) {
  auto conn = job.pool->get();
  if (!log::log_if_failed(kLogTarget, "Inline enrichment: cannot get DB connection for the recording id", conn)) return;
  log::log_if_failed(kLogTarget, "Inline enrichment: recording id write failed",
                     db::update_cancion_external_ids(**conn, job.cancion_id, recording_id, std::nullopt, std::nullopt,
                                                 std::nullopt, utc_now_iso()));
}

// MusicBrainz's artist: found by its key (its id filled in) or created, linked as principal in
// place of the unknown artist. One transaction: on any failure the song keeps the links it had.
Result<void> link_musicbrainz_artist(db::Connection& c, const ImportEnrichmentJob& job,
                                     const external::MbRecordingInfo& info, std::string_view now) {
  // No artist, or a name that normalises to nothing, is a success without changes: there is no key
  // to look a row up by, and the song keeps its credits.
  if (!info.artist) return {};
  const std::string key = normalize_name(*info.artist);
  if (key.empty()) return {};
  return db::in_transaction(c, [&]() -> Result<void> {
    std::string artist_id;
    if (auto found = MV_TRY(db::find_artista_by_normalized_name(c, key))) {
      artist_id = found->id;
      if (info.artist_id)
        MV_TRYV(db::fill_artista_musicbrainz_id(c, artist_id, *info.artist_id, now));
    } else {
      db::ArtistaView a;
      a.id = new_uuid_v4();
      a.nombre = *info.artist;
      a.nombre_normalizado = key;
      a.fuente = "musicbrainz";
      a.musicbrainz_id = info.artist_id;
      a.created_at = a.updated_at = std::string(now);
      MV_TRYV(db::insert_artista(c, a));
      artist_id = a.id;
    }
    // Only the unknown artist's credit is deleted. Should the insert after it fail, the rollback
    // brings that credit back, so the song is not left without an artist.
    MV_TRYV(db::delete_cancion_credit(c, job.cancion_id, db::kUnknownArtistId));
    MV_TRYV(db::insert_principal_credit(c, job.cancion_id, artist_id));
    return {};
  });
}

// Tries the candidate releases in order until one settles the matter. With releases A, B and C,
// where A has no picture and B has one, B's is stored and C is not requested. A failed request
// ends the search instead of moving on, and so does a failed store.
void fetch_first_cover(db::Connection& c, const ImportEnrichmentJob& job, const http::Client& client,
                       external::ServiceLimiters& limiters, const external::MbRecordingInfo& info,
                       const LocalOutcome& local, std::string_view now) {
  for (const auto& release : collect_cover_candidates(info.release_id, info.release_ids, kMaxCoverCandidates)) {
    auto image = external::fetch_cover_art(client, limiters.musicbrainz, release);
    if (!image) {
      MV_DEBUG(kLogTarget, "Inline enrichment: cover art fetch failed", log::text("e", image.error().display()));
      return;
    }
    // The request succeeded but the release has no picture, which is the one case that moves on to
    // the next candidate.
    if (!*image) continue;
    const std::optional<std::string> album = local.tags ? local.tags->album : std::nullopt;
    // The cover is found or created and linked under the write lock, taken first.
    log::log_if_failed(kLogTarget, "Inline enrichment: cover art store failed",
                       db::in_transaction(
                           c,
                           [&] { return store_cover_art(c, job.cancion_id, album, local.tag_artist, (*image)->bytes,
                                                        now); },
                           db::Transaction::Kind::Immediate));
    return;
  }
}

}  // namespace

void inline_enrichment(const ImportEnrichmentJob& job, external::ServiceLimiters& limiters) {
  const auto local = local_phase(job);
  if (!local) return;

  // The local results are already written here, so failing to build a client costs only the online
  // part.
  auto client = external::build_external_api_client();
  if (!client) {
    MV_WARN(kLogTarget, "Inline enrichment: cannot create HTTP client", log::text("e", client.error().display()));
    return;
  }
  std::vector<std::string> recordings;
  // A failed lookup leaves the list empty and is then treated like an answer without matches: the
  // tag search gets its turn.
  if (auto found = external::acoustid_lookup(*client, limiters.acoustid, job.fingerprint_compressed, job.duration_secs))
    recordings = std::move(*found);
  else
    MV_WARN(kLogTarget, "Inline enrichment: AcoustID lookup failed", log::text("e", found.error().display()));

  std::optional<std::string> recording;
  // The fingerprint goes before the tags, which may be wrong or missing. Of several recordings the
  // first is taken: for "r1" and "r2" it is "r1", and no search is made. The search needs both a
  // title and an artist.
  if (!recordings.empty()) {
    recording = recordings.front();
  } else if (local->tags && has_text(local->tags->title) && has_text(local->tags->artist)) {
    auto hit = external::musicbrainz_search_recording(*client, limiters.musicbrainz, *local->tags->title,
                                                      *local->tags->artist, kMinSearchScore);
    if (hit)
      recording = *hit;
    else
      MV_WARN(kLogTarget, "Inline enrichment: MusicBrainz search failed", log::text("e", hit.error().display()));
  }
  if (!recording) {
    // The marker takes the place of a recording id, so the row shows that identification ended
    // without one.
    record_recording_id(job, NO_RECORDING);
    return;
  }

  auto info = external::musicbrainz_lookup(*client, limiters.musicbrainz, *recording);
  if (!info) {
    MV_WARN(kLogTarget, "Inline enrichment: MusicBrainz lookup failed", log::text("e", info.error().display()));
    // The recording is known even though its details are not, so its id is kept by itself.
    record_recording_id(job, *recording);
    return;
  }
  // Taken only now, because the requests above may wait on the throttles and would otherwise keep
  // a pooled connection idle.
  auto conn = job.pool->get();
  if (!conn) {
    MV_WARN(kLogTarget, "Inline enrichment: cannot get DB connection for MB update", log::text("e", conn.error().display()));
    return;
  }
  db::Connection& c = **conn;
  const std::string now = utc_now_iso();
  // Title, artist and ids are written separately, so a failure in one is logged and leaves the
  // others standing.
  if (info->title)
    log::log_if_failed(kLogTarget, "Inline enrichment: MusicBrainz title write failed",
                       db::fill_cancion_titulo(c, job.cancion_id, info->title, now));
  if (auto linked = link_musicbrainz_artist(c, job, *info, now); !linked)
    MV_WARN(kLogTarget, "Inline enrichment: MusicBrainz artist link failed", log::kv("cancion_id", job.cancion_id),
            log::text("e", linked.error().display()));
  // Stores the id from the answer rather than the one asked for: MusicBrainz answers for a merged
  // recording under the id it was merged into.
  log::log_if_failed(kLogTarget, "Inline enrichment: MusicBrainz ids write failed",
                     db::update_cancion_external_ids(c, job.cancion_id, info->recording_id, info->isrc, std::nullopt,
                                                 std::nullopt, now));
  // Comes last, since it may need several more requests and nothing else depends on it.
  if (!local->cover_from_tags && info->has_front_cover) fetch_first_cover(c, job, *client, limiters, *info, *local, now);
  MV_INFO(kLogTarget, "Inline enrichment complete for single file import", log::kv("cancion_id", job.cancion_id));
}

void import_enrichment_task(const ImportEnrichmentJob& job, external::ServiceLimiters& limiters) {
  inline_enrichment(job, limiters);
  // inline_enrichment reports no failure, so its early returns lead here as well. The event
  // follows the writes, so a listener that reloads the song reads what they stored.
  if (job.app) job.app->emit(IMPORT_ENRICHMENT_COMPLETE_EVENT, json(job.cancion_id));
}

// The job is moved into the closure, which keeps its strings and shared pointers for as long as
// the task runs. The limiters are captured by reference, so a caller must not pass ones that end
// with its own scope.
void spawn_import_enrichment(ImportEnrichmentJob job, external::ServiceLimiters& limiters) {
  runtime::Runtime::global().spawn([job = std::move(job), &limiters] { import_enrichment_task(job, limiters); });
}

}  // namespace marvolt::import
