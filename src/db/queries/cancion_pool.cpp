/*
 * Writes the rows behind adding a song to a user's pool: it looks for a song already known,
 * creates or completes the song with its artists, cover, file and fingerprint, and stores analysis
 * and enrichment values. Stored values mostly win over incoming ones, through COALESCE or an IS
 * NULL condition; the exceptions are noted where they occur. Functions of several statements open
 * no transaction of their own, so an error midway returns after the earlier writes have run. The
 * last function places an item in a session and queues sync entries for the items it touches.
 */
#include "db/queries/cancion_pool.hpp"

#include <array>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/archivos_audio.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/row_reader.hpp"
#include "db/outbox.hpp"

namespace marvolt::db {
namespace {

// What the user's pool row already holds.
struct CancionPoolMembership {
  // A deleted row is still read, because adding the song again revives it instead of inserting a
  // second one.
  bool eliminado = false;
  std::optional<std::string> path;
  std::optional<int64_t> size;
  // True once the app manages the file; upsert_usuario_cancion never turns it back to false.
  bool managed = false;
};

}  // namespace
}  // namespace marvolt::db

// The fields stand in the order of the SELECT in upsert_usuario_cancion, whose column names differ
// from them, so the two lists must be kept in step.
MV_ROW(marvolt::db::CancionPoolMembership, eliminado, path, size, managed);

