#include "bookkeeping/movements.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "bookkeeping/accounts.hpp"
#include "bookkeeping/allocation.hpp"
#include "bookkeeping/courses.hpp"
#include "bookkeeping/payments.hpp"
#include "db/queries/cuentas_grupos.hpp"
#include "db/queries/cuentas_matriculas.hpp"

namespace marvolt::bookkeeping {

Result<std::vector<Gasto>> gastos_del_periodo(db::Connection& c, std::string_view usuario_id, std::string_view desde,
                                              std::string_view hasta) {
  return db::query_gastos_del_periodo(c, usuario_id, desde, hasta);
}

namespace {

// What a payment's line takes from its student's whole account in its group: the dues its money
// went to, and whether it looks like a duplicate.
struct DeCobro {
  std::vector<Cuota> cuotas;
  bool posible_duplicado = false;
};

// The lines still to come of one group's payments, by the payment's id.
using CobrosPendientes = std::unordered_map<std::string, DeCobro>;

// Whether another payment of the student's, of the same amount, is dated within three days of
// this one, either side: `por_fecha` are the student's payments in the group by their day.
bool parece_duplicado(const Cobro& p, const std::vector<const Cobro*>& por_fecha) {
  // A stored date that does not read as one has nothing near it.
  const auto dia = read_fecha(p.fecha);
  if (!dia) return false;
  const std::string desde = fecha_iso(*dia - std::chrono::days(3));
  const std::string hasta = fecha_iso(*dia + std::chrono::days(3));
  const auto primero = std::lower_bound(por_fecha.begin(), por_fecha.end(), desde,
                                        [](const Cobro* x, const std::string& f) { return x->fecha < f; });
  const auto ultimo = std::upper_bound(primero, por_fecha.end(), hasta,
                                       [](const std::string& f, const Cobro* x) { return f < x->fecha; });
  return std::any_of(primero, ultimo,
                     [&](const Cobro* x) { return x->id != p.id && x->importe_centimos == p.importe_centimos; });
}

// The group's payments that `es_linea` picks, from one read of the group's rows: with
// `con_cuotas`, each one's dues as the allocation of its student's payments in the group gives
// them (every payment of the student in the group, oldest day first, filling the dues oldest
// first), and whether each looks like a duplicate.
template <class EsLinea>
Result<CobrosPendientes> leer_cobros_pendientes(db::Connection& c, const std::string& grupo_id, bool con_cuotas,
                                                EsLinea&& es_linea) {
  DineroDeGrupo dinero;
  std::unordered_map<std::string, std::optional<std::string>> cobro_desde;
  if (con_cuotas) {
    dinero = MV_TRY(dinero_del_grupo(c, grupo_id));
    for (db::CobroDesdeDeAlumno& m : MV_TRY(db::query_cobro_desde_de_grupo(c, grupo_id)))
      cobro_desde.insert_or_assign(std::move(m.alumno_id), std::move(m.cobro_desde));
  } else {
    dinero.cobros = MV_TRY(cobros_por_alumno_de_grupo(c, grupo_id));
  }
  CobrosPendientes out;
  std::vector<size_t> lineas;
  std::vector<const Cobro*> por_fecha;
  for (const auto& [alumno, suyos] : dinero.cobros) {
    lineas.clear();
    for (size_t p = 0; p < suyos.size(); ++p)
      if (es_linea(suyos[p])) lineas.push_back(p);
    if (lineas.empty()) continue;
    por_fecha.clear();
    for (const Cobro& x : suyos) por_fecha.push_back(&x);
    std::sort(por_fecha.begin(), por_fecha.end(), [](const Cobro* a, const Cobro* b) { return a->fecha < b->fecha; });
    std::optional<Imputacion> imputacion;
    const std::vector<Cuota>* cuotas = nullptr;
    if (con_cuotas) {
      static const std::vector<Cuota> kNinguna;
      const auto suyas = dinero.cuotas.find(alumno);
      cuotas = suyas == dinero.cuotas.end() ? &kNinguna : &suyas->second;
      const auto desde = cobro_desde.find(alumno);
      imputacion = imputar_cobros(*cuotas, suyos, desde == cobro_desde.end() ? std::nullopt : desde->second);
    }
    for (size_t p : lineas) {
      DeCobro& d = out[suyos[p].id];
      d.posible_duplicado = parece_duplicado(suyos[p], por_fecha);
      if (imputacion)
        for (size_t i : imputacion->cuotas_de_cobro(p)) d.cuotas.push_back((*cuotas)[i]);
    }
  }
  return out;
}

Movimiento linea_de_gasto(const Gasto& g, std::optional<std::string> grupo_nombre) {
  Movimiento m;
  m.tipo = g.categoria == "reparto" ? "reparto" : "gasto";
  m.id = g.id;
  m.fecha = g.fecha;
  m.grupo_id = g.grupo_id;
  m.grupo_nombre = std::move(grupo_nombre);
  m.importe_centimos = -g.importe_centimos;
  m.metodo = g.metodo;
  m.categoria = g.categoria;
  m.concepto = g.concepto;
  m.proveedor = g.proveedor;
  m.notas = g.notas;
  m.periodo_inicio = g.periodo_inicio;
  m.periodo_fin = g.periodo_fin;
  m.recurrente_id = g.recurrente_id;
  return m;
}

Movimiento linea_de_cobro(Cobro&& p, std::optional<std::string> grupo_nombre, DeCobro&& de) {
  Movimiento m;
  m.tipo = "cobro";
  m.id = std::move(p.id);
  m.fecha = std::move(p.fecha);
  m.grupo_nombre = std::move(grupo_nombre);
  m.grupo_id = std::move(p.grupo_id);
  m.importe_centimos = p.importe_centimos;
  m.metodo = std::move(p.metodo);
  m.alumno_id = std::move(p.alumno_id);
  m.alumno_nombre = std::move(p.alumno_nombre);
  m.alumno_apellidos = std::move(p.alumno_apellidos);
  m.cuotas_cubiertas = std::move(de.cuotas);
  m.notas = std::move(p.notas);
  m.recibo_numero = std::move(p.recibo_numero);
  m.posible_duplicado = de.posible_duplicado;
  return m;
}

}  // namespace

Result<void> for_each_movimiento(db::Connection& c, std::string_view usuario_id, std::string_view desde,
                                 std::string_view hasta, bool con_cuotas,
                                 const std::function<Result<void>(Movimiento&&)>& each) {
  const db::ReadSnapshot snapshot(c);  // one read of the database for every statement below
  std::unordered_map<std::string, std::string> nombres;
  for (db::NombreDeGrupo& g : MV_TRY(db::query_nombres_de_grupos(c, usuario_id)))
    nombres.insert_or_assign(std::move(g.id), std::move(g.nombre));
  auto nombre_de = [&](const std::optional<std::string>& grupo) -> std::optional<std::string> {
    if (!grupo) return std::nullopt;
    const auto it = nombres.find(*grupo);
    if (it == nombres.end()) return std::nullopt;
    return it->second;
  };

  std::vector<Movimiento> gastos;
  for (const Gasto& g : MV_TRY(gastos_del_periodo(c, usuario_id, desde, hasta))) {
    // A date sent with a time of day counts on its day.
    const std::string_view dia = leading_characters(g.fecha, 10);
    if (g.estado != "pagado" || dia < desde || dia > hasta) continue;
    gastos.push_back(linea_de_gasto(g, nombre_de(g.grupo_id)));
  }

  // The payments come newest first. A group's rows are read when its first payment comes, for
  // what each of its payments of the period takes from its student's account, and let go once
  // its last one is written: at any time only the groups whose payments span the date reached
  // are held, not the user's whole bookkeeping.
  const auto del_periodo = [&](const Cobro& p) { return p.fecha >= desde && p.fecha <= hasta; };
  std::unordered_map<std::string, CobrosPendientes> abiertos;
  // Both lists are read newest first: each expense goes in before the first payment of an older
  // date, so the lines come out in the order of the stable sort by date that puts payments before
  // expenses of the same date.
  size_t siguiente_gasto = 0;
  MV_TRYV(db::for_each_cobro_de_usuario_entre(c, usuario_id, desde, hasta, [&](Cobro&& p) -> Result<void> {
    while (siguiente_gasto < gastos.size() && gastos[siguiente_gasto].fecha > p.fecha)
      MV_TRYV(each(std::move(gastos[siguiente_gasto++])));
    auto grupo = abiertos.find(p.grupo_id);
    if (grupo == abiertos.end())
      grupo = abiertos.emplace(p.grupo_id, MV_TRY(leer_cobros_pendientes(c, p.grupo_id, con_cuotas, del_periodo))).first;
    auto de = grupo->second.find(p.id);
    if (de == grupo->second.end()) {
      // Read by the period's rule, the group gave every payment the period gives: this one is
      // looked up on its own all the same rather than listed without its dues.
      auto solo = MV_TRY(leer_cobros_pendientes(c, p.grupo_id, con_cuotas, [&](const Cobro& x) { return x.id == p.id; }));
      de = grupo->second.emplace(p.id, std::move(solo[p.id])).first;
    }
    DeCobro propio = std::move(de->second);
    grupo->second.erase(de);
    if (grupo->second.empty()) abiertos.erase(grupo);
    std::optional<std::string> nombre = nombre_de(p.grupo_id);
    return each(linea_de_cobro(std::move(p), std::move(nombre), std::move(propio)));
  }));
  while (siguiente_gasto < gastos.size()) MV_TRYV(each(std::move(gastos[siguiente_gasto++])));
  return {};
}

Result<std::vector<Movimiento>> listar_movimientos(db::Connection& c, std::string_view usuario_id,
                                                   std::string_view desde, std::string_view hasta) {
  std::vector<Movimiento> out;
  MV_TRYV(for_each_movimiento(c, usuario_id, desde, hasta, true, [&](Movimiento&& m) -> Result<void> {
    out.push_back(std::move(m));
    return {};
  }));
  return out;
}

Result<codec::ListText> movimientos_en_texto(db::Connection& c, std::string_view usuario_id, std::string_view desde,
                                             std::string_view hasta) {
  codec::ListText out;
  MV_TRYV(for_each_movimiento(c, usuario_id, desde, hasta, true, [&](Movimiento&& m) -> Result<void> {
    out.add(m);
    return {};
  }));
  return out;
}

}  // namespace marvolt::bookkeeping
