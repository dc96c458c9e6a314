/*
 * Works out up to three coded readings for a period. calcular_lecturas computes the period's
 * metrics, walks the movements once, then tries the readings in turn and adds those whose
 * condition holds to one list, which it ranks and cuts at the end. The helpers before it pick the
 * group, totals or months a reading needs. The readings share the metrics, the group filter and
 * the date bounds, so a change to these touches several of them. The first error ends the whole
 * calculation, while a reading without enough data is left out.
 */
#include "bookkeeping/readings.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "bookkeeping/accounts.hpp"
#include "bookkeeping/movements.hpp"
#include "core/text.hpp"
#include "db/queries/cuentas_cuotas.hpp"
#include "db/queries/cuentas_grupos.hpp"

namespace marvolt::bookkeeping {

namespace {

// The position in this list is the rank. As only three readings are returned, moving a code
// changes which ones are shown, not just their order.
constexpr std::string_view kOrden[] = {"L-11", "L-06", "L-13", "L-01", "L-02", "L-07", "L-03",
                                       "L-04", "L-05", "L-08", "L-09", "L-10", "L-12"};

// A percentage is no amount of money: it stays a 32-bit figure, held at its ends.
int32_t saturate_to_int32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t percent_of(double parte, double todo) { return saturate_to_int32(round_centimos(parte / todo * 100)); }

std::string nombre_completo(std::string_view nombre, const std::optional<std::string>& apellidos) {
  // Trimming removes the space left at the end when there is no surname.
  return std::string(trim_unicode(fmt::format("{} {}", nombre, apellidos.value_or(""))));
}

Lectura lectura(std::string_view id) {
  Lectura l;
  l.id = std::string(id);
  // The same three codes lead kOrden, so readings that need attention are ranked before the
  // others.
  l.atencion = id == "L-11" || id == "L-06" || id == "L-13";
  return l;
}

}  // namespace

Result<std::pair<std::string, std::string>> meses_de_ventana(std::string_view desde, std::string_view hasta) {
  const auto n = MV_TRY(meses_entre(desde, hasta)).size();
  // The month of desde alone, with the same refusal for a bound that is no month.
  const auto propio = MV_TRY(meses_entre(desde, desde));
  // The month comes from meses_entre, so adding "-01" gives a date that can be read and the result
  // is dereferenced unchecked.
  const Fecha inicio = *read_fecha(propio.front() + "-01");
  const std::chrono::year_month_day ymd{inicio};
  // Counting back from the first of a month is always a real date, which a 31st would not be. For
  // 2024-03 to 2024-05, n is 3 and this is 2023-12-01.
  const Fecha primero = std::chrono::sys_days(ymd - std::chrono::months(static_cast<int>(n)));
  // The day before the period starts lies in the last month of the window: 2024-02 in the same
  // example.
  return std::pair{mes_iso(primero), mes_iso(inicio - std::chrono::days(1))};
}

const ResumenGrupo* mayor_tasa(const std::vector<const ResumenGrupo*>& lineas) {
  const ResumenGrupo* mejor = nullptr;
  int64_t mejor_tasa = 0;
  for (const ResumenGrupo* g : lineas) {
    // A group without income would divide by zero, and one without room cost has nothing to
    // compare.
    if (g->sala_centimos <= 0 || g->cobrado_centimos <= 0) continue;
    // The division drops the fraction, so close rates can tie: 3001 and 3000 of 10000 both give
    // 300, and the later group wins.
    const int64_t tasa = static_cast<int64_t>(g->sala_centimos) * 1000 / g->cobrado_centimos;
    if (!mejor || tasa >= mejor_tasa) {
      mejor = g;
      mejor_tasa = tasa;
    }
  }
  return mejor;
}

const ResumenGrupo* elegir_mayor_marcado(const std::vector<const ResumenGrupo*>& lineas) {
  const ResumenGrupo* elegida = nullptr;
  for (const ResumenGrupo* g : lineas) {
    if (g->encuentros_celebrados < 2) continue;
    // A choice without a figure gives way to the next candidate, whatever that one has. If no
    // candidate has a figure, the last one is returned.
    if (!elegida || !elegida->euros_por_encuentro_centimos ||
        (g->euros_por_encuentro_centimos && *g->euros_por_encuentro_centimos >= *elegida->euros_por_encuentro_centimos))
      elegida = g;
  }
  return elegida;
}

TotalesDeGrupo totales_de_grupo(const ResumenCuentas& r, const std::optional<std::string>& grupo_id) {
  if (!grupo_id) return {r.total.beneficio_centimos, r.total.cobrado_centimos, r.total.esperado_centimos};
  for (const ResumenGrupo& g : r.grupos)
    if (g.grupo_id == *grupo_id) return {g.beneficio_centimos, g.cobrado_centimos, g.esperado_centimos};
  return {};
}

Result<int64_t> total_descuentos(db::Connection& c, std::string_view usuario_id, std::string_view desde,
                                 std::string_view hasta, const std::optional<std::string>& grupo_id) {
  return db::sum_descuentos_de_cuotas(c, usuario_id, desde, hasta, grupo_id);
}

bool falta_lectura_l12(const std::vector<Lectura>& lecturas) {
  return std::none_of(lecturas.begin(), lecturas.end(), [](const Lectura& l) { return l.id == "L-12"; });
}

int orden_lectura(std::string_view codigo) {
  // 13 is also what the search below gives for an unknown code of four characters, so all unknown
  // codes sort last.
  if (codigo.size() != 4) return 13;
  const auto it = std::find(std::begin(kOrden), std::end(kOrden), codigo);
  return static_cast<int>(it - std::begin(kOrden));
}

Result<std::vector<Lectura>> calcular_lecturas(db::Connection& c, std::string_view usuario_id,
                                               const std::optional<std::string>& grupo_id, std::string_view desde,
                                               std::string_view hasta, Fecha hoy) {
  const std::string mes_actual = mes_iso(hoy);
  // Months written as year and month sort as text in time order. A period that runs to 2024-12,
  // asked for in 2024-05, ends at 2024-05 here.
  const std::string fin = hasta <= mes_actual ? std::string(hasta) : mes_actual;
  const ResumenCuentas metricas = MV_TRY(calcular_metricas(c, usuario_id, desde, fin, "real", hoy));
  // These point into metricas.grupos, so metricas must stay alive and unchanged while they are
  // used.
  std::vector<const ResumenGrupo*> grupos;
  for (const ResumenGrupo& g : metricas.grupos)
    if (!grupo_id || g.grupo_id == *grupo_id) grupos.push_back(&g);
  const std::string dia_desde = fmt::format("{}-01", leading_characters(desde, 7));
  // Day 31 serves every month as an upper bound: as text, 2024-02-31 sorts after each real day of
  // February.
  const std::string dia_hasta = fmt::format("{}-31", fin);
  const TotalesDeGrupo ref = totales_de_grupo(metricas, grupo_id);

  // The movements are gone through once, as they are made, and not kept: what L-11 and L-09
  // look at is taken from each as it comes (a payment's dues are not needed for either).
  std::optional<Movimiento> duplicado;  // the first payment that looks duplicated
  std::vector<std::pair<std::optional<std::string>, int32_t>> duplicados;  // each one's student and amount
  std::vector<std::pair<std::string, int>> metodos;  // payments per method, in the order first met
  int con_metodo = 0;
  MV_TRYV(for_each_movimiento(c, usuario_id, dia_desde, dia_hasta, false, [&](Movimiento&& m) -> Result<void> {
    if (grupo_id && m.grupo_id != *grupo_id) return {};
    if (m.posible_duplicado) {
      duplicados.emplace_back(m.alumno_id, m.importe_centimos);
      // The first one met is kept, so L-11 names the newest payment as long as the walk goes from
      // new to old.
      if (!duplicado) duplicado = m;
    }
    // Payments without a method stay out of the total as well as the tallies, so the share in L-09
    // is taken among payments whose method is known.
    if (m.tipo == "cobro" && m.metodo) {
      ++con_metodo;
      auto it = std::find_if(metodos.begin(), metodos.end(), [&](const auto& p) { return p.first == *m.metodo; });
      if (it == metodos.end()) metodos.emplace_back(*m.metodo, 1);
      else ++it->second;
    }
    return {};
  }));

  std::vector<Lectura> out;

  // L-11: the newest payment that looks duplicated, and how many alike.
  if (duplicado) {
    const Movimiento& m = *duplicado;
    Lectura l = lectura("L-11");
    l.grupo_id = m.grupo_id;
    l.grupo_nombre = m.grupo_nombre;
    l.alumno_id = m.alumno_id;
    l.alumno_nombre = nombre_completo(m.alumno_nombre.value_or(""), m.alumno_apellidos);
    l.fecha = m.fecha;
    l.cobro_id = m.id;
    l.importe_centimos = m.importe_centimos;
    // The payment itself is in the list, so the count is at least 1.
    l.n = static_cast<int32_t>(std::count_if(duplicados.begin(), duplicados.end(), [&](const auto& o) {
      return o.first == m.alumno_id && o.second == m.importe_centimos;
    }));
    out.push_back(std::move(l));
  }

  // L-06: students owing two or more dues. Only their number, what they owe and, for a single
  // one, who it is are kept of the debtors' accounts.
  {
    int32_t varios = 0;
    int64_t debe = 0;
    Lectura l = lectura("L-06");
    MV_TRYV(for_each_deudor(c, usuario_id, [&](size_t, const std::string& grupo_nombre, CuentaAlumno&& cuenta) {
      if (cuenta.cuotas_pendientes < 2 || (grupo_id && cuenta.grupo_id != *grupo_id)) return;
      // The walk cannot tell yet whether more debtors follow, so the first one's details are kept
      // for now and cleared below if a second turns up.
      if (++varios == 1) {
        l.alumno_id = cuenta.alumno_id;
        l.alumno_nombre = nombre_completo(cuenta.nombre, cuenta.apellidos);
        l.grupo_id = cuenta.grupo_id;
        l.grupo_nombre = grupo_nombre;
      }
      debe += cuenta.debe_centimos;
    }));
    if (varios > 0) {
      l.n = varios;
      l.importe_centimos = debe;
      if (varios > 1) {
        l.alumno_id.reset();
        l.alumno_nombre.reset();
        l.grupo_id.reset();
        l.grupo_nombre.reset();
      }
      out.push_back(std::move(l));
    }
  }

  // L-13: a planned expense due within a week, or overdue.
  for (const Gasto& g : MV_TRY(gastos_previstos_hasta(c, usuario_id, fecha_iso(hoy + std::chrono::days(7))))) {
    // The first expense that passes the filter is the one reported, so the query's order decides
    // which it is.
    if (grupo_id && g.grupo_id != *grupo_id) continue;
    Lectura l = lectura("L-13");
    l.grupo_id = g.grupo_id;
    l.fecha = g.fecha;
    l.texto = g.concepto;
    l.gasto_id = g.id;
    l.importe_centimos = g.importe_centimos;
    out.push_back(std::move(l));
    break;
  }

  // L-01: the profit against the same number of months before.
  if (ref.cobrado_centimos != 0 || ref.beneficio_centimos != 0) {
    Lectura l = lectura("L-01");
    l.importe_centimos = ref.beneficio_centimos;
    // The window is measured up to fin, not hasta, so that equal spans are compared. January to
    // December 2024, asked for in May, is five months and is set against 2023-08 to 2023-12.
    const auto [primero, ultimo] = MV_TRY(meses_de_ventana(desde, fin));
    const auto antes = totales_de_grupo(MV_TRY(calcular_metricas(c, usuario_id, primero, ultimo, "real", hoy)), grupo_id);
    // Without an earlier profit there is nothing to divide by, and the reading goes out without a
    // percentage. Dividing by the absolute value keeps the sign right after a loss: from -200 to
    // 100 gives 150, a rise.
    if (antes.beneficio_centimos != 0 && antes.cobrado_centimos != 0)
      l.pct = percent_of(static_cast<double>(ref.beneficio_centimos) - antes.beneficio_centimos,
                         std::abs(static_cast<double>(antes.beneficio_centimos)));
    out.push_back(std::move(l));
  }

  // L-02: the group whose room weighs most on its income.
  if (const ResumenGrupo* g = mayor_tasa(grupos)) {
    Lectura l = lectura("L-02");
    l.grupo_id = g->grupo_id;
    l.grupo_nombre = g->nombre;
    l.pct = percent_of(g->sala_centimos, g->cobrado_centimos);
    out.push_back(std::move(l));
  }

  // L-07: the current month partly collected.
  if (const auto it = std::find_if(metricas.meses.begin(), metricas.meses.end(),
                                   [&](const ResumenMes& m) { return m.mes == mes_actual; });
      it != metricas.meses.end()) {
    // The month line covers all the groups together, so for a single group the metrics are
    // computed again for this month alone. When the period does not include the current month,
    // L-07 is left out.
    int64_t cobrado = it->cobrado_centimos, esperado = it->esperado_centimos;
    if (grupo_id) {
      const auto mes = MV_TRY(calcular_metricas(c, usuario_id, mes_actual, mes_actual, "real", hoy));
      const TotalesDeGrupo t = totales_de_grupo(mes, grupo_id);
      cobrado = t.cobrado_centimos;
      esperado = t.esperado_centimos;
    }
    // A month with nothing collected, or with everything collected, gives no reading. The amount
    // reported is what was expected, not what came in.
    if (cobrado >= 1 && cobrado < esperado) {
      Lectura l = lectura("L-07");
      l.mes = mes_actual;
      l.importe_centimos = esperado;
      out.push_back(std::move(l));
    }
  }

  // L-03: the first group with a break-even point.
  for (const ResumenGrupo* g : grupos) {
    if (!g->punto_equilibrio) continue;
    Lectura l = lectura("L-03");
    l.grupo_id = g->grupo_id;
    l.grupo_nombre = g->nombre;
    l.n = g->punto_equilibrio;
    out.push_back(std::move(l));
    break;
  }

  // L-04 and L-05: the best profit per meeting, and that group's income per attendance.
  if (const ResumenGrupo* g = elegir_mayor_marcado(grupos)) {
    // The chosen group may have no profit per meeting, and L-04 then carries no amount. L-05
    // speaks of the same group, so it appears only together with L-04.
    Lectura l = lectura("L-04");
    l.grupo_id = g->grupo_id;
    l.grupo_nombre = g->nombre;
    l.importe_centimos = g->euros_por_encuentro_centimos;
    out.push_back(std::move(l));
    if (g->euros_por_asistencia_centimos) {
      Lectura a = lectura("L-05");
      a.grupo_id = g->grupo_id;
      a.grupo_nombre = g->nombre;
      a.importe_centimos = g->euros_por_asistencia_centimos;
      out.push_back(std::move(a));
    }
  }

  // L-08: discounts granted on the period's dues.
  if (const int64_t d = MV_TRY(total_descuentos(c, usuario_id, dia_desde, dia_hasta, grupo_id));
      d >= 1 && ref.esperado_centimos >= 1) {
    Lectura l = lectura("L-08");
    l.importe_centimos = d;
    // The discount is added back to the expected income to get the price before it: 1000 off with
    // 9000 expected gives 10 percent.
    l.pct = percent_of(static_cast<double>(d), static_cast<double>(ref.esperado_centimos) + static_cast<double>(d));
    out.push_back(std::move(l));
  }

  // L-09: one payment method taking most payments.
  if (con_metodo >= 5) {
    // At least five counted payments mean that metodos is not empty, so top can be dereferenced.
    const auto top = std::max_element(metodos.begin(), metodos.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
    // 7 payments of 10 give 70 and pass; 6 of 10 do not.
    if (const int32_t share = percent_of(top->second, con_metodo); share >= 70) {
      Lectura l = lectura("L-09");
      l.texto = top->first;
      l.pct = share;
      out.push_back(std::move(l));
    }
  }

  // L-10 and L-12: meetings waiting for confirmation and a shorter cycle, over the live groups.
  {
    std::vector<std::string> ids;
    if (grupo_id) {
      // Another user's group is treated as absent.
      ids = MV_TRY(db::query_id_de_grupo_del_usuario(c, *grupo_id, usuario_id));
    } else {
      ids = MV_TRY(db::query_ids_de_grupos_activos(c, usuario_id));
    }
    int32_t sin_confirmar = 0;
    for (const std::string& id : ids) {
      const auto curso = MV_TRY(curso_vigente_de_grupo(c, id, hoy));
      // A group with no current course adds nothing to L-10 or L-12.
      if (!curso) continue;
      const Fecha ventana = MV_TRY(default_window_end(*curso, hoy));
      const CalendarioCurso cal = MV_TRY(calendario_sin_asistentes(c, *curso, hoy, ventana));
      sin_confirmar += static_cast<int32_t>(std::count_if(cal.encuentros.begin(), cal.encuentros.end(),
                                                          [](const DiaCalendario& d) { return d.estado == "sin_confirmar"; }));
      // One L-12 is enough, so later groups skip the comparison. The check comes after the count
      // because L-10 needs the unconfirmed meetings of every group.
      if (!falta_lectura_l12(out)) continue;
      // Only cycles whose every meeting the calendar counted are compared.
      const auto ciclo = [&](const BloqueCalendario& b) {
        return b.bloque.tipo == "ciclo" && block_fully_counted(b.bloque, *curso, ventana);
      };
      // The longest cycle has to be known before any can be called shorter, hence two passes. With
      // 10, 10 and 8 meetings, the third cycle is reported with n = 8; with equal cycles, none is.
      int32_t mayor = 0;
      for (const BloqueCalendario& b : cal.bloques)
        if (ciclo(b)) mayor = std::max(mayor, b.encuentros);
      for (const BloqueCalendario& b : cal.bloques) {
        if (!ciclo(b) || b.encuentros >= mayor) continue;
        Lectura l = lectura("L-12");
        l.grupo_id = id;
        l.texto = b.bloque.nombre.empty() ? b.bloque.clave : b.bloque.nombre;
        l.n = b.encuentros;
        out.push_back(std::move(l));
        break;
      }
    }
    if (sin_confirmar >= 1) {
      Lectura l = lectura("L-10");
      l.n = sin_confirmar;
      out.push_back(std::move(l));
    }
  }

  // The readings are built nearly in rank order, but L-12 can be added before L-10, and the sort
  // puts that right. It has to come before the cut, which keeps the front of the list.
  std::stable_sort(out.begin(), out.end(),
                   [](const Lectura& a, const Lectura& b) { return orden_lectura(a.id) < orden_lectura(b.id); });
  if (out.size() > 3) out.resize(3);
  return out;
}

}  // namespace marvolt::bookkeeping
