/*
 * Reads payments through the db queries and turns them into outbox records. A database failure is
 * passed to the caller, and a missing id becomes NotFound. Nothing here changes a payment row, so
 * the caller passes enqueue_cobro the row in the state the record should show.
 */
#include "bookkeeping/payments.hpp"

#include <fmt/format.h>

#include "bookkeeping/courses.hpp"
#include "bookkeeping/ids.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

Result<Cobro> cobro_por_id(db::Connection& c, std::string_view id) {
  auto p = MV_TRY(db::find_cobro(c, id));
  if (!p) return fail(AppError::not_found(fmt::format("registro_pago {}", id)));
  return std::move(*p);
}

Result<std::vector<Cobro>> cobros_del_grupo(db::Connection& c, std::string_view grupo_id) {
  std::vector<Cobro> out;
  // Rows are moved into the list as they come; on a failure the ones gathered so far are dropped
  // and the error is returned.
  MV_TRYV(db::for_each_cobro_del_grupo(c, grupo_id, [&](Cobro&& p) { out.push_back(std::move(p)); }));
  return out;
}

Result<std::vector<Cobro>> cobros_de_alumno(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id) {
  return db::query_cobros_de_alumno(c, grupo_id, alumno_id);
}

Result<std::optional<Cobro>> cobros_cercanos(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                             int32_t importe_centimos, std::string_view fecha,
                                             const std::optional<std::string>& excluir_id) {
  const Fecha dia = MV_TRY(parse_fecha_entrada(fecha, FechaEntrada::dia));
  // For 2024-03-10 the bounds are 2024-03-07 and 2024-03-13.
  return db::find_cobro_cercano(c, grupo_id, alumno_id, importe_centimos, fecha_iso(dia - std::chrono::days(3)),
                                fecha_iso(dia + std::chrono::days(3)), excluir_id);
}

json payload_cobro(const Cobro& p, bool eliminado) {
  json o = json::object();
  o["id"] = p.id;
  o["alumno_id"] = p.alumno_id;
  o["grupo_id"] = p.grupo_id;
  // 1250 cents become 12.5 here; the exact figure is the whole number of cents next to it.
  o["importe"] = static_cast<double>(p.importe_centimos) / 100.0;
  o["importe_centimos"] = p.importe_centimos;
  o["fecha"] = p.fecha;
  o["metodo"] = codec::write(p.metodo);
  // This value and the next two are the same for every payment and do not come from the record.
  o["modalidad"] = "mensual";
  o["estado"] = "pagado";
  o["periodo_cubierto"] = nullptr;
  o["notas"] = codec::write(p.notas);
  o["recibo_numero"] = codec::write(p.recibo_numero);
  o["recibo_concepto"] = codec::write(p.recibo_concepto);
  o["recibo_emitido_at"] = codec::write(p.recibo_emitido_at);
  o["created_at"] = p.created_at;
  o["updated_at"] = p.updated_at;
  return with_deletion_state(std::move(o), eliminado, p.updated_at);
}

Result<void> enqueue_cobro(db::Connection& c, const Cobro& p, bool eliminado, db::SyncOperation op) {
  MV_TRY(db::enqueue(c, "registro_pago", p.id, op, payload_cobro(p, eliminado)));
  return {};
}

}  // namespace marvolt::bookkeeping
