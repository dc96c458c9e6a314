/*
 * Reads rates, checks a rate's input, clears the default mark of a course's other rates and works
 * out special prices. The price functions are plain arithmetic on cents and touch no database. The
 * functions that write pass on the first error they meet and open no transaction, so undoing
 * earlier steps is left to the caller.
 */
#include "bookkeeping/rates.hpp"

#include <fmt/format.h>

#include "bookkeeping/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

Result<std::vector<Tarifa>> tarifas_de_curso(db::Connection& c, std::string_view curso_id) {
  return db::query_tarifas_de_curso(c, curso_id);
}

Result<std::optional<Tarifa>> tarifa_si_existe(db::Connection& c, std::string_view id) {
  return db::find_tarifa(c, id);
}

Result<Tarifa> tarifa_por_id(db::Connection& c, std::string_view id) {
  auto t = MV_TRY(tarifa_si_existe(c, id));
  if (!t) return fail(AppError::not_found(fmt::format("tarifa {}", id)));
  return std::move(*t);
}

Result<void> validate_modalidad_tarifa(const GuardarTarifaInput& in) {
  // The comparison is exact, so capitals or spaces around the word make it invalid.
  if (in.modalidad != "curso" && in.modalidad != "bloque" && in.modalidad != "mensual" &&
      in.modalidad != "clase_suelta")
    return fail(AppError::validation(fmt::format("modalidad inválida: {}", in.modalidad)));
  if (in.importe_centimos < 0) return fail(AppError::validation("el importe no puede ser negativo"));
  if (trim_unicode(in.nombre).empty()) return fail(AppError::validation("la tarifa necesita un nombre"));
  // An absent or zero cap skips this check. With a class at 1500 cents, a cap of 1200 is refused
  // and one of 1500 passes.
  if (in.tope_mensual_centimos && *in.tope_mensual_centimos > 0 && in.modalidad == "clase_suelta" &&
      *in.tope_mensual_centimos < in.importe_centimos)
    return fail(AppError::validation("el tope del mes no puede ser menor que una clase"));
  return {};
}

Result<void> enqueue_tarifa(db::Connection& c, const Tarifa& t, db::SyncOperation op) {
  MV_TRY(db::enqueue(c, "tarifa", t.id, op, with_deletion_state(codec::write(t), false, t.updated_at)));
  return {};
}

Result<void> desmarcar_otras_predeterminadas(db::Connection& c, std::string_view curso_id, std::string_view tarifa_id) {
  const auto ids = MV_TRY(db::query_otras_predeterminadas(c, curso_id, tarifa_id));
  const std::string now = utc_now_iso();
  for (const std::string& id : ids) {
    MV_TRYV(db::clear_tarifa_predeterminada(c, id, now));
    // Read again after the change, so that the queued record shows the row as stored.
    const Tarifa t = MV_TRY(tarifa_por_id(c, id));
    MV_TRYV(enqueue_tarifa(c, t, db::SyncOperation::Update));
  }
  return {};
}

int32_t descontar_porcentaje(int32_t valor, std::optional<int32_t> precio_valor) {
  int64_t factor = 100;
  if (precio_valor) {
    // The percentage is held between 0 and 100, so a discount neither raises the price nor turns
    // it negative.
    const int64_t p = std::max<int32_t>(*precio_valor, 0);
    factor = p > 100 ? 0 : 100 - p;
  }
  // Adding 50 rounds to the nearest cent: 2501 at 15 percent gives 212635 / 100 = 2126.
  return static_cast<int32_t>((static_cast<int64_t>(valor) * factor + 50) / 100);
}

std::optional<int32_t> aplicar_precio_especial(int32_t importe, const std::optional<std::string>& precio_tipo,
                                               std::optional<int32_t> precio_valor) {
  if (!precio_tipo) return importe;
  // A missing price keeps the rate's amount, and a negative one becomes 0.
  if (*precio_tipo == "importe") return std::max(precio_valor.value_or(importe), 0);
  if (*precio_tipo == "porcentaje") return descontar_porcentaje(importe, precio_valor);
  if (*precio_tipo == "voluntad") return std::nullopt;
  if (*precio_tipo == "exento") return 0;
  // An unknown type charges the full amount.
  return importe;
}

int32_t tope_ajustado(int32_t tope, const std::optional<std::string>& precio_tipo, std::optional<int32_t> precio_valor) {
  if (precio_tipo && *precio_tipo == "porcentaje") return descontar_porcentaje(tope, precio_valor);
  return tope;
}

}  // namespace marvolt::bookkeeping
