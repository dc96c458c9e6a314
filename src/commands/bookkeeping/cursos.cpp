// Courses: creating and changing them, their calendar views, the proposal drawn from the group,
// and the billing block presets.
#include <algorithm>
#include <array>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "bookkeeping/calendar.hpp"
#include "bookkeeping/acceso.hpp"
#include "commands/bookkeeping/cuentas_cursos.hpp"
#include "commands/grupos_write.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/cuentas_grupos.hpp"

namespace marvolt::commands::bookkeeping {

using marvolt::bookkeeping::BloqueCobro;
using marvolt::bookkeeping::CalendarioCurso;
using marvolt::bookkeeping::Curso;
using marvolt::bookkeeping::Fecha;
namespace chr = std::chrono;

namespace {

// Does no checking of its own: a day that the month lacks would still convert to some date. The
// callers here pass fixed month and day pairs that exist in every year, such as 9/1 or 6/30.
Fecha dia(int y, unsigned m, unsigned d) { return chr::sys_days(chr::year(y) / chr::month(m) / chr::day(d)); }
int year_of_fecha(Fecha f) { return static_cast<int>(chr::year_month_day{f}.year()); }
unsigned month_of_fecha(Fecha f) { return static_cast<unsigned>(chr::year_month_day{f}.month()); }

// The first day on or after `desde` that falls on the weekday (0 Monday).
Fecha next_weekday_from(Fecha desde, unsigned dia_semana) {
  // Both numbers count from Monday as 0, and `dia_semana` has to be 0 to 6.
  const unsigned actual = marvolt::bookkeeping::weekday_of(desde);
  // Adding 7 before subtracting keeps the unsigned sum from wrapping below zero. From a Wednesday
  // (2) to Monday (0) it is (0 + 7 - 2) % 7 = 5 days; a day already on the weekday gives 0 and is
  // returned unchanged.
  return desde + chr::days((dia_semana + 7 - actual) % 7);
}

// The input's fields as written, the two trailing lists left to the caller.
db::CursoEscrito curso_escrito(const marvolt::bookkeeping::GuardarCursoInput& input) {
  // The values are matched to the struct by position, so a field added or moved there has to be
  // moved here too. The two closing nullopt values are the `tramos` and `pausas` that creating and
  // updating fill in differently.
  return db::CursoEscrito{input.nombre,
                          input.inicio,
                          input.fin,
                          input.frecuencia,
                          input.dia_semana,
                          input.semanas_mes,
                          input.hora,
                          marvolt::bookkeeping::serialize_bloques_json(input.bloques),
                          marvolt::bookkeeping::serialize_repartos_json(input.repartos),
                          std::nullopt,
                          std::nullopt};
}

// Indexed by the weekday number with 0 for Monday, so the order matters.
constexpr std::array<std::string_view, 7> kDiasSinAcento = {"lunes",   "martes", "miercoles", "jueves",
                                                            "viernes", "sabado", "domingo"};

}  // namespace

// Validates, checks the group, inserts, then reads the row back. What is returned and what is
// queued for sync is therefore the course as stored, not the input.
Result<Curso> cuentas_crear_curso(db::DbPool& pool, std::string grupo_id, marvolt::bookkeeping::GuardarCursoInput input) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<Curso> {
    MV_TRY(marvolt::bookkeeping::validate_curso(input));
    // A group the user may not see gets the same error as one that does not exist, so the answer
    // does not reveal which it was.
    if (!MV_TRY(marvolt::bookkeeping::grupo_visible(c, grupo_id, me))) return fail(marvolt::bookkeeping::grupo_no_encontrado(grupo_id));
    const std::string id = new_uuid_v4();
    const std::string now = utc_now_iso();
    db::CursoEscrito k = curso_escrito(input);
    // A new course has no earlier text to keep, so a list left out is written as an empty list.
    // The update below treats the same absence differently.
    k.tramos = marvolt::bookkeeping::serialize_tramos_json(input.tramos.value_or(std::vector<marvolt::bookkeeping::TramoCurso>{}));
    k.pausas = marvolt::bookkeeping::serialize_pausas_json(input.pausas.value_or(std::vector<marvolt::bookkeeping::PausaCurso>{}));
    MV_TRYV(db::insert_curso(c, id, grupo_id, k, now));
    Curso curso = MV_TRY(marvolt::bookkeeping::curso_por_id(c, id));
    MV_TRYV(marvolt::bookkeeping::enqueue_curso(c, curso, db::SyncOperation::Create));
    return curso;
  });
}

