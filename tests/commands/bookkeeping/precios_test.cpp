// Rates, each student's price, the group's accounts and the monthly catch-up of dues and
// reminders, on a real database for a signed-in user at a fixed instant.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "commands/bookkeeping/cuentas_cursos.hpp"
#include "bookkeeping/cuentas_json.hpp"
#include "commands/bookkeeping/informes.hpp"
#include "core/time.hpp"
#include "support/bookkeeping_fixture.hpp"

namespace marvolt::commands::bookkeeping {
namespace {

using namespace marvolt::testing;
using marvolt::bookkeeping::GuardarTarifaInput;

// Fixture for the tests that need stored data. SetUp gives the signed-in user group "g" with
// students a1 and a2 and a default course, and a second user a group, course and rate of their
// own. The tests use those foreign rows to check that commands answer as if they did not exist.
// Commands run through db.pool(), while c is a separate connection for preparing rows and reading
// results.
class CuentasPreciosTest : public ::testing::Test {
 protected:
  // The clock is fixed before a row is written. The outbox is emptied last, so the messages a test
  // later counts come from its own steps and not from this preparation.
  void SetUp() override {
    at("2025-01-15T10:00:00.000Z");
    add_grupo(*c, "g", me.id(), "Martes");
    add_alumno(*c, "a1", me.id(), "Ana");
    add_alumno(*c, "a2", me.id(), "Bea");
    enrol(*c, "g", "a1");
    enrol(*c, "g", "a2");
    add_curso(*c, {});
    add_usuario(*c, "otra");
    add_grupo(*c, "theirs", "otra", "Ajeno");
    add_curso(*c, {.id = "su_curso", .grupo_id = "theirs"});
    add_tarifa(*c, "su_tarifa", "su_curso", "mensual", 100);
    clear_outbox(*c);
  }
  // The fixed instant lives outside the fixture, so it has to be released here or it would carry
  // over into whatever test runs next.
  void TearDown() override { set_fixed_clock(std::nullopt); }
  void at(const char* iso) { set_fixed_clock(parse_iso_instant(iso).value()); }
  int64_t rows(const std::string& sql) { return count(*c, sql); }
  // For queries that must return a row: at(0) throws on an empty result, so a missing row fails
  // the test instead of comparing as an empty text.
  std::string texto(const std::string& sql) { return filas(*c, sql).at(0); }
  // Sets just the rate and the period option. The special price, its reason and the sent start day
  // stay at their defaults, and tests that need them fill them in afterwards.
  static PrecioAlumnoInput precio(std::string tarifa, std::optional<std::string> opcion = std::nullopt) {
    PrecioAlumnoInput in;
    in.tarifa_id = std::move(tarifa);
    in.periodo_en_curso = std::move(opcion);
    return in;
  }

  // Declaration order matters: the user is created in db and c is borrowed from its pool, so db
  // must be built first. Destruction runs backwards, which hands c back before the database goes
  // away.
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

TEST_F(CuentasPreciosTest, RatesKeepTheirPlaceCapsAndOneDefault) {
  // Five rates at places 0 to 4. The next two statements mark t4 as deleted but still default, and
  // t1 as the live default, so one creation can show how both are treated.
  for (int i = 0; i < 5; ++i) add_tarifa(*c, "t" + std::to_string(i), "curso", "mensual", 4500, std::nullopt, i);
  exec_ok(*c, "UPDATE tarifa SET eliminado = 1, predeterminada = 1 WHERE id = 't4'");
  exec_ok(*c, "UPDATE tarifa SET predeterminada = 1 WHERE id = 't1'");
  const auto nueva = cuentas_crear_tarifa(db.pool(), "curso", {"  Mensual  ", "mensual", 4500, true}).value();
  // The deleted t4 still counts when the place is chosen: after places 0 to 4 the new rate gets 5,
  // not the 4 that would follow the last live one.
  EXPECT_EQ(nueva.orden, 5);
  EXPECT_EQ(nueva.nombre, "Mensual");
  EXPECT_TRUE(nueva.predeterminada);
  // t1 loses the default in the same creation and is stamped with the current instant. The flag
  // and the timestamp are joined into one text so that a single comparison covers both.
  EXPECT_EQ(texto("SELECT predeterminada || updated_at FROM tarifa WHERE id = 't1'"), "0" + utc_now_iso());
  EXPECT_EQ(texto("SELECT predeterminada FROM tarifa WHERE id = 't4'"), "1");  // deleted rows are left alone
  // Two messages: the old default being cleared, then the new rate. The other stored rates did not
  // change, so they send nothing.
  const auto sent = outbox(*c);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].id, "t1");
  EXPECT_EQ(sent[0].op, "actualizar");
  EXPECT_EQ(sent[1].op, "crear");
  add_curso(*c, {.id = "vacio"});
  // With no earlier rate in the course, places start at 0. An amount of 0 is accepted too; the
  // refusal in the table below begins at negative amounts.
  EXPECT_EQ(cuentas_crear_tarifa(db.pool(), "vacio", {"Primera", "curso", 0, false}).value().orden, 0);

