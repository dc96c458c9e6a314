/*
 * Runs the SQL over the `cuota` table, mostly one fixed statement per function with its arguments
 * bound by number. Deletion (`eliminado`) and state (`estado`) are separate columns, so a due can
 * be deleted and forgiven at once, and each WHERE spells out which of the two it tests. Most
 * writes return the count of rows changed, and that 0 is how a caller learns that the id or a
 * guard did not match. Reads of whole dues share one column list with the row reader, and the long
 * ones stream rows to a callback. The caller supplies `now`.
 */
#include "db/queries/cuentas_cuotas.hpp"

#include <fmt/format.h>


namespace marvolt::db {

namespace {

// Built from the same record that `read_row<Cuota>` reads, so a field added to the record reaches
// these SELECTs without editing their text.
constexpr std::string_view kCuotaColumns = column_list<Cuota>();

}  // namespace

Result<std::optional<Cuota>> find_cuota(Connection& c, std::string_view id) {
  // The static is formatted on the first call and reused after; C++ makes that initialisation
  // thread-safe.
  static const std::string sql = fmt::format("SELECT {} FROM cuota WHERE id = ?1", kCuotaColumns);
  return query_optional(c, sql, read_row<Cuota>, id);
}

Result<std::vector<Cuota>> query_cuotas_de_alumno(Connection& c, std::string_view grupo_id,
                                                  std::string_view alumno_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM cuota WHERE grupo_id = ?1 AND alumno_id = ?2 AND eliminado = 0 "
      "ORDER BY periodo_inicio, clave_periodo",
      kCuotaColumns);
  return query(c, sql, read_row<Cuota>, grupo_id, alumno_id);
}

Result<void> for_each_cuota_de_grupo(Connection& c, std::string_view grupo_id,
                                     const std::function<void(Cuota&&)>& each) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM cuota WHERE grupo_id = ?1 AND eliminado = 0 ORDER BY alumno_id, periodo_inicio, clave_periodo",
      kCuotaColumns);
  // The callback gets a freshly read due as an rvalue and may move its strings out. `grupo_id`
  // comes after the lambda in the call but is still ?1.
  return for_each_row(c, sql, [&](const Row& r) { each(read_row<Cuota>(r)); }, grupo_id);
}

Result<void> for_each_cuota_de_usuario(Connection& c, std::string_view usuario_id,
                                       const std::function<void(Cuota&&)>& each) {
  // The subquery tests the owner alone, so live dues of a deleted group are handed over too;
  // `query_pares_con_cuotas_activas` does test the group's flag.
  static const std::string sql = fmt::format(
      "SELECT {} FROM cuota WHERE eliminado = 0 AND grupo_id IN (SELECT id FROM grupo WHERE usuario_id = ?1) "
      "ORDER BY grupo_id, alumno_id, periodo_inicio, clave_periodo",
      kCuotaColumns);
  return for_each_row(c, sql, [&](const Row& r) { each(read_row<Cuota>(r)); }, usuario_id);
}

Result<int64_t> insert_cuota_nueva(Connection& c, const CuotaNueva& n, std::string_view now) {
  // A soft-deleted due still holds its id, so inserting it again gives 0 and `revive_cuota` is the
  // way back. ?12 fills both `created_at` and `updated_at`, so a new row has them equal.
  static constexpr const char* kInsert =
      "INSERT OR IGNORE INTO cuota (id, grupo_id, alumno_id, curso_id, tarifa_id, tipo, clave_periodo, "
      "periodo_inicio, periodo_fin, concepto, importe_centimos, importe_base_centimos, estado, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, '', ?10, ?11, 'activa', ?12, ?12)";
  return execute(c, kInsert, n.id, n.grupo_id, n.alumno_id, n.curso_id, n.tarifa_id, n.tipo, n.clave_periodo,
                 n.periodo_inicio, n.periodo_fin, n.importe_centimos, n.importe_base_centimos, now);
}

