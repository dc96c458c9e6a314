// The bookkeeping summary of a user over a period of months: per month and per group what was
// expected, collected (or, ahead of today, forecast), spent and paid out in splits, with a few
// per-group indicators. In mode "caja" money counts in the month it moved; in mode "real" income
// counts in the months of the dues it paid and expenses spread over their service period.
// Nothing here writes; every figure is summed in floating point and rounded once, to whole cents
// in 64 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bookkeeping/calendar.hpp"
#include "bookkeeping/courses.hpp"
#include "bookkeeping/expenses.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::bookkeeping {

struct ResumenMes {
  std::string mes;
  bool prevision = false;
  int64_t cobrado_centimos = 0;
  int64_t esperado_centimos = 0;
  int64_t gastos_grupos_centimos = 0;
  int64_t generales_centimos = 0;
  int64_t reparto_centimos = 0;
  int64_t beneficio_centimos = 0;
};

struct TotalResumen {
  int64_t cobrado_centimos = 0;
  int64_t esperado_centimos = 0;
  int64_t gastos_grupos_centimos = 0;
  int64_t generales_centimos = 0;
  int64_t reparto_centimos = 0;
  int64_t beneficio_centimos = 0;
  std::optional<double> tasa_cobro;
};

struct ResumenGrupo {
  std::string grupo_id;
  std::string nombre;
  std::string estado;
  std::optional<std::string> periodicidad;
  int64_t cobrado_centimos = 0;
  int64_t esperado_centimos = 0;
  int64_t gastos_centimos = 0;
  int64_t sala_centimos = 0;
  int64_t reparto_centimos = 0;
  int64_t beneficio_centimos = 0;
  int32_t encuentros_celebrados = 0;
  int32_t asistencias = 0;
  std::optional<int64_t> euros_por_encuentro_centimos;
  std::optional<int64_t> euros_por_asistencia_centimos;
  std::optional<int32_t> punto_equilibrio;
  std::vector<RepartoCurso> repartos;
};

struct ResumenCuentas {
  std::string modo;
  std::vector<ResumenMes> meses;
  TotalResumen total;
  std::vector<ResumenGrupo> grupos;
};

// The months from desde's to hasta's ("%Y-%m", oldest first, at most 240); only the first seven
// characters of each bound count. Validation "fecha inválida: {}" for a bound that is no month.
Result<std::vector<std::string>> meses_entre(std::string_view desde, std::string_view hasta);

// The share of the date range that falls in the month: by the calendar's live meetings in the
// range when there are any, else evenly over the range's months.
double fraccion_del_mes(std::string_view desde, std::string_view hasta, std::string_view mes,
                        const CalendarioCurso* calendario);
// The course in force in the month: the latest start among those overlapping it.
const Curso* curso_del_mes(const std::vector<Curso>& cursos, std::string_view mes);
// Meeting days of the month that are not cancelled.
int32_t encuentros_del_mes(const CalendarioCurso& calendario, std::string_view mes);
// Teaching months between the two dates' months, at least 1.
double meses_lectivos_entre(const CalendarioCurso& calendario, std::string_view desde, std::string_view hasta);
int32_t meses_no_futuros(const std::vector<std::string>& meses, std::string_view mes_actual);

// The amount of a recurring expense that falls in the month.
double importe_recurrente_del_mes(const GastoRecurrente& g, std::string_view mes, bool caja,
                                  const CalendarioCurso* calendario);
double importe_recurrente_por_bloques(const CalendarioCurso* calendario, std::string_view mes, bool caja,
                                      double importe);

// Mode "caja" exactly for that text; anything else is "real".
Result<ResumenCuentas> calcular_metricas(db::Connection& c, std::string_view usuario_id, std::string_view desde,
                                         std::string_view hasta, std::string_view modo, Fecha hoy);

}  // namespace marvolt::bookkeeping

MV_RECORD(marvolt::bookkeeping::ResumenMes, mes, prevision, cobrado_centimos, esperado_centimos,
          gastos_grupos_centimos, generales_centimos, reparto_centimos, beneficio_centimos);
MV_RECORD(marvolt::bookkeeping::TotalResumen, cobrado_centimos, esperado_centimos, gastos_grupos_centimos,
          generales_centimos, reparto_centimos, beneficio_centimos, tasa_cobro);
MV_RECORD(marvolt::bookkeeping::ResumenGrupo, grupo_id, nombre, estado, periodicidad, cobrado_centimos,
          esperado_centimos, gastos_centimos, sala_centimos, reparto_centimos, beneficio_centimos,
          encuentros_celebrados, asistencias, euros_por_encuentro_centimos, euros_por_asistencia_centimos,
          punto_equilibrio, repartos);
MV_RECORD(marvolt::bookkeeping::ResumenCuentas, modo, meses, total, grupos);
