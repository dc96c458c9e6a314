// The one-time conversion of old payment records, at start-up and called directly.
#include <gtest/gtest.h>

#include "bookkeeping/dues.hpp"
#include "bookkeeping/legacy_payments.hpp"
#include "core/time.hpp"
#include "support/bookkeeping_fixture.hpp"
#include "support/log_capture.hpp"

namespace marvolt::bookkeeping {
namespace {

using namespace marvolt::testing;

// Each test gets a database with one enrolled student, a fixed clock and an empty log. db comes
// first because me and c are built from it.
class BookkeepingLegacy : public ::testing::Test {
 protected:
  void SetUp() override {
    add_grupo(*c, "g", me.id(), "Grupo");
    add_alumno(*c, "a1", me.id(), "Ana");
    enrol(*c, "g", "a1");
    // The clock is pinned because the conversion writes the current time into its markers and
    // charges, and falls back on the current month when a payment has no readable date.
    set_fixed_clock(parse_iso_instant("2025-06-15T10:00:00.000Z").value());
    // The log capture is shared by the whole process, so warnings left by an earlier test would
    // otherwise be counted.
    LogCapture::instance().clear();
  }
  void TearDown() override { set_fixed_clock(std::nullopt); }
  // Reads the markers that record which steps have finished: one for the main conversion and one
  // for the notes. Their value is the time of the run.
  std::vector<std::string> markers() {
    return filas(*c, "SELECT clave, valor FROM configuracion_local WHERE clave LIKE 'cuentas_migracion%' ORDER BY clave");
  }
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

// The markers are written even when there is nothing to convert, so later starts can skip the
// work.
TEST_F(BookkeepingLegacy, NothingToConvertWritesBothMarkers) {
  EXPECT_EQ(convertir_pagos_legacy(*c).value(), 0u);
  EXPECT_EQ(markers(), (std::vector<std::string>{"cuentas_migracion_pagos_notas_v1|2025-06-15T10:00:00.000Z",
                                                 "cuentas_migracion_pagos_v1|2025-06-15T10:00:00.000Z"}));
  EXPECT_TRUE(outbox(*c).empty());
}

TEST_F(BookkeepingLegacy, OldRowsBecomeChargesAndNotes) {
  // 12.5 euros become 1250 centimos, and the charge covers the whole month of the payment date, up
  // to February 29 in 2024. The trimmed period text becomes the concept and the notes become the
  // reason.
  add_pago(*c, {.id = "pend", .importe = 12.5, .fecha = "2024-02-10T18:00:00", .estado = "pendiente",
                .periodo_cubierto = "  Febrero ", .notas = "transferencia"});
  // The date cannot be read, so the charge falls in the month of the clock, June 2025. 0.125 euros
  // round up to 13 centimos.
  add_pago(*c, {.id = "raro", .importe = 0.125, .fecha = "hace poco", .estado = "pendiente"});
  add_pago(*c, {.id = "marzo", .centimos = 3000, .periodo_cubierto = "Marzo", .notas = "en mano"});
  add_pago(*c, {.id = "abril", .centimos = 3000, .periodo_cubierto = "Abril", .notas = "   "});
  add_pago(*c, {.id = "vacio", .centimos = 3000, .periodo_cubierto = "   "});
  clear_outbox(*c);

  // Two pending rows become charges, and two others have their period text moved into the notes.
  // "vacio" is neither counted nor changed, because its period is blank.
  EXPECT_EQ(convertir_pagos_legacy(*c).value(), 4u);
  const std::string stamp = "2025-06-15T10:00:00.000Z";
  EXPECT_EQ(filas(*c, "SELECT id, tipo, clave_periodo, periodo_inicio, periodo_fin, concepto, importe_centimos, "
                      "estado, motivo, curso_id, tarifa_id, created_at FROM cuota ORDER BY id"),
            (std::vector<std::string>{
                "pend|cargo|cargo:pend|2024-02-01|2024-02-29|Febrero|1250|activa|transferencia|NULL|NULL|" + stamp,
                "raro|cargo|cargo:raro|2025-06-01|2025-06-30||13|activa|NULL|NULL|NULL|" + stamp}));
  // Converted rows are marked as deleted with their old texts intact. For the others the period
  // goes in front of the existing notes, or replaces them when they are blank.
  EXPECT_EQ(filas(*c, "SELECT id, eliminado, periodo_cubierto, notas FROM registro_pago ORDER BY id"),
            (std::vector<std::string>{"abril|0|NULL|Abril", "marzo|0|NULL|Marzo \u00B7 en mano",
                                      "pend|1|  Febrero |transferencia", "raro|1|NULL|NULL", "vacio|0|   |NULL"}));
  std::vector<std::string> sent;
  for (const auto& o : outbox(*c)) sent.push_back(o.tipo + ":" + o.id + ":" + o.op);
  // Waiting records of one row merge: the charge's later update keeps its creation.
  EXPECT_EQ(sent, (std::vector<std::string>{"cuota:pend:crear", "registro_pago:pend:eliminar", "cuota:raro:crear",
                                            "registro_pago:raro:eliminar", "registro_pago:marzo:actualizar",
                                            "registro_pago:abril:actualizar"}));
  // The reason must be inside the merged creation record, as no separate update of the charge is
  // sent.
  EXPECT_NE(outbox(*c).at(0).datos.find(R"("motivo":"transferencia")"), std::string::npos);
  EXPECT_EQ(markers().size(), 2u);

  clear_outbox(*c);
  EXPECT_EQ(convertir_pagos_legacy(*c).value(), 0u);
  EXPECT_TRUE(outbox(*c).empty());
}

// The main step is already marked as done and left a charge without a reason. Only the notes step
// runs: it copies the trimmed note to that charge and does not delete the payment, which would be
// the work of the main step.
TEST_F(BookkeepingLegacy, TheNotesStepRunsAloneWhenTheMainOneIsDone) {
  add_pago(*c, {.id = "pend", .importe = 10, .estado = "pendiente", .notas = " nota "});
  ASSERT_TRUE(db::execute(*c,
                          "INSERT INTO cuota (id, grupo_id, alumno_id, tipo, clave_periodo, periodo_inicio, "
                          "periodo_fin, concepto, importe_centimos, estado, created_at, updated_at) VALUES "
                          "('pend', 'g', 'a1', 'cargo', 'cargo:pend', '2025-01-01', '2025-01-31', '', 1000, 'activa', "
                          "'t', 't')"));
  exec_ok(*c, "INSERT INTO configuracion_local (clave, valor) VALUES ('cuentas_migracion_pagos_v1', 'antes')");
  EXPECT_EQ(convertir_pagos_legacy(*c).value(), 1u);
  EXPECT_EQ(filas(*c, "SELECT motivo FROM cuota"), (std::vector<std::string>{"nota"}));
  EXPECT_EQ(filas(*c, "SELECT eliminado FROM registro_pago"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(convertir_pagos_legacy(*c).value(), 0u);
}

// A pending payment whose student is gone stays pending; the others convert and both markers
// are written, so the next start converts nothing.
TEST_F(BookkeepingLegacy, AnOrphanDoesNotBlockTheOthers) {
  add_pago(*c, {.id = "bueno", .importe = 20, .estado = "pendiente"});
  // With foreign keys enforced, SQLite would refuse rows that point to a missing student or group.
  // They are switched on again before the conversion, so it runs under the normal rules.
  exec_ok(*c, "PRAGMA foreign_keys = OFF");
  add_pago(*c, {.id = "huerfano", .alumno_id = "borrada", .importe = 30, .estado = "pendiente",
                .periodo_cubierto = "Mayo"});
  add_pago(*c, {.id = "sin_grupo", .grupo_id = "borrado", .importe = 30, .estado = "pendiente"});
  exec_ok(*c, "PRAGMA foreign_keys = ON");
  clear_outbox(*c);
  EXPECT_EQ(convertir_pagos_legacy(*c).value(), 1u);
  EXPECT_EQ(filas(*c, "SELECT id FROM cuota"), (std::vector<std::string>{"bueno"}));
  // Payments left pending keep their period text as well, so "Mayo" is not moved into the notes.
  EXPECT_EQ(filas(*c, "SELECT id, estado, eliminado, periodo_cubierto FROM registro_pago ORDER BY id"),
            (std::vector<std::string>{"bueno|pendiente|1|NULL", "huerfano|pendiente|0|Mayo",
                                      "sin_grupo|pendiente|0|NULL"}));
  EXPECT_EQ(markers().size(), 2u);
  // One warning carries the total for both rows, not one warning for each.
  const auto warned = LogCapture::instance().find("legacy payments left pending: student or group missing");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "cuentas");
  EXPECT_EQ(warned[0].fields["pendientes"], 2);
  clear_outbox(*c);
  EXPECT_EQ(convertir_pagos_legacy(*c).value(), 0u);
  EXPECT_TRUE(outbox(*c).empty());
}

// The charge, the deletion of the payment and the marker stand or fall together. Without a marker
// the next call tries again, as the second half shows once the trigger is dropped.
TEST_F(BookkeepingLegacy, AFailureRollsTheStepBack) {
  add_pago(*c, {.id = "pend", .importe = 20, .estado = "pendiente"});
  break_outbox(*c);
  EXPECT_EQ(convertir_pagos_legacy(*c).error(), AppError::database("outbox unavailable"));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM cuota"), 0);
  EXPECT_EQ(filas(*c, "SELECT eliminado FROM registro_pago"), (std::vector<std::string>{"0"}));
  EXPECT_TRUE(markers().empty());

  // Inside an open transaction the step is a savepoint of it.
  exec_ok(*c, "DROP TRIGGER outbox_broken");
  // SQLite does not allow a BEGIN inside an open transaction, so the conversion must cope with a
  // caller that already has one. The outer ROLLBACK then takes the markers away too.
  exec_ok(*c, "BEGIN");
  EXPECT_EQ(convertir_pagos_legacy(*c).value(), 1u);
  exec_ok(*c, "ROLLBACK");
  EXPECT_TRUE(markers().empty());
}

// Halves round away from zero on both sides. 19.99 * 100 lies just under 1999 in floating point,
// so plain truncation would lose a centimo. Amounts too large stop at INT64_MAX and NaN gives 0.
TEST(BookkeepingLegacyAmounts, EurosToCents) {
  EXPECT_EQ(euros_to_centimos(0.125), 13);
  EXPECT_EQ(euros_to_centimos(-0.125), -13);
  EXPECT_EQ(euros_to_centimos(19.99), 1999);
  EXPECT_EQ(euros_to_centimos(1e300), INT64_MAX);
  EXPECT_EQ(euros_to_centimos(std::nan("")), 0);
}

}  // namespace
}  // namespace marvolt::bookkeeping
