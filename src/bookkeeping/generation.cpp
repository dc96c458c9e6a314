#include "bookkeeping/generation.hpp"

#include <algorithm>
#include <map>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "bookkeeping/allocation.hpp"
#include "bookkeeping/calendar.hpp"
#include "bookkeeping/dues.hpp"
#include "bookkeeping/ids.hpp"
#include "core/time.hpp"
#include "db/queries/cuentas_grupos.hpp"
#include "db/queries/cuentas_matriculas.hpp"

namespace marvolt::bookkeeping {

namespace {

// A period a student may owe a due for. Its texts are the course's, the calendar's or the
// generation's own, which outlive it: a generation looks at thousands.
struct Pendiente {
  std::string_view clave_periodo;
  std::string_view periodo_inicio;
  std::string_view tipo;
  std::string_view periodo_fin;
};

std::optional<int32_t> tope_valido(const Tarifa& t) {
  if (t.tope_mensual_centimos && *t.tope_mensual_centimos >= 0) return t.tope_mensual_centimos;
  return std::nullopt;
}

}  // namespace

std::optional<PrecioClase> precio_de_clase(const Tarifa& tarifa, const std::optional<std::string>& precio_tipo,
                                           std::optional<int32_t> precio_valor) {
  const auto p = aplicar_precio_especial(tarifa.importe_centimos, precio_tipo, precio_valor);
  if (!p) return std::nullopt;
  const auto tope = tope_valido(tarifa);
  if (!tope) return PrecioClase{*p, std::nullopt};
  const int32_t t = tope_ajustado(*tope, precio_tipo, precio_valor);
  return PrecioClase{std::min(*p, t), t};
}

namespace {

// The monthly cap under the enrolment's price: what a month's per-class dues may add up to, and
// what one of them may come to.
struct TopeDelMes {
  int32_t ajustado;
  int32_t techo;
};

// None without a cap, or for a price "a voluntad".
std::optional<TopeDelMes> tope_del_mes(const Tarifa& tarifa, const std::optional<std::string>& precio_tipo,
                                       std::optional<int32_t> precio_valor) {
  const auto precio = aplicar_precio_especial(tarifa.importe_centimos, precio_tipo, precio_valor);
  const auto tope = tope_valido(tarifa);
  if (!precio || !tope) return std::nullopt;
  const int32_t ajustado = tope_ajustado(*tope, precio_tipo, precio_valor);
  return TopeDelMes{ajustado, std::min(ajustado, *precio)};
}

// The amount of the month's next due under the cap, after the dues before it added up to
// `acumulado`.
int32_t bajo_tope(const TopeDelMes& t, int64_t acumulado) {
  const int64_t queda = std::max<int64_t>(static_cast<int64_t>(t.ajustado) - acumulado, 0);
  return static_cast<int32_t>(std::min<int64_t>(queda, t.techo));
}

// The cap of the month with the enrolment's price and rate in hand: a generation applies it to
// many months of one enrolment, which it has read already.
Result<void> aplicar_tope_de_tarifa(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                    std::string_view mes, const Tarifa& tarifa,
                                    const std::optional<std::string>& precio_tipo,
                                    std::optional<int32_t> precio_valor) {
  const auto tope = tope_del_mes(tarifa, precio_tipo, precio_valor);
  if (!tope) return {};

  const auto clases = MV_TRY(db::query_cuotas_de_clase_del_mes(c, grupo_id, alumno_id, mes));
  int64_t acumulado = 0;
  for (const db::CuotaDeClase& q : clases) {
    if (q.estado != "activa") continue;
    if (q.motivo) {
      acumulado += q.importe_centimos.value_or(0);
      continue;
    }
    const int32_t nuevo = bajo_tope(*tope, acumulado);
    acumulado += nuevo;
    if (q.importe_centimos && *q.importe_centimos == nuevo) continue;
    const std::string now = utc_now_iso();
    MV_TRY(update_cuota(c, q.id, [&] { return db::set_cuota_importe(c, q.id, nuevo, now); }));
  }
  return {};
}

}  // namespace

Result<void> aplicar_tope_mensual(db::Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                  std::string_view mes) {
  const auto matricula = MV_TRY(db::find_precio_de_matricula(c, grupo_id, alumno_id));
  if (!matricula || !matricula->tarifa_id) return {};
  const auto tarifa = MV_TRY(tarifa_si_existe(c, *matricula->tarifa_id));
  if (!tarifa) return {};
  return aplicar_tope_de_tarifa(c, grupo_id, alumno_id, mes, *tarifa, matricula->precio_tipo, matricula->precio_valor);
}

namespace {

Result<uint32_t> generar(db::Connection& c, std::string_view grupo_id, Fecha fecha_corte, LecturaParaVista* lectura) {
  const auto estado = MV_TRY(db::find_estado_de_grupo_vivo(c, grupo_id));
  if (!estado || *estado != "activo") return 0u;
  const auto curso = MV_TRY(curso_vigente_de_grupo(c, grupo_id, fecha_corte));
  if (lectura) lectura->curso_buscado = true;
  if (!curso) return 0u;
  // Nothing after the cut-off's month is charged: the calendar is worked out that far only, or,
  // for the view, over the view's window. Every month and meeting up to the end of the cut-off's
  // month is the same in both, and nothing later is used here.
  CalendarioCurso propio;
  const CalendarioCurso* calendario = &propio;
  if (lectura) {
    lectura->calendario = MV_TRY(calendario_de_curso(c, *curso, fecha_corte));
    calendario = &*lectura->calendario;
  } else {
    propio = MV_TRY(calendario_de_curso(c, *curso, fecha_corte, last_day_of_month(fecha_corte)));
  }
  const CalendarioCurso& cal = *calendario;
  const std::string corte = fecha_iso(fecha_corte);

  std::unordered_map<std::string, std::unordered_set<std::string>> presente_en;
  for (auto& [fecha, alumnos] : MV_TRY(presencias_por_fecha(c, grupo_id)))
    for (const std::string& a : alumnos) presente_en[a].insert(fecha);

  // For the view, the enrolments are read whole, the students' names and all, and kept for it.
  std::vector<db::MatriculaAGenerar> matriculas;
  if (lectura) {
    lectura->matriculas = MV_TRY(db::query_matriculas_cuenta_de_grupo(c, grupo_id));
    matriculas.reserve(lectura->matriculas->size());
    for (const db::MatriculaCuenta& m : *lectura->matriculas)
      matriculas.push_back(
          db::MatriculaAGenerar{m.alumno_id, m.estado_en_grupo, m.tarifa_id, m.precio_tipo, m.precio_valor, m.cobro_desde});
  } else {
    matriculas = MV_TRY(db::query_matriculas_a_generar(c, grupo_id));
  }

  // A live due is left as it is by the writer: those are passed over without a write. For the
  // view, the whole rows are read, in its order: when nothing is written they are what it shows.
  std::vector<std::string> ids_vivos;
  CuotasPorAlumno leidas;
  std::unordered_set<std::string_view> vivas;
  if (lectura) {
    leidas = MV_TRY(cuotas_por_alumno_de_grupo(c, grupo_id));
  } else {
    MV_TRYV(db::for_each_id_de_cuota_viva(c, grupo_id, [&](std::string&& id) { ids_vivos.push_back(std::move(id)); }));
    vivas.reserve(ids_vivos.size());
    for (const std::string& id : ids_vivos) vivas.insert(id);
  }
  // Whether the id of the student's due of the period is a live due's. With the rows in hand, it
  // is looked for first among the student's dues of the same start and key (they come sorted by
  // both), and only an id not found there is looked up among all the group's, whose set is made
  // the first time it is needed. `suyas` are the student's dues read, when the rows are in hand
  // and the student has any.
  bool todas_en_vivas = !lectura;
  const auto viva = [&](const std::vector<Cuota>* suyas, const Pendiente& p, const std::string& id) {
    if (lectura) {
      if (suyas) {
        using Clave = std::pair<std::string_view, std::string_view>;
        const auto clave = [](const Cuota& q) { return Clave(q.periodo_inicio, q.clave_periodo); };
        const auto [desde, hasta] = std::equal_range(
            suyas->begin(), suyas->end(), Clave(p.periodo_inicio, p.clave_periodo),
            [&](const auto& a, const auto& b) {
              if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Cuota>) return clave(a) < b;
              else return a < clave(b);
            });
        for (auto q = desde; q != hasta; ++q)
          if (q->id == id) return true;
      }
      if (!todas_en_vivas) {
        for (const auto& [alumno, del_alumno] : leidas)
          for (const Cuota& q : del_alumno) vivas.insert(q.id);
        todas_en_vivas = true;
      }
    }
    return vivas.contains(id);
  };

