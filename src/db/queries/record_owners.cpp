/*
 * Looks up owners by id with one query per function, giving an empty optional when no row matches.
 */
#include "db/queries/record_owners.hpp"

#include <fmt/format.h>

namespace marvolt::db {

Result<std::optional<std::string>> grupo_owner_id(Connection& c, std::string_view grupo_id) {
  // There is no filter on eliminado, so a deleted group still names its owner.
  return query_optional(c, "SELECT usuario_id FROM grupo WHERE id = ?1",
                        [](const Row& r) { return r.get<std::string>(0); }, grupo_id);
}

Result<std::optional<std::string>> alumno_owner_id(Connection& c, std::string_view alumno_id) {
  return query_optional(c, "SELECT usuario_id FROM alumno WHERE id = ?1",
                        [](const Row& r) { return r.get<std::string>(0); }, alumno_id);
}

Result<std::optional<ElencoOwner>> live_elenco_owner(Connection& c, std::string_view elenco_id) {
  // The column list comes from ElencoOwner itself, so the select matches what read_row expects.
  static const std::string sql =
      fmt::format("SELECT {} FROM elenco WHERE id = ?1 AND eliminado = 0", column_list<ElencoOwner>());
  return query_optional(c, sql, read_row<ElencoOwner>, elenco_id);
}

}  // namespace marvolt::db
