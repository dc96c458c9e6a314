// Dues generation for a group, the monthly cap of per-class dues, and the per-class dues after a
// change of attendance. All of it only adds or soft-deletes rows under derived ids, so a run cut
// short is completed by running it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bookkeeping/calendar.hpp"
#include "bookkeeping/courses.hpp"
#include "bookkeeping/dues.hpp"
#include "bookkeeping/rates.hpp"
#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/queries/cuentas_matriculas.hpp"

namespace marvolt::bookkeeping {

struct PrecioClase {
  int32_t precio = 0;
  std::optional<int32_t> tope;
  bool operator==(const PrecioClase&) const = default;
};

// The price of one class under the special price and the rate's cap (a negative cap is no cap);
// none for "a voluntad".
std::optional<PrecioClase> precio_de_clase(const Tarifa& tarifa, const std::optional<std::string>& precio_tipo,
                                           std::optional<int32_t> precio_valor);

// Rewrites the student's per-class dues of the month ("YYYY-MM") so they add up to at most the
// cap, in date order.
Result<void> aplicar_tope_mensual(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                  std::string_view mes);

// The number of dues inserted or revived.
Result<uint32_t> generar_cuotas_grupo(db::Connection& c, std::string_view grupo_id, Fecha fecha_corte);

// What a generation run just before the group's view reads that the view reads too, so that the
// view does not read or work it out again: whether the course in force on the cut-off day was
// looked for, its calendar over the view's window (with the cut-off day as today), the group's
// live enrolments with their students (query_matriculas_cuenta_de_grupo), and, when the
// generation changed no due, the group's live dues by student as the view reads them.
struct LecturaParaVista {
  bool curso_buscado = false;
  std::optional<CalendarioCurso> calendario;
  std::optional<std::vector<db::MatriculaCuenta>> matriculas;
  std::optional<CuotasPorAlumno> cuotas;
};
// As above, keeping in `lectura` what the view can take from it.
Result<uint32_t> generar_cuotas_grupo(db::Connection& c, std::string_view grupo_id, Fecha fecha_corte,
                                      LecturaParaVista& lectura);

// Makes the per-class dues of the date match its attendance, keeping those already paid.
Result<void> resincronizar_cuotas_clase(db::Connection& c, std::string_view grupo_id, std::string_view fecha,
                                        Fecha hoy);

}  // namespace marvolt::bookkeeping
