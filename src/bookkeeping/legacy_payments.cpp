#include "bookkeeping/legacy_payments.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bookkeeping/courses.hpp"
#include "bookkeeping/dues.hpp"
#include "bookkeeping/ids.hpp"
#include "bookkeeping/payments.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "log/log.hpp"

namespace marvolt::bookkeeping {

namespace {

Result<bool> marca_presente(db::Connection& c, const char* clave) {
  const auto v = MV_TRY(db::query_optional(
      c, "SELECT valor FROM configuracion_local WHERE clave = ?1", [](const db::Row& r) { return r.get<std::string>(0); },
      clave));
  return v.has_value();
}

Result<void> escribir_marca(db::Connection& c, const char* clave, const std::string& stamp) {
  MV_TRY(db::execute(c,
                     "INSERT INTO configuracion_local (clave, valor) VALUES (?1, ?2) "
                     "ON CONFLICT(clave) DO UPDATE SET valor = excluded.valor",
                     clave, stamp));
  return {};
}

// Its own transaction, or a savepoint inside the caller's: committed only when the body succeeds.
template <class F>
auto en_transaccion(db::Connection& c, F&& body) -> decltype(body()) {
  if (c.in_transaction()) return en_savepoint(c, std::forward<F>(body));
  return db::in_transaction(c, std::forward<F>(body), db::Transaction::Kind::Immediate);
}

struct Pendiente {
  std::string id, grupo_id, alumno_id;
  double importe = 0;
  std::string fecha;
  std::optional<std::string> periodo_cubierto;
  bool huerfano = false;
};

}  // namespace

int64_t euros_a_centimos(double euros) {
  const double v = std::round(euros * 100.0);
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

Result<uint32_t> convertir_pagos_legacy(db::Connection& c) {
  if (MV_TRY(marca_presente(c, MARCA_PAGOS))) return convertir_notas_pagos_legacy(c);
  uint32_t huerfanos = 0;
  const uint32_t count = MV_TRY(en_transaccion(c, [&]() -> Result<uint32_t> {
    const std::string stamp = utc_now_iso();
    const auto pendientes = MV_TRY(db::query(
        c,
        "SELECT rp.id, rp.grupo_id, rp.alumno_id, rp.importe, rp.fecha, rp.periodo_cubierto, "
        "(NOT EXISTS (SELECT 1 FROM alumno a WHERE a.id = rp.alumno_id) "
        " OR NOT EXISTS (SELECT 1 FROM grupo g WHERE g.id = rp.grupo_id)) "
        "FROM registro_pago rp WHERE rp.estado = 'pendiente' AND rp.eliminado = 0",
        [](const db::Row& r) {
          return Pendiente{r.get<std::string>(0),          r.get<std::string>(1), r.get<std::string>(2),
                           r.get<double>(3),               r.get<std::string>(4), r.get<std::optional<std::string>>(5),
                           r.get<int64_t>(6) != 0};
        }));
    uint32_t n = 0;
    for (const Pendiente& p : pendientes) {
      // Its due could not reference its student or group: it stays pending, still owed.
      if (p.huerfano) {
        ++huerfanos;
        continue;
      }
      const Fecha dia = leer_fecha(p.fecha).value_or(hoy_local());
      const std::string concepto = p.periodo_cubierto ? std::string(trim_unicode(*p.periodo_cubierto)) : "";
      MV_TRY(db::execute(c,
                         "INSERT OR IGNORE INTO cuota (id, grupo_id, alumno_id, curso_id, tarifa_id, tipo, "
                         "clave_periodo, periodo_inicio, periodo_fin, concepto, importe_centimos, "
                         "importe_base_centimos, estado, created_at, updated_at) VALUES (?1, ?2, ?3, NULL, NULL, "
                         "'cargo', ?4, ?5, ?6, ?7, ?8, NULL, 'activa', ?9, ?9)",
                         p.id, p.grupo_id, p.alumno_id, fmt::format("cargo:{}", p.id),
                         fecha_iso(primer_dia_del_mes(dia)), fecha_iso(ultimo_dia_del_mes(dia)), concepto,
                         euros_a_centimos(p.importe), stamp));
      const Cuota q = MV_TRY(cuota_por_id(c, p.id));
      MV_TRYV(encolar_cuota(c, q, false, db::SyncOperation::Create));
      MV_TRY(db::execute(c, "UPDATE registro_pago SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 WHERE id = ?2",
                         stamp, p.id));
      const Cobro cobro = MV_TRY(cobro_por_id(c, p.id));
      MV_TRYV(encolar_cobro(c, cobro, true, db::SyncOperation::Delete));
      ++n;
    }

    struct ConPeriodo {
      std::string id, periodo;
      std::optional<std::string> notas;
    };
    const auto con_periodo = MV_TRY(db::query(
        c,
        "SELECT rp.id, rp.periodo_cubierto, rp.notas FROM registro_pago rp WHERE rp.eliminado = 0 "
        "AND rp.periodo_cubierto IS NOT NULL AND TRIM(rp.periodo_cubierto) <> '' "
        "AND rp.estado <> 'pendiente' AND EXISTS (SELECT 1 FROM alumno a WHERE a.id = rp.alumno_id)",
        [](const db::Row& r) {
          return ConPeriodo{r.get<std::string>(0), r.get<std::string>(1), r.get<std::optional<std::string>>(2)};
        }));
    for (const ConPeriodo& p : con_periodo) {
      const std::string periodo(trim_unicode(p.periodo));
      const std::string_view notas = p.notas ? trim_unicode(*p.notas) : std::string_view{};
      const std::string nuevas = notas.empty() ? periodo : fmt::format("{} \u00B7 {}", periodo, notas);
      MV_TRY(db::execute(c, "UPDATE registro_pago SET notas = ?1, periodo_cubierto = NULL, updated_at = ?2 WHERE id = ?3",
                         nuevas, stamp, p.id));
      const Cobro cobro = MV_TRY(cobro_por_id(c, p.id));
      MV_TRYV(encolar_cobro(c, cobro, false, db::SyncOperation::Update));
      ++n;
    }
    MV_TRYV(escribir_marca(c, MARCA_PAGOS, stamp));
    return n;
  }));
  if (huerfanos > 0)
    MV_WARN("cuentas", "legacy payments left pending: student or group missing", log::kv("pendientes", huerfanos));
  MV_TRY(convertir_notas_pagos_legacy(c));
  return count;
}

Result<uint32_t> convertir_notas_pagos_legacy(db::Connection& c) {
  if (MV_TRY(marca_presente(c, MARCA_NOTAS_PAGOS))) return 0u;
  return en_transaccion(c, [&]() -> Result<uint32_t> {
    const std::string stamp = utc_now_iso();
    const auto filas = MV_TRY(db::query(
        c,
        "SELECT c.id, TRIM(p.notas) FROM cuota c JOIN registro_pago p ON p.id = c.id WHERE c.tipo = 'cargo' "
        "AND c.eliminado = 0 AND c.motivo IS NULL AND p.estado = 'pendiente' AND p.notas IS NOT NULL "
        "AND TRIM(p.notas) <> ''",
        [](const db::Row& r) { return std::pair{r.get<std::string>(0), r.get<std::string>(1)}; }));
    for (const auto& [id, motivo] : filas) {
      MV_TRY(db::execute(c, "UPDATE cuota SET motivo = ?1, updated_at = ?2 WHERE id = ?3", motivo, stamp, id));
      const Cuota q = MV_TRY(cuota_por_id(c, id));
      MV_TRYV(encolar_cuota(c, q, false, db::SyncOperation::Update));
    }
    MV_TRYV(escribir_marca(c, MARCA_NOTAS_PAGOS, stamp));
    return static_cast<uint32_t>(filas.size());
  });
}

}  // namespace marvolt::bookkeeping
