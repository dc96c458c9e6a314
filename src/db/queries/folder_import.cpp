/*
 * Keeps the bookkeeping of the music-folder import: file rows, relinks, enrichment stamps, artists
 * and totals. A relink starts from the rows marked unavailable and ends by giving one of them a
 * new path. Enrichment works as a queue held in the song table: get_unenriched_files gives
 * unstamped songs, and mark_enrichment_attempted takes a song out of it.
 */
#include "db/queries/folder_import.hpp"

#include <fmt/format.h>

namespace marvolt::db {

namespace {

// For statements without parameters; a COUNT over no rows still yields one row, holding 0.
Result<uint32_t> count(Connection& c, std::string_view sql) {
  return query_scalar<uint32_t>(c, sql);
}

}  // namespace

Result<bool> count_principal_audio_files(Connection& c, std::string_view cancion_id) {
  const int64_t n = MV_TRY(query_scalar<int64_t>(
      c, "SELECT COUNT(*) FROM archivo_audio_local WHERE cancion_id = ?1 AND es_principal = 1", cancion_id));
  return n != 0;
}

// The count is the number of rows that execute reports as changed, so an already empty table
// answers 0.
Result<uint32_t> clear_unmatched_files(Connection& c) {
  const int64_t n = MV_TRY(execute(c, "DELETE FROM archivo_no_asociado"));
  return static_cast<uint32_t>(n);
}

Result<uint32_t> count_catalog_fingerprints(Connection& c) {
  return count(c, "SELECT COUNT(*) FROM cancion_fingerprint");
}

Result<uint32_t> count_local_audio_files(Connection& c) { return count(c, "SELECT COUNT(*) FROM archivo_audio_local"); }

Result<std::vector<MissingLocalFile>> list_missing_local_files(Connection& c) {
  static const std::string sql =
      fmt::format("SELECT {} FROM archivo_audio_local WHERE esta_disponible = 0", column_list<MissingLocalFile>());
  return query(c, sql, read_row<MissingLocalFile>);
}

Result<std::optional<std::string>> local_file_holding_path(Connection& c, std::string_view ruta_local) {
  return query_optional(
      c, "SELECT id FROM archivo_audio_local WHERE ruta_local = ?1", [](const Row& r) { return r.get<std::string>(0); },
      ruta_local);
}

// Path and availability change in one statement, so the row leaves list_missing_local_files as
// soon as it has its new path. An id that matches no row changes nothing and still succeeds.
Result<void> relink_local_file(Connection& c, std::string_view id, std::string_view ruta_local) {
  MV_TRY(execute(c, "UPDATE archivo_audio_local SET ruta_local = ?1, esta_disponible = 1 WHERE id = ?2", ruta_local,
                 id));
  return {};
}

// The WHERE clause already demands 'analisis_local', so es_personal is true in every row returned.
// COALESCE turns a missing principal artist into "", because artista_id is a plain string.
Result<std::vector<UnenrichedFile>> get_unenriched_files(Connection& c) {
  return query(
      c,
      "SELECT a.cancion_id, a.ruta_local, c.duracion_origen = 'analisis_local', "
      "COALESCE((SELECT ca.artista_id FROM cancion_artista ca WHERE ca.cancion_id = c.id AND ca.rol = 'principal' "
      "ORDER BY ca.orden LIMIT 1), ''), c.album, c.portada_album_id IS NOT NULL "
      "FROM archivo_audio_local a JOIN cancion c ON c.id = a.cancion_id "
      "WHERE a.es_principal = 1 AND c.waveform_data IS NULL AND c.eliminado = 0 "
      "AND c.duracion_origen = 'analisis_local' AND c.enrichment_attempted_at IS NULL",
      read_row<UnenrichedFile>);
}

// The stamp alone keeps a song from being offered again, even if its waveform is still NULL.
Result<void> mark_enrichment_attempted(Connection& c, std::string_view cancion_id, std::string_view now) {
  MV_TRY(execute(c, "UPDATE cancion SET enrichment_attempted_at = ?2 WHERE id = ?1", cancion_id, now));
  return {};
}

// The key is compared as given, so the caller has to normalise it the way nombre_normalizado was
// made.
Result<std::optional<ArtistaView>> find_artista_by_normalized_name(Connection& c, std::string_view key) {
  static const std::string sql =
      fmt::format("SELECT {} FROM artista a WHERE a.nombre_normalizado = ?1 AND a.eliminado = 0 LIMIT 1",
                  ARTISTA_COLUMNS);
  return query_optional(c, sql, read_row<ArtistaView>, key);
}

Result<void> insert_artista(Connection& c, const ArtistaView& a) {
  MV_TRY(execute(c,
                 "INSERT INTO artista (id, code, nombre, nombre_normalizado, foto_url, fuente, musicbrainz_id, "
                 "es_desconocido, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                 a.id, a.code, a.nombre, a.nombre_normalizado, a.foto_url, a.fuente, a.musicbrainz_id,
                 a.es_desconocido, a.created_at, a.updated_at));
  return {};
}

// total_files counts file rows, while the other three figures count distinct live songs: three
// songs with two files each give 6 files but 3 songs. Enriched songs are also among the matched or
// personal ones, so the figures are not meant to add up.
Result<ImportStats> read_import_stats(Connection& c) {
  ImportStats s;
  s.total_files = MV_TRY(count_local_audio_files(c));
  s.matched_to_catalog = MV_TRY(count(c,
                                      "SELECT COUNT(DISTINCT a.cancion_id) FROM archivo_audio_local a JOIN cancion c "
                                      "ON c.id = a.cancion_id WHERE c.eliminado = 0 AND c.duracion_origen != "
                                      "'analisis_local'"));
  s.personal_songs = MV_TRY(count(c,
                                  "SELECT COUNT(DISTINCT a.cancion_id) FROM archivo_audio_local a JOIN cancion c ON "
                                  "c.id = a.cancion_id WHERE c.eliminado = 0 AND c.duracion_origen = 'analisis_local'"));
  s.enriched = MV_TRY(count(c,
                            "SELECT COUNT(DISTINCT a.cancion_id) FROM archivo_audio_local a JOIN cancion c ON c.id = "
                            "a.cancion_id WHERE c.eliminado = 0 AND c.waveform_data IS NOT NULL"));
  return s;
}

}  // namespace marvolt::db
