/*
 * Turns payments of the older model into charges, and moves period text into notes. The main step
 * handles pending payments first, then those with a period; the notes step later sets reasons on
 * charges. Each changed row is read back by id and queued for the outbox in the transaction that
 * changed it, so an error leaves neither rows, records nor marker of that step.
 */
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
#include "db/queries/cuentas_cobro_writes.hpp"
#include "db/queries/cuentas_pagos_legacy.hpp"
#include "log/log.hpp"

namespace marvolt::bookkeeping {

// With 0.125 euros the product is 12.5 and the result 13; with -0.125 it is -13.
int64_t euros_to_centimos(double euros) {
  const double v = std::round(euros * 100.0);
  if (std::isnan(v)) return 0;
  // As a double this literal is 2^63, one past the largest int64_t, so >= stops each value whose
  // cast would be undefined.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

Result<uint32_t> convertir_pagos_legacy(db::Connection& c) {
  if (MV_TRY(db::legacy_marker_present(c, MARCA_PAGOS))) return convertir_notas_pagos_legacy(c);
  uint32_t huerfanos = 0;
  const uint32_t count = MV_TRY(in_transaction_or_savepoint(c, [&]() -> Result<uint32_t> {
    const std::string stamp = utc_now_iso();
    const auto pendientes = MV_TRY(db::query_pagos_legacy_pendientes(c));
    uint32_t n = 0;
    for (const db::PagoLegacyPendiente& p : pendientes) {
      // Its due could not reference its student or group: it stays pending, still owed.
      if (p.huerfano) {
        ++huerfanos;
        continue;
      }
      // A date that cannot be read falls back to today. The charge spans that day's whole month:
      // 2024-02-10 gives 2024-02-01 to 2024-02-29.
      const Fecha dia = read_fecha(p.fecha).value_or(hoy_local());
      const std::string concepto = p.periodo_cubierto ? std::string(trim_unicode(*p.periodo_cubierto)) : "";
      MV_TRYV(db::insert_cargo_de_pago_legacy(c, p.id, p.grupo_id, p.alumno_id, fmt::format("cargo:{}", p.id),
                                              fecha_iso(first_day_of_month(dia)), fecha_iso(last_day_of_month(dia)),
                                              concepto, euros_to_centimos(p.importe), stamp));
      // The charge takes the payment's id, so p.id finds both the new charge here and the deleted
      // payment below.
      const Cuota q = MV_TRY(cuota_por_id(c, p.id));
      MV_TRYV(enqueue_cuota(c, q, false, db::SyncOperation::Create));
      MV_TRY(db::soft_delete_cobro(c, p.id, stamp));
      const Cobro cobro = MV_TRY(cobro_por_id(c, p.id));
      MV_TRYV(enqueue_cobro(c, cobro, true, db::SyncOperation::Delete));
      ++n;
    }

    const auto con_periodo = MV_TRY(db::query_pagos_legacy_con_periodo(c));
    for (const db::PagoLegacyConPeriodo& p : con_periodo) {
      const std::string periodo(trim_unicode(p.periodo_cubierto));
      const std::string_view notas = p.notas ? trim_unicode(*p.notas) : std::string_view{};
      // Period "marzo" with notes "en mano" becomes "marzo · en mano"; blank or null notes leave
      // the period alone.
      const std::string nuevas = notas.empty() ? periodo : fmt::format("{} \u00B7 {}", periodo, notas);
      MV_TRYV(db::move_periodo_a_notas(c, p.id, nuevas, stamp));
      const Cobro cobro = MV_TRY(cobro_por_id(c, p.id));
      MV_TRYV(enqueue_cobro(c, cobro, false, db::SyncOperation::Update));
      ++n;
    }
    MV_TRYV(db::write_legacy_marker(c, MARCA_PAGOS, stamp));
    return n;
  }));
  if (huerfanos > 0)
    MV_WARN("cuentas", "legacy payments left pending: student or group missing", log::kv("pendientes", huerfanos));
  // Runs after the main step has ended, so without a caller's transaction a failure here returns
  // an error but keeps the conversion; the next call finds the first marker and retries only this
  // step.
  MV_TRY(convertir_notas_pagos_legacy(c));
  return count;
}

Result<uint32_t> convertir_notas_pagos_legacy(db::Connection& c) {
  if (MV_TRY(db::legacy_marker_present(c, MARCA_NOTAS_PAGOS))) return 0u;
  return in_transaction_or_savepoint(c, [&]() -> Result<uint32_t> {
    const std::string stamp = utc_now_iso();
    const auto filas = MV_TRY(db::query_cargos_legacy_con_notas(c));
    for (const auto& [id, motivo] : filas) {
      MV_TRY(db::set_cuota_motivo(c, id, motivo, stamp));
      const Cuota q = MV_TRY(cuota_por_id(c, id));
      MV_TRYV(enqueue_cuota(c, q, false, db::SyncOperation::Update));
    }
    MV_TRYV(db::write_legacy_marker(c, MARCA_NOTAS_PAGOS, stamp));
    return static_cast<uint32_t>(filas.size());
  });
}

}  // namespace marvolt::bookkeeping
