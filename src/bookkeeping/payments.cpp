#include "bookkeeping/payments.hpp"

#include <fmt/format.h>

#include "bookkeeping/courses.hpp"
#include "bookkeeping/ids.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

Cobro cobro_de_fila(const db::Row& r) {
  Cobro p;
  p.id = r.get<std::string>(0);
  p.alumno_id = r.get<std::string>(1);
  p.grupo_id = r.get<std::string>(2);
  p.alumno_nombre = r.get<std::string>(3);
  p.alumno_apellidos = r.get<std::optional<std::string>>(4);
  p.importe_centimos = r.get<int32_t>(5);
  p.fecha = std::string(primeros_caracteres(r.get<std::string>(6), 10));
  p.metodo = r.get<std::optional<std::string>>(7);
  p.notas = r.get<std::optional<std::string>>(8);
  p.recibo_numero = r.get<std::optional<std::string>>(9);
  p.recibo_concepto = r.get<std::optional<std::string>>(10);
  p.recibo_emitido_at = r.get<std::optional<std::string>>(11);
  p.created_at = r.get<std::string>(12);
  p.updated_at = r.get<std::string>(13);
  return p;
}

Result<std::vector<Cobro>> recoger_cobros(db::Connection& c, std::string_view sql,
                                          const std::vector<db::Value>& params) {
  return db::query_values(c, sql, cobro_de_fila, params);
}

Result<Cobro> cobro_por_id(db::Connection& c, std::string_view id) {
  static const std::string sql = fmt::format("{} WHERE rp.id = ?1", SELECT_COBRO);
  auto p = MV_TRY(db::query_optional(c, sql, cobro_de_fila, id));
  if (!p) return fail(AppError::not_found(fmt::format("registro_pago {}", id)));
  return std::move(*p);
}

Result<std::vector<Cobro>> cobros_del_grupo(db::Connection& c, std::string_view grupo_id) {
  static const std::string sql = fmt::format(
      "{} WHERE rp.grupo_id = ?1 AND rp.eliminado = 0 ORDER BY rp.fecha DESC, rp.created_at DESC", SELECT_COBRO);
  return db::query(c, sql, cobro_de_fila, grupo_id);
}

Result<std::vector<Cobro>> cobros_de_alumno(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id) {
  static const std::string sql = fmt::format(
      "{} WHERE rp.grupo_id = ?1 AND rp.alumno_id = ?2 AND rp.eliminado = 0 "
      "ORDER BY substr(rp.fecha, 1, 10), rp.created_at",
      SELECT_COBRO);
  return db::query(c, sql, cobro_de_fila, grupo_id, alumno_id);
}

Result<std::optional<Cobro>> cobros_cercanos(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                             int32_t importe_centimos, std::string_view fecha,
                                             const std::optional<std::string>& excluir_id) {
  static const std::string sql = fmt::format(
      "{} WHERE rp.grupo_id = ?1 AND rp.alumno_id = ?2 AND rp.eliminado = 0 "
      "AND COALESCE(rp.importe_centimos, CAST(ROUND(rp.importe * 100) AS INTEGER)) = ?3 "
      "AND substr(rp.fecha, 1, 10) BETWEEN ?4 AND ?5 AND rp.id <> COALESCE(?6, '') ORDER BY rp.fecha DESC LIMIT 1",
      SELECT_COBRO);
  const Fecha dia = MV_TRY(parse_fecha(fecha));
  return db::query_optional(c, sql, cobro_de_fila, grupo_id, alumno_id, importe_centimos,
                            fecha_iso(dia - std::chrono::days(3)), fecha_iso(dia + std::chrono::days(3)), excluir_id);
}

json payload_cobro(const Cobro& p, bool eliminado) {
  json o = json::object();
  o["id"] = p.id;
  o["alumno_id"] = p.alumno_id;
  o["grupo_id"] = p.grupo_id;
  o["importe"] = static_cast<double>(p.importe_centimos) / 100.0;
  o["importe_centimos"] = p.importe_centimos;
  o["fecha"] = p.fecha;
  o["metodo"] = codec::write(p.metodo);
  o["modalidad"] = "mensual";
  o["estado"] = "pagado";
  o["periodo_cubierto"] = nullptr;
  o["notas"] = codec::write(p.notas);
  o["recibo_numero"] = codec::write(p.recibo_numero);
  o["recibo_concepto"] = codec::write(p.recibo_concepto);
  o["recibo_emitido_at"] = codec::write(p.recibo_emitido_at);
  o["created_at"] = p.created_at;
  o["updated_at"] = p.updated_at;
  return con_borrado(std::move(o), eliminado, p.updated_at);
}

Result<void> encolar_cobro(db::Connection& c, const Cobro& p, bool eliminado, db::SyncOperation op) {
  MV_TRY(db::enqueue(c, "registro_pago", p.id, op, payload_cobro(p, eliminado)));
  return {};
}

}  // namespace marvolt::bookkeeping
