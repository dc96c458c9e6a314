/*
 * Edits a course calendar on an in-memory draft and writes back only what differs. An operation
 * read from JSON goes through one dispatcher to a handler that changes the draft's course rule,
 * its pauses or its meeting rows, which are keyed by ISO date text. Handlers work out the calendar
 * again from the current draft, so each operation sees the effect of those before it. A refusal
 * may leave the draft partly changed, so after an error it has to be dropped; the storing path
 * does this by returning before it writes.
 */
#include "bookkeeping/calendar_edit.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "bookkeeping/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace marvolt::bookkeeping {

namespace {

using std::chrono::days;

// Indexed by weekday_of, so Monday must stay first. The names end up as `dia_semana` of new
// stretches, which parse_ritmo checks with parse_dia_semana.
constexpr std::string_view kNombresDia[] = {"lunes", "martes", "miercoles", "jueves", "viernes", "sabado", "domingo"};

Result<void> refuse_edit(std::string m) { return fail(AppError::validation(std::move(m))); }

// A date an operation names: the draft keeps its day, written back.
Result<Fecha> operation_day(std::string_view text) { return parse_fecha_entrada(text, FechaEntrada::dia); }

std::string day_name_of(Fecha f) { return std::string(kNombresDia[weekday_of(f)]); }

// The two rhythms that can count from an anchor date: restarting after a pause and moving all
// following meetings are refused for the others.
bool is_weekly_rhythm(std::string_view frecuencia) { return frecuencia == "semanal" || frecuencia == "quincenal"; }

// Both the first and the last day of the course count as inside.
Result<bool> fecha_en_curso(const BorradorCalendario& b, Fecha f) {
  const Fecha inicio = MV_TRY(parse_fecha(b.curso.inicio));
  if (f < inicio) return false;
  const Fecha fin = MV_TRY(parse_fecha(b.curso.fin));
  return f <= fin;
}

// An attendance entry is enough, whatever its number, even zero; otherwise the day's own row must
// be marked as held. Such days can be neither removed nor moved.
bool ya_hubo_clase(const BorradorCalendario& b, Fecha f) {
  if (b.asistentes.contains(f)) return true;
  const auto it = b.encuentros.find(fecha_iso(f));
  return it != b.encuentros.end() && it->second.celebrado;
}

// The calendar of the draft worked out only as far as the day asked about.
Result<CalendarioCurso> calendario_hasta(const BorradorCalendario& b, Fecha hoy, Fecha hasta) {
  std::vector<Encuentro> filas;
  filas.reserve(b.encuentros.size());
  for (const auto& [fecha, e] : b.encuentros) filas.push_back(e);
  return construir_calendario(b.curso, filas, b.asistentes, hoy, hasta);
}

// The planned dates come in ascending order, as the binary search needs, and leave out pauses. A
// day inside a pause is therefore not a rule date, even when its weekday matches.
Result<bool> es_fecha_de_regla(const BorradorCalendario& b, Fecha f) {
  const auto fechas = MV_TRY(fechas_de_curso(b.curso, f));
  return std::binary_search(fechas.begin(), fechas.end(), f);
}

// Looks at the finished calendar, so rule dates and added dates both count. A cancelled day counts
// as free and can receive a meeting again.
Result<bool> hay_encuentro(const BorradorCalendario& b, Fecha f, Fecha hoy) {
  const CalendarioCurso cal = MV_TRY(calendario_hasta(b, hoy, f));
  const std::string texto = fecha_iso(f);
  return std::any_of(cal.encuentros.begin(), cal.encuentros.end(),
                     [&](const DiaCalendario& d) { return d.fecha == texto && d.estado != "cancelado"; });
}

// Gives the day's row, inserting a blank one with an id made from course and date when there is
// none. An inserted row is later stored as new, so callers make their refusals first. The
// reference stays valid while other rows are added, since map nodes do not move.
Encuentro& encuentro_de_fecha(BorradorCalendario& b, Fecha f) {
  const std::string texto = fecha_iso(f);
  auto it = b.encuentros.find(texto);
  if (it == b.encuentros.end()) {
    Encuentro e;
    e.id = id_encuentro(b.curso.id, texto);
    e.curso_id = b.curso.id;
    e.fecha = texto;
    it = b.encuentros.emplace(texto, std::move(e)).first;
  }
  return it->second;
}

// The first stretch containing the day, both ends included; an empty optional, not an error, when
// none does.
Result<std::optional<TramoCurso>> tramo_vigente(const BorradorCalendario& b, Fecha f) {
  for (TramoEfectivo& t : MV_TRY(tramos_efectivos(b.curso)))
    if (t.inicio <= f && f <= t.fin) return std::optional<TramoCurso>(std::move(t.tramo));
  return std::optional<TramoCurso>{};
}

Result<void> anadir_fecha(BorradorCalendario& b, Fecha f, const std::optional<std::string>& nota) {
  if (!MV_TRY(fecha_en_curso(b, f))) return refuse_edit("la fecha está fuera del curso");
  const bool regla = MV_TRY(es_fecha_de_regla(b, f));
  Encuentro& e = encuentro_de_fecha(b, f);
  e.cancelado = false;
  // Only a date the rule does not give needs the mark. A rule date that had been cancelled comes
  // back just by clearing `cancelado`.
  if (!regla) e.extra = true;
  if (nota) e.nota = nota;
  return {};
}

Result<void> quitar_fecha(BorradorCalendario& b, Fecha f, const std::optional<std::string>& nota) {
  if (ya_hubo_clase(b, f)) return refuse_edit("ese día ya hubo clase: no se puede quitar");
  const bool regla = MV_TRY(es_fecha_de_regla(b, f));
  Encuentro& e = encuentro_de_fecha(b, f);
  if (e.extra) {
    e.extra = false;
    e.movido_desde = std::nullopt;
  }
  // A rule date would reappear by itself, so it needs a cancelled row. A date that was only added
  // needs no cancellation once its extra mark is gone; its row stays in the draft.
  e.cancelado = regla;
  if (nota) e.nota = nota;
  return {};
}

// Makes the rhythm hold from `desde` onwards, replacing whatever was planned to start on that day
// or later. With stretches from 2025-02-01 and 2025-04-01, one inserted at 2025-03-01 keeps
// February's and drops April's. Dates are compared as text, which works because ISO dates sort in
// calendar order.
Result<void> insertar_tramo(BorradorCalendario& b, TramoCurso t) {
  MV_TRYV(parse_ritmo(t));
  const Fecha desde = MV_TRY(parse_fecha(t.desde));
  const Fecha inicio = MV_TRY(parse_fecha(b.curso.inicio));
  Curso& k = b.curso;
  if (desde > inicio) {
    std::erase_if(k.tramos, [&](const TramoCurso& x) { return x.desde >= t.desde; });
    k.tramos.push_back(std::move(t));
    std::stable_sort(k.tramos.begin(), k.tramos.end(),
                     [](const TramoCurso& x, const TramoCurso& y) { return x.desde < y.desde; });
    return {};
  }
  // A stretch starting on or before the course's first day replaces the base rule itself, so no
  // earlier stretch may survive. The fields are copied, not moved, because `t` may still be stored
  // whole below.
  k.frecuencia = t.frecuencia;
  k.dia_semana = t.dia_semana;
  k.semanas_mes = t.semanas_mes;
  k.tramos.clear();
  // An anchored rhythm keeps its element, so the count still restarts at the anchor.
  if (t.ancla) k.tramos.push_back(std::move(t));
  return {};
}

Result<void> poner_pausa(BorradorCalendario& b, Fecha i, Fecha f, const std::optional<std::string>& nota,
                         std::optional<Fecha> vuelta) {
  if (f < i) return refuse_edit("la pausa termina antes de empezar");
  const Fecha ci = MV_TRY(parse_fecha(b.curso.inicio));
  const Fecha cf = MV_TRY(parse_fecha(b.curso.fin));
  if (f < ci || i > cf) return refuse_edit("la pausa está fuera del curso");
  // Only the part inside the course is kept: for a course starting 2025-03-01, a pause from
  // 2025-02-20 to 2025-03-10 is stored as 2025-03-01 to 2025-03-10.
  const Fecha s = std::max(i, ci), e = std::min(f, cf);
  const auto tramo = MV_TRY(tramo_vigente(b, s));
  const std::string desde = fecha_iso(s);
  auto& pausas = b.curso.pausas;
  // The start day identifies a pause, so a second one with the same start replaces the first.
  std::erase_if(pausas, [&](const PausaCurso& p) { return p.inicio == desde; });
  std::optional<std::string> texto;
  if (nota && !trim_unicode(*nota).empty()) texto = nota;
  pausas.push_back(PausaCurso{desde, fecha_iso(e), texto});
  std::stable_sort(pausas.begin(), pausas.end(), [](const PausaCurso& x, const PausaCurso& y) { return x.inicio < y.inicio; });
  if (!vuelta) return {};
  if (!(e < *vuelta && *vuelta <= cf)) return refuse_edit("la vuelta tiene que ser después de la pausa y dentro del curso");
  if (!tramo || !is_weekly_rhythm(tramo->frecuencia))
    return refuse_edit("empezar de nuevo la cuenta solo tiene sentido con un ritmo semanal o quincenal");
  // The stretch begins with the pause but is anchored on the return day and takes its weekday, so
  // counting restarts there. Stretches that began on or after the pause's start are dropped by the
  // insertion.
  return insertar_tramo(b, TramoCurso{desde, fecha_iso(*vuelta), tramo->frecuencia, day_name_of(*vuelta), std::nullopt});
}

// Moves one meeting ("solo") or turns the rhythm from that meeting on ("siguientes"). Moving a day
// onto itself succeeds and changes nothing, even if class was already held. The target must lie in
// the course and have no meeting that still stands.
Result<void> mover(BorradorCalendario& b, const OperacionCalendario& op, Fecha hoy) {
  const Fecha o = MV_TRY(operation_day(*op.desde));
  const Fecha a = MV_TRY(operation_day(*op.a));
  if (o == a) return {};
  if (ya_hubo_clase(b, o)) return refuse_edit("ese día ya hubo clase: no se puede mover");
  if (!MV_TRY(fecha_en_curso(b, a))) return refuse_edit("la fecha está fuera del curso");
  if (MV_TRY(hay_encuentro(b, a, hoy))) return refuse_edit("ese día ya hay clase");
  if (*op.alcance == "solo") {
    MV_TRYV(quitar_fecha(b, o, std::nullopt));
    MV_TRYV(anadir_fecha(b, a, std::nullopt));
    // Set last, on the row anadir_fecha has just prepared, so the new day remembers where it came
    // from.
    encuentro_de_fecha(b, a).movido_desde = fecha_iso(o);
    return {};
  }
  if (*op.alcance != "siguientes") return refuse_edit(fmt::format("alcance desconocido: {}", *op.alcance));
  const auto tramo = MV_TRY(tramo_vigente(b, o));
  if (!tramo) return refuse_edit("la fecha está fuera del curso");
  if (!is_weekly_rhythm(tramo->frecuencia) || !MV_TRY(es_fecha_de_regla(b, o)))
    return refuse_edit("solo un ritmo semanal o quincenal sigue desde la nueva fecha; mueve solo este encuentro");
  // Starts at the earlier of the two days. Moving Tuesday 2025-03-11 to Thursday 2025-03-13 starts
  // the stretch on the 11th, anchored on the 13th; starting on the 13th would leave the old rule
  // still giving the 11th.
  MV_TRYV(insertar_tramo(b, TramoCurso{fecha_iso(std::min(o, a)), fecha_iso(a), tramo->frecuencia, day_name_of(a),
                                       std::nullopt}));
  // Asked again after the rule has changed. The new day may still not be a rule date, for instance
  // inside a pause, and then it has to be kept as an extra.
  const bool regla = MV_TRY(es_fecha_de_regla(b, a));
  Encuentro& e = encuentro_de_fecha(b, a);
  e.cancelado = false;
  e.extra = !regla;
  e.movido_desde = fecha_iso(o);
  return {};
}

// Copies by position in the month, not by day number: the second Thursday goes to the second
// Thursday. The source days are collected before anything is added, so the copies cannot feed back
// into them.
Result<void> copiar_mes(BorradorCalendario& b, const OperacionCalendario& op, Fecha hoy) {
  const Fecha o1 = MV_TRY(operation_day(*op.origen + "-01"));
  const Fecha d1 = MV_TRY(operation_day(*op.destino + "-01"));
  const CalendarioCurso cal = MV_TRY(calendario_hasta(b, hoy, last_day_of_month(o1)));
  std::vector<Fecha> fuente;
  for (const DiaCalendario& d : cal.encuentros)
    if (d.estado != "cancelado" && d.fecha.starts_with(*op.origen)) fuente.push_back(MV_TRY(parse_fecha(d.fecha)));
  if (fuente.empty()) return refuse_edit("ese mes no tiene encuentros que copiar");
  const auto mes_destino = std::chrono::year_month_day{d1}.month();
  for (Fecha s : fuente) {
    const unsigned n = (static_cast<unsigned>(std::chrono::year_month_day{s}.day()) - 1) / 7;
    const unsigned wd = weekday_of(s);
    // For Thursday 2025-03-13, n = 12 / 7 = 1 and wd = 3. April 2025 starts on a Tuesday (1), so
    // the first Thursday is 2 days on, the 3rd, and one more week gives 2025-04-10.
    const Fecha destino = d1 + days((wd + 7 - weekday_of(d1)) % 7) + days(7 * n);
    // A fifth weekday may not exist in the target month: Monday 2025-03-31 would land on
    // 2025-05-05 when copied to April, so it is skipped.
    if (std::chrono::year_month_day{destino}.month() != mes_destino) continue;
    // Days outside the course or already taken are passed over without an error; a cancelled day
    // is not taken, so copying brings it back.
    if (!MV_TRY(fecha_en_curso(b, destino)) || MV_TRY(hay_encuentro(b, destino, hoy))) continue;
    MV_TRYV(anadir_fecha(b, destino, std::nullopt));
  }
  return {};
}

}  // namespace

