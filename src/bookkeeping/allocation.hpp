// Allocation of an enrolment's payments to its dues, oldest due first. Never stored: every
// reader recomputes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bookkeeping/dues.hpp"
#include "bookkeeping/payments.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::bookkeeping {

struct Imputacion {
  std::vector<int32_t> imputado_centimos;  // per due
  // The positions of the dues each payment paid into, payment after payment: those of payment p
  // are cuotas_de_cobro(p).
  std::vector<size_t> cuotas_pagadas;
  std::vector<size_t> inicio_de_cobro;   // per payment, and one past the last: where its positions start
  std::vector<int32_t> resto_centimos;   // per payment
  int64_t a_favor_centimos = 0;          // over every payment

  std::span<const size_t> cuotas_de_cobro(size_t p) const {
    return std::span<const size_t>(cuotas_pagadas).subspan(inicio_de_cobro[p], inicio_de_cobro[p + 1] - inicio_de_cobro[p]);
  }
};

Imputacion imputar_cobros(const std::vector<Cuota>& cuotas, const std::vector<Cobro>& cobros,
                          const std::optional<std::string>& cobro_desde);

struct ImputacionDeAlumno {
  std::vector<Cuota> cuotas;
  Imputacion imputacion;
  std::vector<std::string> cobro_ids;
};

// The enrolment's `cobro_desde`; none when there is no row or no value.
Result<std::optional<std::string>> cobro_desde_de(db::Connection& c, std::string_view grupo_id,
                                                  std::string_view alumno_id);
Result<ImputacionDeAlumno> imputacion_de_alumno(db::Connection& c, std::string_view grupo_id,
                                                std::string_view alumno_id);

struct CobroImputado {
  Cobro cobro;
  std::vector<std::string> cuotas_cubiertas;
  int64_t a_favor_centimos = 0;
};

Result<CobroImputado> cuotas_cubiertas_por_cobro(db::Connection& c, const Cobro& cobro);

}  // namespace marvolt::bookkeeping

MV_RECORD(marvolt::bookkeeping::CobroImputado, cobro, cuotas_cubiertas, a_favor_centimos);
