#include "import/single_enrichment.hpp"

#include <fmt/format.h>

#include "audio/analysis.hpp"
#include "audio/cover.hpp"
#include "audio/tags.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/migrations.hpp"
#include "db/queries/portadas_album.hpp"
#include "external/acoustid.hpp"
#include "external/cover_art.hpp"
#include "external/external_client.hpp"
#include "external/musicbrainz.hpp"
#include "import/external_link_ids.hpp"
#include "log/log.hpp"
#include "pool/enrichment.hpp"
#include "runtime/runtime.hpp"

namespace marvolt::import {

namespace {

constexpr const char* kTarget = "marvolt_lib::commands::import";

bool has_text(const std::optional<std::string>& s) { return s && !is_blank(*s); }

// ---- the tags' artist and cover ----------------------------------------------------------------

Result<std::optional<std::string>> find_artist_by_key(db::Connection& c, std::string_view key) {
  return db::query_optional(c, "SELECT id FROM artista WHERE nombre_normalizado = ?1 AND eliminado = 0 LIMIT 1",
                            [](const db::Row& r) { return r.get<std::string>(0); }, key);
}

Result<void> insert_artist(db::Connection& c, std::string_view id, std::string_view nombre, std::string_view key,
                           std::string_view fuente, const std::optional<std::string>& musicbrainz_id,
                           std::string_view now) {
  MV_TRY(db::execute(c,
                     "INSERT INTO artista (id, code, nombre, nombre_normalizado, foto_url, fuente, musicbrainz_id, "
                     "es_desconocido, created_at, updated_at) VALUES (?1, NULL, ?2, ?3, NULL, ?4, ?5, 0, ?6, ?6)",
                     id, nombre, key, fuente, musicbrainz_id, now));
  return {};
}

Result<std::optional<std::string>> resolve_tag_artist(db::Connection& c, const std::optional<audio::AudioTags>& tags,
                                                      std::string_view now) {
  if (!tags || !has_text(tags->artist)) return std::optional<std::string>();
  const std::string key = normalize_name(*tags->artist);
  if (key.empty()) return std::optional<std::string>();
  if (auto found = MV_TRY(find_artist_by_key(c, key))) return found;
  const std::string id = new_uuid_v4();
  MV_TRYV(insert_artist(c, id, std::string(trim_unicode(*tags->artist)), key, "id3", std::nullopt, now));
  return std::optional<std::string>(id);
}

Result<std::optional<std::string>> resolve_tag_cover(db::Connection& c, const std::optional<audio::AudioTags>& tags,
                                                     const std::optional<std::string>& artista_id,
                                                     std::string_view now) {
  if (!tags) return std::optional<std::string>();
  if (tags->picture) {
    auto resized = audio::resize_cover(*tags->picture);
    if (resized)
      return std::optional<std::string>(
          MV_TRY(db::find_or_create_portada_album(c, tags->album, artista_id, *resized, "id3", now)));
    MV_WARN(kTarget, "Cover resize failed", log::text("e", resized.error().display()));
  }
  if (!tags->album) return std::optional<std::string>();
  return std::optional<std::string>(
      MV_TRY(db::find_or_create_portada_album(c, tags->album, artista_id, std::nullopt, "placeholder", now)));
}

// ---- the steps ---------------------------------------------------------------------------------

struct LocalOutcome {
  std::optional<audio::AudioTags> tags;
  std::optional<std::string> tag_artist;
  bool cover_from_tags = false;
};

// Steps 1 to 6; none when no connection could be had.
std::optional<LocalOutcome> local_phase(const ImportEnrichmentJob& job) {
  const std::string now = utc_now_iso();
  LocalOutcome out;
  if (auto tags = audio::read_tags(job.path))
    out.tags = std::move(*tags);
  else
    MV_WARN(kTarget, fmt::format("Cannot read tags from {}: {}", job.path, tags.error().message()));
  auto analysis = audio::analyze(job.path);
  if (!analysis)
    MV_WARN(kTarget, "Inline enrichment: analysis failed", log::kv("path", job.path),
            log::text("e", analysis.error().display()));

  auto conn = job.pool->get();
  if (!conn) {
    MV_WARN(kTarget, "Inline enrichment: cannot get DB connection", log::text("e", conn.error().display()));
    return std::nullopt;
  }
  db::Connection& c = **conn;
  if (auto artist = resolve_tag_artist(c, out.tags, now))
    out.tag_artist = *artist;
  else
    MV_WARN(kTarget, "Inline enrichment: artist resolution failed", log::text("e", artist.error().display()));
  std::optional<std::string> cover;
  if (auto resolved = resolve_tag_cover(c, out.tags, out.tag_artist, now))
    cover = *resolved;
  else
    MV_WARN(kTarget, "Inline enrichment: portada resolution failed", log::text("e", resolved.error().display()));
  out.cover_from_tags = cover.has_value();

  pool::EnrichmentValues values;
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
    values.fingerprint = job.fingerprint;
    if (auto w = pool::write_enrichment_results(c, job.cancion_id, values, now); !w)
      MV_WARN(kTarget, "Inline enrichment: DB update failed", log::text("e", w.error().display()));
  } else if (values.titulo || values.album || values.artista_id) {
    if (auto w = pool::write_enrichment_results(c, job.cancion_id, values, now); !w)
      MV_WARN(kTarget, "Inline enrichment: tag-only DB update failed", log::text("e", w.error().display()));
  }
  (void)db::execute(c, "UPDATE cancion SET enrichment_attempted_at = ?1 WHERE id = ?2", now, job.cancion_id);
  return out;
}

// Writes the recording id alone on a fresh connection; failures are dropped.
void record_recording_id(const ImportEnrichmentJob& job, const std::string& recording_id) {
  auto conn = job.pool->get();
  if (!conn) return;
  (void)update_cancion_external_ids(**conn, job.cancion_id, recording_id, std::nullopt, std::nullopt, std::nullopt,
                                    utc_now_iso());
}

// MusicBrainz's artist: found by its key (its id filled in) or created, linked as principal in
// place of the unknown artist.
void link_musicbrainz_artist(db::Connection& c, const ImportEnrichmentJob& job, const external::MbRecordingInfo& info,
                             std::string_view now) {
  if (!info.artist) return;
  const std::string key = normalize_name(*info.artist);
  if (key.empty()) return;
  std::optional<std::string> artist_id;
  if (auto found = find_artist_by_key(c, key); found && *found) {
    artist_id = **found;
    if (info.artist_id)
      (void)db::execute(c,
                        "UPDATE artista SET musicbrainz_id = ?1, updated_at = ?2 WHERE id = ?3 AND musicbrainz_id IS NULL",
                        *info.artist_id, now, *artist_id);
  } else {
    const std::string id = new_uuid_v4();
    if (!insert_artist(c, id, *info.artist, key, "musicbrainz", info.artist_id, now)) return;
    artist_id = id;
  }
  (void)db::execute(c, "DELETE FROM cancion_artista WHERE cancion_id = ?1 AND artista_id = ?2", job.cancion_id,
                    db::kUnknownArtistId);
  (void)db::execute(c,
                    "INSERT OR IGNORE INTO cancion_artista (cancion_id, artista_id, rol, orden) "
                    "VALUES (?1, ?2, 'principal', 0)",
                    job.cancion_id, *artist_id);
}

void fetch_first_cover(db::Connection& c, const ImportEnrichmentJob& job, const http::Client& client,
                       external::ServiceLimiters& limiters, const external::MbRecordingInfo& info,
                       const LocalOutcome& local, std::string_view now) {
  for (const auto& release : collect_cover_candidates(info.release_id, info.release_ids, kMaxCoverCandidates)) {
    auto image = external::fetch_cover_art(client, limiters.musicbrainz, release);
    if (!image) {
      MV_DEBUG(kTarget, "Inline enrichment: cover art fetch failed", log::text("e", image.error().display()));
      return;
    }
    if (!*image) continue;
    const std::optional<std::string> album = local.tags ? local.tags->album : std::nullopt;
    (void)store_cover_art(c, job.cancion_id, album, local.tag_artist, (*image)->bytes, now);
    return;
  }
}

}  // namespace

