#include "bookkeeping/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "bookkeeping/accounts.hpp"
#include "bookkeeping/allocation.hpp"
#include "bookkeeping/generation.hpp"
#include "bookkeeping/rates.hpp"
#include "db/queries/cuentas_asistencia.hpp"
#include "db/queries/cuentas_gastos.hpp"
#include "db/queries/cuentas_grupos.hpp"
#include "db/queries/cuentas_matriculas.hpp"

namespace marvolt::bookkeeping {

namespace {

using std::chrono::months;
using std::chrono::year_month_day;

Fecha metrics_next_month(Fecha primero) { return std::chrono::sys_days(year_month_day{primero} + months(1)); }

// The first day of the bound's month, from its first seven characters.
Result<Fecha> first_day_of_bound(std::string_view bound) {
  const std::string_view mes = leading_characters(bound, 7);
  const std::string texto = fmt::format("{}-01", mes);
  if (auto f = read_fecha(texto); f && mes.size() == 7) return *f;
  return fail(AppError::validation(fmt::format("fecha inválida: {}", mes)));
}

// The day of a date text kept as sent ("2026-03-31T10:00" compares as "2026-03-31").
std::string_view day_of_text(std::string_view text) {
  return read_fecha(text) ? leading_characters(text, 10) : text;
}

unsigned month_number_of(std::string_view text) {
  if (text.size() < 7) return 1;
  const char a = text[5], b = text[6];
  if (a < '0' || a > '9' || b < '0' || b > '9') return 1;
  return static_cast<unsigned>((a - '0') * 10 + (b - '0'));
}

// The break-even point counts students, not cents: it stays a 32-bit figure, held at its ends.
int32_t students_within_32_bits(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

struct Acumulador {
  double cobrado = 0, esperado = 0, gastos = 0, sala = 0, reparto = 0;
};

struct Grupo : db::GrupoDeMetricas {
  std::vector<Curso> cursos;
  // The calendars of the courses that the period's figures look at, worked out before them.
  std::unordered_map<std::string, CalendarioCurso> calendarios;
  // Its expenses among those read, in their order.
  std::vector<const Gasto*> gastos;
  // The students present by date, of the period's months only.
  PresenciasPorFecha presencias;

  const CalendarioCurso* calendario(const Curso* k) const {
    if (!k) return nullptr;
    const auto it = calendarios.find(k->id);
    return it == calendarios.end() ? nullptr : &it->second;
  }
  const CalendarioCurso* calendario_del_mes(std::string_view mes) const {
    return calendario(curso_del_mes(cursos, mes));
  }
  // The course covering the date range: the latest start among those overlapping it.
  const Curso* curso_que_cubre(std::string_view inicio, std::string_view fin) const {
    const Curso* mejor = nullptr;
    for (const Curso& k : cursos)
      if (k.inicio <= fin && k.fin >= inicio && (!mejor || k.inicio >= mejor->inicio)) mejor = &k;
    return mejor;
  }
  const CalendarioCurso* calendario_que_cubre(std::string_view inicio, std::string_view fin) const {
    return calendario(curso_que_cubre(inicio, fin));
  }
};

using Matricula = db::MatriculaActiva;

// The money of one student in one group, allocated.
struct Dinero {
  std::vector<Cuota> cuotas;
  std::vector<Cobro> cobros;
  Imputacion imputacion;
};

double share_of_gasto(const Gasto& g, std::string_view mes, bool caja, const CalendarioCurso* cal) {
  if (caja || !g.periodo_inicio) return g.fecha.starts_with(mes) ? 1.0 : 0.0;
  return fraccion_del_mes(*g.periodo_inicio, g.periodo_fin.value_or(g.fecha), mes, cal);
}

// One call's loaded rows and caches; every query runs once per call, group or rate.
class Metricas {
 public:
  Metricas(db::Connection& c, bool caja, Fecha hoy, std::vector<std::string> meses)
      : c_(c), caja_(caja), hoy_(hoy), mes_actual_(mes_iso(hoy)), meses_(std::move(meses)) {
    for (size_t i = 0; i < meses_.size(); ++i) indice_[meses_[i]] = i;
    if (!meses_.empty()) {
      inicio_periodo_ = *read_fecha(meses_.front() + "-01");
      fin_periodo_ = last_day_of_month(*read_fecha(meses_.back() + "-01"));
    }
  }

  // Only the rows of the period's months are read, and of what carries into them: the money of
  // the groups with a due or payment in the period (each account's allocation runs over its
  // whole history), the calendars of the courses the figures look at, the expenses that fall in
  // the period and the attendance of its dates.
  Result<ResumenCuentas> calcular(std::string_view usuario_id) {
    MV_TRYV(cargar_grupos(usuario_id));
    MV_TRYV(cargar_gastos(usuario_id));
    MV_TRYV(cargar_presencias(usuario_id));
    if (!meses_.empty()) {
      for (std::string& id :
           MV_TRY(db::query_grupos_con_dinero_entre(c_, usuario_id, meses_.front(), dia_tras_periodo())))
        con_dinero_.insert(std::move(id));
    }
    acumuladores_.assign(grupos_.size(), std::vector<Acumulador>(meses_.size()));
    celebrados_.assign(grupos_.size(), 0);
    fechas_con_asistencia_.assign(grupos_.size(), 0);
    asistencias_.assign(grupos_.size(), 0);
    for (size_t g = 0; g < grupos_.size(); ++g) MV_TRYV(calcular_grupo(g));
    generales_.assign(meses_.size(), 0.0);
    for (size_t m = 0; m < meses_.size(); ++m) sumar_generales(m);
    return resumir();
  }

 private:
  bool prevision(size_t m) const { return meses_[m] > mes_actual_; }

  // A course's calendar is worked out over the usual window, or to the end of the period asked
  // for when that goes further.
  Result<Fecha> ventana(const Curso& k) const { return std::max(MV_TRY(default_window_end(k, hoy_)), fin_periodo_); }

  // The first day after the period, as text: a date of the period's months comes before it.
  std::string dia_tras_periodo() const { return fecha_iso(fin_periodo_ + std::chrono::days(1)); }

  Result<void> cargar_grupos(std::string_view usuario_id) {
    grupos_.clear();
    for (db::GrupoDeMetricas& fila : MV_TRY(db::query_grupos_de_metricas(c_, usuario_id))) {
      Grupo g;
      static_cast<db::GrupoDeMetricas&>(g) = std::move(fila);
      grupos_.push_back(std::move(g));
    }
    for (size_t i = 0; i < grupos_.size(); ++i) {
      Grupo& g = grupos_[i];
      g.cursos = MV_TRY(cursos_de_grupo(c_, g.id));
      por_id_.emplace(g.id, i);
    }
    return {};
  }

  // The expenses an expense of the period's months can be: dated in them, or with a period that
  // overlaps them; each group's, and the recurrences', in the order read.
  Result<void> cargar_gastos(std::string_view usuario_id) {
    if (!meses_.empty())
      gastos_ = MV_TRY(db::query_gastos_de_usuario_entre(c_, usuario_id, meses_.front(), dia_tras_periodo()));
    recurrentes_ = MV_TRY(db::query_gastos_recurrentes_activos(c_, usuario_id));
    for (const Gasto& g : gastos_) {
      if (g.recurrente_id) por_recurrente_[*g.recurrente_id].push_back(&g);
      if (g.grupo_id)
        if (const auto it = por_id_.find(*g.grupo_id); it != por_id_.end()) grupos_[it->second].gastos.push_back(&g);
    }
    return {};
  }

  // Who was present on each date of the period's months, group by group, as presencias_por_fecha
  // gives them for those dates: the classes' marks, then the meetings' lists over them.
  Result<void> cargar_presencias(std::string_view usuario_id) {
    if (meses_.empty()) return {};
    const auto grupo = [&](const std::string& id) -> Grupo* {
      const auto it = por_id_.find(id);
      return it == por_id_.end() ? nullptr : &grupos_[it->second];
    };
    // A local date lies within two days of the stored time. A class's marks come one after
    // another: the group and the date's list are looked up when they change, not for each mark.
    std::string ultimo_grupo, ultima_fecha;
    std::set<std::string>* presentes = nullptr;
    MV_TRYV(db::for_each_presencia_de_usuario_entre(
        c_, usuario_id, meses_.front(), meses_.back(), fecha_iso(inicio_periodo_ - std::chrono::days(2)),
        fecha_iso(fin_periodo_ + std::chrono::days(3)), [&](std::string&& id, db::PresenciaEnClase&& p) {
          if (!presentes || id != ultimo_grupo || p.fecha != ultima_fecha) {
            Grupo* g = grupo(id);
            if (!g) {
              presentes = nullptr;
              return;
            }
            presentes = &g->presencias[p.fecha];
            ultimo_grupo = std::move(id);
            ultima_fecha = std::move(p.fecha);
          }
          if (p.presente) presentes->insert(std::move(p.alumno_id));
        }));
    MV_TRYV(db::for_each_lista_de_usuario_entre(c_, usuario_id, meses_.front(), dia_tras_periodo(),
                                                [&](std::string&& id, db::ListaDeEncuentro&& l) {
                                                  Grupo* g = grupo(id);
                                                  auto lista = read_id_list(l.presentes);
                                                  if (!g || !lista) return;
                                                  g->presencias[std::move(l.fecha)] =
                                                      std::set<std::string>(lista->begin(), lista->end());
                                                }));
    return {};
  }

  // The calendars the group's figures look at: of the course in force in each month of the
  // period and in this month, of the course of each due of the period, and of the course that
  // covers each of the group's expenses. The others are never looked at.
  Result<void> cargar_calendarios(Grupo& g, const std::map<std::string, Dinero>& dinero) {
    std::vector<const Curso*> usados;
    for (const std::string& mes : meses_) usados.push_back(curso_del_mes(g.cursos, mes));
    usados.push_back(curso_del_mes(g.cursos, mes_actual_));
    for (const auto& [alumno, d] : dinero)
      for (const Cuota& q : d.cuotas) {
        if (!q.curso_id || !cuota_del_periodo(q)) continue;
        for (const Curso& k : g.cursos)
          if (k.id == *q.curso_id) usados.push_back(&k);
      }
    for (const Gasto* e : g.gastos)
      usados.push_back(g.curso_que_cubre(e->periodo_inicio.value_or(e->fecha), e->periodo_fin.value_or(e->fecha)));
    for (const Curso* k : usados)
      if (k && !g.calendarios.contains(k->id))
        g.calendarios.emplace(k->id, MV_TRY(calendario_sin_asistentes(c_, *k, hoy_, MV_TRY(ventana(*k)))));
    return {};
  }

  // Whether a due can give a share to a month of the period: the rest give none.
  bool cuota_del_periodo(const Cuota& q) const {
    const std::string_view mes = leading_characters(q.periodo_inicio, 7);
    if (q.tipo != "curso" && q.tipo != "bloque") return indice_.contains(std::string(mes));
    return mes <= meses_.back() && std::string_view(q.periodo_fin) >= meses_.front();
  }

  // Who was present on each date of the group's history, read when a forecast needs it.
  Result<const PresenciasPorFecha*> presencias_completas(size_t gi) {
    auto it = presencias_completas_.find(gi);
    if (it == presencias_completas_.end())
      it = presencias_completas_.emplace(gi, MV_TRY(presencias_por_fecha(c_, grupos_[gi].id))).first;
    return &it->second;
  }

  Result<std::optional<Tarifa>> tarifa(const std::string& id) {
    auto it = tarifas_.find(id);
    if (it == tarifas_.end()) it = tarifas_.emplace(id, MV_TRY(tarifa_si_existe(c_, id))).first;
    return it->second;
  }

  Result<void> calcular_grupo(size_t gi) {
    Grupo& g = grupos_[gi];
    auto& acc = acumuladores_[gi];
    const bool hay_prevision = !meses_.empty() && prevision(meses_.size() - 1);

    // The students with a live due or payment in the group, whatever their enrolment: read for a
    // group with money in the period, or whose forecast prices a student by what was paid.
    std::map<std::string, Dinero> dinero;
    if (con_dinero_.contains(g.id) || (hay_prevision && g.estado == "activo")) {
      auto [cuotas, cobros] = MV_TRY(dinero_del_grupo(c_, g.id));
      std::unordered_map<std::string, std::optional<std::string>> cobro_desde;
      for (db::CobroDesdeDeAlumno& m : MV_TRY(db::query_cobro_desde_de_grupo(c_, g.id)))
        cobro_desde[m.alumno_id] = std::move(m.cobro_desde);
      for (auto& [alumno, v] : cuotas) dinero[alumno].cuotas = std::move(v);
      for (auto& [alumno, v] : cobros) dinero[alumno].cobros = std::move(v);
      for (auto& [alumno, d] : dinero) {
        const auto it = cobro_desde.find(alumno);
        d.imputacion = imputar_cobros(d.cuotas, d.cobros, it == cobro_desde.end() ? std::nullopt : it->second);
      }
    }
    MV_TRYV(cargar_calendarios(g, dinero));
    for (const auto& [alumno, d] : dinero) sumar_ingresos(g, d, acc);

    std::vector<Matricula> activas;
    if (hay_prevision || curso_del_mes(g.cursos, mes_actual_)) activas = MV_TRY(matriculas_activas(g.id));

    for (size_t m = 0; m < meses_.size(); ++m) {
      if (prevision(m)) {
        const double p = MV_TRY(prevision_del_mes(gi, meses_[m], activas, dinero));
        acc[m].cobrado += p;
        acc[m].esperado += p;
      }
      sumar_gastos(g, m, acc[m]);
      if (prevision(m)) sumar_recurrentes(g, m, acc[m]);
      sumar_repartos(g, m, acc[m]);
      if (!prevision(m)) contar_encuentros(gi, meses_[m], g.presencias);
    }
    if (auto precio = MV_TRY(precio_medio_mensual(g, activas))) precios_.emplace(gi, *precio);
    return {};
  }

  // The income of the months that are not forecast, student by student in the order of each
  // month's sum: the dues' shares first, then the payments dated in the month.
  void sumar_ingresos(const Grupo& g, const Dinero& d, std::vector<Acumulador>& acc) {
    for (size_t i = 0; i < d.cuotas.size(); ++i) {
      const Cuota& q = d.cuotas[i];
      if (q.estado == "perdonada") continue;
      const CalendarioCurso* cal = nullptr;
      if (q.curso_id)
        if (auto it = g.calendarios.find(*q.curso_id); it != g.calendarios.end()) cal = &it->second;
      const auto sumar = [&](size_t m) {
        if (prevision(m)) return;
        const double s = fraccion(q, meses_[m], cal);
        if (s <= 0) return;
        if (q.importe_centimos) acc[m].esperado += *q.importe_centimos * s;
        if (!caja_) acc[m].cobrado += s * d.imputacion.imputado_centimos[i];
      };
      if (q.tipo == "curso" || q.tipo == "bloque") {
        for (size_t m = 0; m < meses_.size(); ++m) sumar(m);
      } else if (auto it = indice_.find(std::string(leading_characters(q.periodo_inicio, 7)));
                 it != indice_.end() && q.periodo_inicio.starts_with(it->first)) {
        sumar(it->second);
      }
    }
    for (size_t p = 0; p < d.cobros.size(); ++p) {
      const Cobro& cobro = d.cobros[p];
      const auto it = indice_.find(cobro.fecha.substr(0, 7));
      if (it == indice_.end() || prevision(it->second) || !cobro.fecha.starts_with(it->first)) continue;
      acc[it->second].cobrado += caja_ ? cobro.importe_centimos : d.imputacion.resto_centimos[p];
    }
  }

  // fraccion_de_cuota(q, mes, cal). For a block or course due the calendar's meetings that count
  // are sorted as text once: the due's meetings and those of the month among them are found by
  // search, not by a walk of the calendar for every due and month.
  double fraccion(const Cuota& q, std::string_view mes, const CalendarioCurso* cal) {
    if (!cal || (q.tipo != "curso" && q.tipo != "bloque")) return fraccion_de_cuota(q, mes, cal);
    auto [it, nuevo] = fechas_vivas_.try_emplace(cal);
    std::vector<std::string_view>& fechas = it->second;
    if (nuevo) {
      for (const DiaCalendario& d : cal->encuentros)
        if (d.estado != "cancelado") fechas.push_back(d.fecha);
      std::sort(fechas.begin(), fechas.end());
    }
    const auto desde = std::lower_bound(fechas.begin(), fechas.end(), std::string_view(q.periodo_inicio));
    const auto hasta = std::upper_bound(fechas.begin(), fechas.end(), std::string_view(q.periodo_fin));
    // No meeting in the period: spread evenly over its months, as without a calendar.
    if (hasta <= desde) return fraccion_de_cuota(q, mes, nullptr);
    // The texts starting with the month's follow one another in that order.
    const auto primero = std::max(desde, std::lower_bound(fechas.begin(), fechas.end(), mes));
    const auto ultimo = primero >= hasta ? primero : std::partition_point(primero, hasta, [&](std::string_view d) {
      return d.starts_with(mes);
    });
    return static_cast<double>(ultimo - primero) / static_cast<double>(hasta - desde);
  }

  Result<std::vector<Matricula>> matriculas_activas(const std::string& grupo_id) {
    return db::query_matriculas_activas(c_, grupo_id);
  }

  Result<double> prevision_del_mes(size_t gi, std::string_view mes, const std::vector<Matricula>& activas,
                                   const std::map<std::string, Dinero>& dinero) {
    const Grupo& g = grupos_[gi];
    if (g.estado != "activo") return 0.0;
    const Curso* curso = curso_del_mes(g.cursos, mes);
    const CalendarioCurso* cal = g.calendario(curso);
    if (!cal) return 0.0;
    const bool lectivo = std::any_of(cal->meses.begin(), cal->meses.end(),
                                     [&](const MesCalendario& x) { return x.mes == mes && x.lectivo; });
    double total = 0;
    for (const Matricula& a : activas) {
      if (!a.tarifa_id) continue;
      // A rate that is gone drops the enrolment from the forecast; a failing read is reported.
      const auto t = MV_TRY(tarifa(*a.tarifa_id));
      if (!t || t->curso_id != curso->id || a.precio_tipo == "exento") continue;
      double precio = 0;
      if (auto p = aplicar_precio_especial(t->importe_centimos, a.precio_tipo, a.precio_valor)) {
        precio = *p;
      } else {
        precio = precio_voluntario(dinero, a.alumno_id);
      }
      double valor = 0;
      if (t->modalidad == "curso") {
        valor = fraccion_del_mes(curso->inicio, curso->fin, mes, cal) * precio;
      } else if (t->modalidad == "bloque") {
        for (const BloqueCobro& b : curso->bloques) valor += fraccion_del_mes(b.inicio, b.fin, mes, cal) * precio;
      } else if (t->modalidad == "mensual") {
        valor = lectivo ? precio : 0.0;
      } else if (t->modalidad == "clase_suelta") {
        const int32_t n = encuentros_del_mes(*cal, mes);
        int32_t fechas = 0, presente = 0;
        const PresenciasPorFecha* presencias = MV_TRY(presencias_completas(gi));
        for (const auto& [fecha, alumnos] : *presencias) {
          ++fechas;
          if (alumnos.contains(a.alumno_id)) ++presente;
        }
        const double q = fechas == 0 ? 1.0 : static_cast<double>(presente) / fechas;
        const auto pc = precio_de_clase(*t, a.precio_tipo, a.precio_valor);
        const double clase = pc ? pc->precio : precio;
        valor = q * (n * clase);
        if (pc && pc->tope) valor = std::min(valor, static_cast<double>(*pc->tope));
      }
      total += valor;
    }
    return total;
  }

  // "A voluntad": the mean of what the student's dues in the group were covered with.
  static double precio_voluntario(const std::map<std::string, Dinero>& dinero, const std::string& alumno) {
    const auto it = dinero.find(alumno);
    if (it == dinero.end()) return 0.0;
    double suma = 0;
    int n = 0;
    for (int32_t v : it->second.imputacion.imputado_centimos)
      if (v > 0) {
        suma += v;
        ++n;
      }
    return n == 0 ? 0.0 : suma / n;
  }

  void sumar_gastos(const Grupo& g, size_t m, Acumulador& acc) {
    const std::string& mes = meses_[m];
    for (const Gasto* gasto : g.gastos) {
      const Gasto& e = *gasto;
      if (e.categoria == "reparto") {
        // Split payouts count as paid out only in mode "caja"; elsewhere the rules give them.
        if (!prevision(m) && caja_ && e.estado == "pagado" && e.fecha.starts_with(mes)) acc.reparto += e.importe_centimos;
        continue;
      }
      if (e.estado != "pagado" && !prevision(m)) continue;
      const CalendarioCurso* cal = g.calendario_que_cubre(e.periodo_inicio.value_or(e.fecha), e.periodo_fin.value_or(e.fecha));
      const double v = e.importe_centimos * share_of_gasto(e, mes, caja_, cal);
      acc.gastos += v;
      if (e.categoria == "sala") acc.sala += v;
    }
  }

  bool tiene_gasto_del_mes(const GastoRecurrente& r, std::string_view mes, const CalendarioCurso* cal) const {
    const auto it = por_recurrente_.find(r.id);
    if (it == por_recurrente_.end()) return false;
    for (const Gasto* e : it->second) {
      if (!caja_ && e->periodo_inicio) {
        if (fraccion_del_mes(*e->periodo_inicio, e->periodo_fin.value_or(e->fecha), mes, e->grupo_id ? cal : nullptr) > 0)
          return true;
      } else if (e->fecha.starts_with(mes)) {
        return true;
      }
    }
    return false;
  }

  void sumar_recurrentes(const Grupo& g, size_t m, Acumulador& acc) {
    const std::string& mes = meses_[m];
    const CalendarioCurso* cal = g.calendario_del_mes(mes);
    for (const GastoRecurrente& r : recurrentes_) {
      if (!r.grupo_id || *r.grupo_id != g.id || tiene_gasto_del_mes(r, mes, cal)) continue;
      const double v = importe_recurrente_del_mes(r, mes, caja_, cal);
      acc.gastos += v;
      if (r.categoria == "sala") acc.sala += v;
    }
  }

  void sumar_repartos(const Grupo& g, size_t m, Acumulador& acc) {
    if (!prevision(m) && caja_) return;
    const Curso* curso = curso_del_mes(g.cursos, meses_[m]);
    if (!curso) return;
    const double cobrado = acc.cobrado;
    const double beneficio = std::max(cobrado - acc.gastos, 0.0);
    for (const RepartoCurso& r : curso->repartos)
      acc.reparto += r.porcentaje * (r.base == "beneficio" ? beneficio : cobrado) / 100;
  }

  void contar_encuentros(size_t gi, const std::string& mes, const PresenciasPorFecha& presencias) {
    if (const CalendarioCurso* cal = grupos_[gi].calendario_del_mes(mes))
      for (const DiaCalendario& d : cal->encuentros)
        if (d.estado == "celebrado" && d.fecha.starts_with(mes)) ++celebrados_[gi];
    for (auto it = presencias.lower_bound(mes); it != presencias.end() && it->first.starts_with(mes); ++it) {
      ++fechas_con_asistencia_[gi];
      asistencias_[gi] += static_cast<int32_t>(it->second.size());
    }
  }

  void sumar_generales(size_t m) {
    const std::string& mes = meses_[m];
    double& acc = generales_[m];
    for (const Gasto& e : gastos_) {
      if (e.grupo_id || e.categoria == "reparto" || (e.estado != "pagado" && !prevision(m))) continue;
      acc += e.importe_centimos * share_of_gasto(e, mes, caja_, nullptr);
    }
    if (!prevision(m)) return;
    for (const GastoRecurrente& r : recurrentes_) {
      if (r.grupo_id || tiene_gasto_del_mes(r, mes, nullptr)) continue;
      acc += importe_recurrente_del_mes(r, mes, caja_, nullptr);
    }
  }

  // The mean monthly price of the group's active enrolments under the course in force now.
  Result<std::optional<double>> precio_medio_mensual(const Grupo& g, const std::vector<Matricula>& activas) {
    const Curso* curso = curso_del_mes(g.cursos, mes_actual_);
    const CalendarioCurso* cal = g.calendario(curso);
    if (!cal) return std::optional<double>{};
    double suma = 0;
    int n = 0;
    for (const Matricula& a : activas) {
      if (!a.tarifa_id) continue;
      const auto t = MV_TRY(tarifa(*a.tarifa_id));
      if (!t) continue;
      const auto importe = aplicar_precio_especial(t->importe_centimos, a.precio_tipo, a.precio_valor);
      if (!importe || *importe == 0 || t->curso_id != curso->id) continue;
      if (t->modalidad == "curso") {
        suma += *importe / meses_lectivos_entre(*cal, curso->inicio, curso->fin);
      } else if (t->modalidad == "bloque") {
        // Blocks past the calendar's window have only part of their months counted.
        const Fecha hasta = MV_TRY(ventana(*curso));
        double media = 0;
        size_t contados = 0;
        for (const BloqueCobro& b : curso->bloques) {
          if (!block_fully_counted(b, *curso, hasta)) continue;
          media += meses_lectivos_entre(*cal, b.inicio, b.fin);
          ++contados;
        }
        if (contados == 0) continue;
        media /= static_cast<double>(contados);
        suma += *importe / media;
      } else if (t->modalidad == "mensual") {
        suma += *importe;
      } else {
        continue;
      }
      ++n;
    }
    if (n == 0) return std::optional<double>{};
    return std::optional<double>(suma / n);
  }

  Result<ResumenCuentas> resumir() {
    ResumenCuentas out;
    out.modo = caja_ ? "caja" : "real";
    Acumulador total;
    double total_generales = 0;
    std::vector<Acumulador> por_grupo(grupos_.size());
    for (size_t m = 0; m < meses_.size(); ++m) {
      Acumulador suma;
      for (size_t g = 0; g < grupos_.size(); ++g) {
        const Acumulador& a = acumuladores_[g][m];
        suma.cobrado += a.cobrado;
        suma.esperado += a.esperado;
        suma.gastos += a.gastos;
        suma.reparto += a.reparto;
      }
      const double generales = generales_[m];
      out.meses.push_back(ResumenMes{meses_[m], prevision(m), round_centimos(suma.cobrado),
                                     round_centimos(suma.esperado), round_centimos(suma.gastos),
                                     round_centimos(generales), round_centimos(suma.reparto),
                                     round_centimos(suma.cobrado - suma.gastos - generales - suma.reparto)});
      if (prevision(m)) continue;
      total.cobrado += suma.cobrado;
      total.esperado += suma.esperado;
      total.gastos += suma.gastos;
      total.reparto += suma.reparto;
      total_generales += generales;
      for (size_t g = 0; g < grupos_.size(); ++g) {
        const Acumulador& a = acumuladores_[g][m];
        por_grupo[g].cobrado += a.cobrado;
        por_grupo[g].esperado += a.esperado;
        por_grupo[g].gastos += a.gastos;
        por_grupo[g].sala += a.sala;
        por_grupo[g].reparto += a.reparto;
      }
    }
    out.total = TotalResumen{round_centimos(total.cobrado),
                             round_centimos(total.esperado),
                             round_centimos(total.gastos),
                             round_centimos(total_generales),
                             round_centimos(total.reparto),
                             round_centimos(total.cobrado - total.gastos - total_generales - total.reparto),
                             total.esperado > 0 ? std::optional<double>(total.cobrado / total.esperado) : std::nullopt};

    const int32_t pasados = std::max(meses_no_futuros(meses_, mes_actual_), 1);
    for (size_t gi = 0; gi < grupos_.size(); ++gi) {
      const Grupo& g = grupos_[gi];
      const Acumulador& a = por_grupo[gi];
      if (a.cobrado == 0 && a.gastos == 0 && g.cursos.empty()) continue;
      ResumenGrupo r;
      r.grupo_id = g.id;
      r.nombre = g.nombre;
      r.estado = g.estado;
      r.periodicidad = g.periodicidad;
      r.cobrado_centimos = round_centimos(a.cobrado);
      r.esperado_centimos = round_centimos(a.esperado);
      r.gastos_centimos = round_centimos(a.gastos);
      r.sala_centimos = round_centimos(a.sala);
      r.reparto_centimos = round_centimos(a.reparto);
      r.beneficio_centimos = round_centimos(a.cobrado - a.gastos - a.reparto);
      r.encuentros_celebrados = celebrados_[gi];
      r.asistencias = asistencias_[gi];
      const int32_t n = celebrados_[gi];
      if (n >= 1) r.euros_por_encuentro_centimos = round_centimos((a.cobrado - a.gastos - a.reparto) / n);
      if (n >= 1 && asistencias_[gi] > 0 && fechas_con_asistencia_[gi] >= 0.8 * n)
        r.euros_por_asistencia_centimos = round_centimos(a.cobrado / asistencias_[gi]);
      if (auto it = precios_.find(gi); it != precios_.end() && a.gastos > 0)
        r.punto_equilibrio = students_within_32_bits(round_centimos(std::ceil(a.gastos / pasados / it->second)));
      if (const Curso* k = curso_del_mes(g.cursos, mes_actual_)) {
        r.repartos = k->repartos;
      } else if (!g.cursos.empty()) {
        const Curso* ultimo = &g.cursos.front();
        for (const Curso& x : g.cursos)
          if (x.inicio >= ultimo->inicio) ultimo = &x;
        r.repartos = ultimo->repartos;
      }
      out.grupos.push_back(std::move(r));
    }
    return out;
  }

  db::Connection& c_;
  bool caja_;
  Fecha hoy_;
  std::string mes_actual_;
  std::vector<std::string> meses_;
  Fecha inicio_periodo_ = Fecha::min();
  Fecha fin_periodo_ = Fecha::min();
  std::unordered_map<std::string, size_t> indice_;
  std::vector<Grupo> grupos_;
  std::unordered_map<std::string, size_t> por_id_;
  std::unordered_set<std::string> con_dinero_;
  std::unordered_map<size_t, PresenciasPorFecha> presencias_completas_;
  std::vector<Gasto> gastos_;
  std::vector<GastoRecurrente> recurrentes_;
  std::unordered_map<std::string, std::vector<const Gasto*>> por_recurrente_;
  std::unordered_map<std::string, std::optional<Tarifa>> tarifas_;
  // Per calendar, its meetings that count, as sorted text (see fraccion).
  std::unordered_map<const CalendarioCurso*, std::vector<std::string_view>> fechas_vivas_;
  std::vector<std::vector<Acumulador>> acumuladores_;
  std::vector<double> generales_;
  std::vector<int32_t> celebrados_, fechas_con_asistencia_, asistencias_;
  std::unordered_map<size_t, double> precios_;
};

}  // namespace

Result<std::vector<std::string>> meses_entre(std::string_view desde, std::string_view hasta) {
  const Fecha inicio = MV_TRY(first_day_of_bound(desde));
  const Fecha fin = MV_TRY(first_day_of_bound(hasta));
  std::vector<std::string> out;
  for (Fecha m = inicio; m <= fin && out.size() < 240; m = metrics_next_month(m)) out.push_back(mes_iso(m));
  return out;
}

double fraccion_del_mes(std::string_view desde, std::string_view hasta, std::string_view mes,
                        const CalendarioCurso* cal) {
  if (cal && !cal->encuentros.empty()) {
    int a = 0, en_mes = 0;
    for (const DiaCalendario& d : cal->encuentros) {
      if (d.estado == "cancelado" || d.fecha < desde || d.fecha > hasta) continue;
      ++a;
      if (d.fecha.starts_with(mes)) ++en_mes;
    }
    if (a > 0) return static_cast<double>(en_mes) / a;
  }
  const auto meses = meses_entre(desde, hasta);
  if (!meses || std::find(meses->begin(), meses->end(), mes) == meses->end()) return 0.0;
  return 1.0 / static_cast<double>(meses->size());
}

const Curso* curso_del_mes(const std::vector<Curso>& cursos, std::string_view mes) {
  const std::string primero = fmt::format("{}-01", mes), ultimo = fmt::format("{}-31", mes);
  const Curso* mejor = nullptr;
  for (const Curso& k : cursos)
    if (k.inicio <= ultimo && k.fin >= primero && (!mejor || k.inicio >= mejor->inicio)) mejor = &k;
  return mejor;
}

int32_t encuentros_del_mes(const CalendarioCurso& cal, std::string_view mes) {
  int32_t n = 0;
  for (const DiaCalendario& d : cal.encuentros)
    if (d.estado != "cancelado" && d.fecha.starts_with(mes)) ++n;
  return n;
}

double meses_lectivos_entre(const CalendarioCurso& cal, std::string_view desde, std::string_view hasta) {
  const std::string_view de = leading_characters(desde, 7), a = leading_characters(hasta, 7);
  int n = 0;
  for (const MesCalendario& m : cal.meses)
    if (m.lectivo && m.mes >= de && m.mes <= a) ++n;
  return n == 0 ? 1.0 : n;
}

int32_t meses_no_futuros(const std::vector<std::string>& meses, std::string_view mes_actual) {
  return static_cast<int32_t>(std::count_if(meses.begin(), meses.end(), [&](const std::string& m) { return m <= mes_actual; }));
}

double importe_recurrente_por_bloques(const CalendarioCurso* cal, std::string_view mes, bool caja, double importe) {
  if (!cal) return 0.0;
  double out = 0;
  for (const BloqueCobro& b : cal->curso.bloques) {
    if (caja) out += b.inicio.starts_with(mes) ? importe : 0.0;
    else out += fraccion_del_mes(b.inicio, b.fin, mes, cal) * importe;
  }
  return out;
}

double importe_recurrente_del_mes(const GastoRecurrente& g, std::string_view mes, bool caja, const CalendarioCurso* cal) {
  // Bounds kept with a time of day compare by their day, so a start on the 31st counts its month.
  if (day_of_text(g.inicio) > fmt::format("{}-31", mes)) return 0.0;
  if (g.fin && day_of_text(*g.fin) < fmt::format("{}-01", mes)) return 0.0;
  const double importe = g.importe_centimos;
  const unsigned numero = month_number_of(mes);
  if (g.cadencia == "mensual") return importe;
  if (g.cadencia == "trimestral") return caja ? ((numero - 1) % 3 == 0 ? importe : 0.0) : importe / 3;
  if (g.cadencia == "anual") return caja ? (numero == month_number_of(g.inicio) ? importe : 0.0) : importe / 12;
  if (g.cadencia == "bloque") return importe_recurrente_por_bloques(cal, mes, caja, importe);
  if (g.cadencia == "por_encuentro") return cal ? importe * encuentros_del_mes(*cal, mes) : 0.0;
  return 0.0;
}

Result<ResumenCuentas> calcular_metricas(db::Connection& c, std::string_view usuario_id, std::string_view desde,
                                         std::string_view hasta, std::string_view modo, Fecha hoy) {
  auto meses = MV_TRY(meses_entre(desde, hasta));
  return Metricas(c, modo == "caja", hoy, std::move(meses)).calcular(usuario_id);
}

}  // namespace marvolt::bookkeeping
