// Payments and the hand changes of dues, through the command bodies on a real database: the
// per-class charge, validation, the soft delete, duplicates, one transaction per command, and
// rows of another user treated as absent.
#include <gtest/gtest.h>

#include "bookkeeping/dues.hpp"
#include "bookkeeping/meetings.hpp"
#include "commands/bookkeeping/cargos.hpp"
#include "commands/bookkeeping/cobros.hpp"
#include "support/cuentas_fixture.hpp"

namespace marvolt::commands::bookkeeping {
namespace {

using namespace marvolt::testing;

// Group comes last with a default because nearly every case uses the fixture's own group g; notes
// are always left out and set by hand where a test needs them.
GuardarCobroInput pago(std::string alumno, int32_t importe, std::string fecha,
                       std::optional<std::string> metodo = std::nullopt, std::string grupo = "g") {
  return GuardarCobroInput{std::move(alumno), std::move(grupo), importe, std::move(fecha), std::move(metodo),
                           std::nullopt};
}

class CuentasCobros : public CuentasTest {
 protected:
  // Weekly on Wednesdays, 2025-01-08 to 2025-02-05; a per-class rate of 20 € capped at 35 € a month.
  void por_clase() {
    // Must run before a price refers to suelta or mes. Amounts are in cents: 2000 per class with a
    // monthly cap of 3500, and 3000 a month without a cap.
    add_curso(*c, {});
    add_tarifa(*c, "suelta", "curso", "clase_suelta", 2000, 3500);
    add_tarifa(*c, "mes", "curso", "mensual", 3000);
  }
  // Finds a class due by computing its id from group, student and the key "clase:" plus the day,
  // the same derivation the command uses. That fixed id is what keeps one class from being charged
  // twice.
  std::optional<marvolt::bookkeeping::Cuota> clase(const std::string& alumno, const std::string& dia) {
    auto q = marvolt::bookkeeping::cuota_por_id(*c, marvolt::bookkeeping::id_cuota("g", alumno, "clase:" + dia));
    if (!q) return std::nullopt;
    return *q;
  }
};

TEST_F(CuentasCobros, RefusedInputWritesNothing) {
  // Rows with several faults pin the order of the checks: amount, then payment method, then date.
  // The first row is wrong in all three and reports the amount; the third has a bad date too but
  // reports the method. Methods are case-sensitive, as "bizum" is accepted in a later test, and 30
  // February shows that the date is checked against the calendar.
  const std::vector<std::pair<GuardarCobroInput, std::string>> cases = {
      {pago("a1", 0, "07/03/2025", "Bizum"), "el cobro necesita un importe"},
      {pago("a1", -500, "2025-03-07"), "el cobro necesita un importe"},
      {pago("a1", 1250, "bad", "Bizum"), "forma de pago inválida: Bizum"},
      {pago("a1", 1250, "2025-03-07", ""), "forma de pago inválida: "},
      {pago("a1", 1250, "07/03/2025"), "fecha inválida: 07/03/2025"},
      {pago("a1", 1250, "2025-02-30"), "fecha inválida: 2025-02-30"},
  };
  for (const auto& [input, message] : cases) {
    EXPECT_EQ(crear_cobro(db.pool(), input).error(), AppError::validation(message)) << message;
    // No payment "p" exists, so getting the validation message and not NotFound shows that input
    // is checked before the row is looked up.
    EXPECT_EQ(actualizar_cobro(db.pool(), "p", input).error(), AppError::validation(message)) << message;
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM registro_pago"), 0);
  // The outbox holds changes waiting to be synchronised; a refused command must not leave one
  // there for a row that was never written.
  EXPECT_TRUE(outbox(*c).empty());
}

// A payment's or a charge's day is the whole text: a date, or a date with a time of day; a
// stamp with an offset names an instant, whose UTC day is the one kept. Anything after the date
// that is no time of day is refused, and nothing is written.
TEST_F(CuentasCobros, TheDayIsTheWholeTextOrTheUtcDayOfTheInstantItNames) {
  struct Case {
    std::string fecha;
    std::optional<std::string> dia;  // none: refused
  };
  // An offset can move the day either way: 23:30 at -05:00 is 04:30 UTC on the 2nd, and 00:30 at
  // +01:00 is 23:30 UTC on the 1st. A time without an offset keeps its written day. Hour 24, an
  // offset without minutes, a space before the offset and an offset without a time are all
  // refused.
  const std::vector<Case> cases = {
      {"2025-03-01", "2025-03-01"},
      {"2025-03-01T23:30:00-05:00", "2025-03-02"},
      {"2025-03-02T00:30:00+01:00", "2025-03-01"},
      {"2025-03-07T18:30:00.000Z", "2025-03-07"},
      {"2025-03-07T18:30", "2025-03-07"},
      {"2025-03-07 18:30:15.5", "2025-03-07"},
      {"2025-03-01junk", std::nullopt},
      {"2025-03-01 ", std::nullopt},
      {"2025-03-01T", std::nullopt},
      {"2025-03-01T24:00", std::nullopt},
      {"2025-03-01T23:30:00-05", std::nullopt},
      {"2025-03-01T23:30:00 +01:00", std::nullopt},
      {"2025-03-01Z", std::nullopt},
  };
  // Payment, charge and duplicate search are given the same text, so the three commands must agree
  // on which days they accept and how they refuse.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fecha);
    const auto pagado = crear_cobro(db.pool(), pago("a1", 1250, k.fecha));
    const auto cargado = crear_cargo(db.pool(), {"g", "a1", "Libro", 100, k.fecha});
    const auto duplicado = posible_duplicado(db.pool(), "g", "a1", 1250, k.fecha, std::nullopt);
    if (!k.dia) {
      // The message repeats the input exactly as received, trailing space included.
      const AppError refused = AppError::validation("fecha inválida: " + k.fecha);
      EXPECT_EQ(pagado.error(), refused);
      EXPECT_EQ(cargado.error(), refused);
      EXPECT_EQ(duplicado.error(), refused);
      continue;
    }
    ASSERT_TRUE(pagado) << pagado.error().display();
    EXPECT_EQ(pagado->cobro.fecha, *k.dia);
    // A correction goes through the same reduction to a day. It changes the row in place, which is
    // why the payment count below does not grow.
    EXPECT_EQ(actualizar_cobro(db.pool(), pagado->cobro.id, pago("a1", 1300, k.fecha)).value().fecha, *k.dia);
    ASSERT_TRUE(cargado) << cargado.error().display();
    EXPECT_EQ(cargado->periodo_inicio, *k.dia);
    ASSERT_TRUE(duplicado) << duplicado.error().display();
  }
  // Ten characters is the length of a bare date, so no time of day has reached the column.
  EXPECT_EQ(n("SELECT COUNT(*) FROM registro_pago WHERE length(fecha) <> 10"), 0);
  // Six of the thirteen texts are accepted, and each adds one payment and one charge. The payments
  // add no dues of their own because this student has no per-class rate here.
  EXPECT_EQ(n("SELECT COUNT(*) FROM registro_pago"), 6);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cuota"), 6);
}

TEST_F(CuentasCobros, ArgumentsAreDecodedStrictly) {
  const json base = {{"alumno_id", "a1"}, {"grupo_id", "g"}, {"importe_centimos", 1250}, {"fecha", "2025-03-07"}};
  EXPECT_TRUE(codec::read<GuardarCobroInput>(base));
  // A fraction, the first integers above and below the 32-bit range, and a number sent as text.
  // Each must be refused, not rounded, wrapped or converted.
  for (const json& importe : {json(12.5), json(2147483648LL), json(-2147483649LL), json("1250")}) {
    json in = base;
    in["importe_centimos"] = importe;
    EXPECT_FALSE(codec::read<GuardarCobroInput>(in)) << importe.dump();
  }
  json sin_fecha = base;
  sin_fecha.erase("fecha");
  EXPECT_EQ(codec::read<GuardarCobroInput>(sin_fecha).error(), "missing field `fecha`");
}

TEST_F(CuentasCobros, RecordingStoresTheLegacyColumnsAndQueuesThePayment) {
  GuardarCobroInput in = pago("a1", 1250, "2025-03-07T18:30:00.000Z");
  in.notas = "  en mano  ";
  // The id has the 36 characters of a UUID in text form. The notes are trimmed, and the instant is
  // reduced to its day.
  const auto r = crear_cobro(db.pool(), in).value();
  EXPECT_EQ(r.cobro.id.size(), 36u);
  EXPECT_EQ(r.cobro.fecha, "2025-03-07");
  EXPECT_EQ(r.cobro.notas, "en mano");
  EXPECT_EQ(r.cobro.metodo, std::nullopt);
  EXPECT_EQ(r.cobro.alumno_nombre, "Ana");
  EXPECT_EQ(r.cobro.alumno_apellidos, "Ruiz");
  // No due exists for this student, so nothing is covered and the whole 1250 stays as credit.
  EXPECT_TRUE(r.cuotas_cubiertas.empty());
  EXPECT_EQ(r.a_favor_centimos, 1250);
  // Old columns are still filled beside the cents: 1250 cents become 12.5 in importe, and
  // modalidad and estado get fixed words. The receipt number stays null, since recording a payment
  // does not issue a receipt.
  EXPECT_EQ(filas(*c, "SELECT importe, modalidad, estado, periodo_cubierto, recibo_numero FROM registro_pago"),
            std::vector<std::string>{"12.500000|mensual|pagado|NULL|NULL"});
  const auto q = queued("registro_pago");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].op, "crear");

