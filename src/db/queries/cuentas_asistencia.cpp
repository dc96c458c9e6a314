#include "db/queries/cuentas_asistencia.hpp"

#include <fmt/format.h>

namespace marvolt::db {

Result<std::vector<AsistentesDeClase>> query_asistentes_de_clases(Connection& c, std::string_view grupo_id) {
  return query(c,
               "SELECT date(ius.fecha, 'localtime'), (SELECT COUNT(*) FROM registro_asistencia ra "
               "WHERE ra.instancia_uso_id = ius.id AND ra.presente = 1) FROM instancia_uso_sesion ius "
               "WHERE ius.grupo_id = ?1 AND ius.eliminado = 0",
               read_row<AsistentesDeClase>, grupo_id);
}

Result<std::vector<PresenciaEnClase>> query_presencias_en_clases(Connection& c, std::string_view grupo_id) {
  return query(c,
               "SELECT date(ius.fecha, 'localtime'), ra.alumno_id, ra.presente FROM registro_asistencia ra "
               "JOIN instancia_uso_sesion ius ON ius.id = ra.instancia_uso_id WHERE ius.grupo_id = ?1 AND "
               "ius.eliminado = 0",
               read_row<PresenciaEnClase>, grupo_id);
}

Result<std::vector<ListaDeEncuentro>> query_listas_de_encuentros(Connection& c, std::string_view grupo_id) {
  // Overlapping courses with lists for one date: the reader lets the later course (by id) win.
  static const std::string sql = fmt::format(
      "SELECT {} FROM grupo_encuentro ge JOIN grupo_curso gc ON gc.id = ge.curso_id "
      "WHERE gc.grupo_id = ?1 AND gc.eliminado = 0 AND ge.eliminado = 0 AND ge.cancelado = 0 "
      "AND ge.presentes IS NOT NULL ORDER BY gc.id",
      column_list<ListaDeEncuentro, "ge">());
  return query(c, sql, read_row<ListaDeEncuentro>, grupo_id);
}

}  // namespace marvolt::db
