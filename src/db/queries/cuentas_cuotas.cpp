#include "db/queries/cuentas_cuotas.hpp"

#include <fmt/format.h>

namespace marvolt::db {

namespace {

constexpr std::string_view kCuotaColumns = column_list<Cuota>();

}  // namespace

Result<std::optional<Cuota>> find_cuota(Connection& c, std::string_view id) {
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

Result<std::vector<Cuota>> query_cuotas_de_grupo(Connection& c, std::string_view grupo_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM cuota WHERE grupo_id = ?1 AND eliminado = 0 ORDER BY alumno_id, periodo_inicio, clave_periodo",
      kCuotaColumns);
  return query(c, sql, read_row<Cuota>, grupo_id);
}

Result<std::vector<Cuota>> query_cuotas_de_usuario(Connection& c, std::string_view usuario_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM cuota WHERE eliminado = 0 AND grupo_id IN (SELECT id FROM grupo WHERE usuario_id = ?1) "
      "ORDER BY grupo_id, alumno_id, periodo_inicio, clave_periodo",
      kCuotaColumns);
  return query(c, sql, read_row<Cuota>, usuario_id);
}

Result<int64_t> insert_cuota_nueva(Connection& c, const CuotaNueva& n, std::string_view now) {
  static constexpr const char* kInsert =
      "INSERT OR IGNORE INTO cuota (id, grupo_id, alumno_id, curso_id, tarifa_id, tipo, clave_periodo, "
      "periodo_inicio, periodo_fin, concepto, importe_centimos, importe_base_centimos, estado, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, '', ?10, ?11, 'activa', ?12, ?12)";
  return execute(c, kInsert, n.id, n.grupo_id, n.alumno_id, n.curso_id, n.tarifa_id, n.tipo, n.clave_periodo,
                 n.periodo_inicio, n.periodo_fin, n.importe_centimos, n.importe_base_centimos, now);
}

Result<int64_t> revive_cuota(Connection& c, std::string_view id, bool rewrite_amount,
                             std::optional<int32_t> importe_centimos, std::string_view now) {
  static constexpr const char* kRevive =
      "UPDATE cuota SET eliminado = 0, eliminado_at = NULL, updated_at = ?1, "
      "importe_centimos = CASE WHEN ?3 AND estado = 'activa' THEN ?4 ELSE importe_centimos END "
      "WHERE id = ?2 AND eliminado = 1";
  return execute(c, kRevive, now, id, rewrite_amount, importe_centimos);
}

Result<int64_t> rewrite_cuota_importe(Connection& c, std::string_view id, std::optional<int32_t> importe_centimos,
                                      std::string_view now) {
  static constexpr const char* kRewrite =
      "UPDATE cuota SET importe_centimos = ?1, updated_at = ?2 WHERE id = ?3 AND estado = 'activa'";
  return execute(c, kRewrite, importe_centimos, now, id);
}

Result<int64_t> soft_delete_cuota(Connection& c, std::string_view id, std::string_view now) {
  return execute(
      c, "UPDATE cuota SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 WHERE id = ?2 AND eliminado = 0", now, id);
}

}  // namespace marvolt::db
