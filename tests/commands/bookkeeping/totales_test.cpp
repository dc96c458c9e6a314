// Totals of money beyond 32 bits: each amount stored is a 32-bit number of cents, but what the
// views add up over rows (what is owed or held as credit, a month's expected and collected
// money, expenses, split payouts, profit, the readings' amounts, the group alerts) is shown
// exactly, through the command bodies on a real database.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bookkeeping/accounts.hpp"
#include "commands/asistencia.hpp"
#include "commands/bookkeeping/cobros.hpp"
#include "commands/bookkeeping/cuentas_cursos.hpp"
#include "commands/bookkeeping/gastos.hpp"
#include "commands/bookkeeping/informes.hpp"
#include "core/json_codec.hpp"
#include "support/cuentas_fixture.hpp"

namespace marvolt::commands::bookkeeping {
namespace {

using namespace marvolt::testing;

// The largest amount one row can store, and sums of several such rows.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int64_t veces(int64_t n) { return n * kMax; }

// One figure of one view: the view's JSON, where to look in it, and what it must say.
struct Figura {
  std::string vista;
  json valor;
  std::string donde;
  json esperado;
};

void comprobar(const std::vector<Figura>& figuras) {
  for (const Figura& f : figuras) {
    const json::json_pointer donde(f.donde);
    ASSERT_TRUE(f.valor.contains(donde)) << f.vista << " " << f.donde << " in " << f.valor.dump();
    EXPECT_EQ(f.valor.at(donde), f.esperado) << f.vista << " " << f.donde;
  }
}

class CuentasTotales : public CuentasTest {
 protected:
  // Weekly on Wednesdays from January to the end of March 2025, seen on 20 March; a third student.
  CuentasTotales() {
    at("2025-03-20T12:00:00.000Z");
    add_curso(*c, {.id = "k", .inicio = "2025-01-08", .fin = "2025-03-26"});
    add_alumno(*c, "a3", me.id(), "Carla");
    enrol(*c, "g", "a3");
  }

  // A monthly due of the largest amount, written by the real dues writer.
  void cuota_del_mes(const std::string& alumno, const std::string& mes, const std::string& ultimo_dia) {
    add_cuota(*c, "g", alumno, "mensual", mes, mes + "-01", mes + "-" + ultimo_dia, kMax);
  }
  // A payment of the largest amount through the payments command; its reply.
  json cobro(const std::string& alumno, const std::string& fecha) {
    auto r = crear_cobro(db.pool(), GuardarCobroInput{alumno, "g", kMax, fecha, std::nullopt, std::nullopt});
    EXPECT_TRUE(r) << r.error().display();
    return r ? codec::write(*r) : json();
  }
  void gasto(std::optional<std::string> grupo, const std::string& categoria, const std::string& fecha) {
    marvolt::bookkeeping::GuardarGastoInput in;
    in.grupo_id = std::move(grupo);
    in.categoria = categoria;
    in.concepto = "Gasto";
    in.importe_centimos = kMax;
    in.fecha = fecha;
    in.estado = "pagado";
    auto r = crear_gasto(db.pool(), me.id(), in);
    ASSERT_TRUE(r) << r.error().display();
  }

