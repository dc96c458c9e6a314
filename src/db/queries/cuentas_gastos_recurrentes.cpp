/*
 * Stores the templates of recurring expenses and reads them back as records, with one column list
 * shared by the reads. Rows are deleted by flag, and each read except the lookup by id leaves the
 * deleted ones out. `activo` is a separate switch: an inactive row is still listed and editable,
 * but the read of active ones skips it.
 */
#include "db/queries/cuentas_gastos_recurrentes.hpp"

#include <fmt/format.h>

namespace marvolt::db {

namespace {

constexpr std::string_view kGastoRecurrenteColumns = column_list<GastoRecurrente>();

}  // namespace

Result<std::optional<GastoRecurrente>> find_gasto_recurrente(Connection& c, std::string_view id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM gasto_recurrente WHERE id = ?1", kGastoRecurrenteColumns);
  return query_optional(c, sql, read_row<GastoRecurrente>, id);
}

Result<std::vector<GastoRecurrente>> query_gastos_recurrentes(Connection& c, std::string_view usuario_id,
                                                              const std::optional<std::string>& grupo_id) {
  // A missing group binds NULL, which makes the bracket true for each row and lifts the filter.
  // With a group given, expenses that belong to no group are left out, as NULL equals nothing.
  static const std::string sql = fmt::format(
      "SELECT {} FROM gasto_recurrente WHERE usuario_id = ?1 AND eliminado = 0 AND (?2 IS NULL OR grupo_id = ?2) "
      "ORDER BY concepto",
      kGastoRecurrenteColumns);
  return query(c, sql, read_row<GastoRecurrente>, usuario_id, grupo_id);
}

Result<std::vector<GastoRecurrente>> query_gastos_recurrentes_activos(Connection& c, std::string_view usuario_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM gasto_recurrente WHERE usuario_id = ?1 AND eliminado = 0 AND activo = 1",
      kGastoRecurrenteColumns);
  return query(c, sql, read_row<GastoRecurrente>, usuario_id);
}

// One parameter fills both stamps, so `g.updated_at` is not read; `activo` is stored as given, so
// a row can start switched off.
Result<void> insert_gasto_recurrente(Connection& c, const GastoRecurrente& g) {
  MV_TRY(execute(c,
                 "INSERT INTO gasto_recurrente (id, usuario_id, grupo_id, categoria, concepto, proveedor, "
                 "importe_centimos, cadencia, inicio, fin, dia_vencimiento, metodo, activo, created_at, "
                 "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14)",
                 g.id, g.usuario_id, g.grupo_id, g.categoria, g.concepto, g.proveedor, g.importe_centimos, g.cadencia,
                 g.inicio, g.fin, g.dia_vencimiento, g.metodo, g.activo, g.created_at));
  return {};
}

// Each listed column is overwritten, and an empty `fin`, `dia_vencimiento` or `metodo` clears the
// stored one. Expenses already created from the recurrence are in another table and are not
// touched here.
Result<int64_t> update_gasto_recurrente(Connection& c, const GastoRecurrente& g) {
  return execute(c,
                 "UPDATE gasto_recurrente SET grupo_id = ?2, categoria = ?3, concepto = ?4, proveedor = ?5, "
                 "importe_centimos = ?6, cadencia = ?7, inicio = ?8, fin = ?9, dia_vencimiento = ?10, metodo = ?11, "
                 "activo = ?12, updated_at = ?13 WHERE id = ?1 AND eliminado = 0",
                 g.id, g.grupo_id, g.categoria, g.concepto, g.proveedor, g.importe_centimos, g.cadencia, g.inicio,
                 g.fin, g.dia_vencimiento, g.metodo, g.activo, g.updated_at);
}

// Answers 0 for an unknown id or a row already deleted, whose deletion time stays.
Result<int64_t> soft_delete_gasto_recurrente(Connection& c, std::string_view id, std::string_view now) {
  return execute(
      c,
      "UPDATE gasto_recurrente SET eliminado = 1, eliminado_at = ?2, updated_at = ?2 WHERE id = ?1 AND eliminado = 0",
      id, now);
}

}  // namespace marvolt::db
