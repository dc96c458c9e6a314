#include "bookkeeping/accounts.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "bookkeeping/allocation.hpp"
#include "bookkeeping/generation.hpp"
#include "db/queries/catalogo.hpp"
#include "db/queries/cuentas_matriculas.hpp"

namespace marvolt::bookkeeping {

int64_t round_centimos(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Only a value no sum of stored amounts reaches lies beyond 64 bits; it is kept at the ends
  // rather than converted out of range.
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

namespace {

// Months counted from year 0: year × 12 + month - 1.
int64_t numero_de_mes(Fecha f) {
  const std::chrono::year_month_day ymd{f};
  return static_cast<int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month()) - 1;
}

// The numbers of the first and last months of the due's period; none when a day does not read
// as a date or the period ends before the month it starts in.
std::optional<std::pair<int64_t, int64_t>> meses_de_periodo(const Cuota& q) {
  const auto desde = read_fecha(q.periodo_inicio);
  const auto hasta = read_fecha(q.periodo_fin);
  if (!desde || !hasta || *hasta < first_day_of_month(*desde)) return std::nullopt;
  return std::pair{numero_de_mes(*desde), numero_de_mes(*hasta)};
}

}  // namespace

double fraccion_de_cuota(const Cuota& q, std::string_view mes, const CalendarioCurso* cal) {
  if (q.tipo != "curso" && q.tipo != "bloque") return q.periodo_inicio.starts_with(mes) ? 1.0 : 0.0;
  if (cal) {
    int n = 0, en_mes = 0;
    for (const DiaCalendario& d : cal->encuentros) {
      if (d.estado == "cancelado" || d.fecha < q.periodo_inicio || d.fecha > q.periodo_fin) continue;
      ++n;
      if (d.fecha.starts_with(mes)) ++en_mes;
    }
    if (n > 0) return static_cast<double>(en_mes) / n;
  }
  // Evenly over the period's months, counted without walking them: a period may run for
  // centuries.
  const auto periodo = meses_de_periodo(q);
  if (!periodo) return 0.0;
  const auto [primero, ultimo] = *periodo;
  const int64_t meses = ultimo - primero + 1;
  const auto este = read_fecha(fmt::format("{}-01", mes));
  const bool dentro =
      este && mes.size() == 7 && primero <= numero_de_mes(*este) && numero_de_mes(*este) <= ultimo;
  return dentro ? 1.0 / static_cast<double>(meses) : 0.0;
}

namespace {

// The enrolment and the student as the account shows them, and the enrolment's rate id.
struct Matricula {
  CuentaAlumno cuenta;
  std::optional<std::string> tarifa_id;
};

Matricula matricula_de_cuenta(db::MatriculaCuenta fila, std::string_view grupo_id) {
  Matricula m;
  CuentaAlumno& k = m.cuenta;
  k.grupo_id = std::string(grupo_id);
  k.nombre = std::move(fila.nombre);
  k.apellidos = std::move(fila.apellidos);
  k.telefono = std::move(fila.telefono);
  k.estado_en_grupo = std::move(fila.estado_en_grupo);
  m.tarifa_id = std::move(fila.tarifa_id);
  k.precio_tipo = std::move(fila.precio_tipo);
  k.precio_valor = fila.precio_valor;
  k.precio_motivo = std::move(fila.precio_motivo);
  k.cobro_desde = std::move(fila.cobro_desde);
  k.alumno_id = std::move(fila.alumno_id);
  return m;
}

// The account from its rows: dues by period, payments oldest first.
CuentaAlumno armar_cuenta(CuentaAlumno k, std::optional<Tarifa> tarifa, std::vector<Cuota> cuotas,
                          std::vector<Cobro> cobros, std::optional<std::string> ultimo_metodo) {
  k.tarifa = std::move(tarifa);
  const Imputacion im = imputar_cobros(cuotas, cobros, k.cobro_desde);

  int64_t debe = 0;
  k.cuotas.reserve(cuotas.size());
  for (size_t i = 0; i < cuotas.size(); ++i) {
    const Cuota& q = cuotas[i];
    const int32_t cubierto = im.imputado_centimos[i];
    const char* estado;
    bool abierta = false;
    if (q.estado == "perdonada") {
      estado = "perdonada";
    } else if (q.importe_centimos) {
      if (cubierto >= *q.importe_centimos) {
        estado = "pagada";
      } else if (cubierto > 0) {
        estado = "parcial";
        abierta = true;
        debe += static_cast<int64_t>(*q.importe_centimos) - cubierto;
      } else {
        estado = "pendiente";
        abierta = true;
        debe += *q.importe_centimos;
      }
    } else {
      abierta = cubierto <= 0;
      estado = abierta ? "pendiente" : "pagada";
    }
    if (abierta) ++k.cuotas_pendientes;
    if (q.recordada_at && (!k.recordada_at || *q.recordada_at > *k.recordada_at)) k.recordada_at = q.recordada_at;
    k.cuotas.emplace_back(std::move(cuotas[i]), cubierto, estado);
  }
  k.debe_centimos = debe;
  k.a_favor_centimos = im.a_favor_centimos;

  if (k.tarifa) {
    const Tarifa& t = *k.tarifa;
    if (t.modalidad != "clase_suelta") {
      k.importe_efectivo_centimos = aplicar_precio_especial(t.importe_centimos, k.precio_tipo, k.precio_valor);
    } else if (auto pc = precio_de_clase(t, k.precio_tipo, k.precio_valor)) {
      k.importe_efectivo_centimos = pc->precio;
    }
  }
  k.ultimo_metodo = std::move(ultimo_metodo);

  const bool exento = k.precio_tipo && *k.precio_tipo == "exento";
  if (exento && k.debe_centimos == 0) k.estado = "beca";
  else if (k.debe_centimos > 0) k.estado = "debe";
  else if (k.precio_tipo && *k.precio_tipo == "voluntad") k.estado = "voluntad";
  else if (k.a_favor_centimos > 0) k.estado = "a_favor";
  else if (!k.tarifa && k.cuotas.empty()) k.estado = "sin_tarifa";
  else k.estado = "al_dia";

  // Newest first.
  k.cobros.reserve(cobros.size());
  std::move(cobros.rbegin(), cobros.rend(), std::back_inserter(k.cobros));
  return k;
}

}  // namespace

Result<CuentaAlumno> cuenta_de_alumno(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id) {
  auto fila = MV_TRY(db::find_matricula_cuenta(c, grupo_id, alumno_id));
  if (!fila) return fail(AppError::not_found(fmt::format("matrícula {}:{}", grupo_id, alumno_id)));
  // A rate that is gone leaves the account without one; a failing read is reported.
  Matricula m = matricula_de_cuenta(std::move(*fila), grupo_id);
  std::optional<Tarifa> tarifa;
  if (m.tarifa_id) tarifa = MV_TRY(tarifa_si_existe(c, *m.tarifa_id));
  auto cuotas = MV_TRY(cuotas_de_alumno(c, grupo_id, alumno_id));
  auto cobros = MV_TRY(cobros_de_alumno(c, grupo_id, alumno_id));
  auto ultimo = MV_TRY(db::find_ultimo_metodo_de_alumno(c, alumno_id));
  return armar_cuenta(std::move(m.cuenta), std::move(tarifa), std::move(cuotas), std::move(cobros),
                      std::move(ultimo));
}

namespace {

// A payment read, with where it went in its student's list and its date as stored.
struct Leido {
  std::vector<Cobro>* suyos;
  size_t at;
  std::string fecha_guardada;
};

// Whether a payment goes before another in a student's list: oldest day first, then oldest
// creation, each compared byte by byte as the engine compares texts.
bool cobro_antes(const Cobro& a, const Cobro& b) {
  if (a.fecha != b.fecha) return a.fecha < b.fecha;
  return a.created_at < b.created_at;
}

// Puts a student's payments, read in the order they were stored, in the list's order; those
// equal on day and creation keep the order they were stored in. `leidos` are their entries in
// the same order, or none: their stored dates follow the payments.
void ordenar_cobros(std::vector<Cobro>& cobros, std::span<Leido> leidos) {
  std::vector<size_t> orden(cobros.size());
  std::iota(orden.begin(), orden.end(), size_t{0});
  std::stable_sort(orden.begin(), orden.end(), [&](size_t a, size_t b) { return cobro_antes(cobros[a], cobros[b]); });
  std::vector<Cobro> puestos;
  puestos.reserve(cobros.size());
  for (size_t i : orden) puestos.push_back(std::move(cobros[i]));
  cobros = std::move(puestos);
  if (leidos.empty()) return;
  std::vector<std::string> fechas;
  fechas.reserve(leidos.size());
  for (Leido& l : leidos) fechas.push_back(std::move(l.fecha_guardada));
  for (size_t j = 0; j < orden.size(); ++j) leidos[j].fecha_guardada = std::move(fechas[orden[j]]);
}

using CobrosPorAlumno = std::unordered_map<std::string, std::vector<Cobro>>;

// The group's live payments by student, each student's oldest day first; with `recientes`, also
// every payment of the group newest first, taken from the same rows. With `cuotas`, the group's
// dues by student, each student's list starts with room for as many payments as dues.
Result<CobrosPorAlumno> leer_cobros_del_grupo(db::Connection& c, std::string_view grupo_id,
                                              std::vector<Cobro>* recientes, const CuotasPorAlumno* cuotas) {
  CobrosPorAlumno out;
  // With `recientes`, where each payment went, in the order read, and its stored date.
  std::vector<Leido> leidos;
  // The payments come student by student, each student's in the order they were stored, which
  // is mostly oldest first already: only a student's list found out of order is sorted, when
  // the next student's payments begin. The student's list is looked up when the student
  // changes, not for every payment.
  std::vector<Cobro>* suyos = nullptr;
  size_t desde = 0;  // the student's first entry in `leidos`
  bool en_orden = true;
  const auto ordenar_suyos = [&] {
    if (suyos && !en_orden)
      ordenar_cobros(*suyos, recientes ? std::span<Leido>(leidos).subspan(desde) : std::span<Leido>());
  };
  MV_TRYV(db::for_each_cobro_fechado_de_grupo_por_alumno(c, grupo_id, [&](db::CobroFechado&& p) {
    if (!suyos || suyos->back().alumno_id != p.cobro.alumno_id) {
      ordenar_suyos();
      en_orden = true;
      desde = leidos.size();
      auto [lista, nuevo] = out.try_emplace(p.cobro.alumno_id);
      suyos = &lista->second;
      // A student pays about once a due: room for as many payments as dues from the start.
      if (nuevo && cuotas) {
        const auto suyas = cuotas->find(p.cobro.alumno_id);
        if (suyas != cuotas->end()) suyos->reserve(suyas->second.size());
      }
    } else if (en_orden && cobro_antes(p.cobro, suyos->back())) {
      en_orden = false;
    }
    if (recientes) leidos.push_back(Leido{suyos, suyos->size(), std::move(p.fecha_guardada)});
    suyos->push_back(std::move(p.cobro));
  }));
  ordenar_suyos();
  if (recientes) {
    // Newest first as the group's own read of them sorts (for_each_cobro_del_grupo): by stored
    // date, then creation, both latest first. The engine's sort keeps rows equal on its keys in
    // the order it scans them, the group's index by student; these rows come by student in that
    // scan order too (a student's list sorted above keeps it among rows equal on its day and
    // creation, so among rows equal on these keys), so a stable sort of them gives equal ones the
    // order that read gives them.
    // The rows stay in place from here on: they are sorted through small keys that point into
    // them, not moved about themselves.
    struct Clave {
      std::string_view fecha_guardada;
      std::string_view created_at;
      const Cobro* cobro;
    };
    std::vector<Clave> claves;
    claves.reserve(leidos.size());
    for (const Leido& l : leidos) {
      const Cobro& p = (*l.suyos)[l.at];
      claves.push_back(Clave{l.fecha_guardada, p.created_at, &p});
    }
    std::stable_sort(claves.begin(), claves.end(), [](const Clave& a, const Clave& b) {
      if (a.fecha_guardada != b.fecha_guardada) return a.fecha_guardada > b.fecha_guardada;
      return a.created_at > b.created_at;
    });
    recientes->reserve(claves.size());
    for (const Clave& k : claves) recientes->push_back(*k.cobro);
  }
  return out;
}

// The latest live payments with a method of the group's students in other groups, by student.
Result<std::unordered_map<std::string, db::MetodoFechado>> metodos_en_otros_grupos(db::Connection& c,
                                                                                    std::string_view grupo_id) {
  std::unordered_map<std::string, db::MetodoFechado> out;
  for (db::MetodoFechado& m : MV_TRY(db::query_ultimos_metodos_en_otros_grupos(c, grupo_id))) {
    std::string alumno = m.alumno_id;
    out.try_emplace(std::move(alumno), std::move(m));
  }
  return out;
}

const db::MetodoFechado* metodo_fuera(const std::unordered_map<std::string, db::MetodoFechado>& fuera,
                                      const std::string& alumno_id) {
  if (fuera.empty()) return nullptr;
  const auto it = fuera.find(alumno_id);
  return it == fuera.end() ? nullptr : &it->second;
}

// The method of the student's latest live payment that has one, in any group: `suyos` are the
// student's live payments in the group, in the account's order, `fuera` the latest of those in
// other groups. The latest is by day, then stamp; of equal ones, the first stored: in the group,
// the first of the last day and stamp with a method. Equal ones in two groups are left to the
// student's own read, as the account of one student reads it.
Result<std::optional<std::string>> ultimo_metodo(db::Connection& c, const std::string& alumno_id,
                                                 const std::vector<Cobro>& suyos, const db::MetodoFechado* fuera) {
  const Cobro* elegido = nullptr;
  for (auto p = suyos.rbegin(); p != suyos.rend(); ++p) {
    if (elegido && (p->fecha != elegido->fecha || p->created_at != elegido->created_at)) break;
    if (p->metodo) elegido = &*p;
  }
  if (!fuera) return elegido ? elegido->metodo : std::nullopt;
  if (!elegido) return fuera->metodo;
  const auto dia = std::pair{false, std::string_view(elegido->fecha)};
  const auto creado = std::pair{false, std::string_view(elegido->created_at)};
  const auto dia_fuera = std::pair{fuera->dia.first, std::string_view(fuera->dia.second)};
  const auto creado_fuera = std::pair{fuera->creado.first, std::string_view(fuera->creado.second)};
  if (dia != dia_fuera) return dia > dia_fuera ? elegido->metodo : fuera->metodo;
  if (creado != creado_fuera) return creado > creado_fuera ? elegido->metodo : fuera->metodo;
  return db::find_ultimo_metodo_de_alumno(c, alumno_id);
}

// The month lines of the group's view: what the calendar's months expect and collect, added
// account by account, due by due.
class TotalesPorMes {
 public:
  explicit TotalesPorMes(const CalendarioCurso& cal)
      : meses_(cal.meses), esperado_(meses_.size(), 0.0), cobrado_(meses_.size(), 0.0) {
    // A due of one month falls whole in the months its start begins with (fraccion_de_cuota):
    // those are looked up by the start's first characters, a lookup per month length, instead
    // of trying every month.
    por_mes_.reserve(meses_.size());
    for (size_t m = 0; m < meses_.size(); ++m) {
      por_mes_.emplace_back(meses_[m].mes, m);
      if (std::find(largos_.begin(), largos_.end(), meses_[m].mes.size()) == largos_.end())
        largos_.push_back(meses_[m].mes.size());
    }
    std::sort(por_mes_.begin(), por_mes_.end());
    // A due of a block or of the whole course spreads over the months by its meetings
    // (fraccion_de_cuota). Its months and shares are the same for every due of the same period,
    // so they are worked out once per period, from the meetings in it only: the meetings that
    // count, sorted as text, give a period's meetings by two binary searches.
    vivos_.reserve(cal.encuentros.size());
    for (const DiaCalendario& d : cal.encuentros)
      if (d.estado != "cancelado") vivos_.push_back(d.fecha);
    std::sort(vivos_.begin(), vivos_.end());
    // Each month's number (year × 12 + month), for a period without meetings, spread evenly over
    // its months; the calendar's months run in order, so those of a period are found by search.
    numeros_.reserve(meses_.size());
    for (const MesCalendario& mes : meses_) {
      const auto primero = read_fecha(fmt::format("{}-01", mes.mes));
      numeros_.push_back(primero ? numero_de_mes(*primero) : std::numeric_limits<int64_t>::min());
    }
    numeros_en_orden_ = std::is_sorted(numeros_.begin(), numeros_.end());
  }