  // Notes of spaces alone are stored as null, so there is a single form for "no notes".
  in.notas = "   ";
  EXPECT_EQ(crear_cobro(db.pool(), in).value().cobro.notas, std::nullopt);
}

TEST_F(CuentasCobros, APerClassStudentPaysForTheLatestClassOnOrBeforeThePaymentDay) {
  por_clase();
  // The class list is exhaustive: a due that is not listed makes the count check fail. An amount
  // of none means the due must exist without a fixed sum.
  struct Case {
    std::string alumno;
    std::string tarifa;
    std::optional<std::string> tipo;
    std::optional<int> valor;
    std::vector<std::string> pagos;
    std::vector<std::pair<std::string, std::optional<int32_t>>> clases;  // class day → due amount
  };
  // Classes fall on the 8th, 15th, 22nd and so on. A payment on the 18th goes back to the 15th,
  // while one on the 7th comes before the first class and charges nothing. For c7 the second class
  // costs 3150 - 1800 = 1350, not 1800. For c8 the agreed 4000 is above the cap, which brings it
  // down to 3500. Exempt and monthly students get no class due.
  const std::vector<Case> cases = {
      {"c1", "suelta", std::nullopt, std::nullopt, {"2025-01-15"}, {{"2025-01-15", 2000}}},
      {"c2", "suelta", std::nullopt, std::nullopt, {"2025-01-18"}, {{"2025-01-15", 2000}}},
      {"c3", "suelta", std::nullopt, std::nullopt, {"2025-01-07"}, {}},
      {"c4", "suelta", "exento", std::nullopt, {"2025-01-15"}, {}},
      {"c5", "mes", std::nullopt, std::nullopt, {"2025-01-15"}, {}},
      {"c6", "suelta", "voluntad", std::nullopt, {"2025-01-15"}, {{"2025-01-15", std::nullopt}}},
      // 10 % off: the class costs 1800 and the month's cap counts as 3150.
      {"c7", "suelta", "porcentaje", 10, {"2025-01-08", "2025-01-15"}, {{"2025-01-08", 1800}, {"2025-01-15", 1350}}},
      {"c8", "suelta", "importe", 4000, {"2025-01-08"}, {{"2025-01-08", 3500}}},
      // A class already charged is charged once.
      {"c9", "suelta", std::nullopt, std::nullopt, {"2025-01-15", "2025-01-16"}, {{"2025-01-15", 2000}}},
  };
  for (const Case& k : cases) {
    // The agreed price is kept on the enrolment row, so the student has to be enrolled before a
    // price can be set.
    add_alumno(*c, k.alumno, me.id(), "Alumna");
    enrol(*c, "g", k.alumno);
    set_precio(*c, "g", k.alumno, k.tarifa, k.tipo, k.valor);
    std::vector<std::string> cubiertas;
    for (const auto& dia : k.pagos) {
      const auto r = crear_cobro(db.pool(), pago(k.alumno, 2000, dia)).value();
      // Gathered over all of the student's payments, because a due may be covered by a different
      // payment from the one that created it.
      cubiertas.insert(cubiertas.end(), r.cuotas_cubiertas.begin(), r.cuotas_cubiertas.end());
    }
    EXPECT_EQ(n("SELECT COUNT(*) FROM cuota WHERE alumno_id = '" + k.alumno + "'"),
              static_cast<int64_t>(k.clases.size()))
        << k.alumno;
    for (const auto& [dia, importe] : k.clases) {
      const auto q = clase(k.alumno, dia);
      ASSERT_TRUE(q) << k.alumno << " " << dia;
      EXPECT_EQ(q->importe_centimos, importe) << k.alumno << " " << dia;
      // The base keeps the rate's own price, so a discount, an agreed amount, the cap or a
      // voluntary contribution changes only importe_centimos.
      EXPECT_EQ(q->importe_base_centimos, 2000);
      EXPECT_EQ(q->tipo, "clase");
      EXPECT_EQ(q->curso_id, "curso");
      EXPECT_EQ(q->tarifa_id, "suelta");
      // A due with no amount cannot be checked as covered, so c6 is passed over. For c8, 2000 is
      // paid against 3500 and the due is still listed, so being in the list does not mean paid in
      // full.
      if (importe) {
        EXPECT_NE(std::find(cubiertas.begin(), cubiertas.end(), q->id), cubiertas.end()) << k.alumno;
      }
    }
  }
}