codec::ReadResult<OperacionCalendario> read_operacion_calendario(const json& v) {
  if (!v.is_object()) return codec::mismatch(codec::invalid_type(v, "internally tagged enum OperacionCalendario"));
  OperacionCalendario op;
  // Returns the error text, or nothing on success. A null value is treated like an absent key, so
  // it fails only for a required field.
  auto texto = [&](const char* key, std::optional<std::string>& out, bool requerido) -> std::optional<std::string> {
    const auto it = v.find(key);
    if (it == v.end() || it->is_null()) {
      if (requerido) return fmt::format("missing field `{}`", key);
      return std::nullopt;
    }
    if (!it->is_string()) return codec::invalid_type(*it, "a string");
    out = it->get<std::string>();
    return std::nullopt;
  };
  const auto tipo = v.find("tipo");
  if (tipo == v.end()) return codec::mismatch("missing field `tipo`");
  if (!tipo->is_string()) return codec::mismatch(codec::invalid_type(*tipo, "a string"));
  op.tipo = tipo->get<std::string>();
  struct Campo {
    const char* key;
    std::optional<std::string> OperacionCalendario::*member;
    bool requerido;
  };
  using O = OperacionCalendario;
  std::vector<Campo> campos;
  if (op.tipo == "anadir" || op.tipo == "quitar") campos = {{"fecha", &O::fecha, true}, {"nota", &O::nota, false}};
  else if (op.tipo == "restaurar") campos = {{"fecha", &O::fecha, true}};
  else if (op.tipo == "mover") campos = {{"desde", &O::desde, true}, {"a", &O::a, true}, {"alcance", &O::alcance, true}};
  else if (op.tipo == "pausa")
    campos = {{"inicio", &O::inicio, true}, {"fin", &O::fin, true}, {"reanudar", &O::reanudar, false},
              {"nota", &O::nota, false}};
  else if (op.tipo == "quitar_pausa") campos = {{"inicio", &O::inicio, true}};
  else if (op.tipo == "ritmo")
    campos = {{"desde", &O::desde, true}, {"frecuencia", &O::frecuencia, true}, {"dia_semana", &O::dia_semana, false},
              {"semanas_mes", &O::semanas_mes, false}};
  else if (op.tipo == "copiar_mes") campos = {{"origen", &O::origen, true}, {"destino", &O::destino, true}};
  else
    return codec::mismatch(codec::unknown_variant(
        op.tipo, {"anadir", "quitar", "restaurar", "mover", "pausa", "quitar_pausa", "ritmo", "copiar_mes"}));
  // Fields are read in the listed order and the first error wins. Keys that do not belong to the
  // `tipo` are ignored, and date texts are not checked until the operation is applied.
  for (const Campo& k : campos)
    if (auto error = texto(k.key, op.*(k.member), k.requerido)) return codec::mismatch(std::move(*error));
  return op;
}

