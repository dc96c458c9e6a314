/*
 * Stores settings as text values under unique keys in `configuracion_local`, with reads and writes
 * by key and a listing that leaves credentials out by key name.
 */
#include "db/queries/configuracion_local.hpp"

#include <fmt/format.h>

#include "db/row_reader.hpp"

// The settings' row is read in this file only; the header stays free of the row reader, which
// its many includers do not need.
MV_ROW(marvolt::db::ConfigValue, clave, valor);

namespace marvolt::db {

Result<std::optional<std::string>> get_config_value(Connection& c, std::string_view key) {
  return query_optional(c, "SELECT valor FROM configuracion_local WHERE clave = ?1",
                        [](const Row& r) { return r.get<std::string>(0); }, key);
}

// The conflict clause makes one statement serve for new and existing keys; an existing row has its
// value and time replaced.
Result<void> set_config_value(Connection& c, std::string_view key, std::string_view value, std::string_view now) {
  MV_TRY(execute(c,
                 "INSERT INTO configuracion_local (clave, valor, updated_at) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT(clave) DO UPDATE SET valor = excluded.valor, updated_at = excluded.updated_at",
                 key, value, now));
  return {};
}

Result<std::vector<ConfigValue>> list_config_values_without_credentials(Connection& c) {
  // A key is left out when one of the four words occurs anywhere in it, so the name of a new
  // credential must contain one of them, in lower case.
  static const std::string sql = fmt::format(
      "SELECT {} FROM configuracion_local WHERE instr(clave, 'token') = 0 AND instr(clave, 'secret') = 0 "
      "AND instr(clave, 'password') = 0 AND instr(clave, 'api_key') = 0 ORDER BY clave",
      column_list<ConfigValue>());
  return query(c, sql, read_row<ConfigValue>);
}

// Keys that do not exist are passed over without an error.
Result<void> delete_config_values(Connection& c, std::string_view key_a, std::string_view key_b) {
  MV_TRY(execute(c, "DELETE FROM configuracion_local WHERE clave IN (?1, ?2)", key_a, key_b));
  return {};
}

}  // namespace marvolt::db
