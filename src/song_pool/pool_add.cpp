/*
 * Adds one song to a user's pool from an audio file, from streaming data or from both, and can put
 * it at a position in a session. A file already pooled takes a short way out; otherwise the file
 * is placed, the song's id is settled by the server or by a local search, the rows are written in
 * one transaction, and background work starts after that. A single request, built from the input
 * and the placed file, feeds the server call, the local search and the row writers. No database
 * connection is held while the file is placed or the server is asked, and once the rows are
 * committed no later failure fails the add.
 */
#include "song_pool/pool_add.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/time.hpp"
#include "db/queries/sesiones.hpp"
#include "http/transport.hpp"
#include "log/log.hpp"
#include "song_pool/enrichment.hpp"
#include "song_pool/placement.hpp"
#include "song_pool/pool_rows.hpp"
#include "song_pool/song_server.hpp"

namespace marvolt::song_pool {

namespace {

constexpr const char* kAddTarget = "cancion-pool::add";
constexpr const char* kSkipTarget = "cancion-pool::skip-analyze";

// Title and artist count only as a pair, and a duration, album or cover gives no signal by itself.
// Presence alone is tested, not content.
bool has_signal(const std::optional<StreamingInput>& s) {
  return s && (s->spotify_uri || s->apple_music_url || s->isrc || (s->title && s->artist));
}

// The app is optional: without one the event is dropped and the add runs on unchanged.
void emit(const PoolServices& s, std::string_view event, const json& payload) {
  if (s.app) s.app->emit(event, payload);
}

// Both successful ways out of an add report through here, so listeners get the same keys from
// each; sessionItemId is null when no item was inserted.
void emit_added(const PoolServices& s, const PoolAddOutcome& o, const std::optional<std::string>& item_id) {
  emit(s, "cancion-pool-added",
       json{{"cancionId", o.cancion_id},
            {"wasCreated", o.was_created},
            {"wasProvisional", o.was_provisional},
            {"ucWasCreated", o.uc_was_created},
            {"ucWasResurrected", o.uc_was_resurrected},
            {"matchStep", o.match_step},
            {"sessionItemId", item_id ? json(*item_id) : json(nullptr)}});
}

// The one session item of a fast-path add, in a transaction of its own.
Result<std::string> insert_fast_path_item(db::DbPool& pool, const PoolAddInput& in, const std::string& cancion_id) {
  auto conn = MV_TRY(pool.get());
  return db::in_transaction(
      *conn,
      [&]() -> Result<std::string> {
        // Ownership is checked again inside the write transaction, since the add's first check ran
        // on an earlier connection and the session may have changed since. The caller must have
        // both session values set.
        MV_TRYV(db::require_sesion_owner(*conn, *in.session_id, in.usuario_id));
        return db::insert_item_sesion_at_position(*conn, *in.session_id, *in.session_position, cancion_id, utc_now_iso());
      },
      db::Transaction::Kind::Immediate);
}

// A missing token, a failed request and a malformed reply all come back as errors, never as
// exceptions, because the caller answers any error by searching locally.
Result<ResolveReply> resolve_on_server(const db::ResolveRequest& req) {
  const SecretString token = MV_TRY(pool_access_token());
  const http::Response reply =
      MV_TRY(post_once("resolve", "/api/canciones/resolve", token.view(), resolve_request_body(req).dump(), "application/json"));
  if (reply.body_error) return fail(AppError::network(fmt::format("resolve parse failed: {}", reply.body_error->text)));
  json value;
  try {
    value = json::parse(reply.body);
  } catch (const std::exception& e) {
    return fail(AppError::network(fmt::format("resolve parse failed: {}", e.what())));
  }
  auto wire = codec::read<ResolveReply>(value);
  if (!wire) return fail(AppError::network(fmt::format("resolve parse failed: {}", wire.error())));
  return std::move(*wire);
}

// What either resolver settles on. Only a server reply fills the record; a local result leaves it
// empty. A provisional identity is also a created one, and that flag later selects the row writer
// and holds back enrichment.
struct Identity {
  std::string cancion_id;
  std::string match_step;
  bool was_created = false;
  bool was_provisional = false;
  db::WireCancion record;
};

// Tries ISRC, then fingerprint, then duration with names, and the first hit wins: if the ISRC
// belongs to song A and the fingerprint to song B, the answer is A. A failed query ends the search
// with its error, since passing it off as "no match" could create a second row for a known song.
Result<Identity> local_cascade(db::DbPool& pool, const db::ResolveRequest& req) {
  auto conn = MV_TRY(pool.get());
  auto found = [&]() -> Result<std::optional<std::string>> {
    if (req.isrc) {
      auto id = MV_TRY(db::find_live_cancion_by_isrc(*conn, *req.isrc));
      if (id) return id;
    }
    std::vector<std::string> fingerprints;
    if (req.fingerprint) fingerprints.push_back(*req.fingerprint);
    if (auto id = MV_TRY(db::find_cancion_by_fingerprints(*conn, fingerprints))) return id;
    return find_cancion_by_duration_and_names(*conn, req.duration_sec, req.title, req.artist);
  };
  if (auto id = MV_TRY(found())) return Identity{*id, "local_cascade", false, false, {}};
  // The new song takes the id the server request carried as clientProvisionalId, not a fresh one.
  return Identity{req.client_provisional_id, "created", true, true, {}};
}

struct Written {
  db::UsuarioCancionChange uc;
  std::optional<std::string> item_id;
};

// Runs inside the caller's transaction, so an error at any step must reach the caller. The song
// comes first because every later row carries its id.
Result<Written> write_rows(db::Connection& c, const PoolAddInput& in, const Identity& id, const db::ResolveRequest& req,
                           const std::optional<PlacedAudioFile>& placed, std::string_view now) {
  Written w;
  // The second branch serves more than server replies: a local match arrives with an empty record,
  // and an ISRC redirect with one stripped of its artists and cover.
  if (id.was_provisional)
    MV_TRYV(create_provisional_cancion(c, id.cancion_id, req, now));
  else
    MV_TRYV(db::upsert_server_cancion(c, id.cancion_id, id.record, req, now));
  w.uc = MV_TRY(db::upsert_usuario_cancion(c, in.usuario_id, id.cancion_id, req, now));
  if (placed) {
    MV_TRYV(db::insert_archivo_audio_local(c, id.cancion_id, placed->absolute_path, placed->file_size_bytes, now));
    // An empty fingerprint identifies nothing, and stored it would be one value shared by
    // unrelated files.
    if (!placed->fingerprint.empty()) MV_TRYV(db::insert_cancion_fingerprint(c, id.cancion_id, placed->fingerprint, now));
  }
  if (in.session_id && in.session_position)
    w.item_id = MV_TRY(db::insert_item_sesion_at_position(c, *in.session_id, *in.session_position, id.cancion_id, now));
  return w;
}

// Streaming data wins and the file only fills gaps, field by field: a streaming title "A" without
// a duration, plus a 200-second file tagged "B", gives "A" and 200. Each call makes a new
// provisional id, so an add builds its request once and uses it for both resolvers.
db::ResolveRequest build_request(const PoolAddInput& in, const std::optional<PlacedAudioFile>& placed) {
  db::ResolveRequest req;
  req.client_provisional_id = new_uuid_v4();
  req.source = std::string(codec::enum_text(in.source));
  const StreamingInput s = in.streaming.value_or(StreamingInput{});
  req.duration_sec = s.duration_sec;
  req.title = s.title;
  req.artist = s.artist;
  req.isrc = s.isrc;
  req.spotify_uri = s.spotify_uri;
  req.apple_music_url = s.apple_music_url;
  req.album = s.album;
  req.cover_url = s.cover_url;
  if (placed) {
    if (!req.duration_sec) req.duration_sec = placed->duration_secs;
    if (!req.title) req.title = placed->tags.title;
    if (!req.artist) req.artist = placed->tags.artist;
    req.file_size_bytes = placed->file_size_bytes;
    req.fingerprint = placed->fingerprint;
    req.path_relative = placed->relative_path;
    req.file_managed_by_app = placed->file_managed_by_app;
  }
  return req;
}

}  // namespace

// Absent values are left out rather than sent as null, while the membership object is always
// present.
json resolve_request_body(const db::ResolveRequest& req) {
  json body = json::object();
  body["source"] = req.source;
  body["clientProvisionalId"] = req.client_provisional_id;
  if (req.title) body["title"] = *req.title;
  if (req.artist) body["artist"] = *req.artist;
  // JSON has no form for NaN or infinity, so such a duration is left out.
  if (req.duration_sec && std::isfinite(*req.duration_sec)) body["durationSec"] = *req.duration_sec;
  if (req.fingerprint) body["fingerprint"] = *req.fingerprint;
  if (req.isrc) body["isrc"] = *req.isrc;
  if (req.spotify_uri) body["spotifyUri"] = *req.spotify_uri;
  if (req.apple_music_url) body["appleMusicUrl"] = *req.apple_music_url;
  json membership = json::object();
  if (req.path_relative) membership["pathRelative"] = *req.path_relative;
  if (req.file_size_bytes) membership["fileSizeBytes"] = *req.file_size_bytes;
  membership["fileManagedByApp"] = req.file_managed_by_app;
  body["membership"] = std::move(membership);
  return body;
}

// The pool pointer must be set; the app and the analysis service may be missing.
Result<PoolAddOutcome> add_cancion_to_pool_core(const PoolServices& services, const PoolAddInput& in) {
  db::DbPool& pool = *services.pool;
  if (!in.file_path && !has_signal(in.streaming))
    return fail(AppError::validation(
        "add_cancion_to_pool requires either a file_path or a streaming input with at least a URI / ISRC / "
        "(title+artist) signal"));
  // Both session values come together or not at all, which lets later code test one and
  // dereference the other.
  if (in.session_id && !in.session_position) return fail(AppError::validation("session_id requires session_position"));
  if (!in.session_id && in.session_position) return fail(AppError::validation("session_position requires session_id"));
  if (in.session_id) {
    // Only a live session of the user takes the new item; checked before any copy.
    auto conn = MV_TRY(pool.get());
    MV_TRYV(db::require_sesion_owner(*conn, *in.session_id, in.usuario_id));
  }

  // The path is looked up as given, before placement, so a file already in the pool costs no copy,
  // fingerprinting or server call.
  if (in.file_path) {
    std::optional<std::string> pooled;
    {
      // The inner scope gives this connection back before the session insert takes its own, so the
      // add never holds two at once.
      auto conn = MV_TRY(pool.get());
      pooled = MV_TRY(db::find_pooled_cancion_by_file(*conn, in.usuario_id, *in.file_path));
    }
    if (pooled) {
      std::optional<std::string> item_id;
      if (in.session_id) item_id = MV_TRY(insert_fast_path_item(pool, in, *pooled));
      PoolAddOutcome out{*pooled, "fast_path_already_imported", in.file_path, false, false, false, false};
      emit_added(services, out, item_id);
      return out;
    }
  }

  std::optional<PlacedAudioFile> placed;
  if (in.file_path) {
    placed = MV_TRY(place_audio_file_in_music_folder(pool, *in.file_path));
    // Sent as soon as the folder is configured, so listeners hear of it even if a later step fails
    // the add.
    if (placed->music_folder_auto_configured)
      emit(services, "music-folder-auto-configured",
           json{{"musicFolderRoot", placed->music_folder_root},
                {"marvoltSubdir", fmt::format("{}/{}", placed->music_folder_root, PRODUCT_SUBFOLDER)}});
  }
  const db::ResolveRequest req = build_request(in, placed);

  Identity id;
  // Any server error leads to the local search, so an add also works offline; only an error of
  // that search itself ends it here.
  if (auto reply = resolve_on_server(req)) {
    id = Identity{reply->cancion_id, reply->match_step.value_or("unknown"), reply->was_created, false,
                  reply->cancion.value_or(db::WireCancion{})};
  } else {
    MV_INFO(kAddTarget, "server resolve unavailable; falling back to local cascade",
            log::text("error", reply.error().display()));
    id = MV_TRY(local_cascade(pool, req));
  }

  const std::optional<std::string> isrc = in.streaming ? in.streaming->isrc : std::nullopt;
  // Applies to server and local results alike. If the server answers with new song B while the
  // database holds song A under the same ISRC, the rows go to A and the outcome reports a merge,
  // with nothing created.
  if (isrc && !isrc->empty()) {
    auto conn = MV_TRY(pool.get());
    // The redirect is a refinement of an add that has already succeeded: a failed lookup only
    // leaves the song where it is.
    auto found = db::find_other_cancion_by_isrc(*conn, *isrc, id.cancion_id);
    if (!found)
      MV_WARN(kAddTarget, "ISRC redirect lookup failed; keeping the added song", log::text("error", found.error().display()));
    if (const auto other = found ? *found : std::nullopt) {
      MV_INFO(kAddTarget, "ISRC matches existing canonical; redirecting cross-source add", log::kv("isrc", *isrc),
              log::kv("from", id.cancion_id), log::kv("to", *other));
      id.cancion_id = *other;
      id.match_step = "merged_by_isrc";
      id.was_created = false;
      id.was_provisional = false;
      // Artists and cover describe the song being left, so they must not be written to the other
      // one. With the cover gone, the file's own picture can be used below.
      id.record.artistas.clear();
      id.record.portada_album.reset();
    }
  }

  Written written;
  {
    auto conn = MV_TRY(pool.get());
    // One timestamp serves all rows of the add.
    const std::string now = utc_now_iso();
    // Immediate: a deferred transaction that reads first cannot take the write lock while
    // another add writes, and would fail at once instead of waiting its turn.
    written = MV_TRY(db::in_transaction(*conn, [&] { return write_rows(*conn, in, id, req, placed, now); }));
  }

  PoolAddOutcome out{id.cancion_id, id.match_step, std::nullopt, id.was_created, id.was_provisional,
                     written.uc.created, written.uc.resurrected};
  if (placed) out.local_path = placed->absolute_path;

  // Queued only after the commit, so a rolled-back add leaves no job for a song that was not
  // written. Provisional songs are queued too.
  if (placed && services.essentia) audio::enqueue_essentia_analysis(*services.essentia, id.cancion_id, placed->absolute_path);
  // The server has not confirmed a provisional id, so no cover is uploaded under it and no
  // enrichment starts.
  if (!id.was_provisional) {
    const bool server_cover = id.record.portada_album.has_value();
    if (!server_cover && placed && placed->tags.picture) start_id3_portada_upload(id.cancion_id, *placed->tags.picture);
    // Adding again a song the user already holds changes none of these flags and starts no new
    // analysis.
    if (id.was_created || written.uc.created || written.uc.resurrected) {
      // Stays false unless the server's analysis is really stored, so a missing connection or a
      // failed write falls back to analysing the file. A streaming-only add has no file and skips
      // that fallback.
      bool analysed = false;
      if (id.record.has_complete_analysis()) {
        if (auto conn = pool.get()) {
          auto stored = db::persist_server_analysis(**conn, id.cancion_id, id.record.bpm, id.record.energia,
                                                id.record.densidad, id.record.waveform_data);
          if (stored) {
            MV_INFO(kSkipTarget, "server has complete analysis; skipped local audio_analyze",
                    log::kv("cancion_id", id.cancion_id));
            emit(services, "sync-applied", json{{"entity_types", json::array({"cancion"})}});
            analysed = true;
          } else {
            MV_WARN(kSkipTarget, "persist server analysis failed; falling through to local enrich",
                    log::kv("cancion_id", id.cancion_id), log::text("error", stored.error().display()));
          }
        } else {
          MV_WARN(kSkipTarget, "cannot get DB connection for skip-write; falling through to local enrich",
                  log::kv("cancion_id", id.cancion_id), log::text("error", conn.error().display()));
        }
      }
      if (!analysed && placed) {
        // The picture goes along only when the server gave no cover, so the server's cover keeps
        // precedence.
        start_local_enrichment(EnrichmentJob{services.pool, services.background_app, id.cancion_id, placed->absolute_path,
                                             placed->fingerprint, placed->tags.album,
                                             server_cover ? std::nullopt : placed->tags.picture});
      }
    }
  }
  // Comes after the commit, so a listener that reads the database at once finds the rows.
  emit_added(services, out, written.item_id);
  return out;
}

}  // namespace marvolt::song_pool
