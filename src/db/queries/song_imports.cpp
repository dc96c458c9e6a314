/*
 * Runs the SQL that ties an imported audio file to its song, inserts a new song when asked, and
 * gives the link pass its work list and its duplicate search. Both lookups by path read the same
 * `archivo_audio_local` row, one for the song and one for the size. A song inserted here carries a
 * fingerprint, the origin 'analisis_local' and no recording id, and list_link_candidates selects
 * on those same marks.
 */
#include "db/queries/song_imports.hpp"

namespace marvolt::db {

Result<std::optional<std::string>> find_cancion_by_local_path(Connection& c, std::string_view ruta_local) {
  return query_optional(c, "SELECT cancion_id FROM archivo_audio_local WHERE ruta_local = ?1",
                        [](const Row& r) { return r.get<std::string>(0); }, ruta_local);
}

Result<std::optional<int64_t>> recorded_local_file_size(Connection& c, std::string_view ruta_local) {
  // Two optionals are nested here: the outer one is empty when no row has the path, the inner one
  // when the row's size is NULL.
  auto size = MV_TRY(query_optional(c, "SELECT tamano_bytes FROM archivo_audio_local WHERE ruta_local = ?1",
                                    [](const Row& r) { return r.get<std::optional<int64_t>>(0); }, ruta_local));
  // `*size` is itself an optional, so both kinds of absence end up as none: a row with 4096 gives
  // 4096, a row with NULL gives none, and no row gives none.
  return size ? *size : std::optional<int64_t>();
}

Result<void> insert_analysed_cancion(Connection& c, std::string_view id, std::string_view titulo,
                                     std::string_view fingerprint, double duracion_segundos, std::string_view now) {
  // ?5 is bound once and fills both timestamps. The origin literal has to stay equal to the one
  // list_link_candidates filters on, or new songs drop out of the link pass.
  MV_TRY(execute(c,
                 "INSERT INTO cancion (id, titulo, fingerprint_chromaprint, duracion_segundos, "
                 "duracion_origen, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'analisis_local', ?5, ?5)",
                 id, titulo, fingerprint, duracion_segundos, now));
  return {};
}

Result<std::vector<LinkCandidate>> list_link_candidates(Connection& c) {
  // The columns stand in the order of LinkCandidate's fields, and two of them are expressions
  // without a name, so a new field needs its column at the same place. The subquery takes the
  // principal artist with the lowest `orden`; COALESCE turns a missing one into '' because
  // `artista_id` is a plain string.
  return query(c,
               "SELECT c.id, c.titulo, c.fingerprint_chromaprint, c.duracion_segundos, "
               "COALESCE((SELECT ca.artista_id FROM cancion_artista ca WHERE ca.cancion_id = c.id AND ca.rol = "
               "'principal' ORDER BY ca.orden LIMIT 1), ''), c.album, c.portada_album_id IS NOT NULL "
               "FROM cancion c WHERE c.fingerprint_chromaprint IS NOT NULL AND c.musicbrainz_recording_id IS NULL "
               "AND c.eliminado = 0 AND c.duracion_origen = 'analisis_local'",
               read_row<LinkCandidate>);
}

Result<std::optional<std::string>> find_streaming_only_cancion(Connection& c, std::string_view cancion_id,
                                                               const std::optional<std::string>& isrc,
                                                               const std::optional<std::string>& uri_spotify,
                                                               const std::optional<std::string>& uri_apple_music) {
  // One equal value is enough. An absent value switches its branch off: with only a Spotify link
  // given, just the `uri_spotify` test can match, and with all three absent the result is none.
  return query_optional(
      c,
      "SELECT id FROM cancion WHERE id <> ?1 AND (eliminado = 0 OR eliminado IS NULL) "
      "AND NOT EXISTS (SELECT 1 FROM archivo_audio_local a WHERE a.cancion_id = cancion.id) "
      "AND ((?2 IS NOT NULL AND isrc = ?2) OR (?3 IS NOT NULL AND uri_spotify = ?3) "
      "OR (?4 IS NOT NULL AND uri_apple_music = ?4)) ORDER BY created_at ASC LIMIT 1",
      [](const Row& r) { return r.get<std::string>(0); }, cancion_id, isrc, uri_spotify, uri_apple_music);
}

}  // namespace marvolt::db
