/*
 * Runs one read-only query that starts from the local files and returns its rows.
 */
#include "db/queries/catalog_local_files.hpp"

namespace marvolt::db {

Result<std::vector<LocalFileExportRow>> list_local_file_export_rows(Connection& c) {
  // The left join keeps a file whose song has no fingerprint. The artists come from a subquery, so
  // two main artists give one joined text, not two rows.
  constexpr const char* sql = R"(SELECT c.code, c.titulo, c.duracion_segundos,
                a.ruta_local, a.tamano_bytes, a.formato,
                cf.fingerprint,
                (SELECT GROUP_CONCAT(art.nombre, ', ')
                 FROM cancion_artista ca
                 JOIN artista art ON art.id = ca.artista_id
                 WHERE ca.cancion_id = c.id AND ca.rol = 'principal'
                ) as artistas
         FROM archivo_audio_local a
         JOIN cancion c ON c.id = a.cancion_id AND c.eliminado = 0
         LEFT JOIN cancion_fingerprint cf ON cf.cancion_id = c.id
         ORDER BY c.titulo)";
  return query(c, sql, read_row<LocalFileExportRow>);
}

}  // namespace marvolt::db
