#include "db/queries/cuentas_grupos.hpp"

#include <fmt/format.h>

namespace marvolt::db {

namespace {

std::string cuentas_grupos_id_of(const Row& r) { return r.get<std::string>(0); }

}  // namespace

Result<std::vector<NombreDeGrupo>> query_nombres_de_grupos(Connection& c, std::string_view usuario_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo WHERE usuario_id = ?1", column_list<NombreDeGrupo>());
  return query(c, sql, read_row<NombreDeGrupo>, usuario_id);
}

Result<std::vector<NombreDeGrupo>> query_nombres_de_grupos_activos(Connection& c, std::string_view usuario_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo WHERE usuario_id = ?1 AND eliminado = 0 AND estado = 'activo'",
                  column_list<NombreDeGrupo>());
  return query(c, sql, read_row<NombreDeGrupo>, usuario_id);
}

Result<std::vector<std::string>> query_ids_de_grupos_activos(Connection& c, std::string_view usuario_id) {
  return query(c, "SELECT id FROM grupo WHERE usuario_id = ?1 AND eliminado = 0 AND estado = 'activo'",
               cuentas_grupos_id_of, usuario_id);
}

Result<std::vector<std::string>> query_id_de_grupo_del_usuario(Connection& c, std::string_view grupo_id,
                                                               std::string_view usuario_id) {
  return query(c, "SELECT id FROM grupo WHERE id = ?1 AND usuario_id = ?2", cuentas_grupos_id_of, grupo_id,
               usuario_id);
}

Result<std::vector<GrupoDeMetricas>> query_grupos_de_metricas(Connection& c, std::string_view usuario_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo WHERE usuario_id = ?1 AND eliminado = 0 ORDER BY nombre",
                  column_list<GrupoDeMetricas>());
  return query(c, sql, read_row<GrupoDeMetricas>, usuario_id);
}

Result<std::vector<std::string>> query_grupos_con_dinero_entre(Connection& c, std::string_view usuario_id,
                                                               std::string_view desde, std::string_view tras) {
  // A period that holds every date stored, deleted rows' too (as over a whole history), holds
  // every live due and payment: the groups are those with any, each found by its first row,
  // rather than by reading every row of both tables. The bounds come from the date indexes' ends.
  const auto todo = MV_TRY(query_optional(
      c,
      "SELECT (SELECT MIN(periodo_inicio) FROM cuota) >= ?1 AND (SELECT MAX(periodo_inicio) FROM cuota) < ?2 AND "
      "(SELECT MIN(fecha) FROM registro_pago) >= ?1 AND (SELECT MAX(fecha) FROM registro_pago) < ?2",
      [](const Row& r) { return !r.is_null(0) && r.get<int64_t>(0) == 1; }, desde, tras));
  if (todo && *todo)
    return query(c,
                 "SELECT g.id FROM grupo g WHERE g.usuario_id = ?1 AND (EXISTS (SELECT 1 FROM cuota q WHERE "
                 "q.grupo_id = g.id AND q.eliminado = 0) OR EXISTS (SELECT 1 FROM registro_pago p WHERE p.grupo_id = "
                 "g.id AND p.eliminado = 0))",
                 [](const Row& r) { return r.get<std::string>(0); }, usuario_id);
  // Otherwise the dues and payments are found by their dates, whatever their group: each bound by the
  // index on its own date, as a range open at one end would walk every older row. The rows found
  // are then read in the order they are stored, as sets of row ids: read in the order of a date,
  // a wide period's rows would be looked up all over their table, each page read again for every
  // row on it once the table outgrows the page cache.
  return query(c,
               "SELECT grupo_id FROM cuota WHERE rowid IN (SELECT rowid FROM cuota WHERE periodo_fin >= ?2 "
               "UNION ALL SELECT rowid FROM cuota WHERE periodo_inicio >= ?2 AND periodo_inicio < ?3) AND "
               "+eliminado = 0 AND +periodo_inicio < ?3 AND +grupo_id IN (SELECT id FROM grupo WHERE usuario_id = ?1) "
               "UNION "
               "SELECT grupo_id FROM registro_pago WHERE rowid IN (SELECT rowid FROM registro_pago WHERE fecha >= ?2 AND "
               "fecha < ?3) AND +eliminado = 0 AND +grupo_id IN (SELECT id FROM grupo WHERE usuario_id = ?1)",
               [](const Row& r) { return r.get<std::string>(0); }, usuario_id, desde, tras);
}

Result<std::optional<std::string>> find_estado_de_grupo_vivo(Connection& c, std::string_view grupo_id) {
  return query_optional(c, "SELECT estado FROM grupo WHERE id = ?1 AND eliminado = 0",
                        [](const Row& r) { return r.get<std::string>(0); }, grupo_id);
}

Result<std::optional<GrupoParaCurso>> find_grupo_para_curso(Connection& c, std::string_view grupo_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo WHERE id = ?1 AND eliminado = 0", column_list<GrupoParaCurso>());
  return query_optional(c, sql, read_row<GrupoParaCurso>, grupo_id);
}

}  // namespace marvolt::db