// Same order as creating, but the visibility check is on the course itself, and the group it
// belongs to is not part of the change.
Result<Curso> cuentas_actualizar_curso(db::DbPool& pool, std::string curso_id, marvolt::bookkeeping::GuardarCursoInput input) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<Curso> {
    MV_TRY(marvolt::bookkeeping::validate_curso(input));
    if (!MV_TRY(marvolt::bookkeeping::curso_visible(c, curso_id, me))) return fail(marvolt::bookkeeping::curso_no_encontrado(curso_id));
    // A list not given is bound as NULL and keeps the stored text.
    db::CursoEscrito k = curso_escrito(input);
    // Testing the optional, not the list, lets a caller clear the stored list: an empty list that
    // was given is written as such, while a missing one changes nothing.
    if (input.tramos) k.tramos = marvolt::bookkeeping::serialize_tramos_json(*input.tramos);
    if (input.pausas) k.pausas = marvolt::bookkeeping::serialize_pausas_json(*input.pausas);
    const int64_t changed = MV_TRY(db::update_curso(c, curso_id, k, utc_now_iso()));
    // No row changed means there was nothing to update, so it fails here, before anything is read
    // back or queued.
    if (changed == 0) return fail(marvolt::bookkeeping::curso_no_encontrado(curso_id));
    Curso curso = MV_TRY(marvolt::bookkeeping::curso_por_id(c, curso_id));
    MV_TRYV(marvolt::bookkeeping::enqueue_curso(c, curso, db::SyncOperation::Update));
    return curso;
  });
}

// Having nothing to show is a normal answer here: a group that is not visible and a group without
// a current course both give an empty optional, not an error.
Result<std::optional<CalendarioCurso>> cuentas_calendario_grupo(db::DbPool& pool, std::string grupo_id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<std::optional<CalendarioCurso>> {
    // Today is read once, so the choice of the current course and the calendar built from it agree
    // even if midnight passes in between.
    const Fecha hoy = marvolt::bookkeeping::hoy_local();
    if (!MV_TRY(marvolt::bookkeeping::grupo_visible(c, grupo_id, me))) return std::optional<CalendarioCurso>{};
    const auto curso = MV_TRY(marvolt::bookkeeping::curso_vigente_de_grupo(c, grupo_id, hoy));
    if (!curso) return std::optional<CalendarioCurso>{};
    return std::optional<CalendarioCurso>(MV_TRY(marvolt::bookkeeping::calendario_de_curso(c, *curso, hoy)));
  });
}

// Unlike the group's view, this one names a course, so failing to get it for this user is an error
// and not an empty result.
Result<CalendarioCurso> cuentas_calendario_curso(db::DbPool& pool, std::string curso_id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<CalendarioCurso> {
    const Fecha hoy = marvolt::bookkeeping::hoy_local();
    const Curso curso = MV_TRY(marvolt::bookkeeping::curso_del_usuario(c, curso_id, me));
    return marvolt::bookkeeping::calendario_de_curso(c, curso, hoy);
  });
}

