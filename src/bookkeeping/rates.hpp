// Rates of a course (`tarifa`), the check of a rate before it is stored, one default rate per
// course, and the special price of an enrolment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/cuentas_tarifas.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

// The rate is the stored record.
using Tarifa = db::Tarifa;

struct GuardarTarifaInput {
  std::string nombre;
  std::string modalidad;
  int32_t importe_centimos = 0;
  bool predeterminada = false;
  std::optional<int32_t> tope_mensual_centimos;
};

// Live rates of the course (archived ones included) by order, then creation.
Result<std::vector<Tarifa>> tarifas_de_curso(db::Connection& c, std::string_view curso_id);
// The rate whether deleted or not; NotFound "tarifa {}".
Result<Tarifa> tarifa_por_id(db::Connection& c, std::string_view id);
// The rate, or none when there is no such row; database failures are returned.
Result<std::optional<Tarifa>> tarifa_si_existe(db::Connection& c, std::string_view id);
Result<void> validate_modalidad_tarifa(const GuardarTarifaInput& input);
Result<void> enqueue_tarifa(db::Connection& c, const Tarifa& t, db::SyncOperation op);
Result<void> desmarcar_otras_predeterminadas(db::Connection& c, std::string_view curso_id, std::string_view tarifa_id);

// What one unit of the rate costs under the special price; none means "a voluntad".
std::optional<int32_t> aplicar_precio_especial(int32_t importe, const std::optional<std::string>& precio_tipo,
                                               std::optional<int32_t> precio_valor);
// (value × factor + 50) / 100 of a percentage discount, in 64 bits.
int32_t descontar_porcentaje(int32_t valor, std::optional<int32_t> precio_valor);
// The monthly cap under the enrolment's special price: reduced by a percentage, else unchanged.
int32_t tope_ajustado(int32_t tope, const std::optional<std::string>& precio_tipo, std::optional<int32_t> precio_valor);

}  // namespace marvolt::bookkeeping

// The array form may leave off the trailing cap.
MV_RECORD(marvolt::bookkeeping::GuardarTarifaInput, nombre, modalidad, importe_centimos, predeterminada,
          (tope_mensual_centimos, kDefault));