Result<int64_t> revive_cuota(Connection& c, std::string_view id, bool rewrite_amount,
                             std::optional<int32_t> importe_centimos, std::string_view now) {
  // The state decides whether the amount moves. With 3000 stored, `rewrite_amount` true and 2500
  // given, an active due comes back at 2500 and a forgiven one at 3000. With the flag true, a none
  // amount writes NULL over an active due; with it false the amount given is ignored.
  static constexpr const char* kRevive =
      "UPDATE cuota SET eliminado = 0, eliminado_at = NULL, updated_at = ?1, "
      "importe_centimos = CASE WHEN ?3 AND estado = 'activa' THEN ?4 ELSE importe_centimos END "
      "WHERE id = ?2 AND eliminado = 1";
  return execute(c, kRevive, now, id, rewrite_amount, importe_centimos);
}

Result<int64_t> rewrite_cuota_importe(Connection& c, std::string_view id, std::optional<int32_t> importe_centimos,
                                      std::string_view now) {
  // Tests the state but not `eliminado`, so a deleted due that is still 'activa' takes the amount
  // too. None writes NULL.
  static constexpr const char* kRewrite =
      "UPDATE cuota SET importe_centimos = ?1, updated_at = ?2 WHERE id = ?3 AND estado = 'activa'";
  return execute(c, kRewrite, importe_centimos, now, id);
}

Result<int64_t> soft_delete_cuota(Connection& c, std::string_view id, std::string_view now) {
  // The guard on `eliminado` keeps the first deletion time: a second call changes nothing and
  // gives 0. Here ?1 is `now` and ?2 the id.
  return execute(
      c, "UPDATE cuota SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 WHERE id = ?2 AND eliminado = 0", now, id);
}

Result<std::vector<ParConCuotaActiva>> query_pares_con_cuotas_activas(Connection& c, std::string_view usuario_id) {
  // DISTINCT folds a student's several active dues in a group into one pair. The record maps
  // `grupo_nombre` to `g.nombre`, so the alias `g` must stay in the join.
  static const std::string sql = fmt::format(
      "SELECT DISTINCT {} FROM cuota c JOIN grupo g ON g.id = c.grupo_id "
      "WHERE g.usuario_id = ?1 AND g.eliminado = 0 AND c.eliminado = 0 AND c.estado = 'activa'",
      column_list<ParConCuotaActiva, "c">());
  return query(c, sql, read_row<ParConCuotaActiva>, usuario_id);
}

Result<std::vector<CuotaDeClase>> query_cuotas_de_clase_del_mes(Connection& c, std::string_view grupo_id,
                                                                 std::string_view alumno_id, std::string_view mes) {
  // The first seven characters of the start are its month: '2024-03-15' gives '2024-03', which
  // must equal `mes` exactly. Forgiven dues come too, told apart by `estado`.
  static const std::string sql = fmt::format(
      "SELECT {} FROM cuota WHERE grupo_id = ?1 AND alumno_id = ?2 "
      "AND tipo = 'clase' AND eliminado = 0 AND substr(periodo_inicio, 1, 7) = ?3 ORDER BY periodo_inicio, rowid",
      column_list<CuotaDeClase>());
  return query(c, sql, read_row<CuotaDeClase>, grupo_id, alumno_id, mes);
}

Result<void> for_each_mes_con_cuota_de_clase(Connection& c, std::string_view grupo_id,
                                             const std::function<void(std::string&&, std::string&&)>& each) {
  // Dues starting 2024-03-04 and 2024-03-11 for one student give a single pair with "2024-03", the
  // form `query_cuotas_de_clase_del_mes` takes as `mes`. The pairs come in no promised order.
  return for_each_row(
      c,
      "SELECT DISTINCT alumno_id, substr(periodo_inicio, 1, 7) FROM cuota "
      "WHERE grupo_id = ?1 AND tipo = 'clase' AND eliminado = 0",
      [&](const Row& r) { each(r.get<std::string>(0), r.get<std::string>(1)); }, grupo_id);
}

Result<void> for_each_id_de_cuota_viva(Connection& c, std::string_view grupo_id,
                                       const std::function<void(std::string&&)>& each) {
  return for_each_row(
      c, "SELECT id FROM cuota WHERE grupo_id = ?1 AND eliminado = 0",
      [&](const Row& r) { each(r.get<std::string>(0)); }, grupo_id);
}

