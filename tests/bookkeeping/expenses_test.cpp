// Expense rows, recurring expenses and the planned expenses generated from them.
#include <gtest/gtest.h>

#include "bookkeeping/expenses.hpp"
#include "bookkeeping/ids.hpp"
#include "core/time.hpp"
#include "support/bookkeeping_fixture.hpp"
#include "support/fecha.hpp"

namespace marvolt::bookkeeping {
namespace {

using namespace marvolt::testing;

// Builds an input that passes validate_gasto as it stands, so a test changes just the field it is
// about and any error comes from that change. The fixed concept and the state "pagado" are
// overwritten by tests that need other values.
GuardarGastoInput gasto(std::string categoria = "sala", int32_t importe = 5000, std::string fecha = "2026-03-05") {
  GuardarGastoInput in;
  in.categoria = std::move(categoria);
  in.concepto = "Sala";
  in.importe_centimos = importe;
  in.fecha = std::move(fecha);
  in.estado = "pagado";
  return in;
}

// Each case expects one exact error, and inputs with two mistakes pin which check runs first.
// gasto("Sala", 0) has both an unknown category and a zero amount and must report the category, so
// reordering the checks in validate_gasto changes the results here. Categories are case-sensitive,
// and 1 centimo is the smallest amount accepted.
TEST(BookkeepingExpenseChecks, FirstFailureInOrder) {
  struct Case {
    GuardarGastoInput in;
    std::optional<std::string> error;
  };
  // Takes a fresh valid input, lets the lambda edit it and returns it, so no change carries over
  // from one case to the next.
  auto con = [](auto f) {
    GuardarGastoInput in = gasto();
    f(in);
    return in;
  };
  // The period cases cover several rules. Start and end must come together, equal dates are
  // accepted as a one-day period, and an end before its start is refused. With "x" and "y" as the
  // two dates the error names "y", so a bad end is reported ahead of a bad start.
  const std::vector<Case> cases = {
      {gasto(), std::nullopt},
      {gasto("sala", 1), std::nullopt},
      {gasto("sala", 0), "el gasto necesita un importe"},
      {gasto("Sala", 0), "categoría inválida: Sala"},
      {gasto("sala", 10, "2026-03-05T10:00"), std::nullopt},
      {gasto("sala", 10, "marzo"), "fecha inválida: marzo"},
      // Stored as sent: the date is the whole text, and a stamp with an offset is no date.
      {gasto("sala", 10, "2026-03-05junk"), "fecha inválida: 2026-03-05junk"},
      {gasto("sala", 10, "2026-03-05T23:30:00-05:00"), "fecha inválida: 2026-03-05T23:30:00-05:00"},
      {con([](auto& in) { in.periodo_inicio = "2026-03-01", in.periodo_fin = "2026-03-31x"; }),
       "fecha inválida: 2026-03-31x"},
      {con([](auto& in) { in.estado = "hecho"; }), "estado inválido: hecho"},
      {con([](auto& in) { in.metodo = "cheque"; }), "forma de pago inválida: cheque"},
      {con([](auto& in) { in.periodo_inicio = "2026-03-01"; }), "el periodo necesita inicio y fin"},
      {con([](auto& in) { in.periodo_inicio = in.periodo_fin = "2026-03-01"; }), std::nullopt},
      {con([](auto& in) { in.periodo_inicio = "x", in.periodo_fin = "y"; }), "fecha inválida: y"},
      {con([](auto& in) { in.periodo_inicio = "2026-03-02", in.periodo_fin = "2026-03-01"; }),
       "el periodo termina antes de empezar"},
  };
  for (const Case& k : cases) {
    auto r = validate_gasto(k.in);
    if (k.error) EXPECT_EQ(r.error(), AppError::validation(*k.error));
    else EXPECT_TRUE(r) << r.error().display();
  }
}

// One input is edited step by step, so each expectation depends on the lines above it. A field
// that caused an error has to be corrected before a later check can be reached.
TEST(BookkeepingExpenseChecks, RecurringChecksAndDueDays) {
  GuardarGastoRecurrenteInput in;
  in.categoria = "sala";
  in.cadencia = "mensual";
  in.importe_centimos = 100;
  in.inicio = "2026-01-01";
  EXPECT_TRUE(validate_gasto_recurrente(in));
  // "bloque" is a known cadence but takes its dates from a group's courses, so without a group it
  // is refused with a different message from that of an unknown cadence.
  in.cadencia = "bloque";
  EXPECT_EQ(validate_gasto_recurrente(in).error(), AppError::validation("esta cadencia necesita un grupo"));
  in.cadencia = "semanal";
  EXPECT_EQ(validate_gasto_recurrente(in).error(), AppError::validation("cadencia inválida: semanal"));
  in.cadencia = "anual";
  in.fin = "2025-12-31";
  EXPECT_EQ(validate_gasto_recurrente(in).error(), AppError::validation("el gasto fijo termina antes de empezar"));
  // The end is cleared first because the previous expectation shows that an end before the start
  // is an error of its own, which would hide the due day check.
  in.fin = std::nullopt;
  in.dia_vencimiento = 32;
  EXPECT_EQ(validate_gasto_recurrente(in).error(), AppError::validation("día de vencimiento inválido"));
  // Only the year and month of the date matter, as the 10th never shows in a result. The due day
  // is cut to the length of the month, so 31 gives 28 in February 2026, 29 in the leap year 2028
  // and 30 in April. A missing day or one below 1 gives the 1st.
  EXPECT_EQ(fecha_iso(vencimiento_del_mes(F("2026-02-10"), 31)), "2026-02-28");
  EXPECT_EQ(fecha_iso(vencimiento_del_mes(F("2028-02-10"), 31)), "2028-02-29");
  EXPECT_EQ(fecha_iso(vencimiento_del_mes(F("2026-04-10"), 31)), "2026-04-30");
  EXPECT_EQ(fecha_iso(vencimiento_del_mes(F("2026-04-10"), std::nullopt)), "2026-04-01");
  EXPECT_EQ(fecha_iso(vencimiento_del_mes(F("2026-04-10"), -4)), "2026-04-01");
}

// Gives each test its own database with a signed-in user and the group "g". db has to stay
// declared before me and c, because both are initialised from it and members are destroyed in
// reverse order.
class BookkeepingExpenses : public ::testing::Test {
 protected:
  // The outbox is emptied after the group is added, so the tests count just the records of their
  // own writes.
  void SetUp() override {
    add_grupo(*c, "g", me.id(), "Grupo");
    clear_outbox(*c);
  }
  // The fixed clock outlives a single test, so it is released here and cannot reach the next one.
  void TearDown() override { set_fixed_clock(std::nullopt); }
  // Writes the recurrence straight into the table, without going through
  // validate_gasto_recurrente. The id is bound to ?1, which is used twice, so it also becomes the
  // concept. A failed ASSERT leaves just this helper, and the calling test goes on.
  void recurrente(const std::string& id, const std::string& cadencia, const std::string& inicio,
                  std::optional<std::string> fin = std::nullopt, std::optional<int> dia = std::nullopt,
                  std::optional<std::string> grupo = std::nullopt, int importe = 1000) {
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO gasto_recurrente (id, usuario_id, grupo_id, categoria, concepto, importe_centimos, "
                            "cadencia, inicio, fin, dia_vencimiento, activo, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, 'sala', ?1, ?4, ?5, ?6, ?7, ?8, 1, 't', 't')",
                            id, me.id(), grupo, importe, cadencia, inicio, fin, dia));
  }
  // Lists the rows generated for one recurrence as text with the columns joined by "|". Deleted
  // rows are included on purpose: the last column is 1 for them, which lets a test tell a removed
  // row from one that was never made. The id is pasted into the SQL, so it must not contain a
  // quote.
  std::vector<std::string> generados(const std::string& recurrente) {
    return filas(*c, "SELECT fecha, periodo_inicio, periodo_fin, estado, eliminado FROM gasto WHERE recurrente_id = '" +
                         recurrente + "' ORDER BY fecha");
  }
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

// Texts are trimmed on insert and a text of blanks becomes null, while the date keeps its time
// part exactly as sent.
TEST_F(BookkeepingExpenses, InsertTrimsAndRecords) {
  auto in = gasto();
  in.concepto = "  Alquiler  ";
  in.proveedor = "   ";
  in.notas = " ok ";
  in.fecha = "2026-03-05T10:00";
  const Gasto g = insertar_gasto(*c, me.id(), in).value();
  EXPECT_EQ(g.concepto, "Alquiler");
  EXPECT_EQ(g.proveedor, std::nullopt);
  EXPECT_EQ(g.notas, "ok");
  EXPECT_EQ(g.fecha, "2026-03-05T10:00");
  auto sent = outbox(*c);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].op, "crear");
  // Compares a piece of the JSON text, so it depends on the order of the keys as well as on their
  // values.
  EXPECT_NE(sent[0].datos.find(R"("eliminado":false,"eliminado_at":null,"estado":"pagado")"), std::string::npos);
  clear_outbox(*c);
  // Deleting twice and deleting an unknown id both succeed, but just the first call changes a row.
  // That is why a single outbox record is expected after three calls.
  ASSERT_TRUE(borrar_gasto(*c, g.id));
  ASSERT_TRUE(borrar_gasto(*c, g.id));
  ASSERT_TRUE(borrar_gasto(*c, "nada"));
  sent = outbox(*c);
  ASSERT_EQ(sent.size(), 1u);
  const Gasto borrado = gasto_por_id(*c, g.id).value();
  // The deletion time must be the same stamp as updated_at, which is why the row is read back
  // instead of comparing with a fixed time.
  EXPECT_NE(sent[0].datos.find(R"("eliminado":true,"eliminado_at":")" + borrado.updated_at + "\""), std::string::npos);
  EXPECT_EQ(gasto_por_id(*c, "nada").error(), AppError::not_found("gasto nada"));
  // insertar_gasto validates by itself, so a caller that skips validate_gasto still gets the same
  // error.
  EXPECT_EQ(insertar_gasto(*c, me.id(), gasto("sala", 0)).error(), AppError::validation("el gasto necesita un importe"));
}

