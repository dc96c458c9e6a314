/*
 * Reads the credits of one song from the database, each row mapped onto CancionArtistaRow by the
 * generic row reader.
 */
#include "db/queries/cancion_artistas.hpp"

#include "db/row_reader.hpp"

namespace marvolt::db {

CancionArtistaRow map_cancion_artista_row(const Row& r) { return read_row<CancionArtistaRow>(r); }

Result<std::vector<CancionArtistaRow>> list_cancion_artistas(Connection& c, std::string_view cancion_id) {
  // The CASE outranks `orden`: a 'feat' with orden 0 still follows a 'principal' with orden 5.
  constexpr const char* sql =
      "SELECT a.id, a.code, a.nombre, ca.rol, ca.orden FROM cancion_artista ca "
      "JOIN artista a ON a.id = ca.artista_id AND a.eliminado = 0 WHERE ca.cancion_id = ?1 "
      "ORDER BY CASE ca.rol WHEN 'principal' THEN 0 WHEN 'feat' THEN 1 WHEN 'compositor' THEN 2 END, ca.orden";
  return query(c, sql, map_cancion_artista_row, cancion_id);
}

}  // namespace marvolt::db
