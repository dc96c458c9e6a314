/*
 * Records payments and later changes to them, each in a single statement. Deleting only marks the
 * row, which is what lets a payment be revived. Correcting and deleting touch live rows only and
 * return the count, so 0 means the id is unknown or already deleted.
 */
#include "db/queries/cuentas_cobro_writes.hpp"

namespace marvolt::db {

Result<void> insert_cobro(Connection& c, const CobroEscrito& p, std::string_view now) {
  // Both amounts are stored as given: 12.50 euros must arrive with 1250 cents, as reads prefer the
  // cents.
  MV_TRY(execute(c,
                 "INSERT INTO registro_pago (id, alumno_id, grupo_id, importe, importe_centimos, fecha, metodo, "
                 "modalidad, estado, notas, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'mensual', 'pagado', ?8, ?9, ?9)",
                 p.id, p.alumno_id, p.grupo_id, p.importe, p.importe_centimos, p.fecha, p.metodo, p.notas, now));
  return {};
}

Result<int64_t> update_cobro(Connection& c, const CobroEscrito& p, std::string_view now) {
  return execute(c,
                 "UPDATE registro_pago SET importe = ?2, importe_centimos = ?3, fecha = ?4, "
                 "metodo = ?5, notas = ?6, alumno_id = ?7, grupo_id = ?8, updated_at = ?9 "
                 "WHERE id = ?1 AND eliminado = 0",
                 p.id, p.importe, p.importe_centimos, p.fecha, p.metodo, p.notas, p.alumno_id, p.grupo_id, now);
}

Result<int64_t> soft_delete_cobro(Connection& c, std::string_view id, std::string_view now) {
  // Deleting again matches nothing, so the first deletion time stays.
  return execute(
      c, "UPDATE registro_pago SET eliminado = 1, eliminado_at = ?2, updated_at = ?2 WHERE id = ?1 AND eliminado = 0",
      id, now);
}

Result<void> revive_cobro(Connection& c, std::string_view id, std::string_view now) {
  // Without a filter on `eliminado`, a live payment just gets a new `updated_at`.
  MV_TRY(execute(c, "UPDATE registro_pago SET eliminado = 0, eliminado_at = NULL, updated_at = ?2 WHERE id = ?1", id,
                 now));
  return {};
}

}  // namespace marvolt::db