  struct Case {
    const char* name;
    GuardarTarifaInput in;
    std::string error;  // empty: stored
    std::optional<int32_t> tope;
  };
  // The inputs are name, modality, amount, default flag and monthly cap. A cap may equal the price
  // of one class (2000 and 2000) but not be lower (1500). A cap of 0 is stored as none, and a cap
  // on a monthly rate is dropped without an error, even at 1500 against 2000. The "semanal" row
  // has two faults, a bad modality and a negative amount, and pins which one is reported.
  const std::vector<Case> cases = {
      {"cap below a class", {"C", "clase_suelta", 2000, false, 1500}, "el tope del mes no puede ser menor que una clase"},
      {"cap equal", {"C", "clase_suelta", 2000, false, 2000}, "", 2000},
      {"cap above", {"C", "clase_suelta", 2000, false, 3500}, "", 3500},
      {"cap 0", {"C", "clase_suelta", 2000, false, 0}, "", std::nullopt},
      {"cap on a month", {"C", "mensual", 2000, false, 1500}, "", std::nullopt},
      {"modality first", {"C", "semanal", -1, false}, "modalidad inválida: semanal"},
      {"negative", {"C", "mensual", -1, false}, "el importe no puede ser negativo"},
      {"blank name", {"   ", "mensual", 10, false}, "la tarifa necesita un nombre"},
  };
  for (const Case& k : cases) {
    const auto r = cuentas_crear_tarifa(db.pool(), "curso", k.in);
    if (!k.error.empty()) {
      EXPECT_EQ(r.error(), AppError::validation(k.error)) << k.name;
      // Creating and updating must refuse the same input with the same message. The refused update
      // also leaves t0 as it was for the steps after the loop.
      EXPECT_EQ(cuentas_actualizar_tarifa(db.pool(), "t0", k.in).error(), AppError::validation(k.error)) << k.name;
    } else {
      EXPECT_EQ(r.value().tope_mensual_centimos, k.tope) << k.name;
    }
  }

  // The default moves with saving and goes with archiving.
  auto t0 = cuentas_actualizar_tarifa(db.pool(), "t0", {"T0", "mensual", 4000, true}).value();
  EXPECT_TRUE(t0.predeterminada);
  // Index 4 is the rate made at place 5: the list holds t0 to t3 first and skips the deleted t4.
  // Saving t0 as default took the flag away from it.
  EXPECT_FALSE(cuentas_listar_tarifas(db.pool(), "curso").value().at(4).predeterminada);  // the one made above
  t0 = cuentas_archivar_tarifa(db.pool(), "t0", true).value();
  EXPECT_TRUE(t0.archivada);
  EXPECT_FALSE(t0.predeterminada);
  // Taking a rate out of the archive does not give it back the default it lost on the way in; that
  // needs another save.
  EXPECT_FALSE(cuentas_archivar_tarifa(db.pool(), "t0", false).value().predeterminada);
  t0 = cuentas_archivar_tarifa(db.pool(), "t0", true).value();
  // Archiving clears the default, but saving does not check for it: an archived rate can be made
  // default again and stays archived.
  t0 = cuentas_actualizar_tarifa(db.pool(), "t0", {"T0", "mensual", 4000, true}).value();
  EXPECT_TRUE(t0.archivada && t0.predeterminada);
  EXPECT_EQ(cuentas_actualizar_tarifa(db.pool(), "t4", {"T", "mensual", 1, false}).error(),
            AppError::not_found("tarifa t4"));
  EXPECT_TRUE(cuentas_archivar_tarifa(db.pool(), "t4", true).value().archivada);
  // Another user's rate or course is reported as not found, the same answer as for an id that does
  // not exist. Listing that course's rates gives an empty list and no error.
  EXPECT_EQ(cuentas_archivar_tarifa(db.pool(), "su_tarifa", true).error(), AppError::not_found("tarifa su_tarifa"));
  EXPECT_EQ(cuentas_crear_tarifa(db.pool(), "su_curso", {"T", "mensual", 1, false}).error(),
            AppError::not_found("grupo_curso su_curso"));
  EXPECT_TRUE(cuentas_listar_tarifas(db.pool(), "su_curso").value().empty());

