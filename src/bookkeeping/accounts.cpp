#include "bookkeeping/accounts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "bookkeeping/allocation.hpp"
#include "bookkeeping/generation.hpp"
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
  const auto desde = read_fecha(q.periodo_inicio);
  const auto hasta = read_fecha(q.periodo_fin);
  if (!desde || !hasta || *hasta < first_day_of_month(*desde)) return 0.0;
  const auto numero = [](Fecha f) {
    const std::chrono::year_month_day ymd{f};
    return static_cast<int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month()) - 1;
  };
  const int64_t primero = numero(*desde), ultimo = numero(*hasta);
  const int64_t meses = ultimo - primero + 1;
  const auto este = read_fecha(fmt::format("{}-01", mes));
  const bool dentro = este && mes.size() == 7 && primero <= numero(*este) && numero(*este) <= ultimo;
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
    std::string estado;
    if (q.estado == "perdonada") {
      estado = "perdonada";
    } else if (q.importe_centimos) {
      if (cubierto >= *q.importe_centimos) {
        estado = "pagada";
      } else if (cubierto > 0) {
        estado = "parcial";
        debe += static_cast<int64_t>(*q.importe_centimos) - cubierto;
      } else {
        estado = "pendiente";
        debe += *q.importe_centimos;
      }
    } else {
      estado = cubierto > 0 ? "pagada" : "pendiente";
    }
    if (estado == "parcial" || estado == "pendiente") ++k.cuotas_pendientes;
    if (q.recordada_at && (!k.recordada_at || *q.recordada_at > *k.recordada_at)) k.recordada_at = q.recordada_at;
    k.cuotas.push_back(CuotaImputada{std::move(cuotas[i]), cubierto, std::move(estado)});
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

  std::reverse(cobros.begin(), cobros.end());
  k.cobros = std::move(cobros);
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

// The group's dues and payments by student, as dinero_del_grupo reads them; with `recientes`,
// also every payment of the group newest first, taken from the same rows.
Result<DineroDeGrupo> leer_dinero_del_grupo(db::Connection& c, std::string_view grupo_id,
                                            std::vector<Cobro>* recientes) {
  DineroDeGrupo out;
  // The dues come student by student; students of a group have about as many dues each, so the
  // next student's list starts with room for as many as the last one's.
  std::vector<Cuota>* suyas = nullptr;
  MV_TRYV(db::for_each_cuota_de_grupo(c, grupo_id, [&](Cuota&& q) {
    if (!suyas || suyas->back().alumno_id != q.alumno_id) {
      const size_t anteriores = suyas ? suyas->size() : 0;
      auto [lista, nueva] = out.cuotas.try_emplace(q.alumno_id);
      suyas = &lista->second;
      if (nueva) suyas->reserve(anteriores);
    }
    suyas->push_back(std::move(q));
  }));
  // With `recientes`, where each payment went, in the order read, and its stored date.
  struct Leido {
    std::vector<Cobro>* suyos;
    size_t at;
    std::string fecha_guardada;
  };
  std::vector<Leido> leidos;
  MV_TRYV(db::for_each_cobro_de_grupo_por_dia(c, grupo_id, [&](db::CobroFechado&& p) {
    auto [suyos, nuevo] = out.cobros.try_emplace(p.cobro.alumno_id);
    // A student pays about once a due: room for as many payments as dues from the start.
    if (nuevo) {
      const auto cuotas = out.cuotas.find(p.cobro.alumno_id);
      if (cuotas != out.cuotas.end()) suyos->second.reserve(cuotas->second.size());
    }
    if (recientes) leidos.push_back(Leido{&suyos->second, suyos->second.size(), std::move(p.fecha_guardada)});
    suyos->second.push_back(std::move(p.cobro));
  }));
  if (recientes) {
    // Newest first as the group's own read of them sorts (for_each_cobro_del_grupo): by stored
    // date, then creation, both latest first. The engine's sort keeps rows equal on its keys in
    // the order it scans them, and both statements scan the group's payments through the same
    // index, so a stable sort of these rows gives equal ones the order that read gives them.
    auto cobro = [](const Leido& l) -> const Cobro& { return (*l.suyos)[l.at]; };
    std::stable_sort(leidos.begin(), leidos.end(), [&](const Leido& a, const Leido& b) {
      if (a.fecha_guardada != b.fecha_guardada) return a.fecha_guardada > b.fecha_guardada;
      return cobro(a).created_at > cobro(b).created_at;
    });
    recientes->reserve(leidos.size());
    for (const Leido& l : leidos) recientes->push_back(cobro(l));
  }
  return out;
}

}  // namespace

Result<DineroDeGrupo> dinero_del_grupo(db::Connection& c, std::string_view grupo_id) {
  return leer_dinero_del_grupo(c, grupo_id, nullptr);
}

