/*
 * Builds one resolve request from the chosen Apple Music tracks, reads the reply back into a list
 * that matches them by position, and does the writes and notices that go with an import.
 * resolve_tracks_batch is the path for the data: it makes the body, posts it and hands the reply
 * to read_resolve_results, which fails on a wrong count but turns one bad entry into that entry's
 * own error. The pool mirror and the cover never fail their caller; they append a text to the
 * `errors` list it passes in.
 */
#include "apple_music/import_steps.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "apple_music/covers_cache.hpp"
#include "session/authed_requests.hpp"
#include "core/text.hpp"
#include "db/queries/streaming_canciones.hpp"
#include "db/queries/usuario_cancion.hpp"
#include "external/external_client.hpp"
#include "apple_music/client.hpp"
#include "log/log.hpp"

namespace marvolt::apple_music {

namespace {

// The pointer leads into `object` and is valid only while that value lives unchanged. A key
// holding JSON null still gives a non-null pointer, so callers test the type as well.
const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing key, a value of another type and "" all come out as none, which leaves callers a
// single case to handle.
std::optional<std::string> nonempty_string(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// Never fails as a whole: whatever is wrong with an entry goes into `error`, so the entry keeps
// its place in the list and the tracks after it still line up with their answers.
ResolvedTrack read_result(const json& r) {
  ResolvedTrack t;
  if (!r.is_object()) {
    t.error = "internal_error: unexpected response shape";
    return t;
  }
  // An error string wins over a "cancionId" in the same entry, and its "message" is preferred as
  // the text. {"error": null, "cancionId": "a1"} is a success, because null is not a string.
  if (const json* error = member(r, "error"); error && error->is_string()) {
    const json* message = member(r, "message");
    t.error = message && message->is_string() ? message->get<std::string>() : error->get<std::string>();
    return t;
  }
  t.match_step = nonempty_string(r, "matchStep").value_or("");
  if (auto id = nonempty_string(r, "cancionId")) {
    t.cancion_id = std::move(*id);
    // A missing or non-boolean "wasCreated" counts as false.
    const json* created = member(r, "wasCreated");
    t.was_created = created && created->is_boolean() && created->get<bool>();
  } else {
    t.error = "server returned empty cancionId";
  }
  return t;
}

Result<std::string> download_cover(std::string_view artwork_url) {
  const http::Client client = MV_TRY(external::build_external_api_client());
  http::Request request;
  request.url = http::resize_artwork_url(std::string(artwork_url));
  auto sent = client.send(std::move(request));
  if (!sent) return fail(AppError::network(sent.error().text));
  // The status is tested before the body error, so a 404 whose body also broke off is reported as
  // "HTTP 404".
  if (sent->status < 200 || sent->status > 299) return fail(AppError::network(fmt::format("HTTP {}", sent->status)));
  if (sent->body_error) return fail(AppError::network(sent->body_error->text));
  return std::move(sent->body);
}

}  // namespace

Result<bool> cancion_is_live(db::Connection& c, std::string_view id) {
  return db::is_cancion_live(c, id);
}

// The result follows the playlist's order, not the selection's, and repeated or out-of-range
// positions have no effect: {4, 1, 1, -2} on three tracks gives just the track at index 1. A
// selection that is present but empty gives no tracks.
std::vector<AppleMusicTrack> select_playlist_positions(const std::vector<AppleMusicTrack>& tracks,
                                                       const std::optional<std::vector<int32_t>>& selection) {
  if (!selection) return tracks;
  const std::unordered_set<int32_t> chosen(selection->begin(), selection->end());
  std::vector<AppleMusicTrack> out;
  // The bound keeps a larger index from turning into a negative number in the cast, where it could
  // match a negative entry of the selection.
  for (size_t i = 0; i < tracks.size(); ++i)
    if (i <= static_cast<size_t>(INT32_MAX) && chosen.contains(static_cast<int32_t>(i))) out.push_back(tracks[i]);
  return out;
}

StreamingTrackInput streaming_input_from_apple_track(const AppleMusicTrack& t) {
  StreamingTrackInput in;
  in.title = t.title;
  if (t.artist) in.artist_names.push_back(*t.artist);
  in.album = t.album;
  in.isrc = t.isrc;
  in.uri_apple_music = apple_track_uri(t.catalog_id);
  in.cover_url = t.artwork_url;
  // The floating-point divisor keeps the fraction: 215500 ms becomes 215.5 s.
  in.duration_secs = t.duration_ms / 1000.0;
  return in;
}

// Items stand in track order, since the answers are matched by position alone. Absent optional
// values leave their key out instead of sending null.
json resolve_batch_body(const std::vector<AppleMusicTrack>& tracks, std::string_view source) {
  json items = json::array();
  for (const auto& t : tracks) {
    json item = json::object();
    if (auto uri = apple_track_uri(t.catalog_id)) item["appleMusicUrl"] = *uri;
    if (t.artist) item["artist"] = *t.artist;
    item["durationSec"] = t.duration_ms / 1000.0;
    if (t.isrc) item["isrc"] = *t.isrc;
    item["membership"] = json::object();
    item["source"] = source;
    item["title"] = t.title;
    items.push_back(std::move(item));
  }
  return json{{"items", std::move(items)}};
}

Result<std::vector<ResolvedTrack>> read_resolve_results(const json& reply, size_t expected) {
  static const json kNone = json::array();
  // A reply that is no object, or has no "results", is read as an empty list and so ends in the
  // count error below ("returned 0 results for 12 input items"). A "results" that is present but
  // no array, null included, is a parse error.
  const json* results = reply.is_object() ? member(reply, "results") : nullptr;
  if (!results) results = &kNone;
  if (!results->is_array())
    return fail(AppError::network(fmt::format("Failed to parse response: {}", codec::invalid_type(*results, "a sequence"))));
  // Callers step through the answers with a bare index, so this check is what keeps that index in
  // range and each answer with its own track.
  if (results->size() != expected)
    return fail(AppError::network(
        fmt::format("resolve-batch returned {} results for {} input items", results->size(), expected)));
  std::vector<ResolvedTrack> out;
  out.reserve(results->size());
  for (const auto& r : *results) out.push_back(read_result(r));
  return out;
}

Result<std::vector<ResolvedTrack>> resolve_tracks_batch(shell::AppHandle& app, db::DbPool& pool,
                                                        const std::vector<AppleMusicTrack>& tracks,
                                                        std::string_view source) {
  // An empty list succeeds without a request.
  if (tracks.empty()) return std::vector<ResolvedTrack>{};
  const std::string body = MV_TRY(session::post_body_bytes(resolve_batch_body(tracks, source)));
  const json reply = MV_TRY(session::authed_post_bytes<json>(app, pool, RESOLVE_BATCH_PATH, body));
  return read_resolve_results(reply, tracks.size());
}

// Without a local match the server's id comes back unchecked, and the song may not be here yet:
// the caller has to look before linking it. With one, the server's id is used only if its row is
// live.
Result<std::string> placed_cancion_id(db::Connection& c, const ResolvedTrack& resolved,
                                      const std::optional<std::string>& local_id) {
  if (!local_id || MV_TRY(cancion_is_live(c, resolved.cancion_id))) return resolved.cancion_id;
  return *local_id;
}

void mirror_usuario_cancion(db::Connection& c, std::string_view user_id, std::string_view cancion_id,
                            std::string_view title, std::vector<std::string>& errors) {
  auto added = db::ensure_usuario_cancion(c, user_id, cancion_id, APPLE_IMPORT_SOURCE);
  // Success covers both values of `*added`, which is only logged; just a failed call reaches
  // `errors`.
  if (added) {
    MV_DEBUG("marvolt_lib::db::queries::usuario_cancion", "usuario_cancion mirror", log::text("user", std::string(user_id)),
             log::text("cancion", std::string(cancion_id)), log::text("source", APPLE_IMPORT_SOURCE),
             log::kv("added", *added));
    return;
  }
  const std::string cause = added.error().display();
  MV_WARN("marvolt_lib::db::queries::usuario_cancion", fmt::format("usuario_cancion upsert failed: {}", cause),
          log::text("user", std::string(user_id)), log::text("cancion", std::string(cancion_id)),
          log::text("source", APPLE_IMPORT_SOURCE));
  errors.push_back(fmt::format("'{}' no se pudo añadir a tu colección personal: {}", title, cause));
}

void emit_import_sync_applied(shell::AppHandle& app) {
  app.emit("sync-applied",
           json{{"entity_types", {"portada_album", "cancion", "cancion_artista", "elenco_cancion", "item_sesion"}}});
}

void import_playlist_cover(db::DbPool& pool, std::string_view sesion_id, std::string_view artwork_url,
                           std::vector<std::string>& errors) {
  // The lambda lets MV_TRY stop at the first failing step while the function itself returns
  // nothing. The bytes are checked before a file is written, and the connection is taken last so
  // that none is held during the download.
  const auto step = [&]() -> Result<void> {
    const std::string bytes = MV_TRY(download_cover(artwork_url));
    MV_TRY(check_cover_bytes(bytes));
    const auto dir = MV_TRY(covers_cache_dir());
    const auto file = MV_TRY(write_cover_file(dir, sesion_id, bytes));
    auto conn = MV_TRY(pool.get());
    return queue_session_cover(*conn, sesion_id, file);
  }();
  if (!step) {
    const AppError& e = step.error();
    // Transport and status failures read as the client states them; the others as errors.
    const std::string cause = e.kind() == AppError::Kind::Network ? e.message() : e.display();
    errors.push_back(fmt::format("Failed to import playlist cover: {}", cause));
  }
}

}  // namespace marvolt::apple_music