  // t0 is archived at this point and is still expected in the list: archiving does not hide a rate
  // here, while deletion does.
  const auto lista = cuentas_listar_tarifas(db.pool(), "curso").value();
  std::vector<int32_t> ordenes;
  for (const auto& t : lista) ordenes.push_back(t.orden);
  EXPECT_TRUE(std::is_sorted(ordenes.begin(), ordenes.end()));
  EXPECT_EQ(lista.size(), 9u);  // four stored, the new default and four from the table; the deleted one left out
}

TEST_F(CuentasPreciosTest, ProportionalShareOfThePeriodStillToCome) {
  // The share is rounded to the nearest 50 cents, with halves going up. 4500 * 3 / 4 is 3375,
  // midway between 3350 and 3400, and gives 3400; 6000 * 4 / 9 is about 2667 and gives 2650; 2500
  // * 3 / 8 is 937.5 and gives 950.
  EXPECT_EQ(importe_proporcional(4500, 3, 4), 3400);
  EXPECT_EQ(importe_proporcional(6000, 4, 9), 2650);
  EXPECT_EQ(importe_proporcional(2500, 3, 8), 950);
  // Rounding alone would turn 4530 into 4550, so the result is held at the base amount.
  EXPECT_EQ(importe_proporcional(4530, 4, 4), 4530);  // never above the base
  EXPECT_EQ(importe_proporcional(4500, 0, 4), 0);
  // With no meetings in the period there is nothing to divide by, and the whole amount is charged.
  // That differs from the line above, where meetings exist but none is left.
  EXPECT_EQ(importe_proporcional(4500, 0, 0), 4500);

  // Through the command, on each kind of period.
  struct Case {
    const char* name;
    const char* today;
    CursoRow curso;
    std::string modalidad;
    int importe;
    std::optional<std::string> tipo;
    std::optional<int32_t> valor;
    std::string cobro_desde;
    std::optional<int32_t> due;  // none: no due of the period written
  };
  const std::string bloque = R"([{"clave":"b1","nombre":"","tipo":"ciclo","inicio":"2025-01-08","fin":"2025-03-05"}])";
  // Meetings fall on Wednesdays from 8 January, and one held today counts as still to come. On 15
  // January the 15th, 22nd and 29th remain, 3 of 4. On 12 February the block to 5 March has 4 of 9
  // left, and the course to 26 February 3 of 8. In the discount row 5000 less 20% is 4000, which
  // then stays whole because the full month is ahead.
  const std::vector<Case> cases = {
      {"month, 3 of 4 left", "2025-01-15T10:00:00.000Z", {.id = "k1"}, "mensual", 4500, {}, {}, "2025-01-01", 3400},
      {"block, 4 of 9 left", "2025-02-12T10:00:00.000Z", {.id = "k2", .fin = "2025-03-05", .bloques = bloque}, "bloque",
       6000, {}, {}, "2025-01-08", 2650},
      {"course, 3 of 8 left", "2025-02-12T10:00:00.000Z", {.id = "k3", .fin = "2025-02-26"}, "curso", 2500, {}, {},
       "2025-01-08", 950},
      {"whole month ahead", "2025-01-08T10:00:00.000Z", {.id = "k4"}, "mensual", 4530, {}, {}, "2025-01-01", 4530},
      {"discount first", "2025-01-08T10:00:00.000Z", {.id = "k5"}, "mensual", 5000, "porcentaje", 20, "2025-01-01",
       4000},
      {"at will", "2025-01-15T10:00:00.000Z", {.id = "k6"}, "mensual", 4500, "voluntad", {}, "2025-01-01",
       std::nullopt},
  };
  int n = 0;
  for (const Case& k : cases) {
    // The cases move the clock forwards and back, so each one sets its own day before the price is
    // assigned.
    at(k.today);
    // A fresh group and student per case keeps the dues of one case out of the next one's query.
    // The group takes n before the student's name increments it, so both get the same number.
    const std::string g = "pg" + std::to_string(n), a = "pa" + std::to_string(n++);
    add_grupo(*c, g, me.id());
    add_alumno(*c, a, me.id());
    enrol(*c, g, a);
    CursoRow curso = k.curso;
    curso.grupo_id = g;
    add_curso(*c, curso);
    add_tarifa(*c, "r" + curso.id, curso.id, k.modalidad, k.importe);
    PrecioAlumnoInput in = precio("r" + curso.id, "proporcional");
    in.precio_tipo = k.tipo;
    in.precio_valor = k.valor;
    const auto cuenta = cuentas_asignar_precio(db.pool(), g, a, in).value();
    // A proportional price does not move the start day: charging starts at the beginning of the
    // period, such as 1 January, and the reduction shows in the due's amount alone.
    EXPECT_EQ(cuenta.cobro_desde, k.cobro_desde) << k.name;
    // Matching the due's type to the modality works for the month, block and course rates used
    // here. It would find nothing for "clase_suelta", whose dues are of type "clase". COALESCE
    // turns a missing amount into text, so that a due without a price can be told from no due at
    // all.
    const auto dues = filas(*c, "SELECT COALESCE(importe_centimos, 'null') FROM cuota WHERE alumno_id = '" + a +
                                    "' AND tipo = '" + k.modalidad + "'");
    if (k.due) {
      ASSERT_EQ(dues.size(), 1u) << k.name;
      EXPECT_EQ(dues[0], std::to_string(*k.due)) << k.name;
    } else {
      EXPECT_EQ(dues, (std::vector<std::string>{"null"})) << k.name;  // only the month's own due, at will
    }
  }
}

// The group's payments are read on a second connection while its dues are brought up to date
// when the pool has one free, and by the view itself when it has none: the view is the same.
TEST_F(CuentasPreciosTest, TheGroupViewIsTheSameWhetherItsPaymentsAreReadMeanwhileOrAfter) {
  add_tarifa(*c, "mes", "curso", "mensual", 3000);
  set_precio(*c, "g", "a1", "mes");
  set_precio(*c, "g", "a2", "mes");
  add_grupo(*c, "g2", me.id(), "Jueves");
  enrol(*c, "g2", "a2");
  // Stored out of order, partly paid, and the latest method of one student in another group.
  add_pago(*c, {.id = "p1", .centimos = 1000, .fecha = "2025-01-14", .metodo = "bizum"});
  // Recorded after p1 but dated before it. Together the two cover a1's month, 1000 + 2000 against
  // 3000.
  add_pago(*c, {.id = "p2", .centimos = 2000, .fecha = "2025-01-09", .created_at = "t1", .metodo = "efectivo"});
  add_pago(*c, {.id = "p3", .alumno_id = "a2", .centimos = 500, .fecha = "2025-01-12", .metodo = "tarjeta"});
  add_pago(*c, {.id = "p4", .grupo_id = "g2", .alumno_id = "a2", .centimos = 700, .fecha = "2025-01-13",
                .metodo = "transferencia"});
  {
    // Every connection of the pool open and free but the fixture's, so that the first call finds
    // a second one.
    std::vector<db::PooledConnection> todas;
    // Counting starts at 1 because the fixture already holds one connection. Leaving the block
    // returns these to the pool, open and idle.
    for (size_t i = 1; i < db::PoolOptions{}.size; ++i) todas.push_back(db.conn());
  }
  const auto libre = cuentas_grupo(db.pool(), "g").value();
  ASSERT_EQ(libre.alumnos.size(), 2u);
  // p1, p2 and p3 belong to this group. p4 was paid in the other group and is not listed, yet it
  // supplies a2's latest method, since the 13th is later than p3's 12th.
  EXPECT_EQ(libre.cobros.size(), 3u);
  EXPECT_EQ(libre.alumnos.at(1).ultimo_metodo, "transferencia");
  // Every connection but one is taken: the call has that one alone.
  std::vector<db::PooledConnection> ocupadas;
  // Starts at 2: one connection is the fixture's and one is left for the call. These stay taken
  // until the test ends, so the later calls run under the same limit.
  for (size_t i = 2; i < db::PoolOptions{}.size; ++i) ocupadas.push_back(db.conn());
  // Guards the comparison itself. With a pool of two, the first call would also have had a single
  // free connection and both calls would have taken the same route.
  ASSERT_FALSE(ocupadas.empty());
  const auto sola = cuentas_grupo(db.pool(), "g").value();
  // Comparing the serialized views covers every field that is written out, including the order of
  // payments and students, without naming them one by one.
  EXPECT_EQ(codec::write(sola).dump(), codec::write(libre).dump());
  EXPECT_EQ(codec::write(libre).dump(),
            codec::write(marvolt::bookkeeping::cuentas_del_grupo(*c, "g", marvolt::bookkeeping::hoy_local()).value())
                .dump());
}

TEST_F(CuentasPreciosTest, PeriodOptionsByRateAndPreviousRate) {
  add_tarifa(*c, "mes", "curso", "mensual", 4500);
  add_tarifa(*c, "clase", "curso", "clase_suelta", 1500);
  struct Case {
    const char* name;
    std::optional<std::string> previa;
    PrecioAlumnoInput in;
    std::string result;  // the stored cobro_desde, or the refusal
  };
  // A class rate with a start day sent by the caller, time of day included. The stored value must
  // keep that time, as the two cases that use it check.
  PrecioAlumnoInput con_fecha = precio("clase", "por_clases");
  con_fecha.cobro_desde = "2025-01-10T09:00";
  // "completo" goes with the month rate and "por_clases" with the class rate; crossing them is
  // refused, while "siguiente" works for both and starts on 1 February. Class by class the start
  // is 8 January, unless a later day is sent: the 10th at 09:00 wins over the 8th.
  const std::vector<Case> cases = {
      {"whole month", std::nullopt, precio("mes", "completo"), "2025-01-01"},
      {"next month", std::nullopt, precio("mes", "siguiente"), "2025-02-01"},
      {"per class on a month rate", std::nullopt, precio("mes", "por_clases"), "opción de periodo inválida: por_clases"},
      {"whole on a class rate", "mes", precio("clase", "completo"), "opción de periodo inválida: completo"},
      {"class rate from next month", "mes", precio("clase", "siguiente"), "2025-02-01"},
      {"class by class", "mes", precio("clase", "por_clases"), "2025-01-08"},
      {"sent day is the latest", "mes", con_fecha, "2025-01-10T09:00"},
      {"no previous rate", std::nullopt, con_fecha, "2025-01-10T09:00"},
  };
  for (const Case& k : cases) {
    // Rewrites the enrolment's rate before each case, so the outcome depends on the stated
    // previous rate and not on what the case before left behind.
    set_precio(*c, "g", "a1", k.previa);
    const auto r = cuentas_asignar_precio(db.pool(), "g", "a1", k.in);
    // One column serves both outcomes: the stored start day on success, the message on refusal.
    // value_or keeps a missing day readable in the failure output.
    EXPECT_EQ(r ? r->cobro_desde.value_or("null") : r.error().message(), k.result) << k.name;
  }

  // Moving from the month rate to classes withdraws the month's due; a forgiven one stays.
  set_precio(*c, "g", "a2", "mes");
  // Called for its side effect: viewing the group creates the month's due that the change of rate
  // must then withdraw.
  cuentas_grupo(db.pool(), "g").value();
  const std::string mes_a2 = marvolt::bookkeeping::id_cuota("g", "a2", "2025-01");
  // Checks that a live due exists first; otherwise finding it withdrawn later would prove nothing.
  ASSERT_EQ(rows("SELECT COUNT(*) FROM cuota WHERE id = '" + mes_a2 + "' AND eliminado = 0"), 1);
  clear_outbox(*c);
  cuentas_asignar_precio(db.pool(), "g", "a2", precio("clase", "por_clases")).value();
  // Withdrawal marks the row as deleted and keeps it, so the same id is still found. The outbox
  // carries the enrolment first and the withdrawn due second.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cuota WHERE id = '" + mes_a2 + "' AND eliminado = 1"), 1);
  const auto sent = outbox(*c);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].tipo, "grupo_alumno");
  EXPECT_EQ(sent[1].op, "eliminar");

  // 101 is the first discount above the range. An unknown rate and another user's rate get the
  // same kind of answer.
  const std::vector<std::pair<PrecioAlumnoInput, AppError>> refused = [&] {
    PrecioAlumnoInput sin_importe, descuento, raro, fecha;
    sin_importe.precio_tipo = "importe";
    descuento.precio_tipo = "porcentaje";
    descuento.precio_valor = 101;
    raro.precio_tipo = "regalo";
    fecha.cobro_desde = "marzo";
    return std::vector<std::pair<PrecioAlumnoInput, AppError>>{
        {sin_importe, AppError::validation("falta el importe especial")},
        {descuento, AppError::validation("el descuento va de 0 a 100")},
        {raro, AppError::validation("precio especial inválido: regalo")},
        {fecha, AppError::validation("fecha inválida: marzo")},
        {precio("nope"), AppError::not_found("tarifa nope")},
        {precio("su_tarifa"), AppError::not_found("tarifa su_tarifa")},
    };
  }();
  // The enrolment "nadie" does not exist, yet these errors are the ones reported: the input and
  // the rate are checked before the enrolment is looked up.
  for (const auto& [in, want] : refused) EXPECT_EQ(cuentas_asignar_precio(db.pool(), "nadie", "a1", in).error(), want);
  EXPECT_EQ(cuentas_asignar_precio(db.pool(), "theirs", "a1", {}).error(), AppError::not_found("matrícula theirs:a1"));
  PrecioAlumnoInput exento;
  exento.precio_tipo = "exento";
  exento.precio_valor = 500;
  exento.precio_motivo = "   ";
  // No rate is sent, and that clears the class rate left by the last case of the table instead of
  // keeping it. The value 500 is stored although the student is exempt, and a reason of blanks
  // becomes null.
  const auto cuenta = cuentas_asignar_precio(db.pool(), "g", "a1", exento).value();
  EXPECT_EQ(cuenta.precio_valor, 500);
  EXPECT_EQ(cuenta.precio_motivo, std::nullopt);
  EXPECT_EQ(cuenta.tarifa, std::nullopt);
}