TEST_F(CuentasCobros, TheClassWalkPassesOverCancelledDays) {
  por_clase();
  set_precio(*c, "g", "a1", std::string("suelta"));
  // The meeting is stored under the id derived from course and day, which is how the walk finds
  // out that the 15th was called off.
  marvolt::bookkeeping::Encuentro cancelado{marvolt::bookkeeping::id_encuentro("curso", "2025-01-15"), "curso", "2025-01-15", false, true,
                                   false, std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(marvolt::bookkeeping::guardar_encuentro(*c, cancelado, db::SyncOperation::Create));
  // Going back from the 18th, the walk skips the 15th and settles on the 8th. Stopping at the
  // cancelled day would either charge a class that was not held or charge nothing.
  crear_cobro(db.pool(), pago("a1", 2000, "2025-01-18")).value();
  EXPECT_TRUE(clase("a1", "2025-01-08"));
  EXPECT_FALSE(clase("a1", "2025-01-15"));
}

TEST_F(CuentasCobros, APaymentAndItsClassDueStandOrFallTogether) {
  por_clase();
  set_precio(*c, "g", "a1", std::string("suelta"));
  // Makes the insert of the payment itself fail inside the command, at a point where valid input
  // and an existing class have already been accepted.
  exec_ok(*c, "CREATE TRIGGER pago_roto BEFORE INSERT ON registro_pago BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_EQ(crear_cobro(db.pool(), pago("a1", 2000, "2025-01-15")).error().kind(), AppError::Kind::Database);
  // Neither the class due nor its outbox entry may survive the failed payment. Separate
  // transactions would leave the student owing for a class with no payment recorded.
  EXPECT_EQ(n("SELECT COUNT(*) FROM cuota"), 0);
  EXPECT_TRUE(outbox(*c).empty());
}

TEST_F(CuentasCobros, AFailingEnrolmentReadIsAnErrorNotASkippedCharge) {
  por_clase();
  set_precio(*c, "g", "a1", std::string("suelta"));
  // Written straight to the table: 3000000000 fits SQLite's 64-bit integers but not a 32-bit
  // amount, so the value is stored without complaint and fails only when the enrolment is read.
  exec_ok(*c, "UPDATE grupo_alumno SET precio_tipo = 'importe', precio_valor = 3000000000 WHERE alumno_id = 'a1'");
  // Treating the failed read as "no price agreed" would record the payment and silently lose the
  // charge, so the whole command has to fail.
  EXPECT_EQ(crear_cobro(db.pool(), pago("a1", 2000, "2025-01-15")).error().kind(), AppError::Kind::Database);
  EXPECT_EQ(n("SELECT COUNT(*) FROM registro_pago"), 0);
}

TEST_F(CuentasCobros, CorrectDeleteAndRestore) {
  const std::string id = crear_cobro(db.pool(), pago("a1", 1250, "2025-03-07", "bizum")).value().cobro.id;
  // Emptied before each step so that the queue checks see only what that step added.
  clear_outbox(*c);
  // A correction replaces the whole payment, even its student. The method was bizum and is not
  // given here, so it becomes none and is not kept.
  const auto corregido = actualizar_cobro(db.pool(), id, pago("a2", 1500, "2025-03-08T09:00")).value();
  EXPECT_EQ(corregido.alumno_id, "a2");
  EXPECT_EQ(corregido.importe_centimos, 1500);
  EXPECT_EQ(corregido.fecha, "2025-03-08");
  EXPECT_EQ(corregido.metodo, std::nullopt);

  clear_outbox(*c);
  // Deleting is repeatable: the second call also succeeds, and the two together leave a single
  // queue entry.
  EXPECT_TRUE(borrar_cobro(db.pool(), id));
  EXPECT_TRUE(borrar_cobro(db.pool(), id));
  auto q = queued("registro_pago");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].op, "eliminar");
  // Deletion is a flag on the row, and the queued data carries it, which is what lets the payment
  // be restored afterwards.
  EXPECT_NE(q[0].datos.find(R"("eliminado":true)"), std::string::npos);
  // A deleted payment counts as absent for corrections, so it has to be restored before it can be
  // edited.
  EXPECT_EQ(actualizar_cobro(db.pool(), id, pago("a1", 1, "2025-03-07")).error(),
            AppError::not_found("registro_pago " + id));

  clear_outbox(*c);
  EXPECT_EQ(restaurar_cobro(db.pool(), id).value().id, id);
  EXPECT_EQ(restaurar_cobro(db.pool(), id).value().id, id);  // a live payment only gets a new stamp
  q = queued("registro_pago");
  // Two restores leave one entry, queued as an update because the row never left the table.
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].op, "actualizar");
  EXPECT_EQ(restaurar_cobro(db.pool(), "nada").error(), AppError::not_found("registro_pago nada"));
}