  json grupo() { return codec::write(cuentas_grupo(db.pool(), "g").value()); }
  json cuenta(const std::string& alumno) { return codec::write(cuentas_cuenta_alumno(db.pool(), "g", alumno).value()); }
  json resumen(const std::string& modo) {
    return codec::write(cuentas_resumen(db.pool(), me.id(), "2025-01", "2025-03", modo).value());
  }
  json lecturas() {
    return codec::write(cuentas_lecturas(db.pool(), me.id(), std::nullopt, "2025-01", "2025-03").value());
  }
  json deudores() { return cuentas_deudores(db.pool(), me.id()).value(); }
  json avisos() { return codec::write(get_group_alerts(db.pool(), "g").value()); }
};

// Three monthly dues of the largest amount, nothing paid.
TEST_F(CuentasTotales, WhatIsOwedAddsUpPastThirtyTwoBits) {
  cuota_del_mes("a1", "2025-01", "31");
  cuota_del_mes("a1", "2025-02", "28");
  cuota_del_mes("a1", "2025-03", "31");
  const json lect = lecturas();
  comprobar({
      {"group view", grupo(), "/alumnos/0/debe_centimos", veces(3)},
      {"account", cuenta("a1"), "/debe_centimos", veces(3)},
      {"debtors", deudores(), "/0/cuenta/debe_centimos", veces(3)},
      {"readings", lect, "/0/id", "L-06"},
      {"readings", lect, "/0/importe_centimos", veces(3)},
      {"summary", resumen("real"), "/total/esperado_centimos", veces(3)},
      {"summary", resumen("real"), "/grupos/0/esperado_centimos", veces(3)},
      // The alerts turn the whole cents into currency units once.
      {"group alerts", avisos(), "/pending_payments_total", 64424509.41},
  });
}

// Three payments of the largest amount in March, a week apart, with no dues to absorb them, and
// two meetings held with one student present at each.
TEST_F(CuentasTotales, WhatIsCollectedInAMonthAddsUpPastThirtyTwoBits) {
  cobro("a1", "2025-03-01");
  cobro("a1", "2025-03-08");
  const json tercero = cobro("a1", "2025-03-15");
  // Taking the list marks the meeting held.
  for (const char* dia : {"2025-03-05", "2025-03-12"}) ASSERT_TRUE(cuentas_apuntar_asistencia(db.pool(), "k", dia, {"a1"}));
  // The profit over two meetings, or over two attendances, is half of three: rounded up.
  const int64_t mitad = veces(3) / 2 + 1;
  const json caja = resumen("caja"), real = resumen("real"), lect = lecturas();
  comprobar({
      {"payment", tercero, "/a_favor_centimos", veces(3)},
      {"account", cuenta("a1"), "/a_favor_centimos", veces(3)},
      {"summary caja", caja, "/meses/2/cobrado_centimos", veces(3)},
      {"summary caja", caja, "/meses/2/beneficio_centimos", veces(3)},
      {"summary caja", caja, "/total/cobrado_centimos", veces(3)},
      {"summary caja", caja, "/total/beneficio_centimos", veces(3)},
      {"summary caja", caja, "/grupos/0/cobrado_centimos", veces(3)},
      {"summary caja", caja, "/grupos/0/beneficio_centimos", veces(3)},
      {"summary caja", caja, "/grupos/0/euros_por_encuentro_centimos", mitad},
      {"summary caja", caja, "/grupos/0/euros_por_asistencia_centimos", mitad},
      {"summary real", real, "/meses/2/cobrado_centimos", veces(3)},
      {"summary real", real, "/total/cobrado_centimos", veces(3)},
      {"readings", lect, "/0/id", "L-01"},
      {"readings", lect, "/0/importe_centimos", veces(3)},
      {"readings", lect, "/1/id", "L-04"},
      {"readings", lect, "/1/importe_centimos", mitad},
      {"readings", lect, "/2/id", "L-05"},
      {"readings", lect, "/2/importe_centimos", mitad},
  });
}

// Every student owes the largest amount in February and in March; all three pay February's,
// two pay March's.
TEST_F(CuentasTotales, MonthTotalsOfDuesAndWhatCoversThemAddUpPastThirtyTwoBits) {
  for (const char* a : {"a1", "a2", "a3"}) {
    cuota_del_mes(a, "2025-02", "28");
    cuota_del_mes(a, "2025-03", "31");
    cobro(a, "2025-02-10");
  }
  cobro("a1", "2025-03-10");
  cobro("a2", "2025-03-10");
  const json vista = grupo(), real = resumen("real"), lect = lecturas();
  comprobar({
      {"group view", vista, "/meses/1/mes", "2025-02"},
      {"group view", vista, "/meses/1/esperado_centimos", veces(3)},
      {"group view", vista, "/meses/1/cobrado_centimos", veces(3)},
      {"group view", vista, "/meses/2/esperado_centimos", veces(3)},
      {"group view", vista, "/meses/2/cobrado_centimos", veces(2)},
      {"summary real", real, "/meses/1/esperado_centimos", veces(3)},
      {"summary real", real, "/meses/1/cobrado_centimos", veces(3)},
      {"summary real", real, "/total/esperado_centimos", veces(6)},
      {"summary real", real, "/total/cobrado_centimos", veces(5)},
      {"readings", lect, "/0/id", "L-01"},
      {"readings", lect, "/0/importe_centimos", veces(5)},
      // March partly collected: the reading names what March expects.
      {"readings", lect, "/1/id", "L-07"},
      {"readings", lect, "/1/importe_centimos", veces(3)},
  });
}

// Three expenses of the largest amount of each kind in March: the group's room, general ones and
// split payouts.
TEST_F(CuentasTotales, ExpensesAndSplitsAddUpPastThirtyTwoBits) {
  for (const char* dia : {"2025-03-03", "2025-03-04", "2025-03-05"}) {
    gasto("g", "sala", dia);
    gasto(std::nullopt, "otros", dia);
    gasto("g", "reparto", dia);
  }
  const json caja = resumen("caja");
  comprobar({
      {"summary caja", caja, "/meses/2/gastos_grupos_centimos", veces(3)},
      {"summary caja", caja, "/meses/2/generales_centimos", veces(3)},
      {"summary caja", caja, "/meses/2/reparto_centimos", veces(3)},
      {"summary caja", caja, "/meses/2/beneficio_centimos", -veces(9)},
      {"summary caja", caja, "/total/gastos_grupos_centimos", veces(3)},
      {"summary caja", caja, "/total/generales_centimos", veces(3)},
      {"summary caja", caja, "/total/reparto_centimos", veces(3)},
      {"summary caja", caja, "/total/beneficio_centimos", -veces(9)},
      {"summary caja", caja, "/grupos/0/gastos_centimos", veces(3)},
      {"summary caja", caja, "/grupos/0/sala_centimos", veces(3)},
      {"summary caja", caja, "/grupos/0/reparto_centimos", veces(3)},
      {"summary caja", caja, "/grupos/0/beneficio_centimos", -veces(6)},
  });
}

// Three dues whose base is the largest amount charged at nothing, beside a due of one euro.
TEST_F(CuentasTotales, DiscountsAddUpPastThirtyTwoBits) {
  for (const char* a : {"a1", "a2", "a3"}) {
    marvolt::bookkeeping::CuotaNueva n{marvolt::bookkeeping::id_cuota("g", a, "2025-02"), 0, kMax, "g", a, "mensual",
                                       "2025-02", "2025-02-01", "2025-02-28", std::nullopt, std::nullopt};
    ASSERT_TRUE(marvolt::bookkeeping::materializar_cuota(*c, n, false).value());
  }
  add_cuota(*c, "g", "a1", "mensual", "2025-03", "2025-03-01", "2025-03-31", 100);
  const json lect = lecturas();
  comprobar({
      {"readings", lect, "/0/id", "L-08"},
      {"readings", lect, "/0/importe_centimos", veces(3)},
  });
}

}  // namespace
}  // namespace marvolt::commands::bookkeeping
