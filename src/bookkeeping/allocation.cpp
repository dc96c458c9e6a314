/*
 * Spreads an enrolment's payments over its dues and works out, from the same result, which dues
 * one payment covered. imputar_cobros does the arithmetic on plain lists. imputacion_de_alumno
 * loads the dues, payments and charging start it needs, and cuotas_cubiertas_por_cobro looks one
 * payment up in what comes back. Everything is tied together by position in those lists, so their
 * order decides who pays what and must not change between the steps.
 */
#include "bookkeeping/allocation.hpp"

#include <algorithm>

#include "bookkeeping/courses.hpp"

namespace marvolt::bookkeeping {

// Dues are filled in list order by payments in list order. With dues of 3000 and 3000 and payments
// of 4000 and 1500, the first payment gives 3000 and 1000, the second gives 1500 to the second
// due, and 500 stays open; cuotas_pagadas is then {0, 1, 1} and inicio_de_cobro {0, 2, 3}.
Imputacion imputar_cobros(const std::vector<Cuota>& cuotas, const std::vector<Cobro>& cobros,
                          const std::optional<std::string>& cobro_desde) {
  Imputacion out;
  out.imputado_centimos.assign(cuotas.size(), 0);
  out.inicio_de_cobro.reserve(cobros.size() + 1);
  out.resto_centimos.assign(cobros.size(), 0);
  std::vector<bool> tomada(cuotas.size(), false);
  // A due forgiven, covered in full, or without an amount and already taken takes nothing more
  // from any later payment: each payment starts at the first due still open, so the dues are
  // walked once over all the payments rather than once per payment.
  const auto cerrada = [&](size_t i) {
    const Cuota& q = cuotas[i];
    if (q.estado == "perdonada") return true;
    if (q.importe_centimos) return static_cast<int64_t>(*q.importe_centimos) - out.imputado_centimos[i] <= 0;
    return static_cast<bool>(tomada[i]);
  };
  size_t primera_abierta = 0;
  int64_t a_favor = 0;
  for (size_t p = 0; p < cobros.size(); ++p) {
    const Cobro& cobro = cobros[p];
    // Recorded before the skip below, so that a payment that covers nothing still has an empty
    // range of its own.
    out.inicio_de_cobro.push_back(out.cuotas_pagadas.size());
    // The start may carry a time of day as sent: a payment made on its day counts.
    if (cobro_desde && cobro.fecha < leading_characters(*cobro_desde, 10)) {
      out.resto_centimos[p] = cobro.importe_centimos;
      continue;
    }
    int32_t resto = cobro.importe_centimos;
    while (primera_abierta < cuotas.size() && cerrada(primera_abierta)) ++primera_abierta;
    // Forgiven or filled dues can still lie beyond the first open one, hence the checks repeated
    // inside the loop.
    for (size_t i = primera_abierta; i < cuotas.size() && resto > 0; ++i) {
      const Cuota& q = cuotas[i];
      if (q.estado == "perdonada") continue;
      if (q.importe_centimos) {
        const int64_t abierto = static_cast<int64_t>(*q.importe_centimos) - out.imputado_centimos[i];
        if (abierto <= 0) continue;
        // The smaller of the two never exceeds resto, so it fits in 32 bits.
        const int32_t toma = static_cast<int32_t>(std::min<int64_t>(abierto, resto));
        out.imputado_centimos[i] += toma;
        out.cuotas_pagadas.push_back(i);
        resto -= toma;
      } else if (!tomada[i]) {
        // With no amount to reach, the due absorbs all that is left of one payment, and tomada
        // closes it to the later ones.
        out.imputado_centimos[i] += resto;
        tomada[i] = true;
        out.cuotas_pagadas.push_back(i);
        resto = 0;
      }
    }
    out.resto_centimos[p] = resto;
    a_favor += resto;
  }
  // The closing entry lets cuotas_de_cobro take the last payment's length as a difference too.
  out.inicio_de_cobro.push_back(out.cuotas_pagadas.size());
  out.a_favor_centimos = a_favor;
  return out;
}

Result<std::optional<std::string>> cobro_desde_de(db::Connection& c, std::string_view grupo_id,
                                                  std::string_view alumno_id) {
  auto fila = MV_TRY(db::find_cobro_desde(c, grupo_id, alumno_id));
  if (!fila) return std::optional<std::string>{};
  return std::move(*fila);
}

Result<ImputacionDeAlumno> imputacion_de_alumno(db::Connection& c, std::string_view grupo_id,
                                                std::string_view alumno_id) {
  ImputacionDeAlumno out;
  out.cuotas = MV_TRY(cuotas_de_alumno(c, grupo_id, alumno_id));
  const auto cobros = MV_TRY(cobros_de_alumno(c, grupo_id, alumno_id));
  const auto desde = MV_TRY(cobro_desde_de(c, grupo_id, alumno_id));
  out.imputacion = imputar_cobros(out.cuotas, cobros, desde);
  // Kept in the order handed to imputar_cobros, so a payment's index here is its index in the
  // allocation.
  out.cobro_ids.reserve(cobros.size());
  for (const Cobro& p : cobros) out.cobro_ids.push_back(p.id);
  return out;
}

// The credit returned is the whole enrolment's, not what this payment alone left over.
Result<CobroImputado> cuotas_cubiertas_por_cobro(db::Connection& c, const Cobro& cobro) {
  const auto im = MV_TRY(imputacion_de_alumno(c, cobro.grupo_id, cobro.alumno_id));
  CobroImputado out{cobro, {}, im.imputacion.a_favor_centimos};
  const auto it = std::find(im.cobro_ids.begin(), im.cobro_ids.end(), cobro.id);
  // A payment absent from the enrolment's list yields no covered dues rather than an error.
  if (it != im.cobro_ids.end()) {
    for (size_t i : im.imputacion.cuotas_de_cobro(static_cast<size_t>(it - im.cobro_ids.begin())))
      out.cuotas_cubiertas.push_back(im.cuotas[i].id);
  }
  return out;
}

}  // namespace marvolt::bookkeeping