  // Adds the account's dues. The texts of its dues are kept by view: the account outlives this.
  void anadir(const CuentaAlumno& k) {
    for (const CuotaImputada& qi : k.cuotas) {
      if (qi.estado_pago == "perdonada") continue;
      if (qi.cuota.tipo == "curso" || qi.cuota.tipo == "bloque") {
        for (const auto& [m, s] : partes_de(qi.cuota)) sumar(qi, m, s);
        continue;
      }
      meses_de(qi.cuota.periodo_inicio, [&](size_t m) { sumar(qi, m, 1.0); });
    }
  }

  std::vector<MesCuentas> meses() const {
    std::vector<MesCuentas> out;
    out.reserve(meses_.size());
    for (size_t m = 0; m < meses_.size(); ++m)
      out.push_back(MesCuentas{meses_[m].mes, round_centimos(esperado_[m]), round_centimos(cobrado_[m]),
                               meses_[m].encuentros, meses_[m].lectivo});
    return out;
  }

 private:
  using Partes = std::vector<std::pair<size_t, double>>;

  void sumar(const CuotaImputada& qi, size_t m, double s) {
    if (qi.cuota.importe_centimos) esperado_[m] += *qi.cuota.importe_centimos * s;
    cobrado_[m] += qi.imputado_centimos * s;
  }

