/*
 * Reads the receipt numbers and deletion state of a user's payments through their group, and
 * writes a receipt onto a payment.
 */
#include "db/queries/cuentas_recibos.hpp"

namespace marvolt::db {

// Deleted payments are included, so their numbers still count as taken. Payments without a number
// never match, since NULL LIKE anything is not true.
Result<std::vector<std::string>> query_recibo_numeros(Connection& c, std::string_view usuario_id,
                                                      std::string_view pattern) {
  return query(
      c,
      "SELECT rp.recibo_numero FROM registro_pago rp JOIN grupo g ON g.id = rp.grupo_id "
      "WHERE g.usuario_id = ?1 AND rp.recibo_numero LIKE ?2",
      [](const Row& r) { return r.get<std::string>(0); }, usuario_id, pattern);
}

Result<std::optional<bool>> find_cobro_eliminado(Connection& c, std::string_view usuario_id, std::string_view id) {
  return query_optional(
      c,
      "SELECT rp.eliminado FROM registro_pago rp JOIN grupo g ON g.id = rp.grupo_id "
      "WHERE rp.id = ?1 AND g.usuario_id = ?2",
      [](const Row& r) { return r.get<bool>(0); }, id, usuario_id);
}

// The payment is found by id alone, so the user has to be checked beforehand, for instance with
// find_cobro_eliminado. One `now` stamps both issue and update.
Result<void> write_recibo(Connection& c, std::string_view cobro_id, std::string_view numero,
                          std::string_view concepto, std::string_view now) {
  MV_TRY(execute(c,
                 "UPDATE registro_pago SET recibo_numero = ?2, recibo_concepto = ?3, recibo_emitido_at = ?4, "
                 "updated_at = ?4 WHERE id = ?1",
                 cobro_id, numero, concepto, now));
  return {};
}

}  // namespace marvolt::db
