// Student accounts, the group view with its month totals, the debtors list and the group alerts
// that read them, on a real database.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "bookkeeping/accounts.hpp"
#include "bookkeeping/generation.hpp"
#include "commands/asistencia.hpp"
#include "core/time.hpp"
#include "support/bookkeeping_fixture.hpp"
#include "support/fecha.hpp"

namespace marvolt::bookkeeping {
namespace {

using namespace marvolt::testing;

class BookkeepingAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    add_grupo(*c, "g", me.id(), "Grupo");
    for (const char* a : {"a1", "a2", "a3"}) {
      add_alumno(*c, a, me.id(), std::string("Alumna ") + a);
      enrol(*c, "g", a);
    }
    add_curso(*c, {.inicio = "2025-01-01", .fin = "2025-03-31"});
    add_tarifa(*c, "mes", "curso", "mensual", 3000);
  }
  std::string mes(const char* alumno, const char* m, std::optional<int32_t> importe = 3000) {
    const std::string inicio = std::string(m) + "-01";
    return add_cuota(*c, "g", alumno, "mensual", m, inicio, std::string(m) + "-28", importe, "curso");
  }
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

TEST_F(BookkeepingAccounts, StatesOfDuesAndAccounts) {
  struct Case {
    const char* name;
    std::optional<std::string> tarifa;
    std::optional<std::string> tipo;
    std::vector<std::optional<int32_t>> cuotas;
    std::vector<int> pagos;
    bool perdonar_primera;
    std::vector<std::string> estados;
    int32_t debe;
    int32_t pendientes;
    int32_t a_favor;
    std::string estado;
  };
  const std::vector<Case> cases = {
      {"paid and partial", "mes", {}, {3000, 3000}, {4000}, false, {"pagada", "parcial"}, 2000, 1, 0, "debe"},
      {"exempt with credit", "mes", "exento", {}, {500}, false, {}, 0, 0, 500, "beca"},
      {"exempt with an old open due", "mes", "exento", {3000}, {}, false, {"pendiente"}, 3000, 1, 0, "debe"},
      {"a voluntad, nothing paid", "mes", "voluntad", {std::nullopt, std::nullopt}, {}, false,
       {"pendiente", "pendiente"}, 0, 2, 0, "voluntad"},
      {"credit, nothing open", "mes", {}, {3000}, {5000}, false, {"pagada"}, 0, 0, 2000, "a_favor"},
      {"credit and an open due", "mes", {}, {3000, 3000}, {1000}, false, {"parcial", "pendiente"}, 5000, 2, 0, "debe"},
      {"no rate, no dues", {}, {}, {}, {}, false, {}, 0, 0, 0, "sin_tarifa"},
      {"no rate, a paid due", {}, {}, {3000}, {3000}, false, {"pagada"}, 0, 0, 0, "al_dia"},
      {"a missing rate is none", "nada", {}, {}, {}, false, {}, 0, 0, 0, "sin_tarifa"},
      {"a forgiven due is never counted", "mes", {}, {3000}, {}, true, {"perdonada"}, 0, 0, 0, "al_dia"},
  };
  for (const Case& k : cases) {
    exec_ok(*c, "DELETE FROM cuota");
    exec_ok(*c, "DELETE FROM registro_pago");
    set_precio(*c, "g", "a1", k.tarifa, k.tipo);
    const char* meses[] = {"2025-01", "2025-02", "2025-03"};
    for (size_t i = 0; i < k.cuotas.size(); ++i) mes("a1", meses[i], k.cuotas[i]);
    if (k.perdonar_primera) exec_ok(*c, "UPDATE cuota SET estado = 'perdonada'");
    for (size_t i = 0; i < k.pagos.size(); ++i)
      add_pago(*c, {.id = "p" + std::to_string(i), .centimos = k.pagos[i], .fecha = "2025-01-1" + std::to_string(i)});
    const CuentaAlumno cuenta = cuenta_de_alumno(*c, "g", "a1").value();
    std::vector<std::string> estados;
    for (const auto& q : cuenta.cuotas) estados.push_back(q.estado_pago);
    EXPECT_EQ(estados, k.estados) << k.name;
    EXPECT_EQ(cuenta.debe_centimos, k.debe) << k.name;
    EXPECT_EQ(cuenta.cuotas_pendientes, k.pendientes) << k.name;
    EXPECT_EQ(cuenta.a_favor_centimos, k.a_favor) << k.name;
    EXPECT_EQ(cuenta.estado, k.estado) << k.name;
    EXPECT_EQ(cuenta.tarifa.has_value(), k.tarifa == "mes") << k.name;
  }
  EXPECT_EQ(cuenta_de_alumno(*c, "g", "nadie").error(), AppError::not_found("matrícula g:nadie"));
}

TEST_F(BookkeepingAccounts, EffectiveAmountAndLastMethod) {
  add_tarifa(*c, "cla", "curso", "clase_suelta", 2000, 6000);
  set_precio(*c, "g", "a1", "cla", "porcentaje", 50);
  EXPECT_EQ(cuenta_de_alumno(*c, "g", "a1").value().importe_efectivo_centimos, 1000);
  set_precio(*c, "g", "a1", "cla", "importe", 2500);
  EXPECT_EQ(cuenta_de_alumno(*c, "g", "a1").value().importe_efectivo_centimos, 2500);
  exec_ok(*c, "UPDATE tarifa SET eliminado = 1 WHERE id = 'cla'");
  EXPECT_EQ(cuenta_de_alumno(*c, "g", "a1").value().tarifa->id, "cla");

  add_grupo(*c, "g2", me.id(), "Otro");
  enrol(*c, "g2", "a1");
  add_pago(*c, {.id = "p1", .centimos = 100, .fecha = "2025-01-10", .metodo = "bizum"});
  add_pago(*c, {.id = "p2", .grupo_id = "g2", .centimos = 100, .fecha = "2025-01-12", .metodo = "efectivo"});
  add_pago(*c, {.id = "p3", .centimos = 100, .fecha = "2025-01-15"});
  const auto cuenta = cuenta_de_alumno(*c, "g", "a1").value();
  EXPECT_EQ(cuenta.ultimo_metodo, "efectivo");
  ASSERT_EQ(cuenta.cobros.size(), 2u);
  EXPECT_EQ(cuenta.cobros[0].id, "p3") << "newest first";

  // A rate that cannot be read fails the account instead of showing it without a rate.
  exec_ok(*c, "UPDATE tarifa SET importe_centimos = 3000000000 WHERE id = 'cla'");
  EXPECT_EQ(cuenta_de_alumno(*c, "g", "a1").error().kind(), AppError::Kind::Database);
}

TEST_F(BookkeepingAccounts, ShareOfADueInAMonth) {
  Cuota curso;
  curso.tipo = "curso";
  curso.periodo_inicio = "2025-01-01";
  curso.periodo_fin = "2025-03-31";
  CalendarioCurso cal;
  auto dia = [](std::string f, std::string estado = "celebrado") { return DiaCalendario{f, estado, false, {}, {}, {}}; };
  for (const char* f : {"2025-01-08", "2025-01-15", "2025-01-22", "2025-01-29", "2025-02-05", "2025-02-12", "2025-02-19",
                        "2025-02-26", "2025-03-05", "2025-03-12"})
    cal.encuentros.push_back(dia(f));
  cal.encuentros.push_back(dia("2025-03-19", "cancelado"));
  EXPECT_DOUBLE_EQ(fraccion_de_cuota(curso, "2025-01", &cal), 0.4);
  EXPECT_DOUBLE_EQ(fraccion_de_cuota(curso, "2025-02", &cal), 0.4);
  EXPECT_DOUBLE_EQ(fraccion_de_cuota(curso, "2025-03", &cal), 0.2);
  EXPECT_DOUBLE_EQ(fraccion_de_cuota(curso, "2025-01", nullptr), 1.0 / 3);
  EXPECT_DOUBLE_EQ(fraccion_de_cuota(curso, "2025-04", nullptr), 0.0);
  // Evenly over the months of a period of any length, from its first month to its last.
  struct Evenly {
    const char* inicio;
    const char* fin;
    const char* mes;
    double want;
  };
  const std::vector<Evenly> evenly = {
      {"2025-01-20", "2025-03-01", "2025-03", 1.0 / 3},
      {"2025-01-20", "9999-12-31", "2025-01", 1.0 / ((9999 - 2025) * 12 + 12)},
      {"2025-01-20", "9999-12-31", "9999-12", 1.0 / ((9999 - 2025) * 12 + 12)},
      {"2025-01-20", "9999-12-31", "2024-12", 0.0},
      {"2025-01-20", "2025-01-05", "2025-01", 1.0},
      {"2025-01-20", "2024-12-31", "2025-01", 0.0},
      {"2025-01-20", "2025-03-01", "2025-3", 0.0},
      {"2025-01-20", "2025-03-01", "2025-03-01", 0.0},
  };
  for (const Evenly& e : evenly) {
    curso.periodo_inicio = e.inicio;
    curso.periodo_fin = e.fin;
    EXPECT_DOUBLE_EQ(fraccion_de_cuota(curso, e.mes, nullptr), e.want) << e.fin << " " << e.mes;
  }
  curso.periodo_fin = "nunca";
  EXPECT_DOUBLE_EQ(fraccion_de_cuota(curso, "2025-01", nullptr), 0.0);
  Cuota mensual;
  mensual.tipo = "mensual";
  mensual.periodo_inicio = "2025-02-01";
  EXPECT_DOUBLE_EQ(fraccion_de_cuota(mensual, "2025-02", &cal), 1.0);
  EXPECT_DOUBLE_EQ(fraccion_de_cuota(mensual, "2025-03", &cal), 0.0);
}

TEST_F(BookkeepingAccounts, GroupViewWithMonthTotals) {
  set_precio(*c, "g", "a1", "mes");
  mes("a1", "2025-01", 4500);
  add_pago(*c, {.id = "p", .centimos = 2250, .fecha = "2025-01-10"});
  mes("a2", "2025-02", 3000);
  exec_ok(*c, "UPDATE cuota SET estado = 'perdonada' WHERE alumno_id = 'a2'");
  add_cuota(*c, "g", "a3", "curso", "curso:curso", "2025-01-01", "2025-03-31", 3001, "curso");
  exec_ok(*c, "UPDATE alumno SET nombre = 'Zoe' WHERE id = 'a1'");
  const CuentasGrupo v = cuentas_del_grupo(*c, "g", F("2025-02-10")).value();
  ASSERT_TRUE(v.calendario);
  ASSERT_EQ(v.alumnos.size(), 3u);
  EXPECT_EQ(v.alumnos[2].alumno_id, "a1") << "by name";
  ASSERT_EQ(v.meses.size(), 3u);
  // The weekly course meets 5, 4 and 4 times: the course due spreads 5/13, 4/13, 4/13.
  EXPECT_EQ(v.meses[0].mes, "2025-01");
  EXPECT_EQ(v.meses[0].esperado_centimos, round_centimos(4500 + 3001.0 * 5 / 13));
  EXPECT_EQ(v.meses[0].cobrado_centimos, 2250);
  EXPECT_EQ(v.meses[1].esperado_centimos, round_centimos(3001.0 * 4 / 13));
  EXPECT_EQ(v.meses[0].encuentros, 5);
  EXPECT_TRUE(v.meses[0].lectivo);
  EXPECT_EQ(v.tarifas.size(), 1u);
  EXPECT_EQ(v.cobros.size(), 1u);

  // A charge counts whole in the month it starts in; a due outside the calendar in none.
  add_cuota(*c, "g", "a2", "cargo", "cargo:x", "2025-02-15", "2025-02-15", 700);
  mes("a1", "2025-05", 900);
  const CuentasGrupo con_cargo = cuentas_del_grupo(*c, "g", F("2025-02-10")).value();
  ASSERT_EQ(con_cargo.meses.size(), 3u);
  EXPECT_EQ(con_cargo.meses[0].esperado_centimos, v.meses[0].esperado_centimos);
  EXPECT_EQ(con_cargo.meses[1].esperado_centimos, round_centimos(700 + 3001.0 * 4 / 13));
  EXPECT_EQ(con_cargo.meses[2].esperado_centimos, v.meses[2].esperado_centimos);

  // A group without a current course: accounts and payments, nothing else.
  exec_ok(*c, "UPDATE grupo_curso SET eliminado = 1");
  const CuentasGrupo sin = cuentas_del_grupo(*c, "g", F("2025-02-10")).value();
  EXPECT_FALSE(sin.calendario);
  EXPECT_TRUE(sin.tarifas.empty());
  EXPECT_TRUE(sin.meses.empty());
  EXPECT_EQ(sin.alumnos.size(), 3u);
  EXPECT_EQ(sin.cobros.size(), 1u);
}

// The group's payments newest first are those of its own read, in its order, ties and all; each
// account holds its student's payments newest day first.
TEST_F(BookkeepingAccounts, GroupPaymentsNewestFirstAsTheirOwnRead) {
  struct P {
    const char* id;
    const char* alumno;
    const char* fecha;
    const char* created_at;
  };
  const P pagos[] = {
      {"p01", "a2", "2025-01-10", "c1"}, {"p02", "a1", "2025-01-10", "c1"},
      {"p03", "a3", "2025-01-10", "c1"}, {"p04", "a1", "2025-01-10", "c1"},
      {"p05", "a2", "2025-01-10T09:00:00.000Z", "c1"}, {"p06", "a1", "2025-01-10T18:00:00.000Z", "c0"},
      {"p07", "a3", "2025-01-10T09:00:00.000Z", "c1"}, {"p08", "a1", "2025-01-10", "c2"},
      {"p09", "a2", "2025-01-11", "c0"}, {"p10", "a3", "2025-01-09", "c9"},
      {"p11", "a1", "2025-01-11", "c0"}, {"p12", "a2", "2025-01-10T09:00:00.000Z", "c1"},
  };
  for (const P& p : pagos)
    add_pago(*c, {.id = p.id, .alumno_id = p.alumno, .centimos = 100, .fecha = p.fecha, .created_at = p.created_at});
  add_pago(*c, {.id = "p13", .alumno_id = "a1", .centimos = 100, .fecha = "2025-01-12", .eliminado = 1});
  auto ids = [](const std::vector<Cobro>& v) {
    std::vector<std::string> out;
    for (const Cobro& p : v) out.push_back(p.id);
    return out;
  };
  const CuentasGrupo v = cuentas_del_grupo(*c, "g", F("2025-02-10")).value();
  EXPECT_EQ(ids(v.cobros), ids(cobros_del_grupo(*c, "g").value()));
  ASSERT_EQ(v.cobros.size(), 12u);
  EXPECT_EQ(v.cobros.back().id, "p10");
  for (const CuentaAlumno& k : v.alumnos) {
    std::vector<Cobro> suyos = cobros_de_alumno(*c, "g", k.alumno_id).value();
    std::reverse(suyos.begin(), suyos.end());
    EXPECT_EQ(ids(k.cobros), ids(suyos)) << k.alumno_id;
    EXPECT_EQ(k.cobros, cuenta_de_alumno(*c, "g", k.alumno_id).value().cobros) << k.alumno_id;
  }
}

// The group view lists its students as the engine sorts them by name, then surname (none first),
// byte by byte, those of the same names in the order the engine reads them: whether the view
// reads the enrolments itself or takes those the catch-up before it read.
TEST_F(BookkeepingAccounts, GroupViewListsTheStudentsByNameAsTheEngineSortsThem) {
  const std::tuple<const char*, const char*, std::optional<std::string>> alumnos[] = {
      {"b1", "Ana", "Zapata"}, {"b2", "ana", std::nullopt}, {"b3", "Ana", std::nullopt}, {"b4", "Ana", "Álvarez"},
      {"b5", "Ana", "Zapata"}, {"b0", "Ana", "Zapata"},     {"b6", "Ánxela", "Río"},     {"b7", "Ana", ""}};
  for (const auto& [id, nombre, apellidos] : alumnos) {
    add_alumno(*c, id, me.id(), nombre, ", apellidos", apellidos ? ", '" + *apellidos + "'" : ", NULL");
    enrol(*c, "g", id);
  }
  const auto esperado = filas(*c,
                              "SELECT a.id FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id AND a.eliminado = 0 "
                              "WHERE ga.grupo_id = 'g' AND ga.eliminado = 0 ORDER BY a.nombre, a.apellidos");
  ASSERT_EQ(esperado.size(), 11u);
  auto ids = [](const CuentasGrupo& v) {
    std::vector<std::string> out;
    for (const CuentaAlumno& k : v.alumnos) out.push_back(k.alumno_id);
    return out;
  };
  EXPECT_EQ(ids(cuentas_del_grupo(*c, "g", F("2025-02-10")).value()), esperado);
  LecturaParaVista lectura;
  ASSERT_TRUE(generar_cuotas_grupo(*c, "g", F("2025-02-10"), lectura));
  ASSERT_TRUE(lectura.matriculas);
  EXPECT_EQ(ids(cuentas_del_grupo(*c, "g", F("2025-02-10"), std::move(lectura)).value()), esperado);
}

// Each account of the group view shows its student's latest method, in any group: the top of
// the student's payments with a method sorted by day and stamp, latest first, ties and all.
TEST_F(BookkeepingAccounts, GroupViewShowsEachStudentsLatestMethod) {
  add_grupo(*c, "g2", me.id(), "Otro");
  enrol(*c, "g2", "a1");
  enrol(*c, "g2", "a3");
  struct P {
    const char* id;
    const char* grupo;
    const char* alumno;
    const char* fecha;
    const char* created_at;
    std::optional<std::string> metodo;
  };
  const P pagos[] = {
      // The first three tie on day and stamp: the first written is the latest.
      {"p1", "g", "a1", "2025-01-10", "c1", "bizum"},
      {"p2", "g2", "a1", "2025-01-10T20:00:00.000Z", "c1", "efectivo"},
      {"p3", "g", "a1", "2025-01-10", "c1", "tarjeta"},
      {"p4", "g", "a1", "2025-01-09", "c9", "transferencia"},
      {"p5", "g", "a2", "2025-01-10", "c1", "bizum"},
      {"p6", "g", "a2", "2025-01-10", "c2", "efectivo"},
      {"p7", "g", "a2", "2025-01-10", "c2", "tarjeta"},
      {"p8", "g", "a2", "2025-01-11", "c0", std::nullopt},
      {"p9", "g2", "a3", "2025-01-05", "c1", "otro"},
      // Later in another group than in this one, and the other way round.
      {"p11", "g2", "a2", "2025-01-12", "c0", "transferencia"},
      {"p12", "g", "a4", "2025-01-10", "c1", "bizum"},
      {"p13", "g2", "a4", "2025-01-03", "c5", "otro"},
  };
  add_alumno(*c, "a4", me.id(), "Alumna a4");
  enrol(*c, "g", "a4");
  for (const P& p : pagos)
    add_pago(*c, {.id = p.id, .grupo_id = p.grupo, .alumno_id = p.alumno, .centimos = 100, .fecha = p.fecha,
                  .created_at = p.created_at, .metodo = p.metodo});
  add_pago(*c, {.id = "p10", .alumno_id = "a3", .centimos = 100, .fecha = "2025-02-01", .metodo = "bizum",
                .eliminado = 1});
  std::map<std::string, std::string> latest;
  for (const std::string& fila :
       filas(*c, "SELECT alumno_id, metodo FROM registro_pago WHERE eliminado = 0 AND metodo IS NOT NULL "
                 "ORDER BY alumno_id, substr(fecha, 1, 10) DESC, created_at DESC"))
    latest.try_emplace(fila.substr(0, fila.find('|')), fila.substr(fila.find('|') + 1));
  EXPECT_EQ(latest, (std::map<std::string, std::string>{
                        {"a1", "bizum"}, {"a2", "transferencia"}, {"a3", "otro"}, {"a4", "bizum"}}));
  const CuentasGrupo v = cuentas_del_grupo(*c, "g", F("2025-02-10")).value();
  ASSERT_EQ(v.alumnos.size(), 4u);
  for (const CuentaAlumno& k : v.alumnos) EXPECT_EQ(k.ultimo_metodo, latest.at(k.alumno_id)) << k.alumno_id;
}

// Sums of 32-bit amounts go past 32 bits: they are rounded to whole cents in 64 bits, and only
// what no sum of amounts reaches is held at the 64-bit ends.
TEST_F(BookkeepingAccounts, RoundingIsHalfAwayFromZeroToWholeCentsInSixtyFourBits) {
  EXPECT_EQ(round_centimos(0.5), 1);
  EXPECT_EQ(round_centimos(-0.5), -1);
  EXPECT_EQ(round_centimos(6442450941.0), 6442450941);
  EXPECT_EQ(round_centimos(1e12), 1000000000000);
  EXPECT_EQ(round_centimos(-1e12), -1000000000000);
  EXPECT_EQ(round_centimos(1e19), INT64_MAX);
  EXPECT_EQ(round_centimos(-1e19), INT64_MIN);
  EXPECT_EQ(round_centimos(std::nan("")), 0);
}

TEST_F(BookkeepingAccounts, DebtorsAcrossGroups) {
  add_grupo(*c, "g2", me.id(), "Otro");
  enrol(*c, "g2", "a2");
  mes("a1", "2025-01", 1000);
  add_cuota(*c, "g2", "a2", "mensual", "2025-01", "2025-01-01", "2025-01-31", 5000);
  mes("a3", "2025-01", 1000);
  add_pago(*c, {.id = "p", .alumno_id = "a3", .centimos = 1000});
  mes("a2", "2025-01", 1000);
  exec_ok(*c, "UPDATE cuota SET estado = 'perdonada' WHERE grupo_id = 'g' AND alumno_id = 'a2'");
  const auto deudores = cuentas_con_cuotas_activas(*c, me.id()).value();
  std::vector<std::string> got;
  for (const auto& d : deudores) got.push_back(d.grupo_nombre + ":" + d.cuenta.alumno_id);
  EXPECT_EQ(got, (std::vector<std::string>{"Otro:a2", "Grupo:a1"}));

  // A due whose enrolment row is gone is no debtor; a broken rate is reported.
  exec_ok(*c, "DELETE FROM grupo_alumno WHERE grupo_id = 'g2'");
  EXPECT_EQ(cuentas_con_cuotas_activas(*c, me.id()).value().size(), 1u);
  set_precio(*c, "g", "a1", "mes");
  exec_ok(*c, "UPDATE tarifa SET importe_centimos = 3000000000");
  EXPECT_EQ(cuentas_con_cuotas_activas(*c, me.id()).error().kind(), AppError::Kind::Database);
}

// Each debtor's account is the one the account of its student in its group gives, read from a
// few reads for all the pairs: students in several groups, an enrolment deleted but kept, a due
// without an enrolment row, a settled account, and latest methods found in another group, tied
// across groups (the first written wins), behind a later payment without one or a deleted one.
TEST_F(BookkeepingAccounts, EachDebtorsAccountIsItsStudentsOwnAccount) {
  add_grupo(*c, "g2", me.id(), "Otro");
  add_grupo(*c, "g3", me.id(), "Tercero");
  add_alumno(*c, "a4", me.id(), "Alumna a4");
  add_alumno(*c, "a5", me.id(), "Alumna a5");
  for (const char* a : {"a1", "a2"}) enrol(*c, "g2", a);
  enrol(*c, "g2", "a4", "baja", 1);
  enrol(*c, "g3", "a1");
  set_precio(*c, "g", "a1", "mes");
  mes("a1", "2025-01");
  mes("a1", "2025-02");
  mes("a2", "2025-01", 1000);
  mes("a3", "2025-01", 1000);
  mes("a5", "2025-01", 1000);  // no enrolment row: no debtor
  add_cuota(*c, "g2", "a1", "mensual", "2025-01", "2025-01-01", "2025-01-31", 5000);
  add_cuota(*c, "g2", "a2", "mensual", "2025-01", "2025-01-01", "2025-01-31", 1000);
  add_cuota(*c, "g2", "a4", "mensual", "2025-01", "2025-01-01", "2025-01-31", 2000);
  struct P {
    const char* id;
    const char* grupo;
    const char* alumno;
    int centimos;
    const char* fecha;
    const char* created_at;
    std::optional<std::string> metodo;
    int eliminado;
  };
  const P pagos[] = {
      {"p1", "g2", "a1", 100, "2025-01-10", "c1", "bizum", 0},
      {"p2", "g", "a1", 100, "2025-01-10T09:00:00.000Z", "c1", "efectivo", 0},
      {"p3", "g3", "a1", 100, "2025-01-10", "c1", "tarjeta", 0},
      {"p4", "g", "a1", 100, "2025-01-11", "c0", std::nullopt, 0},
      {"p5", "g", "a2", 200, "2025-01-05", "c1", "efectivo", 0},
      {"p6", "g3", "a2", 100, "2025-01-07", "c1", "transferencia", 0},
      {"p7", "g", "a2", 100, "2025-01-09", "c1", "bizum", 1},
      {"p8", "g", "a3", 1000, "2025-01-03", "c1", "tarjeta", 0},
  };
  for (const P& p : pagos)
    add_pago(*c, {.id = p.id, .grupo_id = p.grupo, .alumno_id = p.alumno, .centimos = p.centimos, .fecha = p.fecha,
                  .created_at = p.created_at, .metodo = p.metodo, .eliminado = p.eliminado});

  // The accounts of every pair one by one, those who owe most owed first, in the pairs' order.
  std::vector<std::pair<std::string, CuentaAlumno>> esperados;
  const std::vector<db::ParConCuotaActiva> pares = db::query_pares_con_cuotas_activas(*c, me.id()).value();
  for (const db::ParConCuotaActiva& par : pares) {
    auto cuenta = cuenta_de_alumno(*c, par.grupo_id, par.alumno_id);
    if (!cuenta) {
      EXPECT_EQ(par.alumno_id, "a5");
      continue;
    }
    if (cuenta->debe_centimos > 0) esperados.emplace_back(par.grupo_nombre, std::move(*cuenta));
  }
  std::stable_sort(esperados.begin(), esperados.end(),
                   [](const auto& a, const auto& b) { return a.second.debe_centimos > b.second.debe_centimos; });
  ASSERT_EQ(esperados.size(), 5u);

  const std::vector<Deudor> deudores = cuentas_con_cuotas_activas(*c, me.id()).value();
  ASSERT_EQ(deudores.size(), esperados.size());
  for (size_t i = 0; i < deudores.size(); ++i) {
    EXPECT_EQ(deudores[i].grupo_nombre, esperados[i].first) << i;
    EXPECT_EQ(codec::to_text(deudores[i].cuenta), codec::to_text(esperados[i].second)) << i;
  }
  std::map<std::string, std::optional<std::string>> metodos;
  for (const Deudor& d : deudores) metodos[d.cuenta.grupo_id + ":" + d.cuenta.alumno_id] = d.cuenta.ultimo_metodo;
  EXPECT_EQ(metodos, (std::map<std::string, std::optional<std::string>>{{"g:a1", "bizum"},
                                                                        {"g:a2", "transferencia"},
                                                                        {"g2:a1", "bizum"},
                                                                        {"g2:a2", "transferencia"},
                                                                        {"g2:a4", std::nullopt}}));
}

// The debtors come from a fixed number of reads of each group: the statements run for a group do
// not grow with the debtors it has.
TEST_F(BookkeepingAccounts, DebtorsReadEachGroupInAFixedNumberOfStatements) {
  const auto deudores_y_sentencias = [&] {
    int sentencias = 0;
    sqlite3_trace_v2(
        c->raw(), SQLITE_TRACE_STMT,
        [](unsigned, void* n, void*, void*) {
          ++*static_cast<int*>(n);
          return 0;
        },
        &sentencias);
    const size_t deudores = cuentas_con_cuotas_activas(*c, me.id()).value().size();
    sqlite3_trace_v2(c->raw(), 0, nullptr, nullptr);
    return std::pair{deudores, sentencias};
  };
  for (const char* a : {"a1", "a2", "a3"}) {
    set_precio(*c, "g", a, "mes");
    mes(a, "2025-01", 1000);
  }
  const auto [tres, con_tres] = deudores_y_sentencias();
  ASSERT_EQ(tres, 3u);
  for (int i = 4; i <= 9; ++i) {
    const std::string a = "a" + std::to_string(i);
    add_alumno(*c, a, me.id(), "Alumna " + a);
    enrol(*c, "g", a);
    set_precio(*c, "g", a, "mes");
    mes(a.c_str(), "2025-01", 1000);
  }
  const auto [nueve, con_nueve] = deudores_y_sentencias();
  ASSERT_EQ(nueve, 9u);
  EXPECT_EQ(con_nueve, con_tres);
}

// The group view over a course billed by blocks, with cancelled meetings, an extra one, a block
// whose only meeting is cancelled, a whole-course due, a monthly one, a forgiven one and partial
// payments: every account is the student's own account, every block counts its meetings, and
// every month adds each due's share as fraccion_de_cuota gives it, in the order of the accounts.
TEST_F(BookkeepingAccounts, GroupViewOverBlocksAddsEachDuesShare) {
  struct Bloque {
    const char* clave;
    const char* inicio;
    const char* fin;
  };
  const std::vector<Bloque> bloques = {{"b1", "2025-01-01", "2025-02-11"},
                                       {"b2", "2025-02-12", "2025-03-31"},
                                       {"b3", "2025-04-01", "2025-04-08"},
                                       {"b4", "2025-04-09", "2025-06-30"}};
  std::string lista = "[";
  for (const Bloque& b : bloques)
    lista += fmt::format(R"({}{{"clave":"{}","nombre":"","tipo":"ciclo","inicio":"{}","fin":"{}"}})",
                         lista.size() > 1 ? "," : "", b.clave, b.inicio, b.fin);
  lista += "]";
  // The group's Wednesday course, from 2025-01-01, runs to the end of June in these blocks.
  ASSERT_TRUE(db::execute(*c, "UPDATE grupo_curso SET fin = '2025-06-30', bloques = ?1 WHERE id = 'curso'", lista));
  add_tarifa(*c, "bloque", "curso", "bloque", 3000);
  // Cancelled: the only meeting of b3 and one of b2; an extra Saturday in b1.
  for (const auto& [fecha, extra, cancelado] :
       std::vector<std::tuple<const char*, int, int>>{{"2025-04-02", 0, 1}, {"2025-03-05", 0, 1}, {"2025-01-18", 1, 0}})
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO grupo_encuentro (id, curso_id, fecha, extra, cancelado, celebrado, created_at, "
                            "updated_at) VALUES (?1, 'curso', ?1, ?2, ?3, 0, 't0', 't0')",
                            fecha, extra, cancelado));
  const char* alumnos[] = {"a1", "a2", "a3"};
  for (size_t i = 0; i < 3; ++i) {
    set_precio(*c, "g", alumnos[i], "bloque");
    for (const Bloque& b : bloques)
      add_cuota(*c, "g", alumnos[i], "bloque", std::string("bloque:curso:") + b.clave, b.inicio, b.fin,
                static_cast<int32_t>(3000 + 7 * i), "curso");
    add_pago(*c, {.id = fmt::format("p{}", i), .alumno_id = alumnos[i], .centimos = static_cast<int>(4111 * (i + 1)),
                  .fecha = "2025-02-01"});
  }
  add_cuota(*c, "g", "a2", "curso", "curso:curso", "2025-01-01", "2025-06-30", 9001, "curso");
  add_cuota(*c, "g", "a3", "mensual", "2025-03", "2025-03-01", "2025-03-31", 1234, "curso");
  exec_ok(*c, "UPDATE cuota SET estado = 'perdonada' WHERE alumno_id = 'a1' AND clave_periodo = 'bloque:curso:b2'");