Result<BorradorCalendario> cargar_borrador_calendario(db::Connection& c, std::string_view curso_id) {
  BorradorCalendario b;
  b.curso = MV_TRY(curso_por_id(c, curso_id));
  for (Encuentro& e : MV_TRY(encuentros_de_curso(c, b.curso.id))) {
    // The key is copied out first because the row is then moved into the map. Should two rows
    // share a date, the later one read is kept.
    std::string fecha = e.fecha;
    b.encuentros.insert_or_assign(std::move(fecha), std::move(e));
  }
  b.asistentes = MV_TRY(asistentes_por_fecha(c, b.curso.grupo_id));
  return b;
}

Result<CalendarioCurso> calendario_de_borrador(const BorradorCalendario& b, Fecha hoy) {
  return calendario_hasta(b, hoy, MV_TRY(default_window_end(b.curso, hoy)));
}

// Checks a stretch without changing it. A readable weekday is required except for "a_mano" and for
// a weekly or fortnightly rhythm with an anchor; an anchored "semanas_mes" still needs one.
Result<void> parse_ritmo(const TramoCurso& t) {
  if (t.frecuencia != "semanal" && t.frecuencia != "quincenal" && t.frecuencia != "semanas_mes" &&
      t.frecuencia != "a_mano")
    return refuse_edit(fmt::format("ritmo inválido: {}", t.frecuencia));
  MV_TRY(parse_fecha_entrada(t.desde, FechaEntrada::texto));
  if (t.ancla) MV_TRY(parse_fecha_entrada(*t.ancla, FechaEntrada::texto));
  const bool dia = t.dia_semana && parse_dia_semana(*t.dia_semana);
  if (dia || t.frecuencia == "a_mano" || (t.ancla && is_weekly_rhythm(t.frecuencia))) return {};
  return refuse_edit("falta el día de la semana");
}

