/*
 * Reads enrolments, the `grupo_alumno` rows that tie a student to a group, in the shapes that
 * billing needs, and rewrites their price terms. The reads differ mainly in which rows they let
 * through: some take live enrolments only, some also require a live student or an active state,
 * and some return deleted rows as well. Check those conditions before swapping one read for
 * another.
 */
#include "db/queries/cuentas_matriculas.hpp"

#include <string>

#include <fmt/format.h>

#include "db/queries/catalogo.hpp"

namespace marvolt::db {

// The inner join drops an enrolment with no rate, so none means either no live enrolment or one
// not on a `clase_suelta` rate.
Result<std::optional<MatriculaPorClase>> find_matricula_por_clase(Connection& c, std::string_view grupo_id,
                                                                  std::string_view alumno_id) {
  return query_optional(
      c,
      "SELECT ga.tarifa_id, ga.precio_tipo, ga.precio_valor FROM grupo_alumno ga JOIN tarifa t ON t.id = ga.tarifa_id "
      "WHERE ga.grupo_id = ?1 AND ga.alumno_id = ?2 AND ga.eliminado = 0 AND t.modalidad = 'clase_suelta'",
      read_row<MatriculaPorClase>, grupo_id, alumno_id);
}

namespace {

// Columns are qualified with `ga` because the queries join `alumno`, which shares column names
// such as `eliminado`.
constexpr std::string_view kMatriculaCuentaColumns = column_list<MatriculaCuenta, "ga">();

}  // namespace

Result<std::optional<MatriculaCuenta>> find_matricula_cuenta(Connection& c, std::string_view grupo_id,
                                                             std::string_view alumno_id) {
  // Neither side is tested for deletion, so an enrolment that has ended, or whose student is
  // deleted, is still found.
  static const std::string sql = fmt::format(
      "SELECT {} FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id WHERE ga.grupo_id = ?1 AND ga.alumno_id = ?2",
      kMatriculaCuentaColumns);
  return query_optional(c, sql, read_row<MatriculaCuenta>, grupo_id, alumno_id);
}

// `pares` is bound as one text that the `kParesDeLista` subquery turns into (group, student) rows.
// Pairs without an enrolment give no entry, and a pair listed twice gives one, so match results by
// key and not by position. Deleted enrolments are included.
Result<std::vector<std::pair<std::string, MatriculaCuenta>>> query_matriculas_cuenta_de_pares(Connection& c,
                                                                                           const std::string& pares) {
  static const std::string sql = fmt::format(
      "SELECT {}, ga.grupo_id FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id WHERE (ga.grupo_id, "
      "ga.alumno_id) IN ({})",
      kMatriculaCuentaColumns, kParesDeLista);
  return query(
      c, sql,
      [](const Row& r) {
        // The group id is selected after the record's columns, so its index is the record's width:
        // after five columns, numbered 0 to 4, it would be at 5.
        return std::pair{r.get<std::string>(row_width<MatriculaCuenta>), read_row<MatriculaCuenta>(r)};
      },
      pares);
}

// Unlike the two reads above, this one needs both the enrolment and the student to be live.
Result<std::vector<MatriculaCuenta>> query_matriculas_cuenta_de_grupo(Connection& c, std::string_view grupo_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id AND a.eliminado = 0 "
      "WHERE ga.grupo_id = ?1 AND ga.eliminado = 0",
      kMatriculaCuentaColumns);
  return query(c, sql, read_row<MatriculaCuenta>, grupo_id);
}

Result<std::optional<PrecioDeMatricula>> find_precio_de_matricula(Connection& c, std::string_view grupo_id,
                                                                  std::string_view alumno_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM grupo_alumno WHERE grupo_id = ?1 AND alumno_id = ?2 AND eliminado = 0",
      column_list<PrecioDeMatricula>());
  return query_optional(c, sql, read_row<PrecioDeMatricula>, grupo_id, alumno_id);
}

// The student is joined only to leave out deleted ones. The enrolment's state is not filtered, so
// a caller that wants active ones must test it.
Result<std::vector<MatriculaAGenerar>> query_matriculas_a_generar(Connection& c, std::string_view grupo_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id AND a.eliminado = 0 "
      "WHERE ga.grupo_id = ?1 AND ga.eliminado = 0",
      column_list<MatriculaAGenerar, "ga">());
  return query(c, sql, read_row<MatriculaAGenerar>, grupo_id);
}

// Does not look at the student's row, so an active enrolment of a deleted student is returned.
Result<std::vector<MatriculaActiva>> query_matriculas_activas(Connection& c, std::string_view grupo_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM grupo_alumno WHERE grupo_id = ?1 AND eliminado = 0 AND estado = 'activo'",
      column_list<MatriculaActiva>());
  return query(c, sql, read_row<MatriculaActiva>, grupo_id);
}

// Deleted enrolments are included.
Result<std::vector<CobroDesdeDeAlumno>> query_cobro_desde_de_grupo(Connection& c, std::string_view grupo_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo_alumno WHERE grupo_id = ?1", column_list<CobroDesdeDeAlumno>());
  return query(c, sql, read_row<CobroDesdeDeAlumno>, grupo_id);
}

// Covers deleted enrolments and deleted groups too, but skips enrolments with no `cobro_desde`; a
// pair absent from the result may therefore still be enrolled.
Result<std::vector<CobroDesdeDePar>> query_cobro_desde_de_usuario(Connection& c, std::string_view usuario_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM grupo_alumno ga JOIN grupo g ON g.id = ga.grupo_id "
      "WHERE g.usuario_id = ?1 AND ga.cobro_desde IS NOT NULL",
      column_list<CobroDesdeDePar, "ga">());
  return query(c, sql, read_row<CobroDesdeDePar>, usuario_id);
}

// The two levels of optional differ: an empty outer one means no live enrolment, an empty inner
// one means an enrolment with no rate. Test the outer before reading the inner.
Result<std::optional<std::optional<std::string>>> find_tarifa_de_matricula(Connection& c, std::string_view grupo_id,
                                                                           std::string_view alumno_id) {
  return query_optional(
      c, "SELECT tarifa_id FROM grupo_alumno WHERE grupo_id = ?1 AND alumno_id = ?2 AND eliminado = 0",
      [](const Row& r) { return r.get<std::optional<std::string>>(0); }, grupo_id, alumno_id);
}

// All five price fields are replaced together and an empty one is stored as NULL, so pass the
// current values of those to keep. For instance, a new `precio_valor` sent with an empty
// `cobro_desde` erases the stored start. Answers 0 when there is no live enrolment.
Result<int64_t> update_precio_de_matricula(Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                           const std::optional<std::string>& tarifa_id,
                                           const std::optional<std::string>& precio_tipo,
                                           std::optional<int32_t> precio_valor,
                                           const std::optional<std::string>& precio_motivo,
                                           const std::optional<std::string>& cobro_desde, std::string_view now) {
  return execute(c,
                 "UPDATE grupo_alumno SET tarifa_id = ?3, precio_tipo = ?4, precio_valor = ?5, "
                 "precio_motivo = ?6, cobro_desde = ?7, updated_at = ?8 "
                 "WHERE grupo_id = ?1 AND alumno_id = ?2 AND eliminado = 0",
                 grupo_id, alumno_id, tarifa_id, precio_tipo, precio_valor, precio_motivo, cobro_desde, now);
}

}  // namespace marvolt::db
