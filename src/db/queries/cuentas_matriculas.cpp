#include "db/queries/cuentas_matriculas.hpp"

namespace marvolt::db {

Result<std::optional<MatriculaPorClase>> find_matricula_por_clase(Connection& c, std::string_view grupo_id,
                                                                  std::string_view alumno_id) {
  return query_optional(
      c,
      "SELECT ga.tarifa_id, ga.precio_tipo, ga.precio_valor FROM grupo_alumno ga JOIN tarifa t ON t.id = ga.tarifa_id "
      "WHERE ga.grupo_id = ?1 AND ga.alumno_id = ?2 AND ga.eliminado = 0 AND t.modalidad = 'clase_suelta'",
      read_row<MatriculaPorClase>, grupo_id, alumno_id);
}

}  // namespace marvolt::db
