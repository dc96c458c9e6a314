#include "db/queries/cuentas_tarifas.hpp"

#include <fmt/format.h>

namespace marvolt::db {

namespace {

constexpr std::string_view kTarifaColumns = column_list<Tarifa>();

}  // namespace

Result<std::vector<Tarifa>> query_tarifas_de_curso(Connection& c, std::string_view curso_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM tarifa WHERE curso_id = ?1 AND eliminado = 0 ORDER BY orden, created_at", kTarifaColumns);
  return query(c, sql, read_row<Tarifa>, curso_id);
}

Result<std::optional<Tarifa>> find_tarifa(Connection& c, std::string_view id) {
  static const std::string sql = fmt::format("SELECT {} FROM tarifa WHERE id = ?1", kTarifaColumns);
  return query_optional(c, sql, read_row<Tarifa>, id);
}

Result<std::vector<std::string>> query_otras_predeterminadas(Connection& c, std::string_view curso_id,
                                                             std::string_view tarifa_id) {
  return query(
      c, "SELECT id FROM tarifa WHERE curso_id = ?1 AND predeterminada = 1 AND id <> ?2 AND eliminado = 0",
      [](const Row& r) { return r.get<std::string>(0); }, curso_id, tarifa_id);
}

Result<void> clear_tarifa_predeterminada(Connection& c, std::string_view id, std::string_view now) {
  MV_TRY(execute(c, "UPDATE tarifa SET predeterminada = 0, updated_at = ?1 WHERE id = ?2", now, id));
  return {};
}

}  // namespace marvolt::db
