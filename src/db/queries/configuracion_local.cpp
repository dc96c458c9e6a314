#include "db/queries/configuracion_local.hpp"


namespace marvolt::db {

Result<std::optional<std::string>> get_config_value(Connection& c, std::string_view key) {
  return query_optional(c, "SELECT valor FROM configuracion_local WHERE clave = ?1",
                        [](const Row& r) { return r.get<std::string>(0); }, key);
}

Result<void> set_config_value(Connection& c, std::string_view key, std::string_view value, std::string_view now) {
  MV_TRY(execute(c,
                 "INSERT INTO configuracion_local (clave, valor, updated_at) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT(clave) DO UPDATE SET valor = excluded.valor, updated_at = excluded.updated_at",
                 key, value, now));
  return {};
}

Result<std::vector<std::pair<std::string, std::string>>> list_config_values_without_credentials(Connection& c) {
  return query(
      c,
      "SELECT clave, valor FROM configuracion_local WHERE instr(clave, 'token') = 0 AND instr(clave, 'secret') = 0 "
      "AND instr(clave, 'password') = 0 AND instr(clave, 'api_key') = 0 ORDER BY clave",
      [](const Row& r) { return std::pair{r.get<std::string>(0), r.get<std::string>(1)}; });
}

Result<void> delete_config_values(Connection& c, std::string_view key_a, std::string_view key_b) {
  MV_TRY(execute(c, "DELETE FROM configuracion_local WHERE clave IN (?1, ?2)", key_a, key_b));
  return {};
}

}  // namespace marvolt::db