  const CuentasGrupo v = cuentas_del_grupo(*c, "g", F("2025-05-10")).value();
  ASSERT_TRUE(v.calendario);
  const CalendarioCurso& cal = *v.calendario;
  ASSERT_EQ(v.alumnos.size(), 3u);
  for (const CuentaAlumno& k : v.alumnos)
    EXPECT_EQ(codec::write(k), codec::write(cuenta_de_alumno(*c, "g", k.alumno_id).value())) << k.alumno_id;

  ASSERT_EQ(cal.bloques.size(), bloques.size());
  const std::vector<int32_t> por_bloque = {7, 6, 0, 12};
  for (size_t b = 0; b < bloques.size(); ++b) {
    int32_t n = 0;
    for (const DiaCalendario& d : cal.encuentros)
      if (d.estado != "cancelado" && bloques[b].inicio <= d.fecha && d.fecha <= bloques[b].fin) ++n;
    EXPECT_EQ(cal.bloques[b].encuentros, n) << bloques[b].clave;
    EXPECT_EQ(cal.bloques[b].encuentros, por_bloque[b]) << bloques[b].clave;
  }

  ASSERT_EQ(v.meses.size(), 6u);
  std::vector<double> esperado(cal.meses.size()), cobrado(cal.meses.size());
  for (const CuentaAlumno& k : v.alumnos)
    for (const CuotaImputada& qi : k.cuotas) {
      if (qi.estado_pago == "perdonada") continue;
      for (size_t m = 0; m < cal.meses.size(); ++m) {
        const double s = fraccion_de_cuota(qi.cuota, cal.meses[m].mes, &cal);
        if (s == 0.0) continue;
        if (qi.cuota.importe_centimos) esperado[m] += *qi.cuota.importe_centimos * s;
        cobrado[m] += qi.imputado_centimos * s;
      }
    }
  for (size_t m = 0; m < cal.meses.size(); ++m) {
    EXPECT_EQ(v.meses[m].esperado_centimos, round_centimos(esperado[m])) << cal.meses[m].mes;
    EXPECT_EQ(v.meses[m].cobrado_centimos, round_centimos(cobrado[m])) << cal.meses[m].mes;
  }
  // The block without a meeting to count falls whole in its only month.
  EXPECT_EQ(fraccion_de_cuota(v.alumnos[0].cuotas[2].cuota, "2025-04", &cal), 1.0);
}

TEST_F(BookkeepingAccounts, GroupAlertsAddWhatTheAccountsOwe) {
  mes("a1", "2025-01", 3000);
  mes("a1", "2025-02", 3000);
  add_pago(*c, {.id = "p", .centimos = 3000});
  mes("a2", "2025-01", 1550);
  const db::GroupAlerts alerts = commands::get_group_alerts(db.pool(), "g").value();
  EXPECT_EQ(alerts.pending_payments_count, 2);
  EXPECT_DOUBLE_EQ(alerts.pending_payments_total, 45.5);
}

}  // namespace
}  // namespace marvolt::bookkeeping