// A likely duplicate has the same student and the exact amount, at most three days away in either
// direction, and is not deleted.
TEST_F(CuentasCobros, LikelyDuplicates) {
  add_pago(*c, {.id = "d3", .alumno_id = "a1", .centimos = 1250, .fecha = "2025-03-07"});
  add_pago(*c, {.id = "d4", .alumno_id = "a1", .centimos = 1250, .fecha = "2025-03-14"});
  // Lies on the very day that the first case asks about but differs by one cent, so it would win
  // if amounts were compared loosely.
  add_pago(*c, {.id = "cent", .alumno_id = "a1", .centimos = 1251, .fecha = "2025-03-10"});
  add_pago(*c, {.id = "borrado", .alumno_id = "a1", .centimos = 1250, .fecha = "2025-03-10", .eliminado = 1});
  // Has only the old decimal amount and no cents. It must still match a search for 1250, since
  // 12.5 is the same sum.
  add_pago(*c, {.id = "viejo", .alumno_id = "a2", .importe = 12.5, .fecha = "2025-03-09"});
  // With the search on the 21st, both are one day away, which forces the tie to be decided.
  add_pago(*c, {.id = "x1", .alumno_id = "a1", .centimos = 900, .fecha = "2025-03-20"});
  add_pago(*c, {.id = "x2", .alumno_id = "a1", .centimos = 900, .fecha = "2025-03-22"});
  // excluir is a payment to leave out of the search, as needed when that same payment is being
  // edited; want is the expected id, or none.
  struct Case {
    std::string alumno, fecha;
    int32_t importe;
    std::optional<std::string> excluir, want;
  };
  // Leaving out the match does not widen the window: without d4, the search on the 11th has only
  // d3 at four days and finds nothing. Without x2, the tie on the 21st falls to x1.
  const std::vector<Case> cases = {
      {"a1", "2025-03-10", 1250, std::nullopt, "d3"},  // 3 days after d3, 4 before d4
      {"a1", "2025-03-11", 1250, std::nullopt, "d4"},  // 4 days after d3, 3 before d4
      {"a1", "2025-03-11", 1250, "d4", std::nullopt},
      {"a1", "2025-03-21", 900, std::nullopt, "x2"},   // two candidates: the later day
      {"a1", "2025-03-21", 900, "x2", "x1"},
      {"a1", "2025-03-10", 1250, "d3", std::nullopt},
      {"a1", "2025-03-02", 1251, std::nullopt, std::nullopt},
      {"a2", "2025-03-09T20:00", 1250, std::nullopt, "viejo"},
  };
  for (const Case& k : cases) {
    const auto r = posible_duplicado(db.pool(), "g", k.alumno, k.importe, k.fecha, k.excluir).value();
    EXPECT_EQ(r.cobro ? std::optional(r.cobro->id) : std::nullopt, k.want) << k.fecha << " " << k.importe;
  }
  // A bad date is an error here too, not an empty answer that would read as "no duplicate".
  EXPECT_EQ(posible_duplicado(db.pool(), "g", "a1", 1250, "10/03/2025", std::nullopt).error(),
            AppError::validation("fecha inválida: 10/03/2025"));
}