// The limit date is included, and rows that are paid, deleted or later than the limit are left
// out. "b" is inserted before "a" on the same day and "z" comes after both with an earlier date,
// so the expected z, a, b proves an order by date and then by concept, not by insertion.
TEST_F(BookkeepingExpenses, PlannedExpensesUpToADate) {
  auto previsto = [&](std::string fecha, std::string concepto, std::string estado = "previsto") {
    auto in = gasto("sala", 100, std::move(fecha));
    in.concepto = std::move(concepto);
    in.estado = std::move(estado);
    return insertar_gasto(*c, me.id(), in).value().id;
  };
  previsto("2026-03-31", "b");
  previsto("2026-03-31", "a");
  previsto("2026-03-01", "z");
  previsto("2026-04-01", "tarde");
  previsto("2026-03-02", "pagado", "pagado");
  ASSERT_TRUE(borrar_gasto(*c, previsto("2026-03-03", "borrado")));
  std::vector<std::string> got;
  const auto previstos = gastos_previstos_hasta(*c, me.id(), "2026-03-31").value();
  for (const auto& g : previstos) got.push_back(g.concepto);
  EXPECT_EQ(got, (std::vector<std::string>{"z", "a", "b"}));
}

// In these cases the list goes on to the first occurrence dated after hasta, unless fin stops it
// sooner. With hasta 2026-03-20 and due day 10, March is already past, so April 10 is included.
// With due day 31 and hasta 2026-03-01, March 31 is itself the first later date and April is left
// out.
TEST_F(BookkeepingExpenses, OccurrencesByCadence) {
  struct Case {
    const char* name;
    std::string cadencia, inicio;
    std::optional<std::string> fin;
    std::optional<int> dia;
    std::string hasta;
    std::vector<std::string> want;  // clave:fecha:inicio..fin
  };
  // In the first case the due date of January 10 falls before the start, so it moves to the 15th.
  // Quarters count from the original start, so January 31 gives April 30 and then July 31 again,
  // and each period ends the day before the next start. Yearly dates after the first use day 28 at
  // most, even in March. An end date cuts a monthly period short, as with 2026-02-14, but leaves a
  // yearly one whole.
  const std::vector<Case> cases = {
      {"monthly", "mensual", "2026-01-15", {}, 10, "2026-03-20",
       {"2026-01:2026-01-15:2026-01-15..2026-01-31", "2026-02:2026-02-10:2026-02-01..2026-02-28",
        "2026-03:2026-03-10:2026-03-01..2026-03-31", "2026-04:2026-04-10:2026-04-01..2026-04-30"}},
      {"monthly on the 31st", "mensual", "2026-02-01", {}, 31, "2026-03-01",
       {"2026-02:2026-02-28:2026-02-01..2026-02-28", "2026-03:2026-03-31:2026-03-01..2026-03-31"}},
      {"monthly with an end", "mensual", "2026-01-01", "2026-02-14", {}, "2026-06-01",
       {"2026-01:2026-01-01:2026-01-01..2026-01-31", "2026-02:2026-02-01:2026-02-01..2026-02-14"}},
      {"quarterly from the 31st", "trimestral", "2026-01-31", {}, {}, "2026-10-01",
       {"2026-T1:2026-01-31:2026-01-31..2026-04-29", "2026-T2:2026-04-30:2026-04-30..2026-07-30",
        "2026-T3:2026-07-31:2026-07-31..2026-10-30", "2026-T4:2026-10-31:2026-10-31..2027-01-30"}},
      {"quarterly from mid-February", "trimestral", "2026-02-15", {}, {}, "2026-03-01",
       {"2026-T1:2026-02-15:2026-02-15..2026-05-14", "2026-T2:2026-05-15:2026-05-15..2026-08-14"}},
      {"yearly from a leap day", "anual", "2024-02-29", {}, {}, "2025-06-01",
       {"2024:2024-02-29:2024-02-29..2025-02-27", "2025:2025-02-28:2025-02-28..2026-02-27",
        "2026:2026-02-28:2026-02-28..2027-02-27"}},
      {"yearly drifts to the 28th", "anual", "2026-03-31", {}, {}, "2027-04-01",
       {"2026:2026-03-31:2026-03-31..2027-03-27", "2027:2027-03-28:2027-03-28..2028-03-27",
        "2028:2028-03-28:2028-03-28..2029-03-27"}},
      {"yearly keeps its full year", "anual", "2026-01-01", "2026-06-30", {}, "2030-01-01",
       {"2026:2026-01-01:2026-01-01..2026-12-31"}},
  };
  for (const Case& k : cases) {
    // The recurrence exists in memory only, so ocurrencias has to work from the fields set here
    // and not from a stored row.
    GastoRecurrente g;
    g.id = "r";
    g.cadencia = k.cadencia;
    g.inicio = k.inicio;
    g.fin = k.fin;
    g.dia_vencimiento = k.dia;
    std::vector<std::string> got;
    const auto lista = ocurrencias(*c, g, F(k.hasta)).value();
    for (const auto& o : lista)
      got.push_back(o.clave + ":" + fecha_iso(o.fecha) + ":" + fecha_iso(o.periodo_inicio) + ".." +
                    fecha_iso(o.periodo_fin));
    EXPECT_EQ(got, k.want) << k.name;
  }
}