  // The months whose text the given text starts with, as their positions.
  template <class F>
  void meses_de(std::string_view texto, F&& cada) const {
    for (size_t largo : largos_) {
      if (texto.size() < largo) continue;
      const std::string_view clave = texto.substr(0, largo);
      const auto [desde, hasta] =
          std::equal_range(por_mes_.begin(), por_mes_.end(), std::pair<std::string_view, size_t>{clave, 0},
                           [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto it = desde; it != hasta; ++it) cada(it->second);
    }
  }

  const Partes& partes_de(const Cuota& q) {
    auto [it, nuevo] = por_periodo_.try_emplace({q.periodo_inicio, q.periodo_fin});
    if (!nuevo) return it->second;
    Partes& partes = it->second;
    const auto desde = std::lower_bound(vivos_.begin(), vivos_.end(), std::string_view(q.periodo_inicio));
    const auto hasta = std::upper_bound(vivos_.begin(), vivos_.end(), std::string_view(q.periodo_fin));
    if (hasta > desde) {
      const int n = static_cast<int>(hasta - desde);
      std::map<size_t, int> en_mes;
      for (auto d = desde; d != hasta; ++d) meses_de(*d, [&](size_t m) { ++en_mes[m]; });
      for (const auto& [m, k] : en_mes) partes.emplace_back(m, static_cast<double>(k) / n);
      return partes;
    }
    const auto periodo = meses_de_periodo(q);
    if (!periodo) return partes;
    size_t m = 0, fin = meses_.size();
    if (numeros_en_orden_) {
      m = static_cast<size_t>(std::lower_bound(numeros_.begin(), numeros_.end(), periodo->first) - numeros_.begin());
      fin = static_cast<size_t>(std::upper_bound(numeros_.begin(), numeros_.end(), periodo->second) - numeros_.begin());
    }
    for (; m < fin; ++m) {
      const double s = fraccion_de_cuota(q, meses_[m].mes, nullptr);
      if (s != 0.0) partes.emplace_back(m, s);
    }
    return partes;
  }

  const std::vector<MesCalendario>& meses_;
  std::vector<double> esperado_, cobrado_;
  std::vector<std::pair<std::string_view, size_t>> por_mes_;
  std::vector<size_t> largos_;
  std::vector<std::string_view> vivos_;
  std::vector<int64_t> numeros_;
  bool numeros_en_orden_ = false;
  std::map<std::pair<std::string_view, std::string_view>, Partes> por_periodo_;
};

}  // namespace

Result<DineroDeGrupo> dinero_del_grupo(db::Connection& c, std::string_view grupo_id) {
  DineroDeGrupo out;
  out.cuotas = MV_TRY(cuotas_por_alumno_de_grupo(c, grupo_id));
  out.cobros = MV_TRY(leer_cobros_del_grupo(c, grupo_id, nullptr, &out.cuotas));
  return out;
}

Result<std::unordered_map<std::string, std::vector<Cobro>>> cobros_por_alumno_de_grupo(db::Connection& c,
                                                                                       std::string_view grupo_id) {
  return leer_cobros_del_grupo(c, grupo_id, nullptr, nullptr);
}

Result<CobrosDeVista> cobros_de_vista(db::Connection& c, std::string_view grupo_id) {
  CobrosDeVista out;
  out.por_alumno = MV_TRY(leer_cobros_del_grupo(c, grupo_id, &out.recientes, nullptr));
  out.metodos_fuera = MV_TRY(metodos_en_otros_grupos(c, grupo_id));
  return out;
}

Result<CuentasGrupo> cuentas_del_grupo(db::Connection& c, std::string_view grupo_id, Fecha hoy) {
  return cuentas_del_grupo(c, grupo_id, hoy, LecturaParaVista{});
}

Result<CuentasGrupo> cuentas_del_grupo(db::Connection& c, std::string_view grupo_id, Fecha hoy,
                                       LecturaParaVista previa, std::optional<CobrosDeVista> cobros_leidos) {
  CuentasGrupo out;
  if (previa.curso_buscado) {
    if (previa.calendario) {
      out.calendario = std::move(previa.calendario);
      out.tarifas = MV_TRY(tarifas_de_curso(c, out.calendario->curso.id));
    }
  } else if (auto curso = MV_TRY(curso_vigente_de_grupo(c, grupo_id, hoy))) {
    out.calendario = MV_TRY(calendario_de_curso(c, *curso, hoy));
    out.tarifas = MV_TRY(tarifas_de_curso(c, curso->id));
  }
  // The accounts of the whole group from one read per table, the same rows in the same order as
  // one account at a time. The students come by name, then surname (none first), each compared
  // byte by byte as the engine compares texts; those of the same names in the order read.
  std::vector<db::MatriculaCuenta> filas = previa.matriculas ? std::move(*previa.matriculas)
                                                             : MV_TRY(db::query_matriculas_cuenta_de_grupo(c, grupo_id));
  std::vector<size_t> por_nombre(filas.size());
  std::iota(por_nombre.begin(), por_nombre.end(), size_t{0});
  std::stable_sort(por_nombre.begin(), por_nombre.end(), [&](size_t a, size_t b) {
    if (filas[a].nombre != filas[b].nombre) return filas[a].nombre < filas[b].nombre;
    return filas[a].apellidos < filas[b].apellidos;
  });
  std::vector<Matricula> matriculas;
  matriculas.reserve(filas.size());
  for (size_t i : por_nombre) matriculas.push_back(matricula_de_cuenta(std::move(filas[i]), grupo_id));
  CuotasPorAlumno cuotas = previa.cuotas ? std::move(*previa.cuotas) : MV_TRY(cuotas_por_alumno_de_grupo(c, grupo_id));
  // The group's payments newest first come from the same read as each student's.
  CobrosDeVista pagos = cobros_leidos ? std::move(*cobros_leidos) : MV_TRY(cobros_de_vista(c, grupo_id));
  out.cobros = std::move(pagos.recientes);
  CobrosPorAlumno& cobros = pagos.por_alumno;
  const auto& fuera = pagos.metodos_fuera;
  std::unordered_map<std::string, std::optional<Tarifa>> tarifas;
  // The month lines add each account's dues as the account is made, while they are at hand.
  std::optional<TotalesPorMes> totales;
  if (out.calendario) totales.emplace(*out.calendario);
  out.alumnos.reserve(matriculas.size());
  for (Matricula& m : matriculas) {
    std::optional<Tarifa> tarifa;
    if (m.tarifa_id) {
      auto it = tarifas.find(*m.tarifa_id);
      if (it == tarifas.end()) it = tarifas.emplace(*m.tarifa_id, MV_TRY(tarifa_si_existe(c, *m.tarifa_id))).first;
      tarifa = it->second;
    }
    // One enrolment per student: the student's dues and payments go to that account.
    const std::string& alumno = m.cuenta.alumno_id;
    std::vector<Cuota> suyas;
    if (auto it = cuotas.find(alumno); it != cuotas.end()) suyas = std::move(it->second);
    std::vector<Cobro> suyos;
    if (auto it = cobros.find(alumno); it != cobros.end()) suyos = std::move(it->second);
    auto metodo = MV_TRY(ultimo_metodo(c, alumno, suyos, metodo_fuera(fuera, alumno)));
    out.alumnos.push_back(
        armar_cuenta(std::move(m.cuenta), std::move(tarifa), std::move(suyas), std::move(suyos), std::move(metodo)));
    if (totales) totales->anadir(out.alumnos.back());
  }

  if (totales) out.meses = totales->meses();
  return out;
}

Result<void> for_each_deudor(db::Connection& c, std::string_view usuario_id, const DeudorHecho& each) {
  const db::ReadSnapshot snapshot(c);  // one read of the database for every statement below
  auto pares = MV_TRY(db::query_pares_con_cuotas_activas(c, usuario_id));
  // The accounts are built group by group from one read of the dues and one of the payments of
  // each group, as the group view builds them, and from one read for all the pairs of their
  // enrolments and one of their students' latest methods, rather than from the reads of one
  // account per pair; each pair's account is the one cuenta_de_alumno gives.
  std::vector<std::string_view> grupos;
  std::unordered_map<std::string_view, std::vector<size_t>> pares_de_grupo;
  std::vector<std::pair<std::string, std::string>> lista;
  std::vector<std::string> alumnos;
  lista.reserve(pares.size());
  alumnos.reserve(pares.size());
  for (size_t i = 0; i < pares.size(); ++i) {
    auto [it, nuevo] = pares_de_grupo.try_emplace(pares[i].grupo_id);
    if (nuevo) grupos.push_back(pares[i].grupo_id);
    it->second.push_back(i);
    lista.emplace_back(pares[i].grupo_id, pares[i].alumno_id);
    alumnos.push_back(pares[i].alumno_id);
  }
  // Every enrolment row of the pairs, deleted or not, as the account of one student reads it.
  std::map<std::pair<std::string, std::string>, db::MatriculaCuenta> filas;
  for (auto& [grupo_id, fila] : MV_TRY(db::query_matriculas_cuenta_de_pares(c, db::pair_list_param(lista)))) {
    std::pair<std::string, std::string> par{std::move(grupo_id), fila.alumno_id};
    filas.try_emplace(std::move(par), std::move(fila));
  }
  // The method of each student's latest live payment that has one, in any group.
  std::unordered_map<std::string, std::string> metodos;
  for (db::MetodoFechado& m : MV_TRY(db::query_ultimos_metodos_de_alumnos(c, db::id_list_param(alumnos))))
    metodos.try_emplace(std::move(m.alumno_id), std::move(m.metodo));

  std::unordered_map<std::string, std::optional<Tarifa>> tarifas;
  for (std::string_view grupo_id : grupos) {
    auto [cuotas, cobros] = MV_TRY(dinero_del_grupo(c, grupo_id));
    for (size_t i : pares_de_grupo[grupo_id]) {
      const std::string& alumno = pares[i].alumno_id;
      // A pair without an enrolment row is no debtor. The pairs are distinct: each row serves one.
      const auto fila = filas.find({pares[i].grupo_id, alumno});
      if (fila == filas.end()) continue;
      Matricula m = matricula_de_cuenta(std::move(fila->second), grupo_id);
      filas.erase(fila);
      // A rate that is gone leaves the account without one; a failing read is reported.
      std::optional<Tarifa> tarifa;
      if (m.tarifa_id) {
        auto it = tarifas.find(*m.tarifa_id);
        if (it == tarifas.end()) it = tarifas.emplace(*m.tarifa_id, MV_TRY(tarifa_si_existe(c, *m.tarifa_id))).first;
        tarifa = it->second;
      }
      std::vector<Cuota> suyas;
      if (auto it = cuotas.find(alumno); it != cuotas.end()) suyas = std::move(it->second);
      std::vector<Cobro> suyos;
      if (auto it = cobros.find(alumno); it != cobros.end()) suyos = std::move(it->second);
      std::optional<std::string> metodo;
      if (auto it = metodos.find(alumno); it != metodos.end()) metodo = it->second;
      CuentaAlumno cuenta = armar_cuenta(std::move(m.cuenta), std::move(tarifa), std::move(suyas), std::move(suyos),
                                         std::move(metodo));
      if (cuenta.debe_centimos > 0) each(i, pares[i].grupo_nombre, std::move(cuenta));
    }
  }
  return {};
}

namespace {

// The places of the debtors made, most owed first, those owing alike in the pairs' order: the
// debtors' order. Each is given by what it owes and its pair's place.
std::vector<size_t> orden_de_deudores(const std::vector<std::pair<int64_t, size_t>>& hechos) {
  std::vector<size_t> orden(hechos.size());
  std::iota(orden.begin(), orden.end(), size_t{0});
  std::sort(orden.begin(), orden.end(), [&](size_t a, size_t b) {
    if (hechos[a].first != hechos[b].first) return hechos[a].first > hechos[b].first;
    return hechos[a].second < hechos[b].second;
  });
  return orden;
}

}  // namespace

Result<std::vector<Deudor>> cuentas_con_cuotas_activas(db::Connection& c, std::string_view usuario_id) {
  std::vector<Deudor> hechos;
  std::vector<std::pair<int64_t, size_t>> claves;
  MV_TRYV(for_each_deudor(c, usuario_id, [&](size_t par, const std::string& grupo_nombre, CuentaAlumno&& cuenta) {
    claves.emplace_back(cuenta.debe_centimos, par);
    hechos.push_back(Deudor{grupo_nombre, std::move(cuenta)});
  }));
  std::vector<Deudor> out;
  out.reserve(hechos.size());
  for (size_t i : orden_de_deudores(claves)) out.push_back(std::move(hechos[i]));
  return out;
}

Result<codec::ListText> deudores_en_texto(db::Connection& c, std::string_view usuario_id) {
  codec::ListText out;
  std::vector<std::pair<int64_t, size_t>> claves;
  MV_TRYV(for_each_deudor(c, usuario_id, [&](size_t par, const std::string& grupo_nombre, CuentaAlumno&& cuenta) {
    claves.emplace_back(cuenta.debe_centimos, par);
    out.add(Deudor{grupo_nombre, std::move(cuenta)});
  }));
  out.reorder(orden_de_deudores(claves));
  return out;
}

}  // namespace marvolt::bookkeeping