TEST_F(CuentasCobros, ChargesAndHandChangesOfDues) {
  struct Case {
    CargoInput in;
    std::optional<std::string> error;
  };
  // The first row is wrong twice and reports the amount, the same order of checks as for payments.
  const std::vector<Case> refused = {
      {{"g", "a1", "Libro", 0, "bad"}, "el cargo necesita un importe"},
      {{"g", "a1", "Libro", 100, "07/03/2025"}, "fecha inválida: 07/03/2025"},
  };
  for (const Case& k : refused) EXPECT_EQ(crear_cargo(db.pool(), k.in).error(), AppError::validation(*k.error));
  EXPECT_EQ(n("SELECT COUNT(*) FROM cuota"), 0);

  // A charge is a due of a single day, so its period starts and ends on the day of the payment
  // text. It belongs to no course.
  const auto cargo = crear_cargo(db.pool(), {"g", "a1", "  Libro  ", 1500, "2025-03-07T10:00:00Z"}).value();
  EXPECT_EQ(cargo.tipo, "cargo");
  EXPECT_EQ(cargo.concepto, "Libro");
  EXPECT_EQ(cargo.periodo_inicio, "2025-03-07");
  EXPECT_EQ(cargo.periodo_fin, "2025-03-07");
  EXPECT_EQ(cargo.importe_centimos, 1500);
  EXPECT_EQ(cargo.importe_base_centimos, 1500);
  EXPECT_EQ(cargo.curso_id, std::nullopt);
  // The key is "cargo:", 6 characters, plus a UUID of 36. The due's id derives from that key, so
  // each charge gets its own id.
  EXPECT_EQ(cargo.clave_periodo.size(), 6u + 36u);
  EXPECT_EQ(cargo.id, marvolt::bookkeeping::id_cuota("g", "a1", cargo.clave_periodo));
  // The same book charged twice gives two dues, in contrast to a class, whose key is its day and
  // which is charged once.
  EXPECT_NE(crear_cargo(db.pool(), {"g", "a1", "  Libro  ", 1500, "2025-03-07"}).value().id, cargo.id);
  EXPECT_EQ(crear_cargo(db.pool(), {"g", "a1", "   ", 1, "2025-03-07"}).value().concepto, "");

  // A reason is optional when forgiving. Forgiving again is allowed and replaces the reason, so it
  // can be added later.
  auto q = perdonar_cuota(db.pool(), cargo.id, std::nullopt).value();
  EXPECT_EQ(q.estado, "perdonada");
  EXPECT_EQ(q.motivo, std::nullopt);
  EXPECT_EQ(perdonar_cuota(db.pool(), cargo.id, "beca").value().motivo, "beca");
  // Charging again undoes the forgiving completely: the reason is cleared and the amount is still
  // 1500, because forgiving never touched it.
  q = volver_a_cobrar(db.pool(), cargo.id).value();
  EXPECT_EQ(q.estado, "activa");
  EXPECT_EQ(q.motivo, std::nullopt);
  EXPECT_EQ(q.importe_centimos, 1500);
  EXPECT_EQ(ajustar_cuota(db.pool(), cargo.id, -1, "x").error(), AppError::validation("el importe no puede ser negativo"));
  // Zero and none are both accepted and kept apart: zero is a due of nothing, none is a due
  // without a fixed amount. The base stays at 1500 in both cases, so the original price can still
  // be seen.
  for (const std::optional<int32_t> importe : {std::optional<int32_t>(0), std::optional<int32_t>()}) {
    q = ajustar_cuota(db.pool(), cargo.id, importe, "a mano").value();
    EXPECT_EQ(q.importe_centimos, importe);
    EXPECT_EQ(q.importe_base_centimos, 1500);
    EXPECT_EQ(q.motivo, "a mano");
  }

  // Only dues of type cargo can be deleted this way. A monthly due exists but is answered as an
  // unknown charge.
  const std::string mensual = add_cuota(*c, "g", "a1", "mensual", "2025-03", "2025-03-01", "2025-03-31", 3000);
  EXPECT_EQ(borrar_cargo(db.pool(), mensual).error(), AppError::not_found("cargo " + mensual));
  // Restoring a charge that is not deleted is an error, whereas restoring a live payment succeeds.
  EXPECT_EQ(restaurar_cargo(db.pool(), cargo.id).error(), AppError::not_found("cargo " + cargo.id));
  clear_outbox(*c);
  EXPECT_TRUE(borrar_cargo(db.pool(), cargo.id));
  // A second deletion fails, unlike that of a payment, so callers cannot treat the two commands
  // alike.
  EXPECT_EQ(borrar_cargo(db.pool(), cargo.id).error(), AppError::not_found("cargo " + cargo.id));
  // Once deleted, the due is absent for each of the hand changes. The queue check that follows
  // also shows that none of these refused calls queued anything.
  for (auto r : {perdonar_cuota(db.pool(), cargo.id, std::nullopt), volver_a_cobrar(db.pool(), cargo.id),
                 ajustar_cuota(db.pool(), cargo.id, 1, std::nullopt)})
    EXPECT_EQ(r.error(), AppError::not_found("cuota " + cargo.id));
  auto queue = queued("cuota");
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].op, "eliminar");
  clear_outbox(*c);
  EXPECT_EQ(restaurar_cargo(db.pool(), cargo.id).value().id, cargo.id);
  queue = queued("cuota");
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].op, "actualizar");
}

