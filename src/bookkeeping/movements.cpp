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
#include "db/queries/catalogo.hpp"
#include "db/queries/cuentas_grupos.hpp"
#include "db/queries/cuentas_matriculas.hpp"

namespace marvolt::bookkeeping {

Result<std::vector<Gasto>> gastos_del_periodo(db::Connection& c, std::string_view usuario_id, std::string_view desde,
                                              std::string_view hasta) {
  return db::query_gastos_del_periodo(c, usuario_id, desde, hasta);
}

Result<std::vector<Movimiento>> listar_movimientos(db::Connection& c, std::string_view usuario_id,
                                                   std::string_view desde, std::string_view hasta) {
  std::unordered_map<std::string, std::string> nombres;
  for (db::NombreDeGrupo& g : MV_TRY(db::query_nombres_de_grupos(c, usuario_id)))
    nombres.insert_or_assign(std::move(g.id), std::move(g.nombre));
  auto nombre_de = [&](const std::optional<std::string>& grupo) -> std::optional<std::string> {
    if (!grupo) return std::nullopt;
    const auto it = nombres.find(*grupo);
    if (it == nombres.end()) return std::nullopt;
    return it->second;
  };

  // The period's payments become lines in their order. Each pair with a line keeps its payments;
  // its dues, read in pair order, are allocated once the pair's last due is in, as the pair's own
  // reads would give them, and then let go: the user's dues are never all held at once.
  using Par = std::pair<std::string, std::string>;
  struct DelPar {
    std::vector<size_t> lineas;  // positions in `out`
    std::vector<Cobro> cobros;
    std::optional<std::string> cobro_desde;
  };
  std::map<Par, DelPar> pares;
  // The pair of a row, looked up again only when the rows move on to another pair.
  Par ultimo;
  DelPar* del_ultimo = nullptr;
  auto par_de = [&](const std::string& grupo, const std::string& alumno) {
    if (!del_ultimo || ultimo.first != grupo || ultimo.second != alumno) {
      ultimo = {grupo, alumno};
      const auto it = pares.find(ultimo);
      del_ultimo = it == pares.end() ? nullptr : &it->second;
    }
    return del_ultimo;
  };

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
  // Both lists are read newest first: each expense goes in before the first payment of an older
  // date, so the lines come out in the order of the stable sort by date that puts payments before
  // expenses of the same date.
  std::vector<Movimiento> out;
  size_t siguiente_gasto = 0;
  MV_TRYV(db::for_each_cobro_de_usuario_entre(c, usuario_id, desde, hasta, [&](Cobro&& p) {
    while (siguiente_gasto < gastos.size() && gastos[siguiente_gasto].fecha > p.fecha)
      out.push_back(std::move(gastos[siguiente_gasto++]));
    pares[{p.grupo_id, p.alumno_id}].lineas.push_back(out.size());
    Movimiento m;
    m.tipo = "cobro";
    m.id = std::move(p.id);
    m.fecha = std::move(p.fecha);
    m.grupo_nombre = nombre_de(p.grupo_id);
    m.grupo_id = std::move(p.grupo_id);
    m.importe_centimos = p.importe_centimos;
    m.metodo = std::move(p.metodo);
    m.alumno_id = std::move(p.alumno_id);
    m.alumno_nombre = std::move(p.alumno_nombre);
    m.alumno_apellidos = std::move(p.alumno_apellidos);
    m.notas = std::move(p.notas);
    m.recibo_numero = std::move(p.recibo_numero);
    out.push_back(std::move(m));
  }));
  // Only the pairs with a line are read further, whole, for what carries into the period.
  std::vector<Par> con_linea;
  con_linea.reserve(pares.size());
  for (const auto& [par, _] : pares) con_linea.push_back(par);
  const std::string lista = db::pair_list_param(con_linea);
  MV_TRYV(db::for_each_cobro_de_pares(c, lista, [&](Cobro&& p) {
    if (DelPar* par = par_de(p.grupo_id, p.alumno_id)) par->cobros.push_back(std::move(p));
  }));
  for (db::CobroDesdeDePar& m : MV_TRY(db::query_cobro_desde_de_pares(c, lista))) {
    auto it = pares.find({m.grupo_id, m.alumno_id});
    if (it != pares.end()) it->second.cobro_desde = std::move(m.cobro_desde);
  }

  std::vector<Cuota> cuotas_del_par;
  DelPar* par_de_cuotas = nullptr;
  auto imputar_par = [&] {
    if (!par_de_cuotas) return;
    const DelPar& par = *par_de_cuotas;
    const Imputacion im = imputar_cobros(cuotas_del_par, par.cobros, par.cobro_desde);
    // Each line's payment among the pair's, the first of its id, found by the id.
    std::unordered_map<std::string_view, size_t> por_id;
    por_id.reserve(par.cobros.size());
    for (size_t p = 0; p < par.cobros.size(); ++p) por_id.try_emplace(par.cobros[p].id, p);
    for (size_t linea : par.lineas) {
      Movimiento& m = out[linea];
      const auto at = por_id.find(m.id);
      if (at != por_id.end())
        for (size_t i : im.cuotas_de_cobro(at->second)) m.cuotas_cubiertas.push_back(cuotas_del_par[i]);
    }
  };
  del_ultimo = nullptr;
  bool primera = true;
  MV_TRYV(db::for_each_cuota_de_pares(c, lista, [&](Cuota&& q) {
    if (primera || ultimo.first != q.grupo_id || ultimo.second != q.alumno_id) {
      imputar_par();
      cuotas_del_par.clear();
      primera = false;
      par_de_cuotas = par_de(q.grupo_id, q.alumno_id);
    }
    if (par_de_cuotas) cuotas_del_par.push_back(std::move(q));
  }));
  imputar_par();

  for (const auto& [clave, par] : pares) {
    // The pair's payments by their date text: those within a line's window are found by search.
    std::vector<const Cobro*> por_fecha;
    por_fecha.reserve(par.cobros.size());
    for (const Cobro& x : par.cobros) por_fecha.push_back(&x);
    std::sort(por_fecha.begin(), por_fecha.end(), [](const Cobro* a, const Cobro* b) { return a->fecha < b->fecha; });
    for (size_t linea : par.lineas) {
      Movimiento& m = out[linea];
      // A stored date that does not read as one has nothing near it: the line is still listed.
      if (const auto dia = read_fecha(m.fecha)) {
        const std::string desde_dup = fecha_iso(*dia - std::chrono::days(3));
        const std::string hasta_dup = fecha_iso(*dia + std::chrono::days(3));
        const auto desde = std::lower_bound(por_fecha.begin(), por_fecha.end(), desde_dup,
                                            [](const Cobro* x, const std::string& f) { return x->fecha < f; });
        const auto hasta = std::upper_bound(desde, por_fecha.end(), hasta_dup,
                                            [](const std::string& f, const Cobro* x) { return f < x->fecha; });
        m.posible_duplicado = std::any_of(desde, hasta, [&](const Cobro* x) {
          return x->id != m.id && x->importe_centimos == m.importe_centimos;
        });
      }
    }
  }

  out.insert(out.end(), std::make_move_iterator(gastos.begin() + static_cast<std::ptrdiff_t>(siguiente_gasto)),
             std::make_move_iterator(gastos.end()));
  return out;
}

}  // namespace marvolt::bookkeeping
