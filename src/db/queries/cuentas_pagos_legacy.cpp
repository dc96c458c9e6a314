/*
 * Reads the old-form payments and the charges made from them, moves period texts into notes, and
 * keeps the markers as rows of `configuracion_local`. The two payment reads do not overlap:
 * 'pendiente' rows go to the first, rows in another state with a period text to the second. A
 * payment rewritten by move_periodo_a_notas has no period left, so the second read no longer
 * returns it.
 */
#include "db/queries/cuentas_pagos_legacy.hpp"

#include <fmt/format.h>

#include "db/queries/configuracion_local.hpp"

namespace marvolt::db {

// The orphan flag only asks whether the student and group rows exist, so a soft-deleted student
// still counts as present. The selected columns stand in the order of the MV_ROW list.
Result<std::vector<PagoLegacyPendiente>> query_pagos_legacy_pendientes(Connection& c) {
  return query(c,
               "SELECT rp.id, rp.grupo_id, rp.alumno_id, rp.importe, rp.fecha, rp.periodo_cubierto, "
               "(NOT EXISTS (SELECT 1 FROM alumno a WHERE a.id = rp.alumno_id) "
               " OR NOT EXISTS (SELECT 1 FROM grupo g WHERE g.id = rp.grupo_id)) "
               "FROM registro_pago rp WHERE rp.estado = 'pendiente' AND rp.eliminado = 0",
               read_row<PagoLegacyPendiente>);
}

Result<std::vector<PagoLegacyConPeriodo>> query_pagos_legacy_con_periodo(Connection& c) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM registro_pago rp WHERE rp.eliminado = 0 "
      "AND rp.periodo_cubierto IS NOT NULL AND TRIM(rp.periodo_cubierto) <> '' "
      "AND rp.estado <> 'pendiente' AND EXISTS (SELECT 1 FROM alumno a WHERE a.id = rp.alumno_id)",
      column_list<PagoLegacyConPeriodo, "rp">());
  return query(c, sql, read_row<PagoLegacyConPeriodo>);
}

// Charge and payment share one id, which is the whole link between them. A charge that has its
// reason drops out, so repeating the read finds only what is left.
Result<std::vector<CargoLegacyConNotas>> query_cargos_legacy_con_notas(Connection& c) {
  return query(c,
               "SELECT c.id, TRIM(p.notas) FROM cuota c JOIN registro_pago p ON p.id = c.id WHERE c.tipo = 'cargo' "
               "AND c.eliminado = 0 AND c.motivo IS NULL AND p.estado = 'pendiente' AND p.notas IS NOT NULL "
               "AND TRIM(p.notas) <> ''",
               read_row<CargoLegacyConNotas>);
}

// The old notes are overwritten, so `notas` must already contain whatever is to be kept of them.
// An unknown id changes nothing and still succeeds.
Result<void> move_periodo_a_notas(Connection& c, std::string_view id, std::string_view notas, std::string_view now) {
  MV_TRY(execute(c, "UPDATE registro_pago SET notas = ?1, periodo_cubierto = NULL, updated_at = ?2 WHERE id = ?3",
                 notas, now, id));
  return {};
}

// Only presence counts; the stamp is not looked at.
Result<bool> legacy_marker_present(Connection& c, std::string_view clave) {
  const auto valor = MV_TRY(get_config_value(c, clave));
  return valor.has_value();
}

Result<void> write_legacy_marker(Connection& c, std::string_view clave, std::string_view stamp) {
  MV_TRY(execute(c,
                 "INSERT INTO configuracion_local (clave, valor) VALUES (?1, ?2) "
                 "ON CONFLICT(clave) DO UPDATE SET valor = excluded.valor",
                 clave, stamp));
  return {};
}

}  // namespace marvolt::db