// Dereferences the fields of each `tipo` without testing them, so the operation must carry its
// required ones, as read_operacion_calendario ensures.
Result<void> aplicar_operacion_calendario(BorradorCalendario& b, const OperacionCalendario& op, Fecha hoy) {
  if (op.tipo == "anadir") return anadir_fecha(b, MV_TRY(operation_day(*op.fecha)), op.nota);
  if (op.tipo == "quitar") return quitar_fecha(b, MV_TRY(operation_day(*op.fecha)), op.nota);
  if (op.tipo == "restaurar") {
    // Clears only the cancellation; the note and the extra mark stay as they were.
    encuentro_de_fecha(b, MV_TRY(operation_day(*op.fecha))).cancelado = false;
    return {};
  }
  if (op.tipo == "mover") return mover(b, op, hoy);
  if (op.tipo == "pausa") {
    const Fecha i = MV_TRY(operation_day(*op.inicio));
    const Fecha f = MV_TRY(operation_day(*op.fin));
    std::optional<Fecha> vuelta;
    if (op.reanudar) vuelta = MV_TRY(operation_day(*op.reanudar));
    return poner_pausa(b, i, f, op.nota, vuelta);
  }
  if (op.tipo == "quitar_pausa") {
    // Compared as text with the stored start, which is the day after clipping to the course.
    // Removing a pause leaves in place any stretch that its restart added.
    if (std::erase_if(b.curso.pausas, [&](const PausaCurso& p) { return p.inicio == *op.inicio; }) == 0)
      return refuse_edit("no hay ninguna pausa que empiece ese día");
    return {};
  }
  if (op.tipo == "ritmo") {
    const Fecha desde = MV_TRY(operation_day(*op.desde));
    return insertar_tramo(b, TramoCurso{fecha_iso(desde), std::nullopt, *op.frecuencia, op.dia_semana, op.semanas_mes});
  }
  if (op.tipo == "copiar_mes") return copiar_mes(b, op, hoy);
  return refuse_edit(fmt::format("operación desconocida: {}", op.tipo));
}