void inline_enrichment(const ImportEnrichmentJob& job, external::ServiceLimiters& limiters) {
  const auto local = local_phase(job);
  if (!local) return;

  auto client = external::build_external_api_client();
  if (!client) {
    MV_WARN(kTarget, "Inline enrichment: cannot create HTTP client", log::text("e", client.error().display()));
    return;
  }
  std::vector<std::string> recordings;
  if (auto found = external::acoustid_lookup(*client, limiters.acoustid, job.fingerprint_compressed, job.duration_secs))
    recordings = std::move(*found);
  else
    MV_WARN(kTarget, "Inline enrichment: AcoustID lookup failed", log::text("e", found.error().display()));

  std::optional<std::string> recording;
  if (!recordings.empty()) {
    recording = recordings.front();
  } else if (local->tags && has_text(local->tags->title) && has_text(local->tags->artist)) {
    auto hit = external::musicbrainz_search_recording(*client, limiters.musicbrainz, *local->tags->title,
                                                      *local->tags->artist, kMinSearchScore);
    if (hit)
      recording = *hit;
    else
      MV_WARN(kTarget, "Inline enrichment: MusicBrainz search failed", log::text("e", hit.error().display()));
  }
  if (!recording) {
    record_recording_id(job, NO_RECORDING);
    return;
  }

  auto info = external::musicbrainz_lookup(*client, limiters.musicbrainz, *recording);
  if (!info) {
    MV_WARN(kTarget, "Inline enrichment: MusicBrainz lookup failed", log::text("e", info.error().display()));
    record_recording_id(job, *recording);
    return;
  }
  auto conn = job.pool->get();
  if (!conn) {
    MV_WARN(kTarget, "Inline enrichment: cannot get DB connection for MB update", log::text("e", conn.error().display()));
    return;
  }
  db::Connection& c = **conn;
  const std::string now = utc_now_iso();
  if (info->title)
    (void)db::execute(c, "UPDATE cancion SET titulo = COALESCE(?1, titulo), updated_at = ?2 WHERE id = ?3",
                      info->title, now, job.cancion_id);
  link_musicbrainz_artist(c, job, *info, now);
  (void)update_cancion_external_ids(c, job.cancion_id, info->recording_id, info->isrc, std::nullopt, std::nullopt, now);
  if (!local->cover_from_tags && info->has_front_cover) fetch_first_cover(c, job, *client, limiters, *info, *local, now);
  MV_INFO(kTarget, "Inline enrichment complete for single file import", log::kv("cancion_id", job.cancion_id));
}

void import_enrichment_task(const ImportEnrichmentJob& job, external::ServiceLimiters& limiters) {
  inline_enrichment(job, limiters);
  if (job.app) job.app->emit(IMPORT_ENRICHMENT_COMPLETE_EVENT, json(job.cancion_id));
}

void spawn_import_enrichment(ImportEnrichmentJob job, external::ServiceLimiters& limiters) {
  runtime::Runtime::global().spawn([job = std::move(job), &limiters] { import_enrichment_task(job, limiters); });
}

}  // namespace marvolt::import
