// The cash journal of a user over a date range: payments received (with the dues each one
// covered and whether it looks like a duplicate), paid expenses and split payouts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bookkeeping/dues.hpp"
#include "bookkeeping/expenses.hpp"
#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/json_list_text.hpp"
#include "db/connection.hpp"

namespace marvolt::bookkeeping {

struct Movimiento {
  std::string tipo;
  std::string id;
  std::string fecha;
  std::optional<std::string> grupo_id;
  std::optional<std::string> grupo_nombre;
  int32_t importe_centimos = 0;
  std::optional<std::string> metodo;
  std::optional<std::string> alumno_id;
  std::optional<std::string> alumno_nombre;
  std::optional<std::string> alumno_apellidos;
  std::vector<Cuota> cuotas_cubiertas;
  std::optional<std::string> categoria;
  std::optional<std::string> concepto;
  std::optional<std::string> proveedor;
  std::optional<std::string> notas;
  std::optional<std::string> recibo_numero;
  bool posible_duplicado = false;
  std::optional<std::string> periodo_inicio;
  std::optional<std::string> periodo_fin;
  std::optional<std::string> recurrente_id;
};

// The user's live expenses dated in the range or whose period overlaps it.
Result<std::vector<Gasto>> gastos_del_periodo(db::Connection& c, std::string_view usuario_id, std::string_view desde,
                                              std::string_view hasta);
// The period's lines newest date first, on one date payments before expenses, each handed to
// `each` as it is made and then let go: the period's lines are never all held at once, and a
// group's rows are read when its first line comes and dropped after its last. A payment's dues
// (`cuotas_cubiertas`) are read and allocated only `con_cuotas`; without them its line has none.
Result<void> for_each_movimiento(db::Connection& c, std::string_view usuario_id, std::string_view desde,
                                 std::string_view hasta, bool con_cuotas,
                                 const std::function<Result<void>(Movimiento&&)>& each);
// Every line of the period, with the payments' dues, in that order.
Result<std::vector<Movimiento>> listar_movimientos(db::Connection& c, std::string_view usuario_id,
                                                   std::string_view desde, std::string_view hasta);
// The cash book's reply: the same lines, each written into the list's text as it is made.
Result<codec::ListText> movimientos_en_texto(db::Connection& c, std::string_view usuario_id, std::string_view desde,
                                             std::string_view hasta);

}  // namespace marvolt::bookkeeping

MV_RECORD(marvolt::bookkeeping::Movimiento, tipo, id, fecha, grupo_id, grupo_nombre, importe_centimos, metodo,
          alumno_id, alumno_nombre, alumno_apellidos, cuotas_cubiertas, categoria, concepto, proveedor, notas,
          recibo_numero, posible_duplicado, periodo_inicio, periodo_fin, recurrente_id);