TEST_F(CuentasCobros, AnotherUsersRowsAreAbsent) {
  // Group gx and student ax belong to another user. Their rows are inserted directly, past the
  // commands, which would refuse to create them.
  add_pago(*c, {.id = "px", .grupo_id = "gx", .alumno_id = "ax", .centimos = 1250, .fecha = "2025-03-07"});
  const std::string ajena = add_cuota(*c, "gx", "ax", "cargo", "cargo:x", "2025-03-07", "2025-03-07", 500);
  // Removes whatever the setup queued, so the final outbox check speaks only for the commands
  // below.
  clear_outbox(*c);
  // With both group and student foreign, the group is the one reported. The next call uses the
  // user's own group to reach the check of the student.
  EXPECT_EQ(crear_cobro(db.pool(), pago("ax", 1250, "2025-03-07", std::nullopt, "gx")).error(),
            AppError::not_found("grupo gx"));
  EXPECT_EQ(crear_cobro(db.pool(), pago("ax", 1250, "2025-03-07")).error(), AppError::not_found("alumno ax"));
  EXPECT_EQ(actualizar_cobro(db.pool(), "px", pago("a1", 1250, "2025-03-07")).error(),
            AppError::not_found("registro_pago px"));
  // Deleting answers success even for a row that is not the user's, so the result alone proves
  // nothing; the count of deleted payments further down shows that px was left alone.
  EXPECT_TRUE(borrar_cobro(db.pool(), "px"));
  EXPECT_EQ(restaurar_cobro(db.pool(), "px").error(), AppError::not_found("registro_pago px"));
  // The search gives an empty answer instead of an error, although px matches in student, amount
  // and day.
  EXPECT_EQ(posible_duplicado(db.pool(), "gx", "ax", 1250, "2025-03-07", std::nullopt).value().cobro, std::nullopt);
  EXPECT_EQ(crear_cargo(db.pool(), {"gx", "ax", "Libro", 100, "2025-03-07"}).error(), AppError::not_found("grupo gx"));
  EXPECT_EQ(perdonar_cuota(db.pool(), ajena, std::nullopt).error(), AppError::not_found("cuota " + ajena));
  EXPECT_EQ(borrar_cargo(db.pool(), ajena).error(), AppError::not_found("cargo " + ajena));
  // Counted over all users, as the commands' own answers would not reveal a foreign row that had
  // been changed.
  EXPECT_EQ(n("SELECT COUNT(*) FROM registro_pago WHERE eliminado = 1"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cuota WHERE estado = 'perdonada' OR eliminado = 1"), 0);
  EXPECT_TRUE(outbox(*c).empty());

  // Kept for last, because the commands above need a signed-in user. Without one, the answer is
  // Unauthorized even for input that is otherwise valid.
  me.sign_out();
  EXPECT_EQ(crear_cobro(db.pool(), pago("a1", 1250, "2025-03-07")).error().kind(), AppError::Kind::Unauthorized);
}

}  // namespace
}  // namespace marvolt::commands::bookkeeping
