#include "bookkeeping/movements.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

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

Result<std::vector<Movimiento>> listar_movimientos(db::Connection& c, std::string_view usuario_id,
                                                   std::string_view desde, std::string_view hasta) {
  const auto cobros = MV_TRY(db::query_cobros_de_usuario_entre(c, usuario_id, desde, hasta));
  std::unordered_map<std::string, std::string> nombres;
  for (db::NombreDeGrupo& g : MV_TRY(db::query_nombres_de_grupos(c, usuario_id)))
    nombres.insert_or_assign(std::move(g.id), std::move(g.nombre));
  auto nombre_de = [&](const std::optional<std::string>& grupo) -> std::optional<std::string> {
    if (!grupo) return std::nullopt;
    const auto it = nombres.find(*grupo);
    if (it == nombres.end()) return std::nullopt;
    return it->second;
  };

  // Every pair's dues and payments in one read each, allocated once per pair as the pair's own
  // reads would give them; the duplicate check looks among the same payments.
  using Par = std::pair<std::string, std::string>;
  struct DelPar {
    std::vector<Cuota> cuotas;
    std::vector<Cobro> cobros;
    std::optional<std::string> cobro_desde;
    std::optional<Imputacion> imputacion;
  };
  std::map<Par, DelPar> pares;
  for (Cuota& q : MV_TRY(db::query_cuotas_de_usuario(c, usuario_id)))
    pares[{q.grupo_id, q.alumno_id}].cuotas.push_back(std::move(q));
  for (Cobro& p : MV_TRY(db::query_cobros_de_usuario(c, usuario_id)))
    pares[{p.grupo_id, p.alumno_id}].cobros.push_back(std::move(p));
  for (db::CobroDesdeDePar& m : MV_TRY(db::query_cobro_desde_de_usuario(c, usuario_id))) {
    auto it = pares.find({m.grupo_id, m.alumno_id});
    if (it != pares.end()) it->second.cobro_desde = std::move(m.cobro_desde);
  }

  std::vector<Movimiento> out;
  for (const Cobro& p : cobros) {
    DelPar& par = pares[{p.grupo_id, p.alumno_id}];
    if (!par.imputacion) par.imputacion = imputar_cobros(par.cuotas, par.cobros, par.cobro_desde);
    Movimiento m;
    m.tipo = "cobro";
    m.id = p.id;
    m.fecha = p.fecha;
    m.grupo_id = p.grupo_id;
    m.grupo_nombre = nombre_de(p.grupo_id);
    m.importe_centimos = p.importe_centimos;
    m.metodo = p.metodo;
    m.alumno_id = p.alumno_id;
    m.alumno_nombre = p.alumno_nombre;
    m.alumno_apellidos = p.alumno_apellidos;
    const auto at = std::find_if(par.cobros.begin(), par.cobros.end(), [&](const Cobro& x) { return x.id == p.id; });
    if (at != par.cobros.end())
      for (size_t i : par.imputacion->cuotas_por_cobro[static_cast<size_t>(at - par.cobros.begin())])
        m.cuotas_cubiertas.push_back(par.cuotas[i]);
    // A stored date that does not read as one has nothing near it: the line is still listed.
    if (const auto dia = read_fecha(p.fecha)) {
      const std::string desde_dup = fecha_iso(*dia - std::chrono::days(3));
      const std::string hasta_dup = fecha_iso(*dia + std::chrono::days(3));
      m.posible_duplicado = std::any_of(par.cobros.begin(), par.cobros.end(), [&](const Cobro& x) {
        return x.id != p.id && x.importe_centimos == p.importe_centimos && desde_dup <= x.fecha && x.fecha <= hasta_dup;
      });
    }
    m.notas = p.notas;
    m.recibo_numero = p.recibo_numero;
    out.push_back(std::move(m));
  }

  std::vector<Movimiento> gastos;
  for (const Gasto& g : MV_TRY(gastos_del_periodo(c, usuario_id, desde, hasta))) {
    // A date sent with a time of day counts on its day.
    const std::string_view dia = leading_characters(g.fecha, 10);
    if (g.estado != "pagado" || dia < desde || dia > hasta) continue;
    Movimiento m;
    m.tipo = g.categoria == "reparto" ? "reparto" : "gasto";
    m.id = g.id;
    m.fecha = g.fecha;
    m.grupo_id = g.grupo_id;
    m.grupo_nombre = nombre_de(g.grupo_id);
    m.importe_centimos = -g.importe_centimos;
    m.metodo = g.metodo;
    m.categoria = g.categoria;
    m.concepto = g.concepto;
    m.proveedor = g.proveedor;
    m.notas = g.notas;
    m.periodo_inicio = g.periodo_inicio;
    m.periodo_fin = g.periodo_fin;
    m.recurrente_id = g.recurrente_id;
    gastos.push_back(std::move(m));
  }
  // Both lists are read newest first, so merging them is the stable sort by date that puts
  // payments before expenses of the same date.
  std::vector<Movimiento> todos;
  todos.reserve(out.size() + gastos.size());
  std::merge(std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()),
             std::make_move_iterator(gastos.begin()), std::make_move_iterator(gastos.end()), std::back_inserter(todos),
             [](const Movimiento& a, const Movimiento& b) { return a.fecha > b.fecha; });
  return todos;
}

}  // namespace marvolt::bookkeeping