namespace marvolt::db {

namespace {

std::string cancion_pool_first_text(const Row& r) { return r.get<std::string>(0); }

// A unique artist column is only taken when no other artist holds that value already, so that
// one clashing code or address never fails the whole add.
Result<std::optional<std::string>> cancion_pool_unclaimed(Connection& c, std::string_view column,
                                                          std::string_view artista_id,
                                                          const std::optional<std::string>& value) {
  // Nothing to claim, so no query is needed and the column will get NULL.
  if (!value) return std::optional<std::string>{};
  // A column name cannot be a bound parameter, so it is formatted into the text; the callers here
  // pass fixed names only. The artist's own row is left out of the check, so a value it already
  // holds does not count as taken.
  const std::string sql = fmt::format("SELECT EXISTS (SELECT 1 FROM artista WHERE {} = ?1 AND id != ?2)", column);
  const bool held = MV_TRY(query_scalar<bool>(c, sql, *value, artista_id));
  if (held) return std::optional<std::string>{};
  return value;
}

// Creates the artist or completes the one with the same id. Code and service links are first
// checked against other artists; one that is taken is written as NULL, and the COALESCE below then
// leaves the stored value as it is.
Result<void> cancion_pool_upsert_server_artista(Connection& c, const WireArtista& a, std::string_view now) {
  const auto code = MV_TRY(cancion_pool_unclaimed(c, "code", a.id, a.code));
  const auto spotify = MV_TRY(cancion_pool_unclaimed(c, "uri_spotify", a.id, a.uri_spotify));
  const auto apple = MV_TRY(cancion_pool_unclaimed(c, "uri_apple_music", a.id, a.uri_apple_music));
  // On a conflict the name and its normalised form follow the server, while the code, MusicBrainz
  // id and links only fill gaps. `fuente` is written on insert alone.
  MV_TRY(execute(
      c,
      "INSERT INTO artista (id, code, nombre, nombre_normalizado, fuente, musicbrainz_id, uri_spotify, uri_apple_music, "
      "es_desconocido, created_at, updated_at, sync_version, eliminado) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9, ?9, 0, 0) "
      "ON CONFLICT(id) DO UPDATE SET nombre = excluded.nombre, nombre_normalizado = excluded.nombre_normalizado, "
      "code = COALESCE(artista.code, excluded.code), musicbrainz_id = COALESCE(artista.musicbrainz_id, excluded.musicbrainz_id), "
      "uri_spotify = COALESCE(artista.uri_spotify, excluded.uri_spotify), "
      "uri_apple_music = COALESCE(artista.uri_apple_music, excluded.uri_apple_music), updated_at = excluded.updated_at",
      a.id, code, a.nombre, a.nombre_normalizado, artista_fuente(a.fuente), a.musicbrainz_id, spotify, apple, now));
  return {};
}

// Sizes arrive unsigned but are stored as int64_t; an absent size stays absent and becomes NULL,
// not 0.
std::optional<int64_t> cancion_pool_int64(std::optional<uint64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<int64_t>(*v);
}

}  // namespace

// Maps a received source to one of the accepted words. The comparison is exact, so "Spotify" with
// a capital gives "desconocido". Apple Music is spelled with a hyphen here and with an underscore
// in portada_fuente, so the two lists cannot be shared.
std::string artista_fuente(std::string_view received) {
  static constexpr std::array<std::string_view, 7> kKnown = {"id3",         "spotify",       "catalogo",          "musicbrainz",
                                                             "apple-music", "upload_manual", "upload_manual_bulk"};
  for (const auto k : kKnown)
    if (k == received) return std::string(k);
  return "desconocido";
}

// Covers have their own shorter list and their own fallback: "upload_manual" is kept for an artist
// but becomes "placeholder" for a cover.
std::string portada_fuente(std::string_view received) {
  static constexpr std::array<std::string_view, 5> kKnown = {"id3", "spotify", "catalogo", "apple_music", "musicbrainz"};
  for (const auto k : kKnown)
    if (k == received) return std::string(k);
  return "placeholder";
}

// ---- identity lookups --------------------------------------------------------------------------

Result<std::optional<std::string>> find_cancion_by_fingerprints(Connection& c,
                                                                const std::vector<std::string>& fingerprints) {
  // Without fingerprints there is nothing to match, so the IN list below always has at least one
  // entry.
  if (fingerprints.empty()) return std::optional<std::string>{};
  std::vector<Value> args(fingerprints.begin(), fingerprints.end());
  // One shared fingerprint is enough for a match. The join leaves out deleted songs, whose
  // fingerprint rows may still be there.
  const std::string sql = fmt::format(
      "SELECT cf.cancion_id FROM cancion_fingerprint cf JOIN cancion c ON c.id = cf.cancion_id "
      "WHERE cf.fingerprint IN ({}) AND c.eliminado = 0 LIMIT 1",
      placeholders(fingerprints.size()));
  auto rows = MV_TRY(query_values(c, sql, cancion_pool_first_text, args));
  if (rows.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(rows.front()));
}

Result<std::optional<std::string>> find_cancion_credit_in_duration(Connection& c, double low, double high,
                                                                   const CancionTextMatch& title_matches,
                                                                   const CancionTextMatch& name_matches) {
  // The window's songs alone, sorted; a song's credits are joined only when its title matches,
  // where one statement joined and sorted every credit of every song in the window first.
  Statement songs = MV_TRY(c.prepare(
      "SELECT c.id, c.titulo FROM cancion c WHERE c.duracion_segundos BETWEEN ?1 AND ?2 AND c.eliminado = 0 "
      "ORDER BY c.created_at ASC, c.id ASC"));
  // Both bounds are inclusive, and a song with no stored duration never falls between them.
  MV_TRYV(songs.bind_all(low, high));
  while (MV_TRY(songs.step())) {
    // The title test comes first because it is what spares a song the second query for its
    // credits.
    if (!title_matches(songs.row().get<std::string>(1))) continue;
    // Copied out as a string, since it is bound to the inner statement and is also the result.
    std::string id = songs.row().get<std::string>(0);
    Statement names = MV_TRY(c.prepare(
        "SELECT a.nombre FROM cancion_artista ca JOIN artista a ON a.id = ca.artista_id WHERE ca.cancion_id = ?1"));
    MV_TRYV(names.bind_all(id));
    // One matching credit is enough, whatever its role. If none matches, the outer loop goes on to
    // the next song, so the oldest song passing both tests wins, with the id settling equal dates.
    while (MV_TRY(names.step()))
      if (name_matches(names.row().get<std::string>(0))) return std::optional<std::string>(std::move(id));
  }
  return std::optional<std::string>{};
}

Result<std::optional<std::string>> find_other_cancion_by_isrc(Connection& c, std::string_view isrc,
                                                              std::string_view excluded_id) {
  // The excluded id keeps a song from being reported as a duplicate of itself when it already
  // carries this code.
  return query_optional(c, "SELECT id FROM cancion WHERE isrc = ?1 AND eliminado = 0 AND id != ?2 LIMIT 1",
                        cancion_pool_first_text, isrc, excluded_id);
}

Result<std::optional<std::string>> find_live_artista_by_normalized_name(Connection& c, std::string_view key) {
  return query_optional(c, "SELECT id FROM artista WHERE nombre_normalizado = ?1 AND eliminado = 0 LIMIT 1",
                        cancion_pool_first_text, key);
}

Result<std::optional<std::string>> find_live_cancion_by_isrc(Connection& c, std::string_view isrc) {
  return query_optional(c, "SELECT id FROM cancion WHERE isrc = ?1 AND eliminado = 0 LIMIT 1", cancion_pool_first_text,
                        isrc);
}

Result<std::optional<std::string>> find_pooled_cancion_by_file(Connection& c, std::string_view usuario_id,
                                                               std::string_view ruta_local) {
  // The file table is joined by song, not by user, so the pool row is what ties the file to this
  // user. Both have to hold: the pool row is live and the file is marked available.
  return query_optional(
      c,
      "SELECT uc.cancion_id FROM usuario_cancion uc JOIN archivo_audio_local aal ON aal.cancion_id = uc.cancion_id "
      "WHERE uc.usuario_id = ?1 AND uc.eliminado = 0 AND aal.ruta_local = ?2 AND aal.esta_disponible = 1 LIMIT 1",
      cancion_pool_first_text, usuario_id, ruta_local);
}

// The join goes through the song, so the result is all the files of a song that has the
// fingerprint, not just the file it was taken from. A song with three files gives three paths,
// oldest first.
Result<std::vector<std::string>> file_paths_with_fingerprint(Connection& c, std::string_view fingerprint) {
  return query(
      c,
      "SELECT aal.ruta_local FROM cancion_fingerprint cfp JOIN archivo_audio_local aal ON aal.cancion_id = cfp.cancion_id "
      "WHERE cfp.fingerprint = ?1 ORDER BY aal.created_at ASC",
      cancion_pool_first_text, fingerprint);
}

// ---- the add's rows ------------------------------------------------------------------------------

Result<void> insert_provisional_cancion(Connection& c, std::string_view id, const ResolveRequest& req,
                                        std::string_view now) {
  // ?1 fills both `id` and `client_provisional_id`, so the client's first id stays on record in
  // its own column. `pending_reconciliation` is 1, which sets this row apart from the one
  // upsert_server_cancion inserts. A request without a title is stored as "Untitled".
  MV_TRY(execute(
      c,
      "INSERT INTO cancion (id, titulo, album, duracion_segundos, duracion_origen, fingerprint_chromaprint, isrc, "
      "uri_spotify, uri_apple_music, created_at, updated_at, sync_version, pending_reconciliation, client_provisional_id) "
      "VALUES (?1, ?2, ?3, ?4, 'analisis_local', ?5, ?6, ?7, ?8, ?9, ?9, 0, 1, ?1)",
      id, req.title.value_or("Untitled"), req.album, req.duration_sec, req.fingerprint, req.isrc, req.spotify_uri,
      req.apple_music_url, now));
  return {};
}

Result<void> insert_id3_artista(Connection& c, std::string_view id, std::string_view nombre,
                                std::string_view nombre_normalizado, std::string_view now) {
  MV_TRY(execute(c,
                 "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, es_desconocido, created_at, "
                 "updated_at, sync_version, eliminado) VALUES (?1, ?2, ?3, 'id3', 0, ?4, ?4, 0, 0)",
                 id, nombre, nombre_normalizado, now));
  return {};
}

Result<void> insert_cancion_credit(Connection& c, std::string_view cancion_id, std::string_view artista_id,
                                   std::string_view rol, int64_t orden) {
  // A credit that already exists is left alone, so calling again with another `orden` does not
  // change the stored one where the two rows clash.
  MV_TRY(execute(c, "INSERT OR IGNORE INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES (?1, ?2, ?3, ?4)",
                 cancion_id, artista_id, rol, orden));
  return {};
}

// Adds the song to the user's pool, revives a deleted entry, or fills in file details that were
// missing. The first flag of the result is true for a new row and the second for a revived one;
// both keep their defaults when nothing was written.
Result<UsuarioCancionChange> upsert_usuario_cancion(Connection& c, std::string_view usuario_id,
                                                    std::string_view cancion_id, const ResolveRequest& req,
                                                    std::string_view now) {
  // No filter on `eliminado`: a deleted row must be found too, or the insert below would be tried
  // for a pair that already has a row.
  const auto existing = MV_TRY(query_optional(
      c,
      "SELECT eliminado, path_relative, file_size_bytes, file_managed_by_app FROM usuario_cancion "
      "WHERE usuario_id = ?1 AND cancion_id = ?2",
      read_row<CancionPoolMembership>,
      usuario_id, cancion_id));
  if (!existing) {
    MV_TRY(execute(c,
                       "INSERT INTO usuario_cancion (usuario_id, cancion_id, added_at, source, path_relative, "
                       "file_size_bytes, file_managed_by_app, sync_version, eliminado, created_at, updated_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 0, ?3, ?3)",
                       usuario_id, cancion_id, now, req.source, req.path_relative, cancion_pool_int64(req.file_size_bytes),
                       req.file_managed_by_app));
    return UsuarioCancionChange{true, false};
  }
  const CancionPoolMembership& row = *existing;
  // The stored path and size win. With "a.mp3" and 500 stored, a request with "b.mp3" and 900
  // changes neither.
  const std::optional<std::string> path = row.path ? row.path : req.path_relative;
  const std::optional<int64_t> size = row.size ? row.size : cancion_pool_int64(req.file_size_bytes);
  const bool managed = row.managed || req.file_managed_by_app;
  // True only when the row had no path and the request brings one; this is also the only case in
  // which an existing row's source changes.
  const bool gains_file = !row.path && req.path_relative;
  // A live row that would end up the same is not written, so its sync_version and date do not move
  // for a repeated add.
  if (!row.eliminado && !gains_file && path == row.path && size == row.size && managed == row.managed)
    return UsuarioCancionChange{};
  // The braces take either the source assignment with its trailing comma or an empty text, so the
  // SET list is valid both ways. The deletion mark and its date are cleared together.
  MV_TRY(execute(c,
                     fmt::format("UPDATE usuario_cancion SET eliminado = 0, eliminado_at = NULL, path_relative = ?3, "
                                 "file_size_bytes = ?4, file_managed_by_app = ?5, {}sync_version = sync_version + 1, "
                                 "updated_at = ?6 WHERE usuario_id = ?1 AND cancion_id = ?2",
                                 gains_file ? "source = 'local_file', " : ""),
                     usuario_id, cancion_id, path, size, managed, now));
  // `row` was read before the update, so this still tells whether the entry had been deleted.
  return UsuarioCancionChange{false, row.eliminado};
}

Result<void> insert_archivo_audio_local(Connection& c, std::string_view cancion_id, std::string_view absolute_path,
                                        std::optional<uint64_t> size, std::string_view now) {
  // The stored path is made valid UTF-8, while the extension is taken from the path as received,
  // so the two can differ for names in another encoding.
  const std::string ruta = to_valid_utf8(absolute_path);
  const std::string name = std::filesystem::path(std::string(absolute_path)).filename().string();
  // Only the text after the last dot counts: "Song.MP3" gives "mp3" and "a.tar.gz" gives "gz". A
  // name without a dot, or one whose only dot comes first, such as ".mp3", stays "unknown", as
  // does an extension that is not valid UTF-8.
  const size_t dot = name.rfind('.');
  std::string formato = "unknown";
  if (dot != std::string::npos && dot != 0 && is_valid_utf8(name.substr(dot + 1)))
    formato = to_lower_unicode(name.substr(dot + 1));
  // The first file of a song becomes its principal one, and later files do not while one exists.
  // The count has to be taken before the insert, or the new file could count itself.
  const int64_t principals = MV_TRY(query_scalar<int64_t>(
      c, "SELECT COUNT(*) FROM archivo_audio_local WHERE cancion_id = ?1 AND es_principal = 1", cancion_id));
  const bool principal = principals == 0;
  return insert_local_audio_file(c, new_uuid_v4(), cancion_id, ruta, principal, formato, cancion_pool_int64(size), now);
}

Result<void> insert_cancion_fingerprint(Connection& c, std::string_view cancion_id, std::string_view fingerprint,
                                        std::string_view now) {
  // A repeated fingerprint is ignored where it clashes with a stored row, and the fresh id is then
  // simply not used.
  MV_TRY(execute(c,
                     "INSERT OR IGNORE INTO cancion_fingerprint (id, cancion_id, fingerprint, created_at) "
                     "VALUES (?1, ?2, ?3, ?4)",
                     new_uuid_v4(), cancion_id, fingerprint, now));
  return {};
}

// Stores a song under the id the server gave it. A known song is revived and has its gaps filled,
// but its title, album and credits are left alone; a new one is inserted with its credits and a
// cover.
Result<void> upsert_server_cancion(Connection& c, std::string_view id, const WireCancion& wire,
                                   const ResolveRequest& req, std::string_view now) {
  // For the identifiers the server's value comes first and the request's is the fallback.
  const auto isrc = wire.isrc ? wire.isrc : req.isrc;
  const auto spotify = wire.uri_spotify ? wire.uri_spotify : req.spotify_uri;
  const auto apple = wire.uri_apple_music ? wire.uri_apple_music : req.apple_music_url;
  const auto count = query_scalar<int64_t>(c, "SELECT COUNT(*) FROM cancion WHERE id = ?1", id);
  if (count && *count > 0) {
    // A song the user adds again is live again: a deleted row would leave a pool entry on a
    // song that every view hides.
    MV_TRY(execute(c,
                       "UPDATE cancion SET eliminado = 0, eliminado_at = NULL, updated_at = ?2 WHERE id = ?1 AND eliminado = 1",
                       id, now));
    // The WHERE clause asks for at least one gap that an incoming value can fill. If the song
    // already has an ISRC and nothing else arrives, no row matches, so neither the version nor the
    // date moves.
    MV_TRY(execute(c,
                       "UPDATE cancion SET uri_spotify = COALESCE(uri_spotify, ?2), "
                       "uri_apple_music = COALESCE(uri_apple_music, ?3), isrc = COALESCE(isrc, ?4), updated_at = ?5, "
                       "sync_version = sync_version + 1 WHERE id = ?1 AND ((uri_spotify IS NULL AND ?2 IS NOT NULL) "
                       "OR (uri_apple_music IS NULL AND ?3 IS NOT NULL) OR (isrc IS NULL AND ?4 IS NOT NULL))",
                       id, spotify, apple, isrc, now));
    return link_cover_url(c, id, req, now);
  }
  // Title, album, duration and fingerprint come from the request; the server's data supplies the
  // identifiers resolved above.
  MV_TRY(execute(
      c,
      "INSERT INTO cancion (id, titulo, album, duracion_segundos, duracion_origen, fingerprint_chromaprint, isrc, "
      "uri_spotify, uri_apple_music, created_at, updated_at, sync_version) "
      "VALUES (?1, ?2, ?3, ?4, 'analisis_local', ?5, ?6, ?7, ?8, ?9, ?9, 0)",
      id, req.title.value_or("Untitled"), req.album, req.duration_sec, req.fingerprint, isrc, spotify, apple, now));
  // A song that arrives without artists is credited to the placeholder artist, so it does not
  // start with no credit at all.
  if (wire.artistas.empty()) {
    MV_TRYV(insert_cancion_credit(c, id, PLACEHOLDER_ARTISTA_ID, "principal", 0));
  } else {
    for (const auto& link : wire.artistas) {
      // The artist's row goes in before the credit that refers to it.
      MV_TRYV(cancion_pool_upsert_server_artista(c, link.artista, now));
      MV_TRYV(insert_cancion_credit(c, id, link.artista.id, link.rol, link.orden));
    }
  }
  // A cover sent by the server takes precedence; the address in the request is used only when
  // there is none.
  if (wire.portada_album) return upsert_server_portada(c, id, *wire.portada_album, now);
  return link_cover_url(c, id, req, now);
}

Result<void> upsert_server_portada(Connection& c, std::string_view cancion_id, const WirePortada& portada,
                                   std::string_view now) {
  // A cover already stored under this id keeps its album and image address and only has missing
  // ones filled in; `fuente` is set on insert alone.
  MV_TRY(execute(c,
                     "INSERT INTO portada_album (id, album, imagen_url, fuente, created_at, updated_at, sync_version, "
                     "eliminado) VALUES (?1, ?2, ?3, ?4, ?5, ?5, 0, 0) ON CONFLICT(id) DO UPDATE SET "
                     "album = COALESCE(portada_album.album, excluded.album), "
                     "imagen_url = COALESCE(portada_album.imagen_url, excluded.imagen_url), updated_at = excluded.updated_at",
                     portada.id, portada.album, portada.imagen_url, portada_fuente(portada.fuente), now));
  // The link is made after the cover row exists, and only for a song with no cover yet.
  MV_TRY(execute(c,
                     "UPDATE cancion SET portada_album_id = ?2, updated_at = ?3 WHERE id = ?1 AND portada_album_id IS NULL",
                     cancion_id, portada.id, now));
  return {};
}

Result<void> persist_server_analysis(Connection& c, std::string_view cancion_id, std::optional<double> bpm,
                                     std::optional<double> energia, std::optional<double> densidad,
                                     const std::optional<std::string>& waveform_base64) {
  std::optional<Blob> waveform;
  if (waveform_base64) {
    // Text that fails the strict decoding leaves `waveform` empty, so the stored waveform is kept
    // and the other values are still saved.
    if (auto bytes = base64_decode_strict(*waveform_base64)) waveform = Blob(bytes->begin(), bytes->end());
  }
  // The right-hand sides of an UPDATE read the row as it was before, so each origin is decided on
  // the old value even though the value is set in the same statement. A NULL bpm with 128 arriving
  // becomes 128 from 'servicio_externo'; a stored 120 keeps both its value and its origin.
  MV_TRY(execute(
      c,
      "UPDATE cancion SET "
      "bpm_origen = CASE WHEN bpm IS NULL AND ?2 IS NOT NULL THEN 'servicio_externo' ELSE bpm_origen END, "
      "energia_origen = CASE WHEN energia IS NULL AND ?3 IS NOT NULL THEN 'servicio_externo' ELSE energia_origen END, "
      "densidad_origen = CASE WHEN densidad IS NULL AND ?4 IS NOT NULL THEN 'servicio_externo' ELSE densidad_origen END, "
      "bpm = COALESCE(bpm, ?2), energia = COALESCE(energia, ?3), densidad = COALESCE(densidad, ?4), "
      "waveform_data = COALESCE(waveform_data, ?5), updated_at = ?6 WHERE id = ?1 AND eliminado = 0",
      cancion_id, bpm, energia, densidad, waveform, utc_now_iso()));
  return {};
}

// ---- covers by address ---------------------------------------------------------------------------

Result<std::string> upsert_portada_album_url(Connection& c, std::string_view album, std::string_view url,
                                             std::string_view now) {
  // Albums are matched together with their address: "Greatest Hits" of two artists are two covers.
  auto same = MV_TRY(query_optional(
      c,
      "SELECT id FROM portada_album WHERE album = ?1 AND artista_id IS NULL AND eliminado = 0 AND imagen_url = ?2 "
      "ORDER BY created_at, id LIMIT 1",
      cancion_pool_first_text, album, url));
  // An exact match of album and address is reused as it stands, without a write.
  if (same) return std::move(*same);
  // Next choice is a cover of that album with no address yet, which takes this one over. For
  // "Greatest Hits" the first address fills such a row; a second, different address then finds
  // neither kind and gets a row of its own.
  auto bare = MV_TRY(query_optional(
      c,
      "SELECT id FROM portada_album WHERE album = ?1 AND artista_id IS NULL AND eliminado = 0 AND imagen_url IS NULL "
      "ORDER BY created_at, id LIMIT 1",
      cancion_pool_first_text, album));
  if (bare) {
    MV_TRY(execute(c, "UPDATE portada_album SET imagen_url = ?2, updated_at = ?3 WHERE id = ?1 AND imagen_url IS NULL",
                       *bare, url, now));
    return std::move(*bare);
  }
  std::string id = new_uuid_v4();
  // `artista_id` is stored as NULL because both searches above ask for that; a later call with the
  // same album and address then finds this row.
  MV_TRY(execute(c,
                     "INSERT INTO portada_album (id, album, artista_id, imagen_url, fuente, created_at, updated_at) "
                     "VALUES (?1, ?2, NULL, ?3, 'placeholder', ?4, ?4)",
                     id, album, url, now));
  return id;
}

Result<void> link_cover_url(Connection& c, std::string_view cancion_id, const ResolveRequest& req,
                            std::string_view now) {
  // An album name and an address are both needed, since covers are looked up by the pair. Having
  // neither, or just one, is not an error.
  if (!req.album || req.album->empty() || !req.cover_url || req.cover_url->empty()) return {};
  const std::string portada_id = MV_TRY(upsert_portada_album_url(c, *req.album, *req.cover_url, now));
  // A cover the song already has is not replaced, though the row for this address has been found
  // or created by then.
  MV_TRY(execute(c,
                     "UPDATE cancion SET portada_album_id = ?2, updated_at = ?3 WHERE id = ?1 AND portada_album_id IS NULL",
                     cancion_id, portada_id, now));
  return {};
}

Result<void> write_enrichment_results(Connection& c, std::string_view cancion_id, const EnrichmentValues& v,
                                      std::string_view now) {
  // Two rules meet in this statement. A title, album or waveform that is given replaces the stored
  // one, while cover, bpm, energia, densidad and duration only fill a NULL. A stored bpm of 120
  // therefore survives a new 124, and its origin with it, but a stored title gives way to a new
  // one. Absent values change nothing under either rule.
  MV_TRY(execute(
      c,
      "UPDATE cancion SET titulo = COALESCE(?2, titulo), album = COALESCE(?3, album), "
      "portada_album_id = COALESCE(portada_album_id, ?4), "
      "bpm_origen = CASE WHEN bpm IS NULL AND ?5 IS NOT NULL THEN 'analisis_local' ELSE bpm_origen END, "
      "energia_origen = CASE WHEN energia IS NULL AND ?6 IS NOT NULL THEN 'analisis_local' ELSE energia_origen END, "
      "densidad_origen = CASE WHEN densidad IS NULL AND ?7 IS NOT NULL THEN 'analisis_local' ELSE densidad_origen END, "
      "bpm = COALESCE(bpm, ?5), energia = COALESCE(energia, ?6), densidad = COALESCE(densidad, ?7), "
      "waveform_data = COALESCE(?8, waveform_data), duracion_segundos = COALESCE(duracion_segundos, ?9), updated_at = ?10 "
      "WHERE id = ?1 AND eliminado = 0",
      cancion_id, v.titulo, v.album, v.portada_album_id, v.bpm, v.energia, v.densidad, v.waveform,
      v.duracion_segundos, now));
  // Loudness is kept with the fingerprint and not with the song, so it can only be saved when both
  // are present.
  if (v.fingerprint && v.lufs) {
    const int64_t changed = MV_TRY(execute(
        c,
        "UPDATE cancion_fingerprint SET lufs = ?3, lufs_origen = 'analisis_local' WHERE cancion_id = ?1 AND fingerprint = ?2",
        cancion_id, *v.fingerprint, *v.lufs));
    // No row changed means the song does not have this fingerprint yet, so it is inserted together
    // with its loudness. Updating first avoids a second row for a known one.
    if (changed == 0)
      MV_TRY(execute(c,
                         "INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, lufs, lufs_origen, origen, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, 'analisis_local', 'chromaprint_local', ?5)",
                         "cfp-" + new_uuid_v4(), cancion_id, *v.fingerprint, *v.lufs, now));
  }
  // Added beside the credits already there; none is removed here.
  if (v.artista_id) MV_TRYV(insert_principal_credit(c, cancion_id, *v.artista_id));
  return {};
}

// There are three answers: none when the song does not exist, false when it has no cover, true
// when it has one. Testing only whether a value is present would tell that the song exists, not
// that it has a cover.
Result<std::optional<bool>> cancion_has_portada(Connection& c, std::string_view cancion_id) {
  return query_optional(c, "SELECT portada_album_id IS NOT NULL FROM cancion WHERE id = ?1",
                        [](const Row& r) { return r.get<bool>(0); }, cancion_id);
}

Result<std::optional<std::string>> first_artista_of_cancion(Connection& c, std::string_view cancion_id) {
  // `orden` alone decides, whatever the role, and deleted artists are not filtered out.
  return query_optional(c, "SELECT artista_id FROM cancion_artista WHERE cancion_id = ?1 ORDER BY orden ASC LIMIT 1",
                        cancion_pool_first_text, cancion_id);
}

Result<void> fill_cancion_album_and_portada(Connection& c, std::string_view cancion_id,
                                            const std::optional<std::string>& album,
                                            const std::optional<std::string>& portada_album_id, std::string_view now) {
  // The album given here replaces the stored one, but the cover only fills a gap. A deleted song
  // is not touched.
  MV_TRY(execute(c,
                 "UPDATE cancion SET album = COALESCE(?2, album), "
                 "portada_album_id = COALESCE(portada_album_id, ?3), updated_at = ?4 "
                 "WHERE id = ?1 AND eliminado = 0",
                 cancion_id, album, portada_album_id, now));
  return {};
}

// ---- what the outside services tell -------------------------------------------------------------------

Result<void> update_cancion_external_ids(Connection& c, std::string_view cancion_id,
                                         const std::optional<std::string>& musicbrainz_recording_id,
                                         const std::optional<std::string>& isrc,
                                         const std::optional<std::string>& uri_spotify,
                                         const std::optional<std::string>& uri_apple_music, std::string_view now) {
  // The placeholders follow the argument list, with the song's id last as ?6, so a new column
  // means renumbering both. The date moves for a live song even when no gap was filled.
  MV_TRY(execute(c,
                 "UPDATE cancion SET musicbrainz_recording_id = COALESCE(musicbrainz_recording_id, ?1), "
                 "isrc = COALESCE(isrc, ?2), uri_spotify = COALESCE(uri_spotify, ?3), "
                 "uri_apple_music = COALESCE(uri_apple_music, ?4), updated_at = ?5 "
                 "WHERE id = ?6 AND eliminado = 0",
                 musicbrainz_recording_id, isrc, uri_spotify, uri_apple_music, now, cancion_id));
  return {};
}

Result<void> fill_cancion_portada(Connection& c, std::string_view cancion_id, std::string_view portada_album_id,
                                  std::string_view now) {
  // The song is matched by id alone, so unlike fill_cancion_album_and_portada this also writes to
  // a deleted one.
  MV_TRY(execute(c,
                 "UPDATE cancion SET portada_album_id = COALESCE(portada_album_id, ?1), updated_at = ?2 "
                 "WHERE id = ?3",
                 portada_album_id, now, cancion_id));
  return {};
}

Result<void> fill_cancion_titulo(Connection& c, std::string_view cancion_id, const std::optional<std::string>& titulo,
                                 std::string_view now) {
  // COALESCE has the new title first, so a given title replaces the stored one; without one the
  // title stays and only the date moves.
  MV_TRY(execute(c, "UPDATE cancion SET titulo = COALESCE(?1, titulo), updated_at = ?2 WHERE id = ?3", titulo, now,
                 cancion_id));
  return {};
}

Result<void> fill_artista_musicbrainz_id(Connection& c, std::string_view artista_id, std::string_view musicbrainz_id,
                                         std::string_view now) {
  // The condition is in the WHERE clause, so an artist that already has an id keeps its date as
  // well.
  MV_TRY(execute(c, "UPDATE artista SET musicbrainz_id = ?1, updated_at = ?2 WHERE id = ?3 AND musicbrainz_id IS NULL",
                 musicbrainz_id, now, artista_id));
  return {};
}

Result<void> insert_principal_credit(Connection& c, std::string_view cancion_id, std::string_view artista_id) {
  MV_TRY(execute(c,
                 "INSERT OR IGNORE INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES (?1, ?2, 'principal', 0)",
                 cancion_id, artista_id));
  return {};
}

Result<void> delete_cancion_credit(Connection& c, std::string_view cancion_id, std::string_view artista_id) {
  // Removes the artist from the song in all roles, not just as principal.
  MV_TRY(execute(c, "DELETE FROM cancion_artista WHERE cancion_id = ?1 AND artista_id = ?2", cancion_id, artista_id));
  return {};
}

// ---- session item --------------------------------------------------------------------------------

Result<std::string> insert_item_sesion_at_position(Connection& c, std::string_view sesion_id, int32_t posicion,
                                                   std::string_view cancion_id, std::string_view now) {
  // The ids are collected before anything shifts, as they are needed at the end for the sync
  // queue. With items at 1, 2 and 3 and a new one for 2, this holds the items at 2 and 3; they
  // move to 3 and 4.
  auto moved = MV_TRY(query(
      c, "SELECT id FROM item_sesion WHERE sesion_id = ?1 AND posicion >= ?2 AND eliminado = 0",
      cancion_pool_first_text, sesion_id, posicion));
  // An item at the top of the position range cannot move down one: the items are placed anew.
  // (An item added after the last one moves none, and needs no look at the top.)
  std::optional<int64_t> highest;
  if (!moved.empty())
    highest = MV_TRY(query_scalar<std::optional<int64_t>>(
        c, "SELECT MAX(posicion) FROM item_sesion WHERE sesion_id = ?1 AND eliminado = 0", sesion_id));
  // Positions are held in an int32_t, so an item at 2147483647 has no place below it to move to.
  if (!moved.empty() && highest && *highest >= std::numeric_limits<int32_t>::max()) {
    ItemsRenumbered room = MV_TRY(renumber_items_leaving_place(c, sesion_id, posicion, now));
    // Renumbering may put the gap somewhere other than the position asked for, so both the place
    // and the list of moved items are taken from its result.
    posicion = room.free_place;
    moved = std::move(room.moved);
    // The plain shift below raises sync_version in its own UPDATE; on this path it is done item by
    // item.
    for (const auto& m : moved)
      MV_TRY(execute(c, "UPDATE item_sesion SET sync_version = sync_version + 1 WHERE id = ?1", m));
  } else if (!moved.empty()) {
    // The shift runs before the insert, so the place is free when the new item takes it.
    MV_TRY(execute(c,
                       "UPDATE item_sesion SET posicion = posicion + 1, sync_version = sync_version + 1, updated_at = ?3 "
                       "WHERE sesion_id = ?1 AND posicion >= ?2 AND eliminado = 0",
                       sesion_id, posicion, now));
  }
  std::string id = new_uuid_v4();
  MV_TRY(execute(c,
                     "INSERT INTO item_sesion (id, sesion_id, posicion, cancion_id, es_sin_musica, created_at, updated_at) "
                     "VALUES (?1, ?2, ?3, ?4, 0, ?5, ?5)",
                     id, sesion_id, posicion, cancion_id, now));
  // The session's date moves too, since its list of items has changed.
  MV_TRY(execute(c, "UPDATE sesion SET updated_at = ?1 WHERE id = ?2", now, sesion_id));
  // Queued only after all rows have their final positions, because these calls are given just the
  // ids. The new item goes in first as Create, then the moved ones as Update.
  MV_TRY(enqueue_item_sesion(c, id, db::SyncOperation::Create));
  for (const auto& m : moved) MV_TRY(enqueue_item_sesion(c, m, db::SyncOperation::Update));
  return id;
}

}  // namespace marvolt::db
