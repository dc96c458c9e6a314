#include "bookkeeping/dues.hpp"

#include <fmt/format.h>

#include "bookkeeping/ids.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

std::string id_cuota(std::string_view grupo_id, std::string_view alumno_id, std::string_view clave_periodo) {
  return uuid_v5(NS_CUOTA, fmt::format("{}|{}|{}", grupo_id, alumno_id, clave_periodo));
}

Cuota map_cuota_row(const db::Row& r) {
  Cuota q;
  q.id = r.get<std::string>(0);
  q.grupo_id = r.get<std::string>(1);
  q.alumno_id = r.get<std::string>(2);
  q.curso_id = r.get<std::optional<std::string>>(3);
  q.tarifa_id = r.get<std::optional<std::string>>(4);
  q.tipo = r.get<std::string>(5);
  q.clave_periodo = r.get<std::string>(6);
  q.periodo_inicio = r.get<std::string>(7);
  q.periodo_fin = r.get<std::string>(8);
  q.concepto = r.get<std::string>(9);
  q.importe_centimos = r.get<std::optional<int32_t>>(10);
  q.importe_base_centimos = r.get<std::optional<int32_t>>(11);
  q.estado = r.get<std::string>(12);
  q.motivo = r.get<std::optional<std::string>>(13);
  q.recordada_at = r.get<std::optional<std::string>>(14);
  q.created_at = r.get<std::string>(15);
  q.updated_at = r.get<std::string>(16);
  return q;
}

Result<Cuota> cuota_por_id(db::Connection& c, std::string_view id) {
  static const std::string sql = fmt::format("SELECT {} FROM cuota WHERE id = ?1", COLUMNAS_CUOTA);
  auto q = MV_TRY(db::query_optional(c, sql, map_cuota_row, id));
  if (!q) return fail(AppError::not_found(fmt::format("cuota {}", id)));
  return std::move(*q);
}

Result<std::vector<Cuota>> cuotas_de_alumno(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM cuota WHERE grupo_id = ?1 AND alumno_id = ?2 AND eliminado = 0 "
      "ORDER BY periodo_inicio, clave_periodo",
      COLUMNAS_CUOTA);
  return db::query(c, sql, map_cuota_row, grupo_id, alumno_id);
}

json payload_cuota(const Cuota& q, bool eliminado) {
  return con_borrado(codec::write(q), eliminado, q.updated_at);
}

Result<void> encolar_cuota(db::Connection& c, const Cuota& q, bool eliminado, db::SyncOperation op) {
  MV_TRY(db::enqueue(c, "cuota", q.id, op, payload_cuota(q, eliminado)));
  return {};
}

namespace {

Result<void> recargar_y_encolar(db::Connection& c, std::string_view id, bool eliminado, db::SyncOperation op) {
  const Cuota q = MV_TRY(cuota_por_id(c, id));
  return encolar_cuota(c, q, eliminado, op);
}

}  // namespace

Result<Cuota> actualizar_cuota(db::Connection& c, std::string_view id, std::string_view sql,
                               const std::vector<db::Value>& params) {
  return en_savepoint(c, [&]() -> Result<Cuota> {
    const int64_t changed = MV_TRY(db::execute_values(c, sql, params));
    if (changed == 0) return fail(AppError::not_found(fmt::format("cuota {}", id)));
    Cuota q = MV_TRY(cuota_por_id(c, id));
    MV_TRYV(encolar_cuota(c, q, false, db::SyncOperation::Update));
    return q;
  });
}

Result<bool> materializar_cuota(db::Connection& c, const CuotaNueva& n, bool actualizar_importe) {
  static constexpr const char* kInsert =
      "INSERT OR IGNORE INTO cuota (id, grupo_id, alumno_id, curso_id, tarifa_id, tipo, clave_periodo, "
      "periodo_inicio, periodo_fin, concepto, importe_centimos, importe_base_centimos, estado, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, '', ?10, ?11, 'activa', ?12, ?12)";
  static constexpr const char* kRevive =
      "UPDATE cuota SET eliminado = 0, eliminado_at = NULL, updated_at = ?1, "
      "importe_centimos = CASE WHEN ?3 AND estado = 'activa' THEN ?4 ELSE importe_centimos END "
      "WHERE id = ?2 AND eliminado = 1";
  static constexpr const char* kRewrite =
      "UPDATE cuota SET importe_centimos = ?1, updated_at = ?2 WHERE id = ?3 AND estado = 'activa'";
  const std::string now = utc_now_iso();
  return en_savepoint(c, [&]() -> Result<bool> {
    if (MV_TRY(db::execute(c, kInsert, n.id, n.grupo_id, n.alumno_id, n.curso_id, n.tarifa_id, n.tipo,
                           n.clave_periodo, n.periodo_inicio, n.periodo_fin, n.importe_centimos,
                           n.importe_base_centimos, now)) > 0) {
      // The new row is exactly what was inserted: recorded without reading it back, since a
      // generation inserts thousands of them.
      const Cuota q{n.id,           n.grupo_id,   n.alumno_id,       n.curso_id,
                    n.tarifa_id,    n.tipo,       n.clave_periodo,   n.periodo_inicio,
                    n.periodo_fin,  "",           n.importe_centimos, n.importe_base_centimos,
                    "activa",       std::nullopt, std::nullopt,      now,
                    now};
      MV_TRYV(encolar_cuota(c, q, false, db::SyncOperation::Create));
      return true;
    }
    if (MV_TRY(db::execute(c, kRevive, now, n.id, actualizar_importe, n.importe_centimos)) > 0) {
      MV_TRYV(recargar_y_encolar(c, n.id, false, db::SyncOperation::Update));
      return true;
    }
    if (!actualizar_importe) return false;
    if (MV_TRY(db::execute(c, kRewrite, n.importe_centimos, now, n.id)) == 0) return false;
    MV_TRYV(recargar_y_encolar(c, n.id, false, db::SyncOperation::Update));
    return true;
  });
}

Result<bool> borrar_cuota(db::Connection& c, std::string_view id) {
  const std::string now = utc_now_iso();
  return en_savepoint(c, [&]() -> Result<bool> {
    const int64_t changed = MV_TRY(db::execute(
        c, "UPDATE cuota SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 WHERE id = ?2 AND eliminado = 0", now,
        id));
    if (changed == 0) return false;
    MV_TRYV(recargar_y_encolar(c, id, true, db::SyncOperation::Delete));
    return true;
  });
}

}  // namespace marvolt::bookkeeping