Result<CalendarioCurso> aplicar_edicion_calendario(db::Connection& c, std::string_view curso_id,
                                                   const std::vector<OperacionCalendario>& ops, Fecha hoy) {
  // Kept untouched as the reference for finding differences; the operations run on the copy.
  const BorradorCalendario cargado = MV_TRY(cargar_borrador_calendario(c, curso_id));
  BorradorCalendario b = cargado;
  for (const OperacionCalendario& op : ops) MV_TRYV(aplicar_operacion_calendario(b, op, hoy));

  auto escribir = [&]() -> Result<void> {
    const Curso& antes = cargado.curso;
    const Curso& ahora = b.curso;
    if (antes.frecuencia != ahora.frecuencia || antes.dia_semana != ahora.dia_semana ||
        antes.semanas_mes != ahora.semanas_mes || antes.tramos != ahora.tramos || antes.pausas != ahora.pausas) {
      MV_TRYV(db::update_curso_ritmo(c, curso_id, ahora.frecuencia, ahora.dia_semana, ahora.semanas_mes,
                                     serialize_tramos_json(ahora.tramos), serialize_pausas_json(ahora.pausas),
                                     utc_now_iso()));
      // The course is read again after the update, so the queued record is built from the stored
      // row and not from the draft.
      MV_TRYV(enqueue_curso(c, MV_TRY(curso_por_id(c, curso_id)), db::SyncOperation::Update));
    }
    // Operations never erase rows from the draft, so a row is new, changed or equal, and equal
    // ones are neither written nor queued.
    for (const auto& [fecha, e] : b.encuentros) {
      const auto it = cargado.encuentros.find(fecha);
      if (it == cargado.encuentros.end()) MV_TRYV(guardar_encuentro(c, e, db::SyncOperation::Create));
      else if (!(it->second == e)) MV_TRYV(guardar_encuentro(c, e, db::SyncOperation::Update));
    }
    return {};
  };
  MV_TRYV(in_transaction_or_savepoint(c, escribir));
  return calendario_de_curso(c, MV_TRY(curso_por_id(c, curso_id)), hoy);
}

}  // namespace marvolt::bookkeeping