  // The course's teaching months with their first and last days, for the monthly rates.
  struct MesLectivo {
    const std::string* mes;
    std::string primer_dia;
    std::string ultimo_dia;
  };
  std::optional<std::vector<MesLectivo>> meses_lectivos;
  // Each meeting's place in the calendar, by its date, for the per-class rates.
  std::unordered_map<std::string_view, size_t> posicion_en_calendario;
  // The period keys of the course's blocks, of the course, and of its meetings (by their place
  // in the calendar), each made the first time a student may owe it.
  std::vector<std::string> claves_de_bloque;
  std::string clave_de_curso;
  std::vector<std::string> claves_de_clase;
  // The students of a group share a few rates: each is read once.
  std::unordered_map<std::string, std::optional<Tarifa>> tarifas;
  std::vector<Pendiente> pendientes;
  // Whether the student had a live per-class due in the month ("YYYY-MM") before this run: the
  // group's months are read the first time it is asked.
  std::optional<std::unordered_set<std::string>> meses_con_clase;
  const auto mes_con_clase = [&](std::string_view alumno_id, std::string_view mes) -> Result<bool> {
    const auto clave = [](std::string_view a, std::string_view m) { return fmt::format("{}\x1f{}", a, m); };
    if (!meses_con_clase) {
      meses_con_clase.emplace();
      MV_TRYV(db::for_each_mes_con_cuota_de_clase(
          c, grupo_id, [&](std::string&& a, std::string&& m) { meses_con_clase->insert(clave(a, m)); }));
    }
    return meses_con_clase->contains(clave(alumno_id, mes));
  };
  // The group's dues are recorded through one outbox batch. Inside the caller's transaction,
  // which a failure rolls back, they are made under one savepoint: a savepoint of each due's own
  // costs more than the due's writes. Without one, each due commits with its record, so that a run
  // cut short keeps the dues it made.
  db::OutboxBatch outbox(c);
  const bool por_cuota = !c.in_transaction();
  const auto hacer = [&](auto&& body) { return por_cuota ? body() : in_savepoint(c, body); };
  const uint32_t count = MV_TRY(hacer([&]() -> Result<uint32_t> {
    uint32_t made = 0;
    for (const db::MatriculaAGenerar& m : matriculas) {
      if (m.estado != "activo" || (m.precio_tipo && *m.precio_tipo == "exento") || !m.tarifa_id) continue;
      auto leida = tarifas.find(*m.tarifa_id);
      if (leida == tarifas.end()) leida = tarifas.emplace(*m.tarifa_id, MV_TRY(tarifa_si_existe(c, *m.tarifa_id))).first;
      const std::optional<Tarifa>& tarifa = leida->second;
      if (!tarifa || tarifa->curso_id != curso->id) continue;

      // A start that does not read as a date is as none: the course's start. Either may carry a
      // time of day as sent; its day is what counts.
      const std::string inicio_cobro(
          leading_characters(m.cobro_desde && read_fecha(*m.cobro_desde) ? *m.cobro_desde : curso->inicio, 10));
      std::optional<int32_t> precio;
      if (tarifa->modalidad == "clase_suelta") {
        if (auto pc = precio_de_clase(*tarifa, m.precio_tipo, m.precio_valor)) precio = pc->precio;
      } else {
        precio = aplicar_precio_especial(tarifa->importe_centimos, m.precio_tipo, m.precio_valor);
      }

      pendientes.clear();
      if (tarifa->modalidad == "mensual") {
        if (!meses_lectivos) {
          // The course's months are the same for every student: worked out once, when the first
          // monthly enrolment needs them.
          std::vector<MesLectivo> meses;
          for (const MesCalendario& mes : cal.meses) {
            if (!mes.lectivo) continue;
            std::string primer_dia = mes.mes + "-01";
            const Fecha primero = MV_TRY(parse_fecha(primer_dia));
            meses.push_back({&mes.mes, std::move(primer_dia), fecha_iso(last_day_of_month(primero))});
          }
          meses_lectivos = std::move(meses);
        }
        const std::string mes_cobro = inicio_cobro.substr(0, 7);
        for (const MesLectivo& mes : *meses_lectivos)
          if (mes.primer_dia <= corte && *mes.mes >= mes_cobro)
            pendientes.push_back({*mes.mes, mes.primer_dia, "mensual", mes.ultimo_dia});
      } else if (tarifa->modalidad == "bloque") {
        if (claves_de_bloque.empty())
          for (const BloqueCobro& b : curso->bloques) claves_de_bloque.push_back(fmt::format("bloque:{}:{}", curso->id, b.clave));
        for (size_t i = 0; i < curso->bloques.size(); ++i) {
          const BloqueCobro& b = curso->bloques[i];
          if (inicio_cobro <= b.inicio && b.inicio <= corte)
            pendientes.push_back({claves_de_bloque[i], b.inicio, "bloque", b.fin});
        }
      } else if (tarifa->modalidad == "curso") {
        if (clave_de_curso.empty()) clave_de_curso = fmt::format("curso:{}", curso->id);
        if (leading_characters(curso->inicio, 10) <= corte && inicio_cobro <= leading_characters(curso->fin, 10))
          pendientes.push_back({clave_de_curso, curso->inicio, "curso", curso->fin});
      } else if (tarifa->modalidad == "clase_suelta") {
        const auto presente = presente_en.find(m.alumno_id);
        if (presente != presente_en.end()) {
          // The student's days present that are meetings of the calendar, in the calendar's order:
          // looked up from the student's days, not by a walk of the calendar for every student.
          if (posicion_en_calendario.empty())
            for (size_t i = 0; i < cal.encuentros.size(); ++i) posicion_en_calendario.emplace(cal.encuentros[i].fecha, i);
          std::vector<size_t> suyas;
          for (const std::string& fecha : presente->second) {
            const auto at = posicion_en_calendario.find(fecha);
            if (at == posicion_en_calendario.end()) continue;
            const DiaCalendario& d = cal.encuentros[at->second];
            if (d.estado != "cancelado" && inicio_cobro <= d.fecha && d.fecha <= corte) suyas.push_back(at->second);
          }
          std::sort(suyas.begin(), suyas.end());
          if (claves_de_clase.empty()) claves_de_clase.resize(cal.encuentros.size());
          for (size_t i : suyas) {
            const DiaCalendario& d = cal.encuentros[i];
            if (claves_de_clase[i].empty()) claves_de_clase[i] = fmt::format("clase:{}", d.fecha);
            pendientes.push_back({claves_de_clase[i], d.fecha, "clase", d.fecha});
          }
        }
      }

      const std::vector<Cuota>* suyas = nullptr;
      if (lectura && !pendientes.empty())
        if (const auto it = leidas.find(m.alumno_id); it != leidas.end()) suyas = &it->second;
      // Under a monthly cap, a month of the student's with no live per-class due yet holds only
      // the dues made now, in date order: each is made with the amount the cap would rewrite it
      // to. A month that had dues, or where a due was revived, is capped after, over all of them.
      const auto tope = tope_del_mes(*tarifa, m.precio_tipo, m.precio_valor);
      struct MesDeClase {
        bool hecho = false;   // a due of the month was made
        bool exacto = true;   // each one made new with its amount under the cap
      };
      std::map<std::string, MesDeClase, std::less<>> meses_de_clase;
      std::string_view mes_en_curso;
      bool mes_nuevo = false;
      int64_t acumulado = 0;
      for (const Pendiente& p : pendientes) {
        std::string id = id_cuota(grupo_id, m.alumno_id, p.clave_periodo);
        if (viva(suyas, p, id)) continue;
        const bool de_clase = p.tipo == "clase";
        const std::string_view mes = p.periodo_inicio.substr(0, 7);
        std::optional<int32_t> importe = precio;
        if (de_clase && tope) {
          if (mes != mes_en_curso) {
            mes_en_curso = mes;
            acumulado = 0;
            mes_nuevo = !MV_TRY(mes_con_clase(m.alumno_id, mes));
          }
          if (mes_nuevo) {
            importe = bajo_tope(*tope, acumulado);
            acumulado += *importe;
          }
        }
        CuotaNueva nueva{std::move(id),
                         importe,
                         tarifa->importe_centimos,
                         std::string(grupo_id),
                         m.alumno_id,
                         std::string(p.tipo),
                         std::string(p.clave_periodo),
                         std::string(p.periodo_inicio),
                         std::string(p.periodo_fin),
                         curso->id,
                         tarifa->id};
        const Materializada hecho =
            MV_TRY(por_cuota ? in_savepoint(c, [&] { return materializar_cuota_sin_savepoint(c, nueva, false); })
                             : materializar_cuota_sin_savepoint(c, nueva, false));
        if (de_clase) {
          MesDeClase& del_mes = meses_de_clase[std::string(mes)];
          if (!(tope && mes_nuevo && hecho == Materializada::Insertada)) del_mes.exacto = false;
          if (hecho != Materializada::No) del_mes.hecho = true;
        }
        if (hecho == Materializada::No) continue;
        ++made;
      }
      for (const auto& [mes, del_mes] : meses_de_clase)
        if (del_mes.hecho && !del_mes.exacto)
          MV_TRYV(aplicar_tope_de_tarifa(c, grupo_id, m.alumno_id, mes, *tarifa, m.precio_tipo, m.precio_valor));
    }
    return made;
  }));
  // Only a due made or revived leads to a write (the monthly cap rewrites the months of those):
  // with none, the rows read are the group's dues as they stand.
  if (lectura && count == 0) lectura->cuotas = std::move(leidas);
  return count;
}

}  // namespace

