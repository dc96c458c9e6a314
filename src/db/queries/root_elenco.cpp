/*
 * Gathers the counts and lists of a user's personal collection without writing anything. The
 * queries pick the user's live sets of type 'personalizado', and the song count adds the user's
 * own pool. Counts and lists differ in scope, so the size of a list need not equal its count.
 */
#include "db/queries/root_elenco.hpp"

#include "db/row_reader.hpp"

namespace marvolt::db {

Result<RootElencoCounts> root_elenco_counts(Connection& c, std::string_view usuario_id) {
  RootElencoCounts counts;
  counts.danza_count = MV_TRY(query_scalar<int32_t>(
      c,
      "SELECT COUNT(DISTINCT ed.danza_id) FROM elenco_danza ed JOIN elenco e ON e.id = ed.elenco_id "
      "JOIN danza d ON d.id = ed.danza_id AND d.eliminado = 0 WHERE e.usuario_id = ?1 AND e.tipo = 'personalizado' "
      "AND e.eliminado = 0 AND e.recibido_de_usuario_id IS NULL",
      usuario_id));
  // The pool is merged with the set songs before counting: sets holding A and B with a pool of B
  // and C give 3, not 4.
  counts.cancion_count = MV_TRY(query_scalar<int32_t>(
      c,
      "SELECT COUNT(DISTINCT cancion_id) FROM ( SELECT ec.cancion_id FROM elenco_cancion ec "
      "JOIN elenco e ON e.id = ec.elenco_id JOIN cancion c ON c.id = ec.cancion_id AND c.eliminado = 0 "
      "WHERE e.usuario_id = ?1 AND e.tipo = 'personalizado' AND e.eliminado = 0 AND e.recibido_de_usuario_id IS NULL "
      "UNION SELECT uc.cancion_id FROM usuario_cancion uc JOIN cancion c ON c.id = uc.cancion_id AND c.eliminado = 0 "
      "WHERE uc.usuario_id = ?1 AND uc.eliminado = 0 )",
      usuario_id));
  // This counts association rows, so one dance tied to two songs adds 2.
  counts.asociacion_count = MV_TRY(query_scalar<int32_t>(
      c,
      "SELECT COUNT(*) FROM asociacion_danza_cancion a JOIN elenco e ON e.id = a.origen_elenco_id "
      "WHERE e.usuario_id = ?1 AND e.tipo = 'personalizado' AND e.eliminado = 0 AND a.eliminado = 0",
      usuario_id));
  return counts;
}

Result<std::vector<RootDanzaEntry>> list_root_danzas(Connection& c, std::string_view usuario_id) {
  // DISTINCT covers id and name: a dance in two sets appears once, while two dances sharing a name
  // both stay.
  return query(c,
               "SELECT DISTINCT d.id, d.nombre FROM elenco_danza ed JOIN elenco e ON e.id = ed.elenco_id "
               "JOIN danza d ON d.id = ed.danza_id AND d.eliminado = 0 WHERE e.usuario_id = ?1 "
               "AND e.tipo = 'personalizado' AND e.eliminado = 0 ORDER BY d.nombre",
               read_row<RootDanzaEntry>, usuario_id);
}

// The left joins keep a song without a principal artist, its artista empty. The pool is not read
// here, so a song held only there is counted above but not listed.
Result<std::vector<RootCancionEntry>> list_root_canciones(Connection& c, std::string_view usuario_id) {
  // Deleted songs stay out, as they do of the dance list and of the counts.
  return query(c,
               "SELECT DISTINCT c.id, c.titulo, art.nombre AS artista FROM elenco_cancion ec "
               "JOIN elenco e ON e.id = ec.elenco_id JOIN cancion c ON c.id = ec.cancion_id AND c.eliminado = 0 "
               "LEFT JOIN cancion_artista ca ON ca.cancion_id = c.id AND ca.rol = 'principal' "
               "LEFT JOIN artista art ON art.id = ca.artista_id WHERE e.usuario_id = ?1 "
               "AND e.tipo = 'personalizado' AND e.eliminado = 0 ORDER BY c.titulo",
               read_row<RootCancionEntry>, usuario_id);
}

}  // namespace marvolt::db
