/*
 * Holds the reads and writes on songs, artists, song sets and session items that streaming imports
 * and exports need. Nearly all are single statements on the caller's connection, with ids and
 * times supplied by the caller; the batch of Apple Music links is the exception, as it opens a
 * transaction and changes a connection setting around it. A new streaming song is built in steps:
 * the song row first, then its artists, cover and links by id.
 */
#include "db/queries/streaming_canciones.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "db/queries/item_sesion_order.hpp"

namespace marvolt::db {

// EXISTS yields one row in every case, so an unknown id answers false just as a deleted song does,
// and not as an error.
Result<bool> is_cancion_live(Connection& c, std::string_view id) {
  return query_scalar<bool>(c, "SELECT EXISTS(SELECT 1 FROM cancion WHERE id = ?1 AND eliminado = 0)", id);
}

// A NULL `eliminado` counts as not deleted here.
Result<std::optional<std::string>> find_cancion_by_isrc(Connection& c, std::string_view isrc) {
  return query_optional(c, "SELECT id FROM cancion WHERE isrc = ?1 AND (eliminado = 0 OR eliminado IS NULL) LIMIT 1",
                        [](const Row& r) { return r.get<std::string>(0); }, isrc);
}

// One available file is enough; a file row whose `esta_disponible` is not 1 does not count.
Result<bool> cancion_has_available_file(Connection& c, std::string_view cancion_id) {
  return query_scalar<bool>(
      c, "SELECT EXISTS(SELECT 1 FROM archivo_audio_local WHERE cancion_id = ?1 AND esta_disponible = 1)", cancion_id);
}

Result<std::optional<std::string>> live_elenco_tipo(Connection& c, std::string_view elenco_id) {
  return query_optional(c, "SELECT tipo FROM elenco WHERE id = ?1 AND eliminado = 0",
                        [](const Row& r) { return r.get<std::string>(0); }, elenco_id);
}

Result<std::optional<std::string>> elenco_tipo(Connection& c, std::string_view elenco_id) {
  return query_optional(c, "SELECT tipo FROM elenco WHERE id = ?1", [](const Row& r) { return r.get<std::string>(0); },
                        elenco_id);
}

// The answer comes from the number of rows changed: 1 for a new pair, 0 when the insert was
// ignored. OR IGNORE does not cover foreign keys, so with their enforcement on an unknown id still
// fails.
Result<bool> add_elenco_cancion_link(Connection& c, std::string_view elenco_id, std::string_view cancion_id) {
  const int64_t inserted =
      MV_TRY(execute(c, "INSERT OR IGNORE INTO elenco_cancion (elenco_id, cancion_id) VALUES (?1, ?2)", elenco_id,
                     cancion_id));
  return inserted != 0;
}

// The ids come in no promised order, and neither the set nor its songs are checked for deletion.
Result<std::vector<std::string>> list_elenco_cancion_ids(Connection& c, std::string_view elenco_id) {
  return query_values(c, "SELECT cancion_id FROM elenco_cancion WHERE elenco_id = ?1",
                      [](const Row& r) { return r.get<std::string>(0); }, std::vector<Value>{elenco_id});
}

// `nombre_normalizado` must be in the same form as the key given to
// find_cancion_of_principal_artist, which compares the two for plain equality.
Result<void> insert_tag_artista(Connection& c, std::string_view id, std::string_view nombre,
                                std::string_view nombre_normalizado, std::string_view now) {
  MV_TRY(execute(c,
                 "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, es_desconocido, created_at, "
                 "updated_at) VALUES (?1, ?2, ?3, 'id3', 0, ?4, ?4)",
                 id, nombre, nombre_normalizado, now));
  return {};
}

// The origin 'servicio_externo' keeps the song out of list_link_candidates. Until
// add_principal_cancion_artista gives it an artist, find_cancion_of_principal_artist cannot find
// it, since that search joins through the artist rows.
Result<void> insert_streaming_cancion(Connection& c, std::string_view id, std::string_view titulo,
                                      const std::optional<std::string>& album,
                                      const std::optional<double>& duracion_segundos,
                                      const std::optional<std::string>& isrc,
                                      const std::optional<std::string>& uri_spotify,
                                      const std::optional<std::string>& uri_apple_music, std::string_view now) {
  MV_TRY(execute(c,
                 "INSERT INTO cancion (id, titulo, album, duracion_segundos, duracion_origen, isrc, uri_spotify, "
                 "uri_apple_music, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'servicio_externo', ?5, ?6, ?7, "
                 "?8, ?8)",
                 id, titulo, album, duracion_segundos, isrc, uri_spotify, uri_apple_music, now));
  return {};
}

// Replaces whatever cover is stored, unlike fill_cancion_portada_if_blank. The count of changed
// rows is dropped, so an unknown song id also returns success.
Result<void> set_cancion_portada(Connection& c, std::string_view cancion_id, std::string_view portada_id,
                                 std::string_view now) {
  MV_TRY(execute(c, "UPDATE cancion SET portada_album_id = ?1, updated_at = ?2 WHERE id = ?3", portada_id, now,
                 cancion_id));
  return {};
}

// When the insert is ignored the stored row keeps its old `orden`.
Result<void> add_principal_cancion_artista(Connection& c, std::string_view cancion_id,
                                           std::string_view artista_id, int64_t orden) {
  MV_TRY(execute(c,
                 "INSERT OR IGNORE INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES (?1, ?2, "
                 "'principal', ?3)",
                 cancion_id, artista_id, orden));
  return {};
}

// The NULL test sits in the UPDATE itself, so check and write are one step. A song that already
// has a link keeps its `updated_at` too, and the caller is not told that nothing changed.
Result<void> fill_cancion_uri_spotify(Connection& c, std::string_view cancion_id, std::string_view uri,
                                      std::string_view now) {
  MV_TRY(execute(c, "UPDATE cancion SET uri_spotify = ?1, updated_at = ?2 WHERE id = ?3 AND uri_spotify IS NULL", uri,
                 now, cancion_id));
  return {};
}

Result<void> fill_cancion_uri_apple_music(Connection& c, std::string_view cancion_id, std::string_view uri,
                                          std::string_view now) {
  MV_TRY(execute(c, "UPDATE cancion SET uri_apple_music = ?1, updated_at = ?2 WHERE id = ?3 AND uri_apple_music IS NULL",
                 uri, now, cancion_id));
  return {};
}

Result<void> fill_cancion_portada_if_blank(Connection& c, std::string_view cancion_id, std::string_view portada_id,
                                          std::string_view now) {
  MV_TRY(execute(c, "UPDATE cancion SET portada_album_id = ?1, updated_at = ?2 WHERE id = ?3 AND portada_album_id IS NULL",
                 portada_id, now, cancion_id));
  return {};
}

// TRIM removes spaces, so a stored value of three spaces is filled here, while
// fill_cancion_uri_apple_music leaves it alone because it is not NULL.
Result<void> fill_blank_cancion_uri_apple_music(Connection& c, std::string_view cancion_id, std::string_view uri,
                                                std::string_view now) {
  MV_TRY(execute(c,
                 "UPDATE cancion SET uri_apple_music = ?1, updated_at = ?2 WHERE id = ?3 AND "
                 "(uri_apple_music IS NULL OR TRIM(uri_apple_music) = '')",
                 uri, now, cancion_id));
  return {};
}

Result<void> fill_blank_cancion_uris_apple_music(Connection& c, const std::vector<FoundAppleMusicLink>& links,
                                                 std::string_view now) {
  // With nothing to write, the connection's setting is not touched at all.
  if (links.empty()) return {};
  const int64_t level = MV_TRY(query_scalar<int64_t>(c, "PRAGMA synchronous"));
  // SQLite does not allow this level to change inside a transaction, so it is set before
  // in_transaction begins and put back after it ends. The caller must not have a transaction open.
  MV_TRYV(c.exec("PRAGMA synchronous = NORMAL"));
  // The result is kept instead of returned at once, so that the old level is restored after a
  // failed write as well. The first link that fails ends the loop.
  auto written = in_transaction(c, [&]() -> Result<void> {
    for (const FoundAppleMusicLink& link : links)
      MV_TRYV(fill_blank_cancion_uri_apple_music(c, link.cancion_id, link.uri, now));
    return {};
  });
  // The level read above is one of SQLite's four (0 to 3).
  auto restored = c.exec(fmt::format("PRAGMA synchronous = {}", std::clamp<int64_t>(level, 0, 3)));
  // A write error takes precedence; an error in restoring the level is reported only when the
  // links were written.
  if (!written) return written;
  return restored;
}

Result<std::optional<std::string>> live_sesion_titulo(Connection& c, std::string_view sesion_id) {
  return query_optional(c, "SELECT titulo FROM sesion WHERE id = ?1 AND eliminado = 0",
                        [](const Row& r) { return r.get<std::string>(0); }, sesion_id);
}

Result<std::vector<SesionCancionExport>> list_sesion_canciones_export(Connection& c, std::string_view sesion_id) {
  // The text is built once, on the first call, since the order clause is the same each time. The
  // inner join drops items that hold no song, and a song placed twice in the session is listed
  // twice.
  static const std::string sql = fmt::format(
      "SELECT c.id, c.titulo, c.uri_apple_music, c.isrc FROM item_sesion i INNER JOIN cancion c ON c.id = i.cancion_id "
      "WHERE i.sesion_id = ?1 AND i.eliminado = 0 AND i.es_sin_musica = 0 AND c.eliminado = 0 ORDER BY {}",
      ITEM_SESION_ORDER);
  return query_values(c, sql, read_row<SesionCancionExport>, std::vector<Value>{sesion_id});
}

// `es_sin_musica` and `notas` are not named, so they take the table's defaults. No other item is
// moved, so the caller must pick the position.
Result<void> insert_cancion_item_sesion(Connection& c, std::string_view id, std::string_view sesion_id,
                                        int64_t posicion, std::string_view cancion_id, std::string_view now) {
  MV_TRY(execute(c,
                 "INSERT INTO item_sesion (id, sesion_id, posicion, cancion_id, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                 id, sesion_id, posicion, cancion_id, now));
  return {};
}

// Without a song the item is still stored with `es_sin_musica` 0, so it is not a pause;
// list_sesion_canciones_export leaves it out because its join finds no song.
Result<void> insert_noted_cancion_item_sesion(Connection& c, std::string_view id, std::string_view sesion_id,
                                              int64_t posicion, const std::optional<std::string>& cancion_id,
                                              const std::optional<std::string>& notas, std::string_view now) {
  MV_TRY(execute(c,
                 "INSERT INTO item_sesion (id, sesion_id, posicion, cancion_id, es_sin_musica, notas, "
                 "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6, ?6)",
                 id, sesion_id, posicion, cancion_id, notas, now));
  return {};
}

}  // namespace marvolt::db
