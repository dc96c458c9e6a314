/*
 * Works out on which dates a course meets and what became of each, with counts per month and per
 * charging block. The course's base rule and its dated changes become consecutive stretches, each
 * stretch's rhythm yields dates, and dates inside a pause are dropped. construir_calendario merges
 * that plan with the stored meeting rows and the classes given, then assigns each day a state. The
 * class lookup and the build must receive the same window end, or classes could be missed. Dates
 * are often compared as ISO text, which matches calendar order only while years have four digits.
 */
#include "bookkeeping/calendar.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/queries/cuentas_asistencia.hpp"

namespace marvolt::bookkeeping {

namespace {

using std::chrono::days;

// The position is the weekday number that weekday_of returns, Monday being 0, so the order
// matters. The names carry no accents because parse_dia_semana removes them before comparing.
constexpr std::string_view kDias[] = {"lunes", "martes", "miercoles", "jueves", "viernes", "sabado", "domingo"};

// The search resumes after each match in the source text, so inserted text is never scanned again.
// `from` must not be empty, since the search advances by its length.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, start)) {
    out.append(s, start, at - start).append(to);
    start = at + from.size();
  }
  out.append(s, start, std::string::npos);
  s = std::move(out);
}

// The first day on or after `desde` that falls on the weekday.
Fecha first_weekday_from(Fecha desde, unsigned dia) {
  const unsigned wd = weekday_of(desde);
  // Adding 7 first keeps the unsigned subtraction from wrapping. From a Thursday (3) to a Tuesday
  // (1): (1 + 7 - 3) % 7 = 5 days ahead; the same weekday gives 0, so `desde` itself counts.
  return desde + days((dia + 7 - wd) % 7);
}

Fecha calendar_next_month(Fecha primer_dia) {
  const std::chrono::year_month_day ymd{primer_dia};
  // Rebuilding the date on day 1 keeps the result a real date whatever the month's length;
  // December rolls over into January of the next year.
  return std::chrono::sys_days((ymd.year() / ymd.month() / 1) + std::chrono::months(1));
}

}  // namespace

unsigned weekday_of(Fecha f) {
  // 1970-01-01 was a Thursday.
  const int64_t n = f.time_since_epoch().count() + 3;
  // The remainder is negative for days before 1970, so it is shifted and reduced again: day -4
  // gives n = -1, then 6, a Sunday.
  return static_cast<unsigned>(((n % 7) + 7) % 7);
}

// Case, surrounding blanks and the accents on é and á are ignored, so " Miércoles " gives 2. Other
// text gives none, which fechas_de_ritmo replaces with the weekday of its start date.
std::optional<unsigned> parse_dia_semana(std::string_view text) {
  std::string s = to_lower_unicode(trim_unicode(text));
  replace_all(s, "\xC3\xA9", "e");
  replace_all(s, "\xC3\xA1", "a");
  for (unsigned i = 0; i < 7; ++i)
    if (s == kDias[i]) return i;
  return std::nullopt;
}

