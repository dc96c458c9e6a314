/*
 * Finds the owner of a row by joining up to its group, whose `usuario_id` decides; expenses carry
 * the user in their own row. The find functions return the owner, while the owned_by functions
 * test id and user in one statement, so a row of another user and a missing row both give false.
 * No statement looks at `eliminado`, so soft-deleted rows still have their owner.
 */
#include "db/queries/cuentas_propiedad.hpp"

namespace marvolt::db {

namespace {

// `sql` must take the id as ?1 and select the owner as its first column.
Result<std::optional<std::string>> propiedad_owner_of(Connection& c, std::string_view sql, std::string_view id) {
  return query_optional(c, sql, [](const Row& r) { return r.get<std::string>(0); }, id);
}

// `sql` must take the row's id as ?1 and the user as ?2. The selected value is ignored, since a
// returned row is the answer; a failed read comes back as an error, not as false.
Result<bool> propiedad_row_exists(Connection& c, std::string_view sql, std::string_view id,
                                  std::string_view usuario_id) {
  const auto row = MV_TRY(query_optional(c, sql, [](const Row&) { return true; }, id, usuario_id));
  return row.has_value();
}

}  // namespace

Result<std::optional<std::string>> find_grupo_owner(Connection& c, std::string_view grupo_id) {
  return propiedad_owner_of(c, "SELECT usuario_id FROM grupo WHERE id = ?1", grupo_id);
}

Result<std::optional<std::string>> find_curso_owner(Connection& c, std::string_view curso_id) {
  return propiedad_owner_of(
      c, "SELECT g.usuario_id FROM grupo_curso k JOIN grupo g ON g.id = k.grupo_id WHERE k.id = ?1", curso_id);
}

// With inner joins, a rate whose course or group row is missing gives none, just like an unknown
// rate.
Result<std::optional<std::string>> find_tarifa_owner(Connection& c, std::string_view tarifa_id) {
  return propiedad_owner_of(c,
                            "SELECT g.usuario_id FROM tarifa t JOIN grupo_curso k ON k.id = t.curso_id "
                            "JOIN grupo g ON g.id = k.grupo_id WHERE t.id = ?1",
                            tarifa_id);
}

Result<bool> cobro_owned_by(Connection& c, std::string_view cobro_id, std::string_view usuario_id) {
  return propiedad_row_exists(c,
                              "SELECT 1 FROM registro_pago rp JOIN grupo g ON g.id = rp.grupo_id "
                              "WHERE rp.id = ?1 AND g.usuario_id = ?2",
                              cobro_id, usuario_id);
}

Result<bool> cuota_owned_by(Connection& c, std::string_view cuota_id, std::string_view usuario_id) {
  return propiedad_row_exists(
      c, "SELECT 1 FROM cuota q JOIN grupo g ON g.id = q.grupo_id WHERE q.id = ?1 AND g.usuario_id = ?2", cuota_id,
      usuario_id);
}

Result<bool> gasto_owned_by(Connection& c, std::string_view gasto_id, std::string_view usuario_id) {
  return propiedad_row_exists(c, "SELECT 1 FROM gasto WHERE id = ?1 AND usuario_id = ?2", gasto_id, usuario_id);
}

Result<bool> gasto_recurrente_owned_by(Connection& c, std::string_view id, std::string_view usuario_id) {
  return propiedad_row_exists(c, "SELECT 1 FROM gasto_recurrente WHERE id = ?1 AND usuario_id = ?2", id, usuario_id);
}

}  // namespace marvolt::db
