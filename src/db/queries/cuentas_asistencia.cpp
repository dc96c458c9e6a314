/*
 * Gathers attendance from two sources: classes in the session log, whose stored time SQLite turns
 * into a local day, and lists kept on course meetings, whose date is passed on as stored. Reads
 * for one group return vectors, while the reads for a whole user hand each row to a callback with
 * its group id. Time ranges compare the stored text, lower bound included and upper bound left
 * out.
 */
#include "db/queries/cuentas_asistencia.hpp"

#include <fmt/format.h>

namespace marvolt::db {

Result<std::vector<AsistentesDeClase>> query_asistentes_de_clases(Connection& c, std::string_view grupo_id) {
  // The count is a subquery, not a join, so a class without present marks still gives a row with
  // 0. Rows are per class, not per day: two classes on one day with 12 and 9 present give two
  // rows, and adding them up is left to the caller.
  return query(c,
               "SELECT date(ius.fecha, 'localtime'), (SELECT COUNT(*) FROM registro_asistencia ra "
               "WHERE ra.instancia_uso_id = ius.id AND ra.presente = 1) FROM instancia_uso_sesion ius "
               "WHERE ius.grupo_id = ?1 AND ius.eliminado = 0",
               read_row<AsistentesDeClase>, grupo_id);
}

Result<std::vector<AsistentesDeClase>> query_asistentes_de_clases_entre(Connection& c, std::string_view grupo_id,
                                                                        std::string_view desde,
                                                                        std::string_view tras) {
  // The bounds test the stored time but the row carries the local day. A class stored at 22:30 UTC
  // on the 31st belongs to the 1st in a zone two hours ahead, so bounds cut exactly at a month's
  // edge can miss it.
  return query(c,
               "SELECT date(ius.fecha, 'localtime'), (SELECT COUNT(*) FROM registro_asistencia ra "
               "WHERE ra.instancia_uso_id = ius.id AND ra.presente = 1) FROM instancia_uso_sesion ius "
               "WHERE ius.grupo_id = ?1 AND ius.eliminado = 0 AND ius.fecha >= ?2 AND ius.fecha < ?3",
               read_row<AsistentesDeClase>, grupo_id, desde, tras);
}

Result<std::vector<AsistentesDeClase>> query_dias_de_clases_entre(Connection& c, std::string_view grupo_id,
                                                                  std::string_view desde, std::string_view tras) {
  // The literal 0 fills `presentes`, so the same row type serves without running the count for
  // each class.
  return query(c,
               "SELECT date(ius.fecha, 'localtime'), 0 FROM instancia_uso_sesion ius WHERE ius.grupo_id = ?1 AND "
               "ius.eliminado = 0 AND ius.fecha >= ?2 AND ius.fecha < ?3",
               read_row<AsistentesDeClase>, grupo_id, desde, tras);
}

Result<std::vector<PresenciaEnClase>> query_presencias_en_clases(Connection& c, std::string_view grupo_id) {
  // Starting from the marks means a class without marks gives no row, while absent students do
  // appear, with `presente` false.
  return query(c,
               "SELECT date(ius.fecha, 'localtime'), ra.alumno_id, ra.presente FROM registro_asistencia ra "
               "JOIN instancia_uso_sesion ius ON ius.id = ra.instancia_uso_id WHERE ius.grupo_id = ?1 AND "
               "ius.eliminado = 0",
               read_row<PresenciaEnClase>, grupo_id);
}

// Meetings with a NULL list are dropped because no list was taken, which is not the same as a
// stored empty list. The order is by course alone, so meetings within a course come in no promised
// order.
Result<std::vector<ListaDeEncuentro>> query_listas_de_encuentros(Connection& c, std::string_view grupo_id) {
  // Overlapping courses with lists for one date: the reader lets the later course (by id) win.
  static const std::string sql = fmt::format(
      "SELECT {} FROM grupo_encuentro ge JOIN grupo_curso gc ON gc.id = ge.curso_id "
      "WHERE gc.grupo_id = ?1 AND gc.eliminado = 0 AND ge.eliminado = 0 AND ge.cancelado = 0 "
      "AND ge.presentes IS NOT NULL ORDER BY gc.id",
      column_list<ListaDeEncuentro, "ge">());
  return query(c, sql, read_row<ListaDeEncuentro>, grupo_id);
}

Result<void> for_each_presencia_de_usuario_entre(Connection& c, std::string_view usuario_id,
                                                 std::string_view primer_mes, std::string_view ultimo_mes,
                                                 std::string_view desde, std::string_view tras,
                                                 const std::function<void(std::string&&, PresenciaEnClase&&)>& each) {
  // Each class's local day is worked out once, not again for each of its marks: the classes are
  // kept apart so that the engine cannot fold the day's expression into the join. A class's
  // marks follow one another.
  static const std::string sql =
      "WITH clase AS MATERIALIZED (SELECT id, grupo_id, date(fecha, 'localtime') AS dia FROM instancia_uso_sesion "
      "WHERE grupo_id IN (SELECT id FROM grupo WHERE usuario_id = ?1 AND eliminado = 0) AND eliminado = 0 AND "
      "fecha >= ?2 AND fecha < ?3 AND substr(date(fecha, 'localtime'), 1, 7) BETWEEN ?4 AND ?5) "
      "SELECT clase.grupo_id, clase.dia, ra.alumno_id, ra.presente FROM clase JOIN registro_asistencia ra ON "
      "ra.instancia_uso_id = clase.id";
  // Values bind by position to ?1 to ?5, so the months go last, unlike in the signature. All are
  // string views, so the compiler would not notice a swap. The range ?2 to ?3 narrows the stored
  // times; the month test on the local day then decides.
  return for_each_row(
      c, sql,
      [&](const Row& r) {
        // Column 0 is the group id, so the mark's own fields start at column 1.
        PresenciaEnClase p = read_row<PresenciaEnClase>(r, 1);
        each(r.get<std::string>(0), std::move(p));
      },
      usuario_id, desde, tras, primer_mes, ultimo_mes);
}

// Rows are ordered by course id, not by group, so one group's lists need not be adjacent and the
// callback must go by the group id it is given. The later course still comes last, as in
// query_listas_de_encuentros.
Result<void> for_each_lista_de_usuario_entre(Connection& c, std::string_view usuario_id, std::string_view desde,
                                             std::string_view tras,
                                             const std::function<void(std::string&&, ListaDeEncuentro&&)>& each) {
  // Within a course the index on (course, date) gives the meetings by date, in the order stored.
  static const std::string sql = fmt::format(
      "SELECT gc.grupo_id, {} FROM grupo_encuentro ge JOIN grupo_curso gc ON gc.id = ge.curso_id "
      "WHERE gc.grupo_id IN (SELECT id FROM grupo WHERE usuario_id = ?1 AND eliminado = 0) AND gc.eliminado = 0 "
      "AND ge.eliminado = 0 AND ge.cancelado = 0 AND ge.presentes IS NOT NULL AND ge.fecha >= ?2 AND ge.fecha < ?3 "
      "ORDER BY gc.id, ge.fecha, ge.rowid",
      column_list<ListaDeEncuentro, "ge">());
  return for_each_row(
      c, sql,
      [&](const Row& r) {
        ListaDeEncuentro l = read_row<ListaDeEncuentro>(r, 1);
        each(r.get<std::string>(0), std::move(l));
      },
      usuario_id, desde, tras);
}

}  // namespace marvolt::db