// A failure after the enrolment is rewritten leaves the enrolment, the dues and the outbox as
// they were.
TEST_F(CuentasPreciosTest, AFailedPriceAssignmentLeavesNothingBehind) {
  add_tarifa(*c, "mes", "curso", "mensual", 4500);
  // Taken before the outbox is broken. updated_at is included, so even a rewrite with equal values
  // would show as a difference.
  const auto antes = filas(*c, "SELECT tarifa_id, precio_tipo, cobro_desde, updated_at FROM grupo_alumno ORDER BY alumno_id");
  break_outbox(*c);
  EXPECT_EQ(cuentas_asignar_precio(db.pool(), "g", "a1", precio("mes", "proporcional")).error(),
            AppError::database("outbox unavailable"));
  EXPECT_EQ(filas(*c, "SELECT tarifa_id, precio_tipo, cobro_desde, updated_at FROM grupo_alumno ORDER BY alumno_id"),
            antes);
  // The proportional option would have written a January due; none may remain once the message for
  // the outbox fails.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cuota"), 0);
  EXPECT_TRUE(outbox(*c).empty());
}

TEST_F(CuentasPreciosTest, GroupViewMakesDuesOnceAndShowsAccounts) {
  add_tarifa(*c, "mes", "curso", "mensual", 4500);
  set_precio(*c, "g", "a1", "mes");
  // Exempt, so no monthly due is made for a2. The separate charge of 300 is what leaves this
  // student owing.
  set_precio(*c, "g", "a2", "mes", "exento");
  add_cuota(*c, "g", "a2", "cargo", "cargo:x", "2025-01-02", "2025-01-02", 300);
  add_pago(*c, {.id = "p1", .centimos = 1000, .fecha = "2025-01-10"});
  clear_outbox(*c);
  const auto vista = cuentas_grupo(db.pool(), "g").value();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cuota WHERE clave_periodo = '2025-01'"), 1);
  ASSERT_EQ(vista.alumnos.size(), 2u);
  EXPECT_EQ(vista.alumnos[0].estado, "debe");
  // The January due of 4500 less the 1000 paid.
  EXPECT_EQ(vista.alumnos[0].debe_centimos, 3500);
  EXPECT_EQ(vista.alumnos[1].estado, "debe");  // exempt, yet an open charge is still owed
  ASSERT_TRUE(vista.calendario);
  EXPECT_EQ(vista.meses.size(), 2u);
  EXPECT_EQ(vista.cobros.size(), 1u);
  // Counted before the outbox is emptied. The single message is a1's new due.
  const auto sent = outbox(*c).size();
  clear_outbox(*c);
  EXPECT_EQ(sent, 1u);
  // A second view must find the due already there. The table still holds two rows, a1's month and
  // a2's charge, and nothing new is sent.
  cuentas_grupo(db.pool(), "g").value();
  EXPECT_TRUE(outbox(*c).empty());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cuota"), 2);

  // The reply forms: every key present in its order, empty values null, lists arrays.
  auto claves = [](const json& o) {
    // Writes the keys in the order the object yields them and marks the null ones, so one
    // comparison checks presence, order and emptiness together.
    std::string out;
    for (const auto& [k, v] : o.items()) out += k + (v.is_null() ? "=null " : " ");
    return out;
  };
  const json grupo = marvolt::bookkeeping::cuentas_grupo_json(vista);
  EXPECT_EQ(claves(grupo), "calendario tarifas alumnos meses cobros ");
  EXPECT_EQ(claves(grupo["alumnos"][1]),
            "grupo_id alumno_id nombre apellidos=null telefono=null estado_en_grupo tarifa precio_tipo precio_valor=null "
            "precio_motivo=null cobro_desde=null importe_efectivo_centimos cuotas cobros debe_centimos "
            "cuotas_pendientes a_favor_centimos estado ultimo_metodo=null recordada_at=null ");
  EXPECT_EQ(claves(grupo["alumnos"][0]["cuotas"][0]), "cuota imputado_centimos estado_pago ");
  EXPECT_EQ(grupo["alumnos"][0]["cuotas"][0]["cuota"].size(), 17u);
  EXPECT_EQ(grupo["alumnos"][1]["cobros"], json::array());
  // Expected for January is 4800: a1's 4500 plus a2's open charge of 300.
  EXPECT_EQ(grupo["meses"][0].dump(),
            R"({"mes":"2025-01","esperado_centimos":4800,"cobrado_centimos":1000,"encuentros":4,"lectivo":true})");
  EXPECT_EQ(marvolt::bookkeeping::cobros_json(vista.cobros)[0].size(), 14u);
  EXPECT_EQ(marvolt::bookkeeping::cuenta_alumno_json(vista.alumnos[0]), grupo["alumnos"][0]);

  // Another user's group gives an empty view and no error, whereas asking for a single account
  // there is refused as not found.
  const auto ajena = cuentas_grupo(db.pool(), "theirs").value();
  EXPECT_FALSE(ajena.calendario);
  EXPECT_TRUE(ajena.alumnos.empty());
  EXPECT_EQ(cuentas_cuenta_alumno(db.pool(), "g", "a1").value().debe_centimos, 3500);
  EXPECT_EQ(cuentas_cuenta_alumno(db.pool(), "g", "zz").error(), AppError::not_found("matrícula g:zz"));
  EXPECT_EQ(cuentas_cuenta_alumno(db.pool(), "theirs", "a1").error(), AppError::not_found("matrícula theirs:a1"));
}