// Property-style: twice on two databases, with changes of the recurrence between runs.
TEST_F(BookkeepingExpenses, GenerationIsIdempotentAndFollowsTheRecurrence) {
  // January to April 2026 give four rows, April being the first one dated after the requested day.
  recurrente("alquiler", "mensual", "2026-01-15", std::nullopt, 10);
  EXPECT_EQ(generar_gastos_previstos(*c, me.id(), F("2026-03-20")).value(), 4u);
  // The row id is derived from the recurrence id and the period key, here "alquiler|2026-01". This
  // is what lets a second run recognise its own rows, so changing the key format would create
  // every planned expense again.
  const std::string enero = uuid_v5(NS_GASTO_PREVISTO, "alquiler|2026-01");
  EXPECT_EQ(gasto_por_id(*c, enero).value().estado, "previsto");
  clear_outbox(*c);
  EXPECT_EQ(generar_gastos_previstos(*c, me.id(), F("2026-03-20")).value(), 0u);
  EXPECT_TRUE(outbox(*c).empty());

  // A second database with another user must produce the same ids and dates, which shows that
  // neither the user nor the moment of the run enters the id. Devices that generate separately
  // therefore arrive at the same rows.
  TestDb other_db;
  SignedInUser other_me{other_db};
  auto other = other_db.conn();
  ASSERT_TRUE(db::execute(*other,
                          "INSERT INTO gasto_recurrente (id, usuario_id, categoria, concepto, importe_centimos, cadencia, "
                          "inicio, dia_vencimiento, activo, created_at, updated_at) VALUES ('alquiler', ?1, 'sala', "
                          "'alquiler', 1000, 'mensual', '2026-01-15', 10, 1, 't', 't')",
                          other_me.id()));
  EXPECT_EQ(generar_gastos_previstos(*other, other_me.id(), F("2026-03-20")).value(), 4u);
  const std::string cols = "SELECT id, fecha, periodo_inicio, periodo_fin, estado, importe_centimos FROM gasto ORDER BY id";
  EXPECT_EQ(filas(*c, cols), filas(*other, cols));

  // A paid row keeps its amount; planned ones follow a new amount.
  exec_ok(*c, "UPDATE gasto SET estado = 'pagado' WHERE id = '" + enero + "'");
  exec_ok(*c, "UPDATE gasto_recurrente SET importe_centimos = 1200");
  clear_outbox(*c);
  // The return value counts new rows only. Here it is 0 although three planned rows take the new
  // amount, and those updates show up as three outbox records.
  EXPECT_EQ(generar_gastos_previstos(*c, me.id(), F("2026-03-20")).value(), 0u);
  EXPECT_EQ(filas(*c, "SELECT importe_centimos, COUNT(*) FROM gasto GROUP BY importe_centimos ORDER BY 1"),
            (std::vector<std::string>{"1000|1", "1200|3"}));
  EXPECT_EQ(outbox(*c).size(), 3u);

  // Moving the end earlier drops only the planned rows past it; moving it back brings none back.
  exec_ok(*c, "UPDATE gasto_recurrente SET fin = '2026-01-31'");
  clear_outbox(*c);
  EXPECT_EQ(generar_gastos_previstos(*c, me.id(), F("2026-03-20")).value(), 0u);
  // January was paid, so it survives, while the other three are marked as deleted and keep their
  // dates.
  EXPECT_EQ(generados("alquiler"), (std::vector<std::string>{
                                       "2026-01-15|2026-01-15|2026-01-31|pagado|0", "2026-02-10|2026-02-01|2026-02-28|previsto|1",
                                       "2026-03-10|2026-03-01|2026-03-31|previsto|1",
                                       "2026-04-10|2026-04-01|2026-04-30|previsto|1"}));
  for (const auto& o : outbox(*c)) EXPECT_EQ(o.op, "eliminar");
  EXPECT_EQ(outbox(*c).size(), 3u);
  // With the end removed the three periods are due again, but their ids are still taken by the
  // deleted rows, so nothing is created. A planned expense that was removed therefore stays
  // removed, and only the paid January row is left.
  exec_ok(*c, "UPDATE gasto_recurrente SET fin = NULL");
  EXPECT_EQ(generar_gastos_previstos(*c, me.id(), F("2026-03-20")).value(), 0u);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM gasto WHERE eliminado = 0"), 1);

  // A paused recurrence keeps what it has.
  exec_ok(*c, "UPDATE gasto_recurrente SET activo = 0, importe_centimos = 5");
  // The horizon is a year later and the amount has changed, so an active recurrence would have
  // gained rows. A paused one is skipped altogether, for new rows as well as for updates.
  EXPECT_EQ(generar_gastos_previstos(*c, me.id(), F("2027-03-20")).value(), 0u);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM gasto WHERE importe_centimos = 5"), 0);
}