Result<uint32_t> generar_cuotas_grupo(db::Connection& c, std::string_view grupo_id, Fecha fecha_corte) {
  return generar(c, grupo_id, fecha_corte, nullptr);
}

Result<uint32_t> generar_cuotas_grupo(db::Connection& c, std::string_view grupo_id, Fecha fecha_corte,
                                      LecturaParaVista& lectura) {
  lectura = LecturaParaVista{};
  return generar(c, grupo_id, fecha_corte, &lectura);
}

Result<void> resincronizar_cuotas_clase(db::Connection& c, std::string_view grupo_id, std::string_view fecha,
                                        Fecha hoy) {
  MV_TRY(generar_cuotas_grupo(c, grupo_id, hoy));
  const auto presencias = MV_TRY(presencias_por_fecha(c, grupo_id));
  const auto del_dia = presencias.find(std::string(fecha));
  const auto candidatas = MV_TRY(db::query_cuotas_de_clase_activas(c, grupo_id, fmt::format("clase:{}", fecha)));
  const std::string mes(leading_characters(fecha, 7));
  for (const auto& [id, alumno] : candidatas) {
    if (del_dia != presencias.end() && del_dia->second.contains(alumno)) continue;
    const auto im = MV_TRY(imputacion_de_alumno(c, grupo_id, alumno));
    bool pagada = false;
    for (size_t i = 0; i < im.cuotas.size(); ++i)
      if (im.cuotas[i].id == id && im.imputacion.imputado_centimos[i] > 0) pagada = true;
    if (pagada) continue;
    MV_TRY(borrar_cuota(c, id));
    MV_TRYV(aplicar_tope_mensual(c, grupo_id, alumno, mes));
  }
  return {};
}

}  // namespace marvolt::bookkeeping