// Works out a filled-in form for a new course from the group's own data and saves nothing. It
// settles the rhythm first, then the weekday, then the dates, because each step depends on the
// ones before it; the meeting and month counts come last, from the finished proposal.
Result<PropuestaCurso> cuentas_proponer_curso(db::DbPool& pool, std::string grupo_id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<PropuestaCurso> {
    const Fecha hoy = marvolt::bookkeeping::hoy_local();
    const auto fila = MV_TRY(db::find_grupo_para_curso(c, grupo_id));
    if (!fila || fila->usuario_id != me) return fail(marvolt::bookkeeping::grupo_no_encontrado(grupo_id));

    // Weekly is the fallback: a missing periodicity, or one that matches none of the words below
    // after trimming and lowercasing, keeps it.
    std::string frecuencia = "semanal";
    if (fila->periodicidad) {
      const std::string p = ascii_lower(trim_unicode(*fila->periodicidad));
      if (p == "mensual") frecuencia = "semanas_mes";
      else if (p == "puntual") frecuencia = "puntual";
      else if (p == "quincenal") frecuencia = "quincenal";
    }
    // The group's start as a plain date and a flag: an unreadable start counts as none.
    Fecha inicio_grupo{};
    const auto leido = fila->fecha_inicio ? marvolt::bookkeeping::read_fecha(*fila->fecha_inicio) : std::nullopt;
    const bool con_inicio = leido.has_value();
    if (con_inicio) inicio_grupo = *leido;
    // The group's own weekday wins. Only when that gives none is the weekday of its start date
    // used, and with neither the proposal goes on without a weekday.
    std::optional<unsigned> dia_semana = fila->dia_semana ? marvolt::bookkeeping::parse_dia_semana(*fila->dia_semana) : std::nullopt;
    if (!dia_semana && con_inicio) dia_semana = marvolt::bookkeeping::weekday_of(inicio_grupo);

    // The school year is taken to start on 1 September, and from August on the coming one is
    // meant. On 2025-03-10 this gives 2024-09-01; on 2025-08-20 it gives 2025-09-01.
    const Fecha inicio_escolar = dia(month_of_fecha(hoy) >= 8 ? year_of_fecha(hoy) : year_of_fecha(hoy) - 1, 9, 1);
    Fecha inicio{}, fin{};
    if (frecuencia == "puntual") {
      // A one-off course begins and ends on the same day: the group's start if it has one,
      // otherwise today.
      inicio = fin = con_inicio ? inicio_grupo : hoy;
    } else {
      // A group older than the school year starts with the school year; one that began later
      // starts on its own date.
      const Fecha arranque = con_inicio ? std::max(inicio_grupo, inicio_escolar) : inicio_escolar;
      // A start from January to July ends on 31 July of that year, a later one on 30 June of the
      // next. So 2025-02-10 runs to 2025-07-31, and 2024-09-01 runs to 2025-06-30.
      fin = month_of_fecha(arranque) <= 7 ? dia(year_of_fecha(arranque), 7, 31) : dia(year_of_fecha(arranque) + 1, 6, 30);
      inicio = arranque;
      if (frecuencia == "quincenal" && con_inicio && dia_semana) {
        // The fortnight keeps the group's own count from its first meeting.
        const Fecha ancla = next_weekday_from(inicio_grupo, *dia_semana);
        // Takes the first date of the fortnightly series that is not before `arranque`. With a
        // first meeting on Monday 2024-01-15 and a start of 2024-09-01, that is 2024-09-09,
        // whereas simply taking the next Monday would give 2024-09-02 and shift every later
        // meeting by a week. If the series has no such date, `inicio` stays at `arranque`.
        for (Fecha f : marvolt::bookkeeping::fechas_de_ritmo("quincenal", ancla, fin, dia_semana, {}))
          if (f >= arranque) {
            inicio = f;
            break;
          }
      } else if (dia_semana) {
        // Moves the start onto a real meeting day. `fin` was fixed from `arranque` beforehand and
        // does not move with it.
        inicio = next_weekday_from(arranque, *dia_semana);
      }
    }

    PropuestaCurso out;
    marvolt::bookkeeping::GuardarCursoInput& in = out.input;
    // A course within one calendar year is named by that year, such as "2025"; one that crosses
    // into the next gets both, such as "2024-25". The doubled modulo keeps the two-digit part from
    // being negative.
    in.nombre = frecuencia == "puntual" || year_of_fecha(inicio) == year_of_fecha(fin)
                    ? fmt::format("{}", year_of_fecha(inicio))
                    : fmt::format("{}-{:02}", year_of_fecha(inicio), ((year_of_fecha(fin) % 100) + 100) % 100);
    in.inicio = marvolt::bookkeeping::fecha_iso(inicio);
    in.fin = marvolt::bookkeeping::fecha_iso(fin);
    in.frecuencia = frecuencia;
    if (dia_semana) in.dia_semana = std::string(kDiasSinAcento[*dia_semana]);
    // This has to be set before the dates are computed below, because they read the weeks back
    // from `in.semanas_mes`.
    if (frecuencia == "semanas_mes") in.semanas_mes.emplace("1");
    if (fila->horario && !trim_unicode(*fila->horario).empty()) in.hora = fila->horario;

    const auto fechas = marvolt::bookkeeping::fechas_de_ritmo(frecuencia, inicio, fin, dia_semana,
                                                     marvolt::bookkeeping::parse_semanas_mes(in.semanas_mes));
    // A set, so that a month counts once however many meetings it has: four meetings in October
    // add four to `encuentros` but one to `meses_lectivos`.
    std::set<std::string> meses;
    for (Fecha f : fechas) meses.insert(marvolt::bookkeeping::mes_iso(f));
    out.encuentros = static_cast<uint32_t>(fechas.size());
    out.meses_lectivos = static_cast<uint32_t>(meses.size());
    return out;
  });
}

