/*
 * Gathers, through read-only queries, the rows that the export documents, bulk packages, playlists
 * and link lists are written from. The queries that need a song's artists or fingerprint splice in
 * the two SQL fragments below, so each of them must give the song table the alias `c`. read_row
 * fills a struct by column position, so a SELECT list and the field list declared for its struct
 * have to change together. Item lists share ITEM_SESION_ORDER, which keeps their order the same
 * from one export to the next.
 */
#include "db/queries/export_documents.hpp"

#include <fmt/format.h>

#include "db/queries/item_sesion_order.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

namespace {

// The names of the song's (alias `c`) principal and featured artists in credit order, joined
// with ", "; NULL when it has none.
constexpr std::string_view kExportSongArtistsSql =
    "(SELECT GROUP_CONCAT(a.nombre, ', ' ORDER BY ca.orden) FROM cancion_artista ca JOIN artista a ON a.id = "
    "ca.artista_id WHERE ca.cancion_id = c.id AND ca.rol IN ('principal','feat'))";

// The song's own fingerprint, else its oldest fingerprint row's: a song whose fingerprints were
// only recorded there must still match on the importing side.
constexpr std::string_view kExportSongFingerprintSql =
    "COALESCE(NULLIF(c.fingerprint_chromaprint, ''), (SELECT cf.fingerprint FROM cancion_fingerprint cf WHERE "
    "cf.cancion_id = c.id ORDER BY cf.created_at, cf.id LIMIT 1))";

// Shared by the queries that select a single text column, so it also reads group names and a
// session's title, not just ids.
std::string read_export_id(const Row& r) { return r.get<std::string>(0); }

}  // namespace

// Both joins are left joins, so an item with no dance or no song keeps its row and its place. For
// an item without a song `c.id` is NULL, the two spliced subqueries match nothing, and artists and
// fingerprint come out as NULL.
Result<std::vector<BiodanzaExportItem>> list_sesion_export_items(Connection& c, std::string_view sesion_id) {
  // The text is put together once, on the first call, and reused; the session id is bound as ?1
  // and is never part of the text.
  static const std::string sql = fmt::format(
      "SELECT i.posicion, d.nombre, c.titulo, {}, {}, i.es_sin_musica, i.notas, i.marcador_inicio_seg, "
      "i.marcador_fin_seg, i.fade_in_activo, i.fade_in_segundos, i.fade_out_activo, i.fade_out_segundos, "
      "i.bucle_activo, i.bucle_repeticiones, i.bucle_fades_entre_rep FROM item_sesion i LEFT JOIN danza d ON d.id = "
      "i.danza_id LEFT JOIN cancion c ON c.id = i.cancion_id WHERE i.sesion_id = ?1 AND i.eliminado = 0 "
      "ORDER BY {}",
      kExportSongArtistsSql, kExportSongFingerprintSql, ITEM_SESION_ORDER);
  return query(c, sql, read_row<BiodanzaExportItem>, sesion_id);
}

// The state of the group is not tested, so a softly deleted group still gives its name. There is
// no ORDER BY: a caller must not rely on the order.
Result<std::vector<std::string>> list_sesion_group_names(Connection& c, std::string_view sesion_id) {
  return query(
      c,
      "SELECT COALESCE(g.nombre, sg.grupo_id) FROM sesion_grupo sg LEFT JOIN grupo g ON g.id = sg.grupo_id WHERE "
      "sg.sesion_id = ?1",
      read_export_id, sesion_id);
}

// The outer SELECT has no FROM and so yields exactly one row, which is what query_one needs. Each
// code is looked up on its own: a known line with no level gives the line's code and an empty
// level.
Result<LineaNivelCodes> find_linea_and_nivel_codes(Connection& c, const std::optional<int32_t>& linea_vivencial_id,
                                                   const std::optional<int32_t>& nivel_id) {
  return query_one(c,
                   "SELECT (SELECT codigo FROM linea_vivencia WHERE id = ?1), (SELECT codigo FROM nivel WHERE id = ?2)",
                   read_row<LineaNivelCodes>, linea_vivencial_id, nivel_id);
}

// The categories come from a subquery rather than a join, so a dance with three categories is
// still one row, with three names in one text. A dance without categories gets NULL. The order of
// the names within that text is not fixed.
Result<std::vector<ElencoExportDanza>> list_elenco_export_danzas(Connection& c, std::string_view elenco_id) {
  static const std::string sql =
      "SELECT d.nombre, d.alias, d.resumen, (SELECT GROUP_CONCAT(COALESCE(et.nombre, cd.codigo), ', ') FROM "
      "danza_categoria dc JOIN categoria_danza cd ON cd.id = dc.categoria_id LEFT JOIN enum_traduccion et ON "
      "et.tabla = 'categoria_danza' AND et.id_enum = cd.id AND et.idioma = 'es' WHERE dc.danza_id = d.id) "
      "FROM elenco_danza ed JOIN danza d ON d.id = ed.danza_id WHERE ed.elenco_id = ?1 AND d.eliminado = 0 "
      "ORDER BY d.nombre";
  return query(c, sql, read_row<ElencoExportDanza>, elenco_id);
}

