// The bookkeeping reports: the readings of a period as a table on a real database, and the four
// report commands once through the real program. Then the totals of money beyond 32 bits: each
// amount stored is a 32-bit number of cents, but what the views add up over rows (what is owed or
// held as credit, a month's expected and collected money, expenses, split payouts, profit, the
// readings' amounts, the group alerts) is shown exactly, through the command bodies on a real
// database.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bookkeeping/accounts.hpp"
#include "bookkeeping/readings.hpp"
#include "commands/asistencia.hpp"
#include "commands/bookkeeping/cobros.hpp"
#include "commands/bookkeeping/cuentas_cursos.hpp"
#include "commands/bookkeeping/gastos.hpp"
#include "commands/bookkeeping/informes.hpp"
#include "core/json_codec.hpp"
#include "support/bookkeeping_fixture.hpp"
#include "support/cuentas_fixture.hpp"
#include "support/headless.hpp"

namespace marvolt::bookkeeping {
namespace {

using namespace marvolt::testing;

Fecha F(std::string_view s) { return parse_fecha(s).value(); }

std::string codigos(const std::vector<Lectura>& v) {
  std::string out;
  for (const Lectura& l : v) out += (out.empty() ? "" : " ") + l.id;
  return out;
}

const Lectura* buscar(const std::vector<Lectura>& v, std::string_view id) {
  for (const Lectura& l : v)
    if (l.id == id) return &l;
  return nullptr;
}

class CuentasLecturas : public ::testing::Test {
 protected:
  void SetUp() override {
    add_grupo(*c, "g", me.id(), "Grupo");
    for (const char* a : {"a1", "a2", "a3"}) {
      add_alumno(*c, a, me.id(), std::string("Alumna"), ", apellidos", std::string(", '") + a + "'");
      enrol(*c, "g", a);
    }
  }
  void vaciar() { exec_ok(*c, "DELETE FROM registro_pago; DELETE FROM gasto; DELETE FROM cola_sincronizacion"); }
  void pago(const std::string& id, int centimos, const std::string& fecha, std::optional<std::string> metodo = {},
            const std::string& alumno = "a1") {
    add_pago(*c, {.id = id, .alumno_id = alumno, .centimos = centimos, .fecha = fecha, .metodo = metodo});
  }
  void gasto(const std::string& id, int centimos, const std::string& fecha, const std::string& estado = "pagado") {
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO gasto (id, usuario_id, categoria, concepto, importe_centimos, fecha, estado, "
                            "created_at, updated_at) VALUES (?1, ?2, 'otros', 'Seguro', ?3, ?4, ?5, 't0', 't0')",
                            id, me.id(), centimos, fecha, estado));
  }
  std::vector<Lectura> lecturas(std::optional<std::string> grupo = {}, const char* desde = "2025-06",
                                const char* hasta = "2025-06", const char* hoy = "2025-06-20") {
    auto r = calcular_lecturas(*c, me.id(), grupo, desde, hasta, F(hoy));
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(std::vector<Lectura>{});
  }
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

TEST_F(CuentasLecturas, ProfitAgainstThePreviousPeriod) {
  struct Case {
    const char* name;
    int antes_cobrado;
    int antes_gasto;
    std::optional<int32_t> pct;
  };
  const Case cases[] = {
      {"300 € against 200 €", 20000, 0, 50},
      {"300 € against −200 €", 10000, 30000, 250},
      {"nothing before", 0, 0, std::nullopt},
      {"a loss before without income", 0, 20000, std::nullopt},
  };
  for (const Case& k : cases) {
    vaciar();
    pago("p", 30000, "2025-06-02");
    if (k.antes_cobrado) pago("antes", k.antes_cobrado, "2025-05-02");
    if (k.antes_gasto) gasto("e", k.antes_gasto, "2025-05-03");
    const auto v = lecturas();
    ASSERT_EQ(codigos(v), "L-01") << k.name;
    EXPECT_EQ(v[0].importe_centimos, 30000) << k.name;
    EXPECT_EQ(v[0].pct, k.pct) << k.name;
    EXPECT_FALSE(v[0].atencion) << k.name;
  }
  vaciar();
  EXPECT_EQ(codigos(lecturas()), "") << "no reading applies";
  // A future end is cut at the current month, so the previous window is May alone.
  pago("p", 30000, "2025-06-02");
  pago("antes", 20000, "2025-05-02");
  EXPECT_EQ(lecturas(std::nullopt, "2025-06", "2026-12").at(0).pct, 50);
}

TEST_F(CuentasLecturas, DominantPaymentMethod) {
  struct Case {
    const char* name;
    std::vector<const char*> metodos;  // nullptr: a payment without a method
    std::optional<int32_t> pct;
  };
  const Case cases[] = {
      {"six bizum of eight", {"bizum", "bizum", "efectivo", "bizum", "bizum", "efectivo", "bizum", "bizum"}, 75},
      {"four, all bizum", {"bizum", "bizum", "bizum", "bizum", nullptr, nullptr}, std::nullopt},
      {"five bizum of seven", {"bizum", "efectivo", "bizum", "bizum", "tarjeta", "bizum", "bizum"}, 71},
      {"six bizum of ten",
       {"bizum", "efectivo", "bizum", "bizum", "tarjeta", "bizum", "bizum", "efectivo", "efectivo", "bizum"},
       std::nullopt},
  };
  for (const Case& k : cases) {
    vaciar();
    // Amounts apart so that no payment looks like another's duplicate.
    for (size_t i = 0; i < k.metodos.size(); ++i)
      pago(fmt::format("p{}", i), 1000 + static_cast<int>(i), fmt::format("2025-06-{:02}", i + 1),
           k.metodos[i] ? std::optional<std::string>(k.metodos[i]) : std::nullopt);
    const auto v = lecturas();
    const Lectura* l09 = buscar(v, "L-09");
    EXPECT_EQ(l09 ? l09->pct : std::nullopt, k.pct) << k.name;
    if (l09) {
      EXPECT_EQ(l09->texto, "bizum") << k.name;
    }
  }
}

TEST_F(CuentasLecturas, StudentsOwingSeveralDuesAndDuplicates) {
  auto deber = [&](const char* alumno, std::initializer_list<const char*> meses) {
    for (const char* m : meses)
      add_cuota(*c, "g", alumno, "mensual", m, std::string(m) + "-01", std::string(m) + "-28", 4000);
  };
  deber("a1", {"2025-04", "2025-05"});
  deber("a2", {"2025-04", "2025-05"});
  deber("a3", {"2025-05"});
  auto v = lecturas();
  ASSERT_EQ(codigos(v), "L-06");
  EXPECT_EQ(v[0].n, 2);
  EXPECT_EQ(v[0].importe_centimos, 16000);
  EXPECT_EQ(v[0].alumno_id, std::nullopt);
  EXPECT_TRUE(v[0].atencion);

  // a2 pays up; a1 owes a third due and is named with her group. A payment twice in three days
  // comes first.
  pago("p1", 8000, "2025-06-01", "bizum", "a2");
  deber("a1", {"2025-06"});
  pago("p2", 4000, "2025-06-10", {}, "a3");
  pago("p3", 4000, "2025-06-12", {}, "a3");
  v = lecturas();
  ASSERT_EQ(codigos(v), "L-11 L-06 L-01");
  EXPECT_EQ(v[0].cobro_id, "p3");
  EXPECT_EQ(v[0].n, 2);
  EXPECT_EQ(v[0].alumno_nombre, "Alumna a3");
  EXPECT_EQ(v[0].grupo_nombre, "Grupo");
  EXPECT_EQ(v[1].n, 1);
  EXPECT_EQ(v[1].alumno_id, "a1");
  EXPECT_EQ(v[1].alumno_nombre, "Alumna a1");
  EXPECT_EQ(v[1].grupo_id, "g");
  EXPECT_EQ(v[1].grupo_nombre, "Grupo");
  EXPECT_EQ(v[1].importe_centimos, 12000);

  // Limited to another group, none of it applies.
  add_grupo(*c, "h", me.id(), "Otro");
  EXPECT_EQ(codigos(lecturas("h")), "");
}

TEST_F(CuentasLecturas, ShorterCycleAndMeetingsToConfirm) {
  // Wednesdays from 1 January: cycles of 10, 10 and 8 meetings; nothing confirmed yet.
  const std::string bloques = R"([{"clave":"c1","nombre":"","tipo":"ciclo","inicio":"2025-01-01","fin":"2025-03-11"},)"
                              R"({"clave":"c2","nombre":"","tipo":"ciclo","inicio":"2025-03-12","fin":"2025-05-20"},)"
                              R"({"clave":"c3","nombre":"","tipo":"ciclo","inicio":"2025-05-21","fin":"2025-07-09"}])";
  add_curso(*c, {.id = "k", .inicio = "2025-01-01", .fin = "2025-07-09", .bloques = bloques});
  auto v = lecturas(std::nullopt, "2025-01", "2025-01", "2025-01-20");
  ASSERT_EQ(codigos(v), "L-10 L-12");
  EXPECT_EQ(v[0].n, 3) << "1, 8 and 15 January wait for confirmation";
  EXPECT_EQ(v[1].grupo_id, "g");
  EXPECT_EQ(v[1].texto, "c3");
  EXPECT_EQ(v[1].n, 8);

  exec_ok(*c, "UPDATE grupo_curso SET fin = '2025-05-20', bloques = '" +
                  bloques.substr(0, bloques.rfind(",{")) + "]' WHERE id = 'k'");
  EXPECT_EQ(codigos(lecturas(std::nullopt, "2025-01", "2025-01", "2025-01-20")), "L-10") << "cycles of 10 and 10";

  // Without end, cycles of 6 and 6: the second runs past the end of next year, where the calendar
  // stops counting, so it is not taken for a shorter one.
  exec_ok(*c, R"(UPDATE grupo_curso SET fin = '9999-12-31', bloques = '[)"
              R"({"clave":"c1","nombre":"","tipo":"ciclo","inicio":"2025-01-01","fin":"2025-02-05"},)"
              R"({"clave":"c2","nombre":"","tipo":"ciclo","inicio":"2026-12-02","fin":"2027-01-06"}]' WHERE id = 'k')");
  EXPECT_EQ(codigos(lecturas(std::nullopt, "2025-01", "2025-01", "2025-01-20")), "L-10");
}

TEST(CuentasInformesHeadless, EveryReportThroughTheHost) {
  HeadlessApp app;
  app.sign_in("u1");
  {
    auto pool = app.open_database();
    ASSERT_TRUE(pool);
    auto c = pool->get().value();
    add_grupo(*c, "g", "u1", "Grupo");
    add_alumno(*c, "a1", "u1", "Ana");
    enrol(*c, "g", "a1");
    add_cuota(*c, "g", "a1", "mensual", "2025-05", "2025-05-01", "2025-05-31", 4000);
    add_pago(*c, {.id = "p1", .centimos = 1500, .fecha = "2025-05-10", .metodo = "bizum"});
  }
  const std::map<std::string, std::string> env = {{"MARVOLT_TEST_NOW", "2025-05-20T12:00:00.000Z"}, {"TZ", "UTC"}};
  const auto run = app.run(
      {
          request(1, "cuentas_resumen", {{"usuarioId", "u1"}, {"desde", "2025-05"}, {"hasta", "2025-05"}, {"modo", "caja"}}),
          request(2, "cuentas_movimientos", {{"usuarioId", "u1"}, {"desde", "2025-05-01"}, {"hasta", "2025-05-31"}}),
          request(3, "cuentas_deudores", {{"usuarioId", "u1"}}),
          request(4, "cuentas_lecturas", {{"usuarioId", "u1"}, {"grupoId", nullptr}, {"desde", "2025-05"}, {"hasta", "2025-05"}}),
          request(5, "cuentas_resumen", {{"usuarioId", "otra"}, {"desde", "2025-05"}, {"hasta", "2025-05"}, {"modo", "caja"}}),
          request(6, "cuentas_resumen", {{"usuarioId", "u1"}, {"desde", "2025"}, {"hasta", "2025-05"}, {"modo", "caja"}}),
      },
      env);
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply(1)["ok"].dump(),
            R"({"modo":"caja","meses":[{"mes":"2025-05","prevision":false,"cobrado_centimos":1500,)"
            R"("esperado_centimos":4000,"gastos_grupos_centimos":0,"generales_centimos":0,"reparto_centimos":0,)"
            R"("beneficio_centimos":1500}],"total":{"cobrado_centimos":1500,"esperado_centimos":4000,)"
            R"("gastos_grupos_centimos":0,"generales_centimos":0,"reparto_centimos":0,"beneficio_centimos":1500,)"
            R"("tasa_cobro":0.375},"grupos":[{"grupo_id":"g","nombre":"Grupo","estado":"activo","periodicidad":null,)"
            R"("cobrado_centimos":1500,"esperado_centimos":4000,"gastos_centimos":0,"sala_centimos":0,)"
            R"("reparto_centimos":0,"beneficio_centimos":1500,"encuentros_celebrados":0,"asistencias":0,)"
            R"("euros_por_encuentro_centimos":null,"euros_por_asistencia_centimos":null,"punto_equilibrio":null,)"
            R"("repartos":[]}]})");
  const json movimientos = run.reply(2)["ok"];
  ASSERT_EQ(movimientos.size(), 1u) << run.reply(2).dump();
  EXPECT_EQ(movimientos[0]["tipo"], "cobro");
  EXPECT_EQ(movimientos[0]["importe_centimos"], 1500);
  EXPECT_EQ(movimientos[0]["cuotas_cubiertas"].size(), 1u);
  const json deudores = run.reply(3)["ok"];
  ASSERT_EQ(deudores.size(), 1u) << run.reply(3).dump();
  EXPECT_EQ(deudores[0]["grupo_nombre"], "Grupo");
  EXPECT_EQ(deudores[0]["cuenta"]["debe_centimos"], 2500);
  const json lecturas = run.reply(4)["ok"];
  ASSERT_EQ(lecturas.size(), 2u) << run.reply(4).dump();
  EXPECT_EQ(lecturas[0].dump(),
            R"({"id":"L-01","atencion":false,"grupo_id":null,"grupo_nombre":null,"alumno_id":null,)"
            R"("alumno_nombre":null,"importe_centimos":1500,"pct":null,"n":null,"fecha":null,"mes":null,)"
            R"("texto":null,"cobro_id":null,"gasto_id":null})");
  EXPECT_EQ(lecturas[1]["id"], "L-07");
  EXPECT_EQ(lecturas[1]["importe_centimos"], 4000);
  EXPECT_EQ(run.reply(5)["error"]["type"], "Unauthorized") << run.reply(5).dump();
  EXPECT_EQ(run.reply(6)["error"]["message"], "fecha inválida: 2025") << run.reply(6).dump();
}

}  // namespace
}  // namespace marvolt::bookkeeping