// A course may end on 9999-12-31 ("no end") or far ahead: each command works it out over its own
// window and answers, within it, as for the same course ending with the window (today 15 January
// 2025: the end of 2026), keeping the stored end.
TEST_F(CuentasPreciosTest, FarCourseEndsAnswerAsTheCourseEndingWithTheWindow) {
  // The blocks end with the window in all three groups, so the course's own end is the one thing
  // that differs between them.
  const std::string bloques = R"([{"clave":"b1","nombre":"","tipo":"ciclo","inicio":"2025-01-08","fin":"2025-03-31"},)"
                              R"({"clave":"b2","nombre":"","tipo":"ciclo","inicio":"2025-04-01","fin":"2026-12-31"}])";
  const std::vector<std::pair<std::string, std::string>> cursos = {
      {"ref", "2026-12-31"}, {"sin_fin", "9999-12-31"}, {"lejano", "2100-06-30"}};
  add_alumno(*c, "a3", me.id(), "Carla");
  // Builds the same group three times: a1 on the month rate, a2 on the class rate with one class
  // attended on 8 January, and a3 left without a price until the commands are run.
  for (const auto& [g, fin] : cursos) {
    add_grupo(*c, g, me.id(), "Grupo " + g);
    for (const char* a : {"a1", "a2", "a3"}) enrol(*c, g, a);
    add_curso(*c, {.id = "k_" + g, .grupo_id = g, .fin = fin, .bloques = bloques});
    add_tarifa(*c, "mes_" + g, "k_" + g, "mensual", 4500);
    add_tarifa(*c, "clase_" + g, "k_" + g, "clase_suelta", 1000);
    add_tarifa(*c, "curso_" + g, "k_" + g, "curso", 30000);
    set_precio(*c, g, "a1", "mes_" + g);
    set_precio(*c, g, "a2", "clase_" + g);
    add_clase_con(*c, "clase_" + g, g, me.id(), "2025-01-08T12:00:00.000Z", {"a2"});
  }

  // What each command answers for a group, without the group's own ids.
  struct Respuestas {
    std::vector<std::string> cuentas;
    json meses;
    // The same calendar as reached by four routes: the group view, the course, the group, and the
    // preview.
    marvolt::bookkeeping::CalendarioCurso calendario, del_curso, del_grupo, previo;
    std::string resumen;
  };
  auto cuenta = [](const marvolt::bookkeeping::CuentaAlumno& k) {
    // Leaves out ids that contain the group's name, so the texts of different groups can be
    // compared directly. An amount that is not set is written as -1.
    std::string out = fmt::format("{} {} {} {}", k.alumno_id, k.estado, k.debe_centimos, k.cuotas_pendientes);
    for (const auto& q : k.cuotas)
      out += fmt::format(" | {} {} {} {}", q.cuota.tipo, q.cuota.periodo_inicio, q.cuota.importe_centimos.value_or(-1),
                         q.estado_pago);
    return out;
  };
  auto responder = [&](const std::string& g, const std::string& fin) {
    // The price of a3 is assigned first because the group view read next has to include its due.
    Respuestas r;
    // The course's share still to come is counted over the window.
    const auto a3 = cuentas_asignar_precio(db.pool(), g, "a3", precio("curso_" + g, "proporcional")).value();
    EXPECT_EQ(a3.cuotas.at(0).cuota.periodo_fin, fin) << "the period keeps the stored end";
    const auto vista = cuentas_grupo(db.pool(), g).value();
    for (const auto& k : vista.alumnos) r.cuentas.push_back(cuenta(k));
    r.meses = codec::write(vista.meses);
    r.calendario = *vista.calendario;
    EXPECT_EQ(r.calendario.curso.fin, fin);
    r.del_curso = cuentas_calendario_curso(db.pool(), "k_" + g).value();
    r.del_grupo = cuentas_calendario_grupo(db.pool(), g).value().value();
    r.previo = cuentas_previsualizar_calendario(db.pool(), g, "k_" + g, std::nullopt, {}).value();
    const auto resumen = commands::cuentas_resumen(db.pool(), me.id(), "2025-01", "2025-12", "real").value();
    // The summary covers all the user's groups, so the line for this one is picked out. If there
    // were none the text would stay empty, which the check on the reference below catches.
    for (const auto& linea : resumen.grupos)
      if (linea.grupo_id == g)
        r.resumen = fmt::format("{} {} {} {}", linea.cobrado_centimos, linea.esperado_centimos,
                                linea.encuentros_celebrados, linea.asistencias);
    return r;
  };
  const Respuestas ref = responder("ref", "2026-12-31");
  // 104 Wednesdays and 24 months: the answer is no larger than the window.
  EXPECT_EQ(ref.calendario.encuentros.size(), 104u);
  EXPECT_EQ(ref.calendario.meses.size(), 24u);
  EXPECT_EQ(ref.meses.size(), 24u);
  // Stops here if an account is missing, since the checks below index into the list. For a3, 30000
  // * 103 / 104 is about 29712, rounded to 29700.
  ASSERT_EQ(ref.cuentas.size(), 3u);
  EXPECT_EQ(ref.cuentas[0], "a1 debe 4500 1 | mensual 2025-01-01 4500 pendiente");
  EXPECT_EQ(ref.cuentas[1], "a2 debe 1000 1 | clase 2025-01-08 1000 pendiente");
  EXPECT_EQ(ref.cuentas[2], "a3 debe 29700 1 | curso 2025-01-08 29700 pendiente") << "103 of 104 meetings to come";
  // The first block takes 12 of the 104 Wednesdays, 8 January to 26 March, which leaves 92.
  EXPECT_EQ(ref.calendario.bloques.at(1).encuentros, 92);
  EXPECT_NE(ref.resumen, "");
  for (const auto& [g, fin] : cursos) {
    if (g == "ref") continue;
    const Respuestas r = responder(g, fin);
    EXPECT_EQ(r.cuentas, ref.cuentas) << g;
    EXPECT_EQ(r.meses, ref.meses) << g;
    for (const auto* cal : {&r.calendario, &r.del_curso, &r.del_grupo, &r.previo}) {
      // The size is asserted first, so a calendar that ran on to the far end stops the test before
      // the lists are compared.
      ASSERT_EQ(cal->encuentros.size(), ref.calendario.encuentros.size()) << g;
      EXPECT_EQ(cal->encuentros, ref.calendario.encuentros) << g;
      EXPECT_EQ(cal->meses, ref.calendario.meses) << g;
      EXPECT_EQ(cal->bloques, ref.calendario.bloques) << g;
    }
    EXPECT_EQ(r.resumen, ref.resumen) << g;
  }
}

