/*
 * Validates, stores and deletes expenses, and turns recurring ones into dated rows. A recurrence
 * is first expanded into occurrences, each with a key, a date and a period. Generation derives a
 * row id from the recurrence and that key, then inserts the row or aligns the stored one, and
 * finally deletes planned rows whose key is no longer produced. Each row change and its outbox
 * record share a savepoint. The keys are therefore part of the stored data: a new key format would
 * replace planned rows instead of updating them.
 */
#include "bookkeeping/expenses.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "bookkeeping/calendar.hpp"
#include "bookkeeping/ids.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/outbox.hpp"

namespace marvolt::bookkeeping {

namespace {

using std::chrono::days;

// The lists below are compared exactly, so case and accents count. The array sizes are written out
// and must grow with the lists.
constexpr std::array<std::string_view, 11> kCategorias = {"sala",      "formacion", "supervision",    "seguro",
                                                          "musica",    "material",  "asociacion",     "publicidad",
                                                          "desplazamiento", "reparto", "otros"};
constexpr std::array<std::string_view, 5> kMetodos = {"efectivo", "bizum", "transferencia", "tarjeta", "otro"};
constexpr std::array<std::string_view, 5> kCadencias = {"mensual", "trimestral", "anual", "bloque", "por_encuentro"};

template <size_t N>
bool gasto_is_one_of(const std::array<std::string_view, N>& lista, std::string_view s) {
  return std::find(lista.begin(), lista.end(), s) != lista.end();
}

Result<void> refuse_gasto(std::string m) { return fail(AppError::validation(std::move(m))); }

}  // namespace

// Blank text counts as absent: "  " gives none, and " Ana " gives "Ana".
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  const std::string_view t = trim_unicode(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

namespace {

// The date `n` months after `d`, on the last day of the target month when the day is past it.
Fecha plus_months(Fecha d, int n) {
  // The month is moved first and the day is fitted afterwards: 31 January 2025 plus one month
  // gives 28 February, and plus two gives 31 March.
  const std::chrono::year_month_day ymd{d};
  const auto ym = std::chrono::year_month(ymd.year(), ymd.month()) + std::chrono::months(n);
  const auto ultimo = std::chrono::year_month_day_last(ym.year(), std::chrono::month_day_last(ym.month())).day();
  return std::chrono::sys_days(ym.year() / ym.month() / std::min(ymd.day(), ultimo));
}

}  // namespace

Result<Gasto> gasto_por_id(db::Connection& c, std::string_view id) {
  auto g = MV_TRY(db::find_gasto(c, id));
  if (!g) return fail(AppError::not_found(fmt::format("gasto {}", id)));
  return std::move(*g);
}

Result<std::vector<Gasto>> gastos_previstos_hasta(db::Connection& c, std::string_view usuario_id, std::string_view hasta) {
  return db::query_gastos_previstos_hasta(c, usuario_id, hasta);
}

json serialize_gasto(const Gasto& g) { return codec::write(g); }

Result<void> validate_metodo_pago(const std::optional<std::string>& metodo) {
  if (metodo && !gasto_is_one_of(kMetodos, *metodo)) return refuse_gasto(fmt::format("forma de pago inválida: {}", *metodo));
  return {};
}

// Checks run in a fixed order and the first failure is the answer. The dates are only tested,
// since the row keeps the text received.
Result<void> validate_gasto(const GuardarGastoInput& in) {
  if (!gasto_is_one_of(kCategorias, in.categoria)) return refuse_gasto(fmt::format("categoría inválida: {}", in.categoria));
  if (in.estado != "pagado" && in.estado != "previsto") return refuse_gasto(fmt::format("estado inválido: {}", in.estado));
  if (in.importe_centimos <= 0) return refuse_gasto("el gasto necesita un importe");
  MV_TRY(parse_fecha_entrada(in.fecha, FechaEntrada::texto));
  MV_TRYV(validate_metodo_pago(in.metodo));
  // Either both ends of the period are given or neither, which makes it enough to test the start
  // alone before reading both.
  if (in.periodo_inicio.has_value() != in.periodo_fin.has_value()) return refuse_gasto("el periodo necesita inicio y fin");
  if (in.periodo_inicio) {
    const Fecha fin = MV_TRY(parse_fecha_entrada(*in.periodo_fin, FechaEntrada::texto));
    const Fecha inicio = MV_TRY(parse_fecha_entrada(*in.periodo_inicio, FechaEntrada::texto));
    if (fin < inicio) return refuse_gasto("el periodo termina antes de empezar");
  }
  return {};
}

// Validates before opening the savepoint, then inserts, reads the row back and records what was
// stored. The concept is trimmed but may end up empty, while a blank supplier or blank notes
// become null.
Result<Gasto> insertar_gasto(db::Connection& c, std::string_view usuario_id, const GuardarGastoInput& in) {
  MV_TRYV(validate_gasto(in));
  const std::string id = new_uuid_v4();
  const std::string now = utc_now_iso();
  return in_savepoint(c, [&]() -> Result<Gasto> {
    const Gasto nuevo{id,           std::string(usuario_id), in.grupo_id,
                      in.categoria, std::string(trim_unicode(in.concepto)), trimmed_or_none(in.proveedor),
                      in.importe_centimos, in.fecha, in.metodo,
                      in.periodo_inicio, in.periodo_fin, in.estado,
                      std::nullopt, trimmed_or_none(in.notas), now,
                      now};
    MV_TRYV(db::insert_gasto(c, nuevo));
    Gasto g = MV_TRY(gasto_por_id(c, id));
    MV_TRYV(enqueue_gasto(c, g, false, db::SyncOperation::Create));
    return g;
  });
}

Result<void> enqueue_gasto(db::Connection& c, const Gasto& g, bool eliminado, db::SyncOperation op) {
  MV_TRY(db::enqueue(c, "gasto", g.id, op, with_deletion_state(serialize_gasto(g), eliminado, g.updated_at)));
  return {};
}

Result<void> borrar_gasto(db::Connection& c, std::string_view id) {
  const std::string now = utc_now_iso();
  return in_savepoint(c, [&]() -> Result<void> {
    const int64_t n = MV_TRY(db::soft_delete_gasto(c, id, now));
    // Deleting an expense that is not live succeeds quietly and records nothing, so the call can
    // be repeated.
    if (n == 0) return {};
    // The row is already marked deleted at this point; the lookup by id has to find it all the
    // same.
    const Gasto g = MV_TRY(gasto_por_id(c, id));
    return enqueue_gasto(c, g, true, db::SyncOperation::Delete);
  });
}

Result<GastoRecurrente> gasto_recurrente_por_id(db::Connection& c, std::string_view id) {
  auto g = MV_TRY(db::find_gasto_recurrente(c, id));
  if (!g) return fail(AppError::not_found(fmt::format("gasto_recurrente {}", id)));
  return std::move(*g);
}

Result<std::vector<GastoRecurrente>> listar_gastos_recurrentes(db::Connection& c, std::string_view usuario_id,
                                                               const std::optional<std::string>& grupo_id) {
  return db::query_gastos_recurrentes(c, usuario_id, grupo_id);
}

json serialize_gasto_recurrente(const GastoRecurrente& g) { return codec::write(g); }

Result<void> enqueue_gasto_recurrente(db::Connection& c, const GastoRecurrente& g, bool eliminado,
                                      db::SyncOperation op) {
  MV_TRY(db::enqueue(c, "gasto_recurrente", g.id, op,
                       with_deletion_state(serialize_gasto_recurrente(g), eliminado, g.updated_at)));
  return {};
}

Result<void> validate_gasto_recurrente(const GuardarGastoRecurrenteInput& in) {
  if (!gasto_is_one_of(kCategorias, in.categoria)) return refuse_gasto(fmt::format("categoría inválida: {}", in.categoria));
  if (!gasto_is_one_of(kCadencias, in.cadencia)) return refuse_gasto(fmt::format("cadencia inválida: {}", in.cadencia));
  if (in.importe_centimos <= 0) return refuse_gasto("el gasto fijo necesita un importe");
  // These two cadences take their dates from the group's courses; without a group, `ocurrencias`
  // would give nothing for them.
  if ((in.cadencia == "bloque" || in.cadencia == "por_encuentro") && !in.grupo_id)
    return refuse_gasto("esta cadencia necesita un grupo");
  const Fecha inicio = MV_TRY(parse_fecha_entrada(in.inicio, FechaEntrada::texto));
  if (in.fin) {
    const Fecha fin = MV_TRY(parse_fecha_entrada(*in.fin, FechaEntrada::texto));
    if (fin < inicio) return refuse_gasto("el gasto fijo termina antes de empezar");
  }
  // Days up to 31 are accepted whatever the month; `vencimiento_del_mes` fits them to shorter
  // months.
  if (in.dia_vencimiento && (*in.dia_vencimiento < 1 || *in.dia_vencimiento > 31))
    return refuse_gasto("día de vencimiento inválido");
  auto metodo = validate_metodo_pago(in.metodo);
  if (!metodo) return metodo;
  return {};
}

// The due day within the month of `f`, the 1st when none is set. The month's length is the day of
// `f` plus the days left: for 10 February 2025 that is 10 + 18 = 28, so a due day of 31 becomes
// the 28th.
Fecha vencimiento_del_mes(Fecha f, std::optional<int32_t> dia_vencimiento) {
  const std::chrono::year_month_day ymd{f};
  const int32_t ultimo = static_cast<int32_t>(static_cast<unsigned>(ymd.day())) +
                         static_cast<int32_t>((last_day_of_month(f) - f).count());
  const int32_t dia = std::clamp(dia_vencimiento.value_or(1), 1, ultimo);
  return std::chrono::sys_days(ymd.year() / ymd.month() / std::chrono::day(static_cast<unsigned>(dia)));
}

// Expands a recurrence into its occurrences. In every cadence but the per-meeting one, an entry is
// added before its date is compared with `hasta`, so the list also holds the first one after it:
// monthly on the 1st, with `hasta` 15 June, it ends with 1 July. An unknown cadence, or a group
// cadence without a group, gives an empty list.
Result<std::vector<Ocurrencia>> ocurrencias(db::Connection& c, const GastoRecurrente& g, Fecha hasta) {
  const Fecha inicio = MV_TRY(parse_fecha(g.inicio));
  std::optional<Fecha> fin;
  if (g.fin) fin = MV_TRY(parse_fecha(*g.fin));
  std::vector<Ocurrencia> out;
  if (g.cadencia == "anual") {
    Fecha d = inicio;
    // The fixed counts in these loops bound the work when there is no end date and `hasta` lies
    // far ahead: 51 years here, 601 months and 201 quarters below.
    for (int i = 0; i < 51; ++i) {
      if (fin && d > *fin) break;
      const std::chrono::year_month_day ymd{d};
      // Capping the day at 28 keeps the date valid in every year: 29 February 2024 is followed by
      // 28 February 2025, and later ones stay on the 28th. The period ends the day before the next
      // date.
      const Fecha siguiente = std::chrono::sys_days(
          (ymd.year() + std::chrono::years(1)) / ymd.month() /
          std::chrono::day(std::min(static_cast<unsigned>(ymd.day()), 28u)));
      out.push_back({fmt::format("{}", static_cast<int>(ymd.year())), d, d, siguiente - days(1), false});
      if (d > hasta) break;
      d = siguiente;
    }
  } else if (g.cadencia == "mensual") {
    // Stepping from the first of the month means the day never has to be shortened along the way.
    Fecha m = first_day_of_month(inicio);
    for (int i = 0; i < 601; ++i, m = plus_months(m, 1)) {
      // The first period starts at the recurrence's own start, not on the 1st. With a start on 15
      // January and a due day of 5, the period is 15 to 31 January and the date moves from the 5th
      // to the 15th.
      const Fecha desde = std::max(m, inicio);
      if (fin && desde > *fin) break;
      Fecha hasta_periodo = last_day_of_month(m);
      if (fin && *fin < hasta_periodo) hasta_periodo = *fin;
      const Fecha fecha = std::max(vencimiento_del_mes(m, g.dia_vencimiento), inicio);
      out.push_back({mes_iso(m), fecha, desde, hasta_periodo, false});
      if (fecha > hasta) break;
    }
  } else if (g.cadencia == "trimestral") {
    for (int k = 0; k < 201; ++k) {
      // Each quarter is counted from the original start and not from the previous one, so a
      // shortened day recovers: 30 November 2024, 28 February 2025, 30 May 2025.
      const Fecha s = plus_months(inicio, 3 * k);
      if (fin && s > *fin) break;
      // The day before the next quarter's start, so periods neither overlap nor leave gaps; the
      // end date may cut the last one short.
      Fecha hasta_periodo = plus_months(inicio, 3 * (k + 1)) - days(1);
      if (fin && *fin < hasta_periodo) hasta_periodo = *fin;
      const std::chrono::year_month_day ymd{s};
      const Fecha fecha = std::max(vencimiento_del_mes(s, g.dia_vencimiento), s);
      // The key names the calendar quarter in which the period starts: May gives (5 - 1) / 3 + 1 =
      // 2, so "2025-T2". Starts are three months apart, so no two fall in the same quarter.
      out.push_back({fmt::format("{}-T{}", static_cast<int>(ymd.year()), (static_cast<unsigned>(ymd.month()) - 1) / 3 + 1),
                     fecha, s, hasta_periodo, false});
      if (fecha > hasta) break;
    }
  } else if (g.cadencia == "bloque" && g.grupo_id) {
    // The blocks of every live course of the group: a new course leaves the earlier one's
    // planned rows in place.
    const auto cursos = MV_TRY(cursos_de_grupo(c, *g.grupo_id));
    // Carries the stop out of the inner loop, so that later courses are not read either. This
    // counts on courses and blocks coming in date order.
    bool pasado = false;
    for (const Curso& k : cursos) {
      for (const BloqueCobro& b : k.bloques) {
        const Fecha bi = MV_TRY(parse_fecha(b.inicio));
        const Fecha be = MV_TRY(parse_fecha(b.fin));
        // A block is kept or skipped by its start date alone; one that starts in range keeps its
        // full period.
        if (bi < inicio || (fin && bi > *fin)) continue;
        // The course id is part of the key because block keys from different courses may coincide.
        out.push_back({fmt::format("bloque:{}:{}", k.id, b.clave), bi, bi, be, false});
        if (bi > hasta) {
          pasado = true;
          break;
        }
      }
      if (pasado) break;
    }
  } else if (g.cadencia == "por_encuentro" && g.grupo_id) {
    // Only the course in force on `hasta` is consulted, unlike the block cadence, which goes
    // through every live course.
    if (auto curso = MV_TRY(curso_vigente_de_grupo(c, *g.grupo_id, hasta))) {
      // Only meetings held by `hasta` count: the calendar goes no further.
      const CalendarioCurso cal = MV_TRY(calendario_de_curso(c, *curso, hasta, hasta));
      for (const DiaCalendario& d : cal.encuentros) {
        if (d.estado != "celebrado") continue;
        const Fecha f = MV_TRY(parse_fecha(d.fecha));
        if (f < inicio || (fin && f > *fin)) continue;
        // A held meeting is a cost already incurred: the period is that single day and the last
        // field marks it as paid.
        out.push_back({fmt::format("enc:{}", d.fecha), f, f, f, true});
      }
    }
  }
  return out;
}

// Brings the rows of each active recurrence in line with its occurrences and answers how many were
// inserted. Savepoints cover one row at a time, so an error stops the run but leaves earlier rows
// in place unless the caller rolls back.
Result<uint32_t> generar_gastos_previstos(db::Connection& c, std::string_view usuario_id, Fecha hasta) {
  uint32_t insertados = 0;
  const auto recurrentes = MV_TRY(listar_gastos_recurrentes(c, usuario_id, std::nullopt));
  for (const GastoRecurrente& g : recurrentes) {
    // An inactive recurrence is skipped entirely, the deletion of planned rows at the end
    // included.
    if (!g.activo) continue;
    const auto lista = MV_TRY(ocurrencias(c, g, hasta));
    std::unordered_set<std::string> ids;
    for (const Ocurrencia& o : lista) {
      // The same recurrence and key give the same id on every run, so running again meets the
      // existing rows and does not add duplicates.
      const std::string id = uuid_v5(NS_GASTO_PREVISTO, fmt::format("{}|{}", g.id, o.clave));
      ids.insert(id);
      const std::string now = utc_now_iso();
      const std::string fecha = fecha_iso(o.fecha), desde = fecha_iso(o.periodo_inicio),
                        hasta_p = fecha_iso(o.periodo_fin);
      // The planned row as the recurrence makes it, stamped now; its notes are not written.
      const Gasto previsto{id,     std::string(usuario_id), g.grupo_id,     g.categoria, g.concepto,
                           g.proveedor, g.importe_centimos, fecha,          g.metodo,    desde,
                           hasta_p, o.pagado ? "pagado" : "previsto",       g.id,        std::nullopt,
                           now,    now};
      const bool nuevo = MV_TRY(in_savepoint(c, [&]() -> Result<bool> {
        if (MV_TRY(db::insert_gasto_de_recurrente(c, previsto)) > 0) {
          const Gasto row = MV_TRY(gasto_por_id(c, id));
          MV_TRYV(enqueue_gasto(c, row, false, db::SyncOperation::Create));
          return true;
        }
        // Reached when the row was not inserted. The update is recorded only if the alignment
        // changed something, so a repeated run does not fill the outbox with unchanged rows.
        if (MV_TRY(db::align_gasto_previsto(c, previsto)) > 0) {
          const Gasto row = MV_TRY(gasto_por_id(c, id));
          MV_TRYV(enqueue_gasto(c, row, false, db::SyncOperation::Update));
        }
        // Aligned and untouched rows both answer false, which keeps the total to new rows.
        return false;
      }));
      if (nuevo) ++insertados;
    }
    // Planned rows with an id outside this run's set are deleted, for example after the end date
    // was brought forward. The set must hold the ids of the whole list by now, or valid rows would
    // go too.
    const auto previstos = MV_TRY(db::query_previstos_de_recurrente(c, g.id));
    for (const std::string& id : previstos)
      if (!ids.contains(id)) MV_TRYV(borrar_gasto(c, id));
  }
  return insertados;
}

}  // namespace marvolt::bookkeeping
