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

}  // namespace marvolt::db