Result<std::vector<CuotaDeAlumno>> query_cuotas_de_clase_activas(Connection& c, std::string_view grupo_id,
                                                                 std::string_view clave_periodo) {
  // Spans the group's students under one key and, unlike `query_cuotas_de_clase_del_mes`, leaves
  // forgiven dues out.
  static const std::string sql = fmt::format(
      "SELECT {} FROM cuota WHERE grupo_id = ?1 AND clave_periodo = ?2 AND tipo = 'clase' "
      "AND estado = 'activa' AND eliminado = 0",
      column_list<CuotaDeAlumno>());
  return query(c, sql, read_row<CuotaDeAlumno>, grupo_id, clave_periodo);
}

Result<std::optional<bool>> find_cuota_eliminada_de_usuario(Connection& c, std::string_view id,
                                                            std::string_view usuario_id) {
  // The join on the owner makes another user's due look the same as a missing one: both give none,
  // while false means live and true deleted.
  return query_optional(
      c, "SELECT q.eliminado FROM cuota q JOIN grupo g ON g.id = q.grupo_id WHERE q.id = ?1 AND g.usuario_id = ?2",
      [](const Row& r) { return r.get<bool>(0); }, id, usuario_id);
}

Result<std::optional<std::string>> find_estado_de_cuota_viva(Connection& c, std::string_view id) {
  return query_optional(
      c, "SELECT estado FROM cuota WHERE id = ?1 AND eliminado = 0", [](const Row& r) { return r.get<std::string>(0); },
      id);
}

Result<int64_t> sum_descuentos_de_cuotas(Connection& c, std::string_view usuario_id, std::string_view desde,
                                         std::string_view hasta, const std::optional<std::string>& grupo_id) {
  // A base of 5000 with an amount of 4000 adds 1000. An amount above its base is skipped, so it
  // does not offset other discounts, and a NULL base fails the comparison and drops out. BETWEEN
  // includes both ends and compares text. SUM over no rows is NULL, which COALESCE turns into 0. A
  // none `grupo_id` binds NULL and lifts the group filter.
  return query_scalar<int64_t>(
      c,
      "SELECT COALESCE(SUM(c.importe_base_centimos - c.importe_centimos), 0) FROM cuota c JOIN grupo g "
      "ON g.id = c.grupo_id WHERE g.usuario_id = ?1 AND c.eliminado = 0 AND c.estado = 'activa' "
      "AND c.importe_centimos IS NOT NULL AND c.importe_base_centimos > c.importe_centimos "
      "AND c.periodo_inicio BETWEEN ?2 AND ?3 AND (?4 IS NULL OR c.grupo_id = ?4)",
      usuario_id, desde, hasta, grupo_id);
}

Result<void> insert_cargo(Connection& c, std::string_view id, std::string_view grupo_id, std::string_view alumno_id,
                          std::string_view clave_periodo, std::string_view dia, std::string_view concepto,
                          int32_t importe_centimos, std::string_view now) {
  // A plain INSERT, so a taken id is an error here, not a silent skip. ?5 is both start and end,
  // and ?7 both amount and base, so a new charge counts as no discount.
  MV_TRY(execute(c,
                 "INSERT INTO cuota (id, grupo_id, alumno_id, tipo, clave_periodo, periodo_inicio, periodo_fin, "
                 "concepto, importe_centimos, importe_base_centimos, estado, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, 'cargo', ?4, ?5, ?5, ?6, ?7, ?7, 'activa', ?8, ?8)",
                 id, grupo_id, alumno_id, clave_periodo, dia, concepto, importe_centimos, now));
  return {};
}