Result<std::vector<ElencoExportCancion>> list_elenco_export_canciones(Connection& c, std::string_view elenco_id) {
  static const std::string sql = fmt::format(
      "SELECT c.titulo, {}, {}, c.duracion_segundos FROM elenco_cancion ec JOIN cancion c ON c.id = ec.cancion_id "
      "WHERE ec.elenco_id = ?1 AND c.eliminado = 0 ORDER BY c.titulo",
      kExportSongArtistsSql, kExportSongFingerprintSql);
  return query(c, sql, read_row<ElencoExportCancion>, elenco_id);
}

// The EXISTS does not refer to `s`, so it lets through all the rows or none: with 12 live sessions
// a known user gets 12 ids and an unknown one gets an empty list.
Result<std::vector<std::string>> list_sesion_ids_for_user(Connection& c, std::string_view usuario_id) {
  return query(c,
               "SELECT s.id FROM sesion s WHERE s.eliminado = 0 AND EXISTS (SELECT 1 FROM usuario u WHERE u.id = "
               "?1) ORDER BY s.titulo",
               read_export_id, usuario_id);
}

// EXISTS instead of a join keeps a session to one row, however many author rows match.
Result<std::vector<std::string>> list_authored_sesion_ids(Connection& c, std::string_view usuario_id) {
  return query(c,
               "SELECT s.id FROM sesion s WHERE s.eliminado = 0 AND EXISTS (SELECT 1 FROM sesion_autor sa WHERE "
               "sa.sesion_id = s.id AND sa.usuario_id = ?1) ORDER BY s.titulo",
               read_export_id, usuario_id);
}

// DISTINCT matters because a session may be filed both in the collection and in one of its
// subcollections. The search goes one level down and no further.
Result<std::vector<std::string>> list_coleccion_sesion_ids(Connection& c, std::string_view coleccion_id) {
  return query(c,
               "SELECT DISTINCT s.id FROM coleccion_sesion cs JOIN sesion s ON s.id = cs.sesion_id WHERE "
               "cs.eliminado = 0 AND s.eliminado = 0 AND (cs.coleccion_id = ?1 OR cs.coleccion_id IN (SELECT "
               "sub.id FROM coleccion sub WHERE sub.coleccion_padre_id = ?1 AND sub.eliminado = 0)) ORDER BY s.id",
               read_export_id, coleccion_id);
}

// The rows follow items, not songs: a song used by two items is reported twice. A file row that is
// marked unavailable still counts as a local file here.
Result<std::vector<UnmatchedSong>> query_unmatched_songs(Connection& c, std::string_view sesion_id) {
  static const std::string sql = fmt::format(
      "SELECT s.titulo, c.titulo, {} FROM item_sesion i JOIN sesion s ON s.id = i.sesion_id JOIN cancion c ON c.id = "
      "i.cancion_id WHERE i.sesion_id = ?1 AND i.eliminado = 0 AND i.es_sin_musica = 0 AND NOT EXISTS (SELECT 1 FROM "
      "archivo_audio_local al WHERE al.cancion_id = c.id) ORDER BY {}",
      kExportSongArtistsSql, ITEM_SESION_ORDER);
  return query(c, sql, read_row<UnmatchedSong>, sesion_id);
}

// SQLite types each stored value, not the column, so a length may arrive as integer or real: 215
// and 215.0 both give 215.0, while the text '215' gives 0.
double seconds_or_zero(const Value& stored) {
  if (const auto* i = std::get_if<int64_t>(&stored.v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&stored.v)) return *d;
  return 0;
}

// The final EXISTS ensures that the path subquery finds a file row; without it, a song with no
// file would bring a NULL path into the list. A principal file wins even when unavailable. With no
// principal file, an available one beats an older unavailable one, and the id settles equal dates.
Result<std::vector<M3uTrack>> list_m3u_tracks(Connection& c, std::string_view sesion_id) {
  static const std::string sql = fmt::format(
      "SELECT (SELECT al.ruta_local FROM archivo_audio_local al WHERE al.cancion_id = c.id ORDER BY al.es_principal "
      "DESC, al.esta_disponible DESC, al.created_at, al.id LIMIT 1), c.titulo, COALESCE({}, ''), c.duracion_segundos "
      "FROM item_sesion i JOIN cancion c ON c.id = i.cancion_id WHERE i.sesion_id = ?1 AND i.eliminado = 0 AND "
      "i.es_sin_musica = 0 AND EXISTS (SELECT 1 FROM archivo_audio_local f WHERE f.cancion_id = c.id) ORDER BY {}",
      kExportSongArtistsSql, ITEM_SESION_ORDER);
  return query(c, sql, read_row<M3uTrack>, sesion_id);
}

// An unknown or deleted session gives an empty optional rather than an error.
Result<std::optional<std::string>> find_live_sesion_titulo(Connection& c, std::string_view sesion_id) {
  return query_optional(c, "SELECT titulo FROM sesion WHERE id = ?1 AND eliminado = 0", read_export_id, sesion_id);
}

// The left join keeps items that have no song, with id, title and link empty, so the caller sees
// every live position.
Result<std::vector<SesionLinkItem>> list_sesion_link_items(Connection& c, std::string_view sesion_id) {
  static const std::string sql = fmt::format(
      "SELECT i.posicion, c.id, c.titulo, c.uri_spotify, i.es_sin_musica FROM item_sesion i LEFT JOIN cancion c ON "
      "c.id = i.cancion_id WHERE i.sesion_id = ?1 AND i.eliminado = 0 ORDER BY {}",
      ITEM_SESION_ORDER);
  return query(c, sql, read_row<SesionLinkItem>, sesion_id);
}

}  // namespace marvolt::db