// Blocks of every course of the group: a new course does not remove the earlier one's rows.
TEST_F(BookkeepingExpenses, BlockAndMeetingCadences) {
  // Both courses use the block key "t1" on purpose. The second course still gets a row of its own,
  // so the block key alone cannot be what identifies an occurrence.
  add_curso(*c, {.id = "k1", .inicio = "2025-09-01", .fin = "2026-01-31",
                 .bloques = R"([{"clave":"t1","nombre":"","tipo":"t","inicio":"2025-09-01","fin":"2025-12-31"},)"
                            R"({"clave":"t2","nombre":"","tipo":"t","inicio":"2026-01-01","fin":"2026-01-31"}])"});
  recurrente("sala", "bloque", "2025-01-01", std::nullopt, std::nullopt, "g");
  // Gives two rows: the block already begun, and the one starting on 2026-01-01 as the first after
  // the requested day.
  EXPECT_EQ(generar_gastos_previstos(*c, me.id(), F("2025-10-01")).value(), 2u);
  add_curso(*c, {.id = "k2", .inicio = "2026-02-01", .fin = "2026-06-30",
                 .bloques = R"([{"clave":"t1","nombre":"","tipo":"t","inicio":"2026-02-01","fin":"2026-06-30"}])"});
  EXPECT_EQ(generar_gastos_previstos(*c, me.id(), F("2026-02-10")).value(), 1u);
  EXPECT_EQ(generados("sala"), (std::vector<std::string>{"2025-09-01|2025-09-01|2025-12-31|previsto|0",
                                                         "2026-01-01|2026-01-01|2026-01-31|previsto|0",
                                                         "2026-02-01|2026-02-01|2026-06-30|previsto|0"}));
  exec_ok(*c, "UPDATE grupo_curso SET eliminado = 1");
  EXPECT_EQ(generar_gastos_previstos(*c, me.id(), F("2026-02-10")).value(), 0u);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM gasto WHERE eliminado = 0"), 0) << "no course, no planned rows";

  // Only k2 comes back. Its block row was deleted by the previous run and is not revived, so the
  // three rows counted below all come from the classes.
  exec_ok(*c, "UPDATE grupo_curso SET eliminado = 0 WHERE id = 'k2'");
  // The start of 2026-02-05 leaves out class c0 on February 2. The other three classes each give a
  // row whose period is that single day, and these rows are born as "pagado", not as "previsto".
  recurrente("por_clase", "por_encuentro", "2026-02-05", "2026-03-31", std::nullopt, "g", 3000);
  add_clase_con(*c, "c0", "g", me.id(), "2026-02-02T18:00:00.000Z", {});
  add_clase_con(*c, "c1", "g", me.id(), "2026-02-09T18:00:00.000Z", {});
  add_clase_con(*c, "c2", "g", me.id(), "2026-02-16T18:00:00.000Z", {});
  add_clase_con(*c, "c3", "g", me.id(), "2026-02-23T18:00:00.000Z", {});
  EXPECT_EQ(generar_gastos_previstos(*c, me.id(), F("2026-03-01")).value(), 3u);
  EXPECT_EQ(generados("por_clase"), (std::vector<std::string>{"2026-02-09|2026-02-09|2026-02-09|pagado|0",
                                                              "2026-02-16|2026-02-16|2026-02-16|pagado|0",
                                                              "2026-02-23|2026-02-23|2026-02-23|pagado|0"}));
}

}  // namespace
}  // namespace marvolt::bookkeeping
