// A course's meeting dates from its rule, attendance by local date, and the course calendar by
// day, month and block. Nothing here writes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bookkeeping/courses.hpp"
#include "bookkeeping/meetings.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::bookkeeping {

// 0 Monday … 6 Sunday.
std::optional<unsigned> parse_dia_semana(std::string_view text);
// Week numbers 1 to 5 in the order written; anything else is dropped.
std::vector<uint32_t> parse_semanas_mes(const std::optional<std::string>& text);
unsigned weekday_of(Fecha f);

std::vector<Fecha> fechas_de_ritmo(std::string_view ritmo, Fecha desde, Fecha hasta, std::optional<unsigned> dia,
                                   const std::vector<uint32_t>& semanas);

struct TramoEfectivo {
  TramoCurso tramo;
  Fecha inicio;
  Fecha fin;
};

Result<std::vector<TramoEfectivo>> tramos_efectivos(const Curso& curso);
// The planned meeting dates, ascending, without the pauses; with `hasta`, only those up to it
// (the same dates as the whole course gives up to that day).
Result<std::vector<Fecha>> fechas_de_curso(const Curso& curso);
Result<std::vector<Fecha>> fechas_de_curso(const Curso& curso, Fecha hasta);

// Nothing bounds how long a course runs (an end on 9999-12-31 stands for "no end"), so the days,
// months and meetings worked out from it stop at the end of the window the caller needs: the
// last day so worked out is the course's own last day, or the window's end when that comes first.
// The stored dates are never changed.
Fecha effective_end(Fecha fin, Fecha window_end);
// The window of a command that asks for no period of its own: to the end of next year, counted
// from today or from the course's start when that is later.
Result<Fecha> default_window_end(const Curso& curso, Fecha hoy);
// Whether a calendar worked out to `window_end` counted every meeting of the block: not so for a
// block running past the window while the course goes on after it.
bool block_fully_counted(const BloqueCobro& bloque, const Curso& curso, Fecha window_end);

struct FechaHash {
  size_t operator()(Fecha f) const noexcept { return std::hash<int64_t>{}(f.time_since_epoch().count()); }
};
using AsistentesPorFecha = std::unordered_map<Fecha, int32_t, FechaHash>;
// Date text → the students present (hand lists win over class records).
using PresenciasPorFecha = std::map<std::string, std::set<std::string>>;

// Per local date of a live class of the group, the largest number present at one class.
Result<AsistentesPorFecha> asistentes_por_fecha(db::Connection& c, std::string_view grupo_id);
Result<PresenciasPorFecha> presencias_por_fecha(db::Connection& c, std::string_view grupo_id);

struct DiaCalendario {
  std::string fecha;
  std::string estado;
  bool extra = false;
  std::optional<std::string> nota;
  std::optional<std::string> movido_desde;
  std::optional<int32_t> asistentes;
  bool operator==(const DiaCalendario&) const = default;
};

struct MesCalendario {
  std::string mes;
  int32_t encuentros = 0;
  bool lectivo = false;
  bool operator==(const MesCalendario&) const = default;
};

struct BloqueCalendario {
  BloqueCobro bloque;
  int32_t encuentros = 0;
  bool operator==(const BloqueCalendario&) const = default;
};

struct CalendarioCurso {
  Curso curso;
  std::vector<DiaCalendario> encuentros;
  std::vector<MesCalendario> meses;
  std::vector<BloqueCalendario> bloques;
  bool operator==(const CalendarioCurso&) const = default;
};

// The calendar up to `window_end` (see effective_end), or over the default window.
Result<CalendarioCurso> construir_calendario(const Curso& curso, const std::vector<Encuentro>& filas,
                                             const AsistentesPorFecha& asistentes, Fecha hoy, Fecha window_end);
Result<CalendarioCurso> construir_calendario(const Curso& curso, const std::vector<Encuentro>& filas,
                                             const AsistentesPorFecha& asistentes, Fecha hoy);
Result<CalendarioCurso> calendario_de_curso(db::Connection& c, const Curso& curso, Fecha hoy, Fecha window_end);
Result<CalendarioCurso> calendario_de_curso(db::Connection& c, const Curso& curso, Fecha hoy);
// The same calendar with the days' numbers present left out (`asistentes` unset where the
// meeting's own list does not give it), for reports that look only at the days, their states,
// months and blocks: the marks of each class are not counted.
Result<CalendarioCurso> calendario_sin_asistentes(db::Connection& c, const Curso& curso, Fecha hoy, Fecha window_end);

// Blocks of n meetings ("c1", "c2", …) covering the course without gaps.
std::vector<BloqueCobro> bloques_por_ciclos(const std::vector<Fecha>& fechas, uint32_t n, Fecha inicio, Fecha fin);

}  // namespace marvolt::bookkeeping

MV_RECORD(marvolt::bookkeeping::DiaCalendario, fecha, estado, extra, nota, movido_desde, asistentes);
MV_RECORD(marvolt::bookkeeping::MesCalendario, mes, encuentros, lectivo);
MV_RECORD(marvolt::bookkeeping::BloqueCalendario, bloque, encuentros);
MV_RECORD(marvolt::bookkeeping::CalendarioCurso, curso, encuentros, meses, bloques);