// Dues, planned expenses and reminders are kept apart: a reminder that cannot be written keeps
// the dues already made.
TEST_F(CuentasPreciosTest, AFailingReminderKeepsTheDues) {
  add_tarifa(*c, "mes", "curso", "mensual", 4500);
  set_precio(*c, "g", "a1", "mes");
  // Makes inserts into the reminders table fail inside the database, while the tables for dues and
  // outbox keep working.
  exec_ok(*c, "CREATE TRIGGER avisos_rotos BEFORE INSERT ON notificacion BEGIN "
              "SELECT RAISE(ABORT, 'reminders unavailable'); END");
  // The call as a whole reports the error even though part of its work stays: the due of a1 and
  // its outbox message, checked next.
  EXPECT_EQ(cuentas_generar(db.pool(), me.id()).error(), AppError::database("reminders unavailable"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cuota WHERE eliminado = 0"), 1);
  EXPECT_EQ(outbox(*c).size(), 1u);
}

// Works on a plain map of preferences, so it needs neither the database nor the fixture.
TEST(CuentasAvisos, PreferencesSteerTheReminders) {
  struct Case {
    std::optional<std::string> dia;
    uint32_t want;
  };
  // Days from 1 to 28 are taken, with a leading plus or zero allowed; anything else falls back to
  // 10, including a trailing space. 4294967301 is 2^32 + 5 and would become 5 if it were cut to 32
  // bits, so it checks that overflow is refused.
  const std::vector<Case> dias = {{"5", 5},  {"+5", 5}, {"05", 5},  {"28", 28}, {"0", 10},       {"29", 10},
                                  {"-5", 10}, {"5 ", 10}, {"", 10},  {"+", 10},  {"cinco", 10},   {"4294967301", 10},
                                  {std::nullopt, 10}};
  for (const Case& k : dias) {
    std::unordered_map<std::string, std::string> prefs;
    // With no value the key is left out of the map altogether, which is a different case from an
    // empty text.
    if (k.dia) prefs["cuentas.aviso.dia_mes"] = *k.dia;
    EXPECT_EQ(avisos_de_preferencias(prefs).dia_mes, k.want) << k.dia.value_or("none");
  }
  // Just the exact text "false" turns a reminder off. Other spellings, "0" and an empty value
  // leave it on, as does a missing key.
  for (const char* on : {"False", "0", "no", "true", ""})
    EXPECT_TRUE(avisos_de_preferencias({{"cuentas.aviso.cuotas", on}}).cuotas) << on;
  const auto off = avisos_de_preferencias(
      {{"cuentas.aviso.cuotas", "false"}, {"cuentas.aviso.gastos", "false"}, {"cuentas.aviso.encuentros", "false"}});
  EXPECT_FALSE(off.cuotas || off.gastos || off.encuentros);
  const auto none = avisos_de_preferencias({});
  EXPECT_TRUE(none.cuotas && none.gastos && none.encuentros);
}

TEST_F(CuentasPreciosTest, MonthlyCatchUpAndItsReminderWindows) {
  add_tarifa(*c, "mes", "curso", "mensual", 4500);
  set_precio(*c, "g", "a1", "mes");
  // A paused group with a course of its own. The list expected on the 9th names "g" alone, so its
  // meetings bring no reminder.
  add_grupo(*c, "pausado", me.id());
  exec_ok(*c, "UPDATE grupo SET estado = 'pausado' WHERE id = 'pausado'");
  add_curso(*c, {.id = "curso_pausado", .grupo_id = "pausado"});
  // Planned expenses on both edges of the window as seen from the 9th: yesterday and today + 4
  // fall outside, today and today + 3 inside.
  for (const auto& [id, fecha] : std::vector<std::pair<std::string, std::string>>{
           {"ayer", "2025-01-08"}, {"hoy", "2025-01-09"}, {"en3", "2025-01-12"}, {"en4", "2025-01-13"}})
    exec_ok(*c, "INSERT INTO gasto (id, usuario_id, categoria, concepto, importe_centimos, fecha, estado, created_at, "
                "updated_at) VALUES ('" + id + "', '" + me.id() + "', 'sala', 'Sala', 100, '" + fecha +
                    "', 'previsto', 't0', 't0')");
  const std::string avisos = "SELECT referencia_tipo || ' ' || referencia_id FROM notificacion ORDER BY 1";

  // On the 9th: the dues, no dues reminder yet; planned expenses from today to today + 3; the
  // meetings of the last seven days still unconfirmed (the 8th: one day ago).
  at("2025-01-09T10:00:00.000Z");
  // The user id passed in must be that of the signed-in user; it cannot be used to run the
  // catch-up for somebody else.
  EXPECT_EQ(cuentas_generar(db.pool(), "someone-else").error(),
            AppError::unauthorized("Not the signed-in user: someone-else"));
  // The number returned counts dues made, not reminders: it is 1 here although three reminders are
  // written, and 0 on the 10th when more are added.
  EXPECT_EQ(cuentas_generar(db.pool(), me.id()).value(), 1u);
  EXPECT_EQ(filas(*c, avisos), (std::vector<std::string>{"cuentas_encuentro g", "cuentas_gasto en3", "cuentas_gasto hoy"}));
  // Running again on the same day must add neither dues nor reminders.
  EXPECT_EQ(cuentas_generar(db.pool(), me.id()).value(), 0u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM notificacion"), 3);

  // On the 10th the month's unpaid dues are reminded.
  at("2025-01-10T10:00:00.000Z");
  EXPECT_EQ(cuentas_generar(db.pool(), me.id()).value(), 0u);
  // The month is the reminder's reference, and n is 1 because a1's is the one unpaid due. No day
  // is set in the preferences, so the default of 10 applies.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM notificacion WHERE referencia_tipo = 'cuentas_cuotas' AND referencia_id = "
                 "'2025-01' AND contenido = '{\"mes\":\"2025-01\",\"n\":1}'"),
            1);
  // From the 10th, the expense of the 13th is three days away and enters the window it was just
  // outside the day before.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM notificacion WHERE referencia_id = 'en4'"), 1);

  // A meeting seven days ago is reminded, eight days ago is not: the 15th, then the 22nd and 29th.
  exec_ok(*c, "DELETE FROM notificacion");
  at("2025-01-22T10:00:00.000Z");
  // The 15th is exactly seven days back and is the one meeting reminded. The 8th is too old, and
  // the meeting of the 22nd itself is not yet due for a reminder.
  cuentas_generar(db.pool(), me.id()).value();
  EXPECT_EQ(filas(*c, "SELECT contenido FROM notificacion WHERE referencia_tipo = 'cuentas_encuentro'"),
            (std::vector<std::string>{R"({"curso_id":"curso","fecha":"2025-01-15","grupo":"Martes","grupo_id":"g"})"}));
  at("2025-01-23T10:00:00.000Z");
  // Earlier reminders are removed so that the count below reflects this run alone. The meeting of
  // the 22nd is now one day old and would be reminded, so a count of zero comes from the
  // preference.
  exec_ok(*c, "DELETE FROM notificacion");
  exec_ok(*c, "INSERT INTO preferencia_usuario (usuario_id, clave, valor, updated_at) VALUES ('" + me.id() +
                  "', 'cuentas.aviso.encuentros', 'false', 't0')");
  cuentas_generar(db.pool(), me.id()).value();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM notificacion WHERE referencia_tipo = 'cuentas_encuentro'"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cuota WHERE grupo_id = 'pausado'"), 0);
}

}  // namespace
}  // namespace marvolt::commands::bookkeeping