Result<void> insert_cargo_de_pago_legacy(Connection& c, std::string_view id, std::string_view grupo_id,
                                         std::string_view alumno_id, std::string_view clave_periodo,
                                         std::string_view periodo_inicio, std::string_view periodo_fin,
                                         std::string_view concepto, int64_t importe_centimos, std::string_view now) {
  // The count is dropped, so success does not tell whether a row was added; repeating the call
  // leaves the first row as it was. The NULL base keeps these charges out of
  // `sum_descuentos_de_cuotas`.
  MV_TRY(execute(c,
                 "INSERT OR IGNORE INTO cuota (id, grupo_id, alumno_id, curso_id, tarifa_id, tipo, "
                 "clave_periodo, periodo_inicio, periodo_fin, concepto, importe_centimos, "
                 "importe_base_centimos, estado, created_at, updated_at) VALUES (?1, ?2, ?3, NULL, NULL, "
                 "'cargo', ?4, ?5, ?6, ?7, ?8, NULL, 'activa', ?9, ?9)",
                 id, grupo_id, alumno_id, clave_periodo, periodo_inicio, periodo_fin, concepto, importe_centimos, now));
  return {};
}

Result<int64_t> set_cuota_importe(Connection& c, std::string_view id, int32_t importe_centimos, std::string_view now) {
  // Reaches forgiven and deleted dues as well; `rewrite_cuota_importe` is the variant held to
  // active ones.
  return execute(c, "UPDATE cuota SET importe_centimos = ?1, updated_at = ?2 WHERE id = ?3", importe_centimos, now, id);
}

Result<int64_t> forgive_cuota(Connection& c, std::string_view id, const std::optional<std::string>& motivo,
                              std::string_view now) {
  // The amount stays, so `reactivate_cuota` brings the due back at its old figure. Forgiving it
  // again replaces the reason, and a none reason clears it.
  return execute(c,
                 "UPDATE cuota SET estado = 'perdonada', motivo = ?3, updated_at = ?2 "
                 "WHERE id = ?1 AND eliminado = 0",
                 id, now, motivo);
}

Result<int64_t> reactivate_cuota(Connection& c, std::string_view id, std::string_view now) {
  // Matches a due that is already active too, which then loses a reason written by `adjust_cuota`.
  return execute(c,
                 "UPDATE cuota SET estado = 'activa', motivo = NULL, updated_at = ?2 "
                 "WHERE id = ?1 AND eliminado = 0",
                 id, now);
}

Result<int64_t> adjust_cuota(Connection& c, std::string_view id, std::optional<int32_t> importe_centimos,
                             const std::optional<std::string>& motivo, std::string_view now) {
  // Both values are written as given: a none amount stores NULL and a none reason erases the old
  // one. The state is untouched, so a forgiven due stays forgiven.
  return execute(c,
                 "UPDATE cuota SET importe_centimos = ?3, motivo = ?4, updated_at = ?2 "
                 "WHERE id = ?1 AND eliminado = 0",
                 id, now, importe_centimos, motivo);
}

Result<int64_t> set_cuota_motivo(Connection& c, std::string_view id, std::string_view motivo, std::string_view now) {
  return execute(c, "UPDATE cuota SET motivo = ?1, updated_at = ?2 WHERE id = ?3", motivo, now, id);
}

Result<int64_t> mark_cuota_recordada(Connection& c, std::string_view id, std::string_view now) {
  // A later reminder overwrites the earlier time, and `updated_at` moves with it.
  return execute(c, "UPDATE cuota SET recordada_at = ?2, updated_at = ?2 WHERE id = ?1", id, now);
}

Result<int64_t> soft_delete_cargo(Connection& c, std::string_view id, std::string_view now) {
  // The test on `tipo` makes the id of another kind of due give 0; `soft_delete_cuota` has no such
  // limit.
  return execute(c,
                 "UPDATE cuota SET eliminado = 1, eliminado_at = ?2, updated_at = ?2 "
                 "WHERE id = ?1 AND tipo = 'cargo' AND eliminado = 0",
                 id, now);
}

Result<int64_t> revive_cargo(Connection& c, std::string_view id, std::string_view now) {
  // State and amount come back as they were at deletion.
  return execute(c,
                 "UPDATE cuota SET eliminado = 0, eliminado_at = NULL, updated_at = ?2 "
                 "WHERE id = ?1 AND tipo = 'cargo' AND eliminado = 1",
                 id, now);
}

}  // namespace marvolt::db
