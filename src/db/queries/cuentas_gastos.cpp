/*
 * Reads and writes expense rows through SQL on the connection passed in, turning rows into records
 * and records into bound parameters. The record reads share one column list, so the SELECT and the
 * row reader agree on the columns. Deletion is a flag: most statements carry `eliminado = 0`,
 * while the lookup by id and the revival reach deleted rows too. Writes that answer a count give 0
 * when no row met their conditions, which is not an error.
 */
#include "db/queries/cuentas_gastos.hpp"

#include <fmt/format.h>

namespace marvolt::db {

namespace {

constexpr std::string_view kGastoColumns = column_list<Gasto>();

}  // namespace

Result<std::optional<Gasto>> find_gasto(Connection& c, std::string_view id) {
  // Built on the first call and kept for the life of the process; only the id is bound each time.
  static const std::string sql = fmt::format("SELECT {} FROM gasto WHERE id = ?1", kGastoColumns);
  return query_optional(c, sql, read_row<Gasto>, id);
}

// The unary plus on `usuario_id` bars SQLite from choosing an index by user, which leaves the
// planned rows' index. Cutting `fecha` to ten characters keeps a timed date on the last day:
// "2024-05-31T10:00" sorts after "2024-05-31" as text, but its first ten characters are equal to
// it.
Result<std::vector<Gasto>> query_gastos_previstos_hasta(Connection& c, std::string_view usuario_id,
                                                        std::string_view hasta) {
  // The planned expenses are found among the planned ones alone, by their index: a user's paid
  // expenses of every year are never walked.
  static const std::string sql = fmt::format(
      "SELECT {} FROM gasto WHERE +usuario_id = ?1 AND eliminado = 0 AND estado = 'previsto' "
      "AND substr(fecha, 1, 10) <= ?2 ORDER BY fecha, concepto",
      kGastoColumns);
  return query(c, sql, read_row<Gasto>, usuario_id, hasta);
}

// `hasta` is included. An expense dated inside the period that also has an overlapping one comes
// out of both halves, and the IN over row ids returns it once. The last test, `periodo_fin >= ?2`,
// drops rows with no period end, which then count only by their date; the COALESCE before it is
// there to match the index.
Result<std::vector<Gasto>> query_gastos_del_periodo(Connection& c, std::string_view usuario_id,
                                                    std::string_view desde, std::string_view hasta) {
  // A date whose day is `desde` or later is itself no earlier, and a period ending then ends no
  // earlier than it: each half is a range of its own index, so older expenses are never walked.
  static const std::string sql = fmt::format(
      "SELECT {} FROM gasto WHERE rowid IN (SELECT rowid FROM gasto WHERE usuario_id = ?1 AND fecha >= ?2 AND "
      "substr(fecha, 1, 10) BETWEEN ?2 AND ?3 UNION ALL SELECT rowid FROM gasto WHERE usuario_id = ?1 AND "
      "periodo_inicio IS NOT NULL AND COALESCE(periodo_fin, fecha) >= ?2 AND periodo_inicio <= ?3 AND "
      "periodo_fin >= ?2) AND eliminado = 0 ORDER BY fecha DESC, created_at DESC",
      kGastoColumns);
  return query(c, sql, read_row<Gasto>, usuario_id, desde, hasta);
}

Result<std::vector<Gasto>> query_gastos_de_usuario(Connection& c, std::string_view usuario_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM gasto WHERE usuario_id = ?1 AND eliminado = 0", kGastoColumns);
  return query(c, sql, read_row<Gasto>, usuario_id);
}

// `tras` is excluded, unlike `hasta` above: for March, pass 2024-03-01 and 2024-04-01. A period
// without an end takes the expense's own date as its end. The row id breaks ties between equal
// dates, as an index on (user, date) does.
Result<std::vector<Gasto>> query_gastos_de_usuario_entre(Connection& c, std::string_view usuario_id,
                                                         std::string_view desde, std::string_view tras) {
  // All of the user's come in the order of the index on (user, date): so do these. The dated
  // ones and those with a period are each a range of their own index.
  static const std::string sql = fmt::format(
      "SELECT {} FROM gasto WHERE rowid IN (SELECT rowid FROM gasto WHERE usuario_id = ?1 AND fecha >= ?2 AND "
      "fecha < ?3 UNION ALL SELECT rowid FROM gasto WHERE usuario_id = ?1 AND periodo_inicio IS NOT NULL AND "
      "COALESCE(periodo_fin, fecha) >= ?2 AND periodo_inicio < ?3) AND eliminado = 0 ORDER BY fecha, rowid",
      kGastoColumns);
  return query(c, sql, read_row<Gasto>, usuario_id, desde, tras);
}

Result<std::vector<std::string>> query_previstos_de_recurrente(Connection& c, std::string_view recurrente_id) {
  return query(
      c, "SELECT id FROM gasto WHERE recurrente_id = ?1 AND estado = 'previsto' AND eliminado = 0",
      [](const Row& r) { return r.get<std::string>(0); }, recurrente_id);
}

// The recurrence is written as NULL whatever `g.recurrente_id` holds, and `g.updated_at` is not
// read: parameter 14 fills both stamps.
Result<void> insert_gasto(Connection& c, const Gasto& g) {
  MV_TRY(execute(c,
                 "INSERT INTO gasto (id, usuario_id, grupo_id, categoria, concepto, proveedor, importe_centimos, "
                 "fecha, metodo, periodo_inicio, periodo_fin, estado, recurrente_id, notas, created_at, "
                 "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, NULL, ?13, ?14, ?14)",
                 g.id, g.usuario_id, g.grupo_id, g.categoria, g.concepto, g.proveedor, g.importe_centimos, g.fecha,
                 g.metodo, g.periodo_inicio, g.periodo_fin, g.estado, g.notas, g.created_at));
  return {};
}

// Repeating the call with the same id leaves the stored row as it is, even if it was since paid,
// edited or deleted. OR IGNORE also skips a row that breaks a NOT NULL, CHECK or other UNIQUE
// constraint, so 0 does not by itself prove that the id was taken.
Result<int64_t> insert_gasto_de_recurrente(Connection& c, const Gasto& g) {
  static constexpr const char* kInsert =
      "INSERT OR IGNORE INTO gasto (id, usuario_id, grupo_id, categoria, concepto, proveedor, importe_centimos, fecha, "
      "metodo, periodo_inicio, periodo_fin, estado, recurrente_id, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14)";
  return execute(c, kInsert, g.id, g.usuario_id, g.grupo_id, g.categoria, g.concepto, g.proveedor, g.importe_centimos,
                 g.fecha, g.metodo, g.periodo_inicio, g.periodo_fin, g.estado, g.recurrente_id, g.created_at);
}

// Nullable columns are compared with IS NOT, because `<>` against NULL yields NULL and would miss
// a change to or from no value. With 5000 stored and 5000 given, all else equal, the answer is 0
// and the old stamp stays; with 5500 given it is 1. The method and notes are neither compared nor
// written.
Result<int64_t> align_gasto_previsto(Connection& c, const Gasto& g) {
  static constexpr const char* kAlign =
      "UPDATE gasto SET grupo_id = ?2, categoria = ?3, concepto = ?4, proveedor = ?5, importe_centimos = ?6, "
      "fecha = ?7, periodo_inicio = ?8, periodo_fin = ?9, updated_at = ?10 WHERE id = ?1 AND estado = 'previsto' "
      "AND eliminado = 0 AND (grupo_id IS NOT ?2 OR categoria <> ?3 OR concepto <> ?4 OR proveedor IS NOT ?5 "
      "OR importe_centimos <> ?6 OR fecha <> ?7 OR periodo_inicio IS NOT ?8 OR periodo_fin IS NOT ?9)";
  return execute(c, kAlign, g.id, g.grupo_id, g.categoria, g.concepto, g.proveedor, g.importe_centimos, g.fecha,
                 g.periodo_inicio, g.periodo_fin, g.updated_at);
}

// Empty optionals are stored as NULL, so a caller changing one field must pass the others as they
// stand. The state is written too, and the owner is not checked here.
Result<int64_t> update_gasto(Connection& c, const Gasto& g) {
  return execute(
      c,
      "UPDATE gasto SET grupo_id = ?2, categoria = ?3, concepto = ?4, proveedor = ?5, importe_centimos = ?6, "
      "fecha = ?7, metodo = ?8, periodo_inicio = ?9, periodo_fin = ?10, estado = ?11, notas = ?12, updated_at = ?13 "
      "WHERE id = ?1 AND eliminado = 0",
      g.id, g.grupo_id, g.categoria, g.concepto, g.proveedor, g.importe_centimos, g.fecha, g.metodo, g.periodo_inicio,
      g.periodo_fin, g.estado, g.notas, g.updated_at);
}

// The payment day replaces the planned date. The state is not tested, so an expense already paid
// is dated again and counts as 1.
Result<int64_t> mark_gasto_pagado(Connection& c, std::string_view id, std::string_view fecha,
                                  const std::optional<std::string>& metodo, std::string_view now) {
  return execute(c,
                 "UPDATE gasto SET estado = 'pagado', fecha = ?2, "
                 "metodo = COALESCE(?3, metodo), updated_at = ?4 "
                 "WHERE id = ?1 AND eliminado = 0",
                 id, fecha, metodo, now);
}

// The count is dropped, so an unknown id succeeds like a known one; a live row only gets a new
// stamp.
Result<void> revive_gasto(Connection& c, std::string_view id, std::string_view now) {
  MV_TRY(execute(c, "UPDATE gasto SET eliminado = 0, eliminado_at = NULL, updated_at = ?2 WHERE id = ?1", id, now));
  return {};
}

// The time is parameter 1 and the id parameter 2, the reverse of the statements above. A second
// call matches nothing and keeps the first deletion time.
Result<int64_t> soft_delete_gasto(Connection& c, std::string_view id, std::string_view now) {
  return execute(
      c, "UPDATE gasto SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 WHERE id = ?2 AND eliminado = 0", now, id);
}

}  // namespace marvolt::db