Result<CuentasGrupo> cuentas_del_grupo(db::Connection& c, std::string_view grupo_id, Fecha hoy) {
  CuentasGrupo out;
  if (auto curso = MV_TRY(curso_vigente_de_grupo(c, grupo_id, hoy))) {
    out.calendario = MV_TRY(calendario_de_curso(c, *curso, hoy));
    out.tarifas = MV_TRY(tarifas_de_curso(c, curso->id));
  }
  // The accounts of the whole group from one read per table, the same rows in the same order as
  // one account at a time.
  std::vector<Matricula> matriculas;
  for (db::MatriculaCuenta& fila : MV_TRY(db::query_matriculas_cuenta_de_grupo(c, grupo_id)))
    matriculas.push_back(matricula_de_cuenta(std::move(fila), grupo_id));
  // The group's payments newest first come from the same read as each student's.
  auto [cuotas, cobros] = MV_TRY(leer_dinero_del_grupo(c, grupo_id, &out.cobros));
  std::unordered_map<std::string, std::string> metodos;
  for (db::MetodoDeCobro& p : MV_TRY(db::query_ultimos_metodos_de_alumnos_del_grupo(c, grupo_id)))
    metodos.try_emplace(std::move(p.alumno_id), std::move(p.metodo));
  std::unordered_map<std::string, std::optional<Tarifa>> tarifas;
  out.alumnos.reserve(matriculas.size());
  for (Matricula& m : matriculas) {
    std::optional<Tarifa> tarifa;
    if (m.tarifa_id) {
      auto it = tarifas.find(*m.tarifa_id);
      if (it == tarifas.end()) it = tarifas.emplace(*m.tarifa_id, MV_TRY(tarifa_si_existe(c, *m.tarifa_id))).first;
      tarifa = it->second;
    }
    const std::string alumno = m.cuenta.alumno_id;
    std::optional<std::string> metodo;
    if (auto it = metodos.find(alumno); it != metodos.end()) metodo = it->second;
    // One enrolment per student: the student's dues and payments go to that account.
    out.alumnos.push_back(armar_cuenta(std::move(m.cuenta), std::move(tarifa), std::move(cuotas[alumno]),
                                       std::move(cobros[alumno]), std::move(metodo)));
  }

  if (out.calendario) {
    const auto& meses = out.calendario->meses;
    std::vector<double> esperado(meses.size(), 0.0), cobrado(meses.size(), 0.0);
    auto sumar = [&](const CuotaImputada& qi, size_t m, double s) {
      if (qi.cuota.importe_centimos) esperado[m] += *qi.cuota.importe_centimos * s;
      cobrado[m] += qi.imputado_centimos * s;
    };
    // A due of one month falls whole in the months its start begins with (fraccion_de_cuota):
    // those are looked up by the start's first characters, a lookup per month length, instead
    // of trying every month.
    std::vector<std::pair<std::string_view, size_t>> por_mes;
    std::vector<size_t> largos;
    por_mes.reserve(meses.size());
    for (size_t m = 0; m < meses.size(); ++m) {
      por_mes.emplace_back(meses[m].mes, m);
      if (std::find(largos.begin(), largos.end(), meses[m].mes.size()) == largos.end())
        largos.push_back(meses[m].mes.size());
    }
    std::sort(por_mes.begin(), por_mes.end());
    for (const CuentaAlumno& k : out.alumnos) {
      for (const CuotaImputada& qi : k.cuotas) {
        if (qi.estado_pago == "perdonada") continue;
        if (qi.cuota.tipo == "curso" || qi.cuota.tipo == "bloque") {
          for (size_t m = 0; m < meses.size(); ++m) {
            const double s = fraccion_de_cuota(qi.cuota, meses[m].mes, &*out.calendario);
            if (s != 0.0) sumar(qi, m, s);
          }
          continue;
        }
        const std::string_view inicio = qi.cuota.periodo_inicio;
        for (size_t largo : largos) {
          if (inicio.size() < largo) continue;
          const std::string_view clave = inicio.substr(0, largo);
          const auto [desde, hasta] = std::equal_range(
              por_mes.begin(), por_mes.end(), std::pair<std::string_view, size_t>{clave, 0},
              [](const auto& a, const auto& b) { return a.first < b.first; });
          for (auto it = desde; it != hasta; ++it) sumar(qi, it->second, 1.0);
        }
      }
    }
    out.meses.reserve(meses.size());
    for (size_t m = 0; m < meses.size(); ++m)
      out.meses.push_back(MesCuentas{meses[m].mes, round_centimos(esperado[m]), round_centimos(cobrado[m]),
                                     meses[m].encuentros, meses[m].lectivo});
  }
  return out;
}

Result<std::vector<Deudor>> cuentas_con_cuotas_activas(db::Connection& c, std::string_view usuario_id) {
  const auto pares = MV_TRY(db::query_pares_con_cuotas_activas(c, usuario_id));
  std::vector<Deudor> out;
  for (const db::ParConCuotaActiva& p : pares) {
    auto cuenta = cuenta_de_alumno(c, p.grupo_id, p.alumno_id);
    if (!cuenta) {
      // A pair without an enrolment row is no debtor; a failing read is reported.
      if (cuenta.error().kind() == AppError::Kind::NotFound) continue;
      return fail(std::move(cuenta).error());
    }
    if (cuenta->debe_centimos <= 0) continue;
    out.push_back(Deudor{p.grupo_nombre, std::move(*cuenta)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Deudor& a, const Deudor& b) { return a.cuenta.debe_centimos > b.cuenta.debe_centimos; });
  return out;
}

}  // namespace marvolt::bookkeeping