// Splits the course into terms of September to December, January to March and April to August, cut
// to the course's own dates. From 2024-10-15 to 2025-06-30 it gives 2024-10-15 to 12-31,
// 2025-01-01 to 03-31 and 2025-04-01 to 06-30. An end before the start gives no blocks.
std::vector<BloqueCobro> bloques_por_trimestres(Fecha inicio, Fecha fin) {
  std::vector<BloqueCobro> out;
  // January to August belong to the school year that began the September before, so a course
  // starting 2025-02-10 has to begin the search at 2024.
  int y = year_of_fecha(inicio) - (month_of_fecha(inicio) <= 8 ? 1 : 0);
  for (; dia(y, 9, 1) <= fin; ++y) {
    const std::pair<Fecha, Fecha> terms[] = {
        {dia(y, 9, 1), dia(y, 12, 31)}, {dia(y + 1, 1, 1), dia(y + 1, 3, 31)}, {dia(y + 1, 4, 1), dia(y + 1, 8, 31)}};
    for (const auto& [ti, tf] : terms) {
      const Fecha s = std::max(ti, inicio), e = std::min(tf, fin);
      // Terms that do not touch the course are dropped. Since the id is taken from the blocks
      // already kept, numbering has no gaps: a course starting in February has its January to
      // March block as "t1".
      if (s > e) continue;
      out.push_back(BloqueCobro{fmt::format("t{}", out.size() + 1), "", "trimestre", marvolt::bookkeeping::fecha_iso(s),
                                marvolt::bookkeeping::fecha_iso(e)});
    }
  }
  return out;
}

Result<std::vector<BloqueCobro>> cuentas_bloques_preset(marvolt::bookkeeping::GuardarCursoInput input, std::string preset,
                                                        std::optional<uint32_t> encuentros_por_ciclo) {
  // The input is validated whatever the preset, and the parsed dates that come back are the limits
  // for the blocks.
  const auto [inicio, fin] = MV_TRY(marvolt::bookkeeping::validate_curso(input));
  if (preset == "trimestres") return bloques_por_trimestres(inicio, fin);
  if (preset == "ciclos") {
    const Curso curso = marvolt::bookkeeping::curso_desde_input("", "", input);
    const auto fechas = MV_TRY(marvolt::bookkeeping::fechas_de_curso(curso));
    // Without a number from the caller, a cycle is six meetings.
    return marvolt::bookkeeping::bloques_por_ciclos(fechas, encuentros_por_ciclo.value_or(6), inicio, fin);
  }
  // Choosing no blocks is a valid preset with an empty result, which keeps it apart from an
  // unknown name, reported as an error below.
  if (preset == "ninguno") return std::vector<BloqueCobro>{};
  return fail(AppError::validation(fmt::format("preset desconocido: {}", preset)));
}

}  // namespace marvolt::commands::bookkeeping