// Pieces that are not whole numbers from 1 to 5 are dropped silently: "1, +3, x, 7" gives 1 and 3.
// Order and duplicates are kept here; fechas_de_ritmo sorts and removes repeats. An empty result
// later means the first week.
std::vector<uint32_t> parse_semanas_mes(const std::optional<std::string>& text) {
  std::vector<uint32_t> out;
  if (!text) return out;
  std::string_view rest = *text;
  while (true) {
    const size_t comma = rest.find(',');
    std::string_view piece = trim_unicode(rest.substr(0, comma));
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    uint32_t v = 0;
    // Checked before from_chars, which would otherwise accept a leading run of digits such as "2x"
    // and stop there.
    const bool digits_only =
        !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (digits_only) {
      auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
      if (ec == std::errc() && ptr == piece.data() + piece.size() && v >= 1 && v <= 5) out.push_back(v);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// Both ends are inclusive and the dates come out ascending without repeats. A "puntual" rhythm
// ignores the weekday and yields just `desde`; an unknown rhythm yields nothing.
std::vector<Fecha> fechas_de_ritmo(std::string_view ritmo, Fecha desde, Fecha hasta, std::optional<unsigned> dia,
                                   const std::vector<uint32_t>& semanas) {
  std::vector<Fecha> out;
  if (hasta < desde) return out;
  const unsigned wd = dia.value_or(weekday_of(desde));
  if (ritmo == "puntual") {
    out.push_back(desde);
  } else if (ritmo == "semanal" || ritmo == "quincenal") {
    const days paso(ritmo == "semanal" ? 7 : 14);
    for (Fecha f = first_weekday_from(desde, wd); f <= hasta; f += paso) out.push_back(f);
  } else if (ritmo == "semanas_mes") {
    const std::vector<uint32_t> lista = semanas.empty() ? std::vector<uint32_t>{1} : semanas;
    const Fecha ultimo = first_day_of_month(hasta);
    for (Fecha mes = first_day_of_month(desde); mes <= ultimo; mes = calendar_next_month(mes)) {
      // Weeks are counted as occurrences of the weekday from the first of the month, even when
      // `desde` falls mid-month; earlier dates are filtered out afterwards.
      const Fecha primero = first_weekday_from(mes, wd);
      const auto m = std::chrono::year_month_day{mes}.month();
      for (uint32_t n : lista) {
        if (n < 1 || n > 5) continue;
        const Fecha f = primero + days(7 * (n - 1));
        // A fifth occurrence may spill into the next month and is then dropped: in April 2024 the
        // first Wednesday is the 3rd, and four weeks later is already 1 May.
        if (std::chrono::year_month_day{f}.month() == m && desde <= f && f <= hasta) out.push_back(f);
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

// Each rule holds until the day before the next one starts, and the last until the course ends.
// For a course from 2024-01-08 with changes dated 2023-12-01 and 2024-03-01, the first change is
// moved to 01-08 and replaces the base rule up to 02-29; the second runs from 03-01. One
// unreadable date fails the whole call.
Result<std::vector<TramoEfectivo>> tramos_efectivos(const Curso& curso) {
  const Fecha inicio = MV_TRY(parse_fecha(curso.inicio));
  const Fecha fin = MV_TRY(parse_fecha(curso.fin));
  std::vector<std::pair<Fecha, const TramoCurso*>> elementos;
  elementos.reserve(curso.tramos.size());
  for (const TramoCurso& t : curso.tramos) elementos.emplace_back(MV_TRY(parse_fecha(t.desde)), &t);
  // Stability matters: of two changes on the same day, the one listed later replaces the other
  // below.
  std::stable_sort(elementos.begin(), elementos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<TramoCurso> reglas;
  reglas.push_back(TramoCurso{fecha_iso(inicio), std::nullopt, curso.frecuencia, curso.dia_semana, curso.semanas_mes});
  for (const auto& [fecha, t] : elementos) {
    if (fecha > fin) continue;
    TramoCurso regla = *t;
    regla.desde = fecha_iso(std::max(fecha, inicio));
    // Replacing on equal starts keeps the starts strictly rising, which the end dates computed
    // below depend on.
    if (reglas.back().desde == regla.desde) reglas.back() = std::move(regla);
    else reglas.push_back(std::move(regla));
  }

  std::vector<TramoEfectivo> out;
  for (size_t i = 0; i < reglas.size(); ++i) {
    const Fecha desde = *read_fecha(reglas[i].desde);
    const Fecha hasta = i + 1 < reglas.size() ? *read_fecha(reglas[i + 1].desde) - days(1) : fin;
    // As the starts rise and none of the changes kept begins after `fin`, this happens only when
    // the course ends before it begins; the result is then empty.
    if (hasta < desde) continue;
    // Rule i can be moved out now because later turns read only the rules after it.
    out.push_back(TramoEfectivo{std::move(reglas[i]), desde, hasta});
  }
  return out;
}

Fecha effective_end(Fecha fin, Fecha window_end) { return std::min(fin, window_end); }

// The window closes on 31 December of the year after the later of today and the course's start:
// today 2024-03-10 with a start of 2025-09-01 gives 2026-12-31.
Result<Fecha> default_window_end(const Curso& curso, Fecha hoy) {
  const Fecha desde = std::max(hoy, MV_TRY(parse_fecha(curso.inicio)));
  const std::chrono::year siguiente = std::chrono::year_month_day{desde}.year() + std::chrono::years(1);
  return Fecha(siguiente / std::chrono::December / 31);
}

// Tells whether a window can cut off meetings of the block: it cannot when the course or the block
// ends within it. With a course ending in 2027 and a window to 2025-12-31, a block ending
// 2026-01-31 gives false. An end date that cannot be read counts as complete.
bool block_fully_counted(const BloqueCobro& bloque, const Curso& curso, Fecha window_end) {
  const auto fin = read_fecha(curso.fin);
  if (!fin || *fin <= window_end) return true;
  const auto fin_bloque = read_fecha(bloque.fin);
  return !fin_bloque || *fin_bloque <= window_end;
}

Result<std::vector<Fecha>> fechas_de_curso(const Curso& curso) { return fechas_de_curso(curso, Fecha::max()); }

Result<std::vector<Fecha>> fechas_de_curso(const Curso& curso, Fecha hasta) {
  const auto tramos = MV_TRY(tramos_efectivos(curso));
  // A set, so dates come out ordered and unique for the callers.
  std::set<Fecha> fechas;
  for (const TramoEfectivo& t : tramos) {
    std::optional<Fecha> ancla;
    if (t.tramo.ancla) ancla = MV_TRY(parse_fecha(*t.tramo.ancla));
    std::optional<unsigned> dia;
    if (t.tramo.dia_semana) dia = parse_dia_semana(*t.tramo.dia_semana);
    const bool cada_semana = t.tramo.frecuencia == "semanal" || t.tramo.frecuencia == "quincenal";
    const Fecha fin = effective_end(t.fin, hasta);
    std::vector<Fecha> del_tramo;
    // An anchor on or after the stretch's start becomes the first date and its own weekday
    // overrides the rule's, which also fixes which alternate weeks a "quincenal" course uses.
    if (ancla && cada_semana && *ancla >= t.inicio)
      del_tramo = fechas_de_ritmo(t.tramo.frecuencia, *ancla, fin, weekday_of(*ancla), {});
    else
      del_tramo = fechas_de_ritmo(t.tramo.frecuencia, t.inicio, fin, dia, parse_semanas_mes(t.tramo.semanas_mes));
    fechas.insert(del_tramo.begin(), del_tramo.end());
  }
  std::vector<Fecha> out;
  out.reserve(fechas.size());
  for (Fecha f : fechas) {
    const std::string texto = fecha_iso(f);
    // Pauses include both their first and last day.
    const bool en_pausa = std::any_of(curso.pausas.begin(), curso.pausas.end(),
                                      [&](const PausaCurso& p) { return p.inicio <= texto && texto <= p.fin; });
    if (!en_pausa) out.push_back(f);
  }
  return out;
}

Result<AsistentesPorFecha> asistentes_por_fecha(db::Connection& c, std::string_view grupo_id) {
  AsistentesPorFecha out;
  for (const db::AsistentesDeClase& clase : MV_TRY(db::query_asistentes_de_clases(c, grupo_id))) {
    if (auto f = read_fecha(clase.fecha)) {
      auto [it, nueva] = out.try_emplace(*f, clase.presentes);
      // Several classes on one day count as one meeting with the largest attendance: 4 and 6 give
      // 6, not 10.
      if (!nueva) it->second = std::max(it->second, clase.presentes);
    }
  }
  return out;
}

Result<PresenciasPorFecha> presencias_por_fecha(db::Connection& c, std::string_view grupo_id) {
  PresenciasPorFecha out;
  for (db::PresenciaEnClase& p : MV_TRY(db::query_presencias_en_clases(c, grupo_id))) {
    // The entry is created even for an absent student, so a class nobody attended still appears,
    // with an empty set.
    auto& presentes = out[p.fecha];
    if (p.presente) presentes.insert(std::move(p.alumno_id));
  }
  // Overlapping courses with lists for one date: the later course (by id) wins, stably.
  for (db::ListaDeEncuentro& l : MV_TRY(db::query_listas_de_encuentros(c, grupo_id))) {
    auto lista = read_id_list(l.presentes);
    if (!lista) continue;
    // A readable list replaces the presences gathered from classes for that date instead of adding
    // to them. One that cannot be read leaves them as they were.
    out[std::move(l.fecha)] = std::set<std::string>(lista->begin(), lista->end());
  }
  return out;
}

// Needs `asistentes` keyed by local date. Planned days always appear, even cancelled ones. A row
// outside the plan appears only if it is extra or held, and a class only from the course's start
// to the effective end.
Result<CalendarioCurso> construir_calendario(const Curso& curso, const std::vector<Encuentro>& filas,
                                             const AsistentesPorFecha& asistentes, Fecha hoy, Fecha window_end) {
  const Fecha inicio = MV_TRY(parse_fecha(curso.inicio));
  const Fecha hasta = effective_end(MV_TRY(parse_fecha(curso.fin)), window_end);
  const auto planificadas = MV_TRY(fechas_de_curso(curso, hasta));
  const std::set<Fecha> plan(planificadas.begin(), planificadas.end());

  std::map<Fecha, const Encuentro*> por_fecha;
  // The map points into `filas`, which must outlive it; for two rows on one date the later in the
  // list wins.
  for (const Encuentro& e : filas)
    if (auto f = read_fecha(e.fecha)) por_fecha[*f] = &e;

  std::set<Fecha> dias = plan;
  for (const auto& [f, e] : por_fecha)
    if (e->extra || e->celebrado) dias.insert(f);
  for (const auto& [f, n] : asistentes)
    if (inicio <= f && f <= hasta) dias.insert(f);

  CalendarioCurso cal;
  cal.curso = curso;
  cal.encuentros.reserve(dias.size());
  for (Fecha f : dias) {
    DiaCalendario d;
    d.fecha = fecha_iso(f);
    d.extra = !plan.contains(f);
    const auto fila_it = por_fecha.find(f);
    const Encuentro* fila = fila_it == por_fecha.end() ? nullptr : fila_it->second;
    const auto clase = asistentes.find(f);
    const bool hay_clase = clase != asistentes.end();
    if (fila) {
      d.nota = fila->nota;
      d.movido_desde = fila->movido_desde;
    }
    // A class actually given outranks a cancellation in the row. Held days in the future stay
    // "previsto", and so does today until something confirms it, because only days before `hoy`
    // become "sin_confirmar".
    if (fila && fila->cancelado && !hay_clase) d.estado = "cancelado";
    else if (hay_clase || (fila && fila->celebrado)) d.estado = f <= hoy ? "celebrado" : "previsto";
    else d.estado = f < hoy ? "sin_confirmar" : "previsto";
    // The row's own list takes precedence over the class count even when it is empty: the day then
    // shows no attendance figure at all.
    if (fila && fila->presentes) {
      if (!fila->presentes->empty()) d.asistentes = static_cast<int32_t>(fila->presentes->size());
    } else if (hay_clase && clase->second > 0) {
      d.asistentes = clase->second;
    }
    cal.encuentros.push_back(std::move(d));
  }

  std::map<std::string, size_t> mes_en;
  // Months without meetings get an entry too. Days outside this range, such as an extra meeting
  // after the end, find no month and are left out of the monthly counts.
  for (Fecha m = first_day_of_month(inicio); m <= hasta; m = calendar_next_month(m)) {
    mes_en.emplace(mes_iso(m), cal.meses.size());
    cal.meses.push_back(MesCalendario{mes_iso(m), 0, false});
  }
  for (const DiaCalendario& d : cal.encuentros) {
    if (d.estado == "cancelado") continue;
    if (auto it = mes_en.find(d.fecha.substr(0, 7)); it != mes_en.end()) ++cal.meses[it->second].encuentros;
  }
  for (MesCalendario& m : cal.meses) m.lectivo = m.encuentros > 0;

  // A block counts the meetings held or due whose date text lies between its first and last
  // day: two binary searches in those dates sorted as text, not a walk of them per block.
  std::vector<std::string_view> vivos;
  // The views point into the date strings of cal.encuentros, so that vector must not change until
  // the blocks are counted.
  vivos.reserve(cal.encuentros.size());
  for (const DiaCalendario& d : cal.encuentros)
    if (d.estado != "cancelado") vivos.push_back(d.fecha);
  std::sort(vivos.begin(), vivos.end());
  cal.bloques.reserve(curso.bloques.size());
  for (const BloqueCobro& b : curso.bloques) {
    const auto desde = std::lower_bound(vivos.begin(), vivos.end(), std::string_view(b.inicio));
    const auto hasta = std::upper_bound(vivos.begin(), vivos.end(), std::string_view(b.fin));
    // A block whose end precedes its start can put `hasta` before `desde`; it counts 0.
    const int32_t n = hasta > desde ? static_cast<int32_t>(hasta - desde) : 0;
    cal.bloques.push_back(BloqueCalendario{b, n});
  }
  return cal;
}

Result<CalendarioCurso> construir_calendario(const Curso& curso, const std::vector<Encuentro>& filas,
                                             const AsistentesPorFecha& asistentes, Fecha hoy) {
  return construir_calendario(curso, filas, asistentes, hoy, MV_TRY(default_window_end(curso, hoy)));
}

namespace {

// A date as the stored class times are compared with it, as text: a year outside four digits
// bounds nothing (`sin_limite`).
std::string limite_de_texto(Fecha f, std::string_view sin_limite) {
  const int anio = static_cast<int>(std::chrono::year_month_day{f}.year());
  // Text order breaks once years differ in length: one starting "10000" sorts before "2024".
  return anio >= 1000 && anio <= 9999 ? fecha_iso(f) : std::string(sin_limite);
}

// The group's classes on the days the course's calendar can look at: its days run from the
// earliest to the latest of its start, its rule's dates up to its end and its meetings' rows,
// and a class given on any other day never shows in it. A local date lies within two days of
// the stored time, so the classes are found by the index on the group's class times.
Result<AsistentesPorFecha> asistentes_del_curso(db::Connection& c, const Curso& curso,
                                                const std::vector<Encuentro>& filas, Fecha window_end,
                                                bool contar_presentes) {
  Fecha primero = MV_TRY(parse_fecha(curso.inicio));
  Fecha ultimo = effective_end(MV_TRY(parse_fecha(curso.fin)), window_end);
  for (Fecha f : MV_TRY(fechas_de_curso(curso, ultimo))) {
    primero = std::min(primero, f);
    ultimo = std::max(ultimo, f);
  }
  for (const Encuentro& e : filas)
    if (auto f = read_fecha(e.fecha)) {
      primero = std::min(primero, *f);
      ultimo = std::max(ultimo, *f);
    }
  AsistentesPorFecha out;
  // With a last day of 2024-05-10, a stored time can be as late as some hour of 05-12, and any
  // such text sorts before the bare "2024-05-13".
  const std::string desde = limite_de_texto(primero - days(2), ""), tras = limite_de_texto(ultimo + days(3), "~");
  for (const db::AsistentesDeClase& clase :
       MV_TRY(contar_presentes ? db::query_asistentes_de_clases_entre(c, curso.grupo_id, desde, tras)
                               : db::query_dias_de_clases_entre(c, curso.grupo_id, desde, tras))) {
    if (auto f = read_fecha(clase.fecha)) {
      auto [it, nueva] = out.try_emplace(*f, clase.presentes);
      if (!nueva) it->second = std::max(it->second, clase.presentes);
    }
  }
  return out;
}

}  // namespace

Result<CalendarioCurso> calendario_de_curso(db::Connection& c, const Curso& curso, Fecha hoy, Fecha window_end) {
  const auto filas = MV_TRY(encuentros_de_curso(c, curso.id));
  const auto asistentes = MV_TRY(asistentes_del_curso(c, curso, filas, window_end, true));
  return construir_calendario(curso, filas, asistentes, hoy, window_end);
}

// The class days are still needed without their counts, because they decide which days appear and
// their states. Attendance recorded in the meeting rows themselves is still shown.
Result<CalendarioCurso> calendario_sin_asistentes(db::Connection& c, const Curso& curso, Fecha hoy, Fecha window_end) {
  const auto filas = MV_TRY(encuentros_de_curso(c, curso.id));
  const auto asistentes = MV_TRY(asistentes_del_curso(c, curso, filas, window_end, false));
  return construir_calendario(curso, filas, asistentes, hoy, window_end);
}

Result<CalendarioCurso> calendario_de_curso(db::Connection& c, const Curso& curso, Fecha hoy) {
  return calendario_de_curso(c, curso, hoy, MV_TRY(default_window_end(curso, hoy)));
}

// Cuts ascending dates into blocks of n meetings that leave no gap between them. Ten dates with n
// = 4 make batches of 4, 4 and 2; the short one joins its neighbour, giving c1 with 4 and c2 with
// 6.
std::vector<BloqueCobro> bloques_por_ciclos(const std::vector<Fecha>& fechas, uint32_t n, Fecha inicio, Fecha fin) {
  std::vector<BloqueCobro> out;
  if (fechas.empty() || n == 0) return out;
  std::vector<std::pair<size_t, size_t>> tandas;  // [first, last] positions
  for (size_t at = 0; at < fechas.size(); at += n) tandas.emplace_back(at, std::min(fechas.size(), at + n) - 1);
  // A lone short batch has no neighbour to join and stays as it is.
  if (tandas.size() >= 2 && tandas.back().second - tandas.back().first + 1 < n) {
    tandas[tandas.size() - 2].second = tandas.back().second;
    tandas.pop_back();
  }
  for (size_t k = 0; k < tandas.size(); ++k) {
    const auto [primero, ultimo] = tandas[k];
    const Fecha desde = k == 0 ? std::min(fechas[primero], inicio) : fechas[primero];
    // Each block runs to the eve of the next one's first meeting, and the outer two stretch to
    // cover the whole of `inicio` to `fin`.
    const Fecha hasta = k + 1 < tandas.size() ? fechas[tandas[k + 1].first] - days(1) : std::max(fechas[ultimo], fin);
    out.push_back(BloqueCobro{fmt::format("c{}", k + 1), "", "ciclo", fecha_iso(desde), fecha_iso(hasta)});
  }
  return out;
}

}  // namespace marvolt::bookkeeping