namespace marvolt::commands::bookkeeping {
namespace {

using namespace marvolt::testing;

// The largest amount one row can store, and sums of several such rows.
constexpr int32_t kMayorImporte = std::numeric_limits<int32_t>::max();
constexpr int64_t veces(int64_t n) { return n * kMayorImporte; }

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
    add_cuota(*c, "g", alumno, "mensual", mes, mes + "-01", mes + "-" + ultimo_dia, kMayorImporte);
  }
  // A payment of the largest amount through the payments command; its reply.
  json cobro(const std::string& alumno, const std::string& fecha) {
    auto r = crear_cobro(db.pool(), GuardarCobroInput{alumno, "g", kMayorImporte, fecha, std::nullopt, std::nullopt});
    EXPECT_TRUE(r) << r.error().display();
    return r ? codec::write(*r) : json();
  }
  void gasto(std::optional<std::string> grupo, const std::string& categoria, const std::string& fecha) {
    marvolt::bookkeeping::GuardarGastoInput in;
    in.grupo_id = std::move(grupo);
    in.categoria = categoria;
    in.concepto = "Gasto";
    in.importe_centimos = kMayorImporte;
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
  json deudores() { return codec::write(cuentas_deudores(db.pool(), me.id()).value()); }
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
    marvolt::bookkeeping::CuotaNueva n{marvolt::bookkeeping::id_cuota("g", a, "2025-02"), 0, kMayorImporte, "g", a, "mensual",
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
