// Calendar edit operations on a draft, their refusals, and storing an edit in one transaction.
#include <gtest/gtest.h>

#include "bookkeeping/calendar_edit.hpp"
#include "support/bookkeeping_fixture.hpp"
#include "support/fecha.hpp"

namespace marvolt::bookkeeping {
namespace {

using namespace marvolt::testing;

// Checks that calendar edits change a draft in memory and reach the database only when a whole
// list of them succeeds. A draft is loaded from a stored course, operations are applied to it one
// after another, and the result is read from the draft's own rules and meetings or from the
// calendar worked out from it. Storing goes through aplicar_edicion_calendario, which is judged by
// the rows and outbox entries it leaves. kHoy lies three days before the fixture's course starts,
// so none of its meeting days has passed yet.
const Fecha kHoy = F("2025-01-05");

// For operations that must parse; the cases about reading errors call read_operacion_calendario
// directly.
OperacionCalendario op(const json& v) { return read_operacion_calendario(v).value(); }

// Each test starts from one weekly course whose Wednesdays from 8 January to 26 March 2025 make
// twelve meetings, with no meeting rows stored. The date lists and counts below rest on those two
// ends, so changing them shifts the expectations.
class BookkeepingCalendarEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    add_grupo(*c, "g", me.id(), "Grupo");
    add_curso(*c, {.inicio = "2025-01-08", .fin = "2025-03-26", .dia_semana = "miercoles"});
    // Empties the outbox after the fixture rows are in, so that a test sees only the entries of
    // its own edit.
    clear_outbox(*c);
  }
  // Works out the draft's calendar and keeps the days that still stand: a cancelled meeting stays
  // in the calendar with its state, so it has to be filtered out here.
  std::vector<std::string> dias(const BorradorCalendario& b) {
    std::vector<std::string> out;
    const CalendarioCurso cal = calendario_de_borrador(b, kHoy).value();
    for (const auto& d : cal.encuentros)
      if (d.estado != "cancelado") out.push_back(d.fecha);
    return out;
  }
  // Reads the course from the database again, so changes made to an earlier draft and not stored
  // are gone. The tests use this to start over.
  BorradorCalendario borrador() { return cargar_borrador_calendario(*c, "curso").value(); }
  // Declaration order matters: the user and the connection are both made from db, and members are
  // destroyed in reverse, so the connection goes first and the database last.
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

TEST_F(BookkeepingCalendarEdit, OperationsAreReadByTheirKind) {
  EXPECT_EQ(op({{"tipo", "quitar"}, {"fecha", "2025-01-15"}, {"nota", nullptr}}).fecha, "2025-01-15");
  // The target date "x" is no date, yet the error names the missing field: reading checks the
  // shape of an operation, and dates are judged when it is applied.
  EXPECT_EQ(read_operacion_calendario({{"tipo", "mover"}, {"desde", "2025-01-15"}, {"a", "x"}}).error(),
            "missing field `alcance`");
  EXPECT_NE(read_operacion_calendario({{"tipo", "borrar"}}).error().find("unknown variant `borrar`"), std::string::npos);
}

TEST_F(BookkeepingCalendarEdit, RefusalsInTheirExactWords) {
  struct Case {
    json op;
    std::string error;
  };
  // A class on 22 January makes that day held even though it is later than kHoy and nobody is
  // marked in it. The two refusals about a day that already had class depend on it.
  add_clase_con(*c, "k", "g", me.id(), "2025-01-22T12:00:00.000Z", {});
  // Several entries sit on a boundary. A pause ending on 26 January cannot resume on the 26th, so
  // the return must be strictly later; "Solo" with a capital is an unknown scope; "2025-1-20" in
  // quitar_pausa is answered as a pause that does not exist, not as an invalid date; and month
  // "2025-13" is reported as its first day, 2025-13-01.
  const std::vector<Case> cases = {
      {{{"tipo", "anadir"}, {"fecha", "2025-04-02"}}, "la fecha está fuera del curso"},
      {{{"tipo", "anadir"}, {"fecha", "2025-02-30"}}, "fecha inválida: 2025-02-30"},
      {{{"tipo", "quitar"}, {"fecha", "2025-01-22"}}, "ese día ya hubo clase: no se puede quitar"},
      {{{"tipo", "mover"}, {"desde", "2025-01-22"}, {"a", "2025-01-24"}, {"alcance", "solo"}},
       "ese día ya hubo clase: no se puede mover"},
      {{{"tipo", "mover"}, {"desde", "2025-01-15"}, {"a", "2025-01-29"}, {"alcance", "solo"}}, "ese día ya hay clase"},
      {{{"tipo", "mover"}, {"desde", "2025-01-15"}, {"a", "2025-04-29"}, {"alcance", "solo"}},
       "la fecha está fuera del curso"},
      {{{"tipo", "mover"}, {"desde", "2025-01-15"}, {"a", "2025-01-17"}, {"alcance", "Solo"}}, "alcance desconocido: Solo"},
      {{{"tipo", "mover"}, {"desde", "2025-01-16"}, {"a", "2025-01-17"}, {"alcance", "siguientes"}},
       "solo un ritmo semanal o quincenal sigue desde la nueva fecha; mueve solo este encuentro"},
      {{{"tipo", "pausa"}, {"inicio", "2025-01-26"}, {"fin", "2025-01-20"}}, "la pausa termina antes de empezar"},
      {{{"tipo", "pausa"}, {"inicio", "2024-12-01"}, {"fin", "2024-12-31"}}, "la pausa está fuera del curso"},
      {{{"tipo", "pausa"}, {"inicio", "2025-01-20"}, {"fin", "2025-01-26"}, {"reanudar", "2025-01-26"}},
       "la vuelta tiene que ser después de la pausa y dentro del curso"},
      {{{"tipo", "pausa"}, {"inicio", "2025-01-20"}, {"fin", "2025-01-26"}, {"reanudar", "2025-04-01"}},
       "la vuelta tiene que ser después de la pausa y dentro del curso"},
      {{{"tipo", "quitar_pausa"}, {"inicio", "2025-1-20"}}, "no hay ninguna pausa que empiece ese día"},
      {{{"tipo", "ritmo"}, {"desde", "2025-02-01"}, {"frecuencia", "puntual"}}, "ritmo inválido: puntual"},
      {{{"tipo", "ritmo"}, {"desde", "2025-02-01"}, {"frecuencia", "semanal"}}, "falta el día de la semana"},
      {{{"tipo", "copiar_mes"}, {"origen", "2025-01"}, {"destino", "2025-13"}}, "fecha inválida: 2025-13-01"},
      {{{"tipo", "copiar_mes"}, {"origen", "2025-06"}, {"destino", "2025-02"}}, "ese mes no tiene encuentros que copiar"},
  };
  for (const Case& k : cases) {
    // A fresh draft for each case keeps one operation from influencing the next refusal.
    BorradorCalendario b = borrador();
    EXPECT_EQ(aplicar_operacion_calendario(b, op(k.op), kHoy).error(), AppError::validation(k.error)) << k.op.dump();
  }
  // Resuming on a chosen date restarts the count of weeks, which a rhythm of numbered weeks in the
  // month does not have. The same pause is valid in every other respect: 31 January is after it
  // and within the course.
  exec_ok(*c, "UPDATE grupo_curso SET frecuencia = 'semanas_mes'");
  BorradorCalendario b = borrador();
  EXPECT_EQ(aplicar_operacion_calendario(
                b, op({{"tipo", "pausa"}, {"inicio", "2025-01-20"}, {"fin", "2025-01-26"}, {"reanudar", "2025-01-31"}}),
                kHoy)
                .error(),
            AppError::validation("empezar de nuevo la cuenta solo tiene sentido con un ritmo semanal o quincenal"));
}

TEST_F(BookkeepingCalendarEdit, MovesPausesAndRhythms) {
  BorradorCalendario b = borrador();
  ASSERT_TRUE(aplicar_operacion_calendario(
      b, op({{"tipo", "mover"}, {"desde", "2025-01-22"}, {"a", "2025-01-24"}, {"alcance", "solo"}}), kHoy));
  // Moving a single meeting leaves two entries: the old day cancelled, and the new one extra
  // because 24 January is a Friday outside the Wednesday rule, with a pointer back to where it
  // came from.
  EXPECT_TRUE(b.encuentros.at("2025-01-22").cancelado);
  EXPECT_TRUE(b.encuentros.at("2025-01-24").extra);
  EXPECT_EQ(b.encuentros.at("2025-01-24").movido_desde, "2025-01-22");

  b = borrador();
  ASSERT_TRUE(aplicar_operacion_calendario(
      b, op({{"tipo", "mover"}, {"desde", "2025-02-05"}, {"a", "2025-02-07"}, {"alcance", "siguientes"}}), kHoy));
  // Moving this meeting and the following ones adds a segment instead. It starts on the old date,
  // 5 February, so the old rule stops giving that Wednesday, and is anchored on the new date,
  // whose weekday it takes.
  EXPECT_EQ(b.curso.tramos,
            (std::vector<TramoCurso>{{"2025-02-05", "2025-02-07", "semanal", "viernes", std::nullopt}}));
  const Encuentro& movido = b.encuentros.at("2025-02-07");
  // The new segment itself gives 7 February, so the meeting is no extra here, unlike the single
  // move above.
  EXPECT_FALSE(movido.extra);
  EXPECT_FALSE(movido.cancelado);
  EXPECT_EQ(movido.movido_desde, "2025-02-05");
  // Four Wednesdays, then seven Fridays. The next Friday, 28 March, falls after the course's end
  // on the 26th.
  EXPECT_EQ(dias(b), (std::vector<std::string>{"2025-01-08", "2025-01-15", "2025-01-22", "2025-01-29", "2025-02-07",
                                               "2025-02-14", "2025-02-21", "2025-02-28", "2025-03-07", "2025-03-14",
                                               "2025-03-21"}));

  b = borrador();
  ASSERT_TRUE(aplicar_operacion_calendario(
      b, op({{"tipo", "pausa"}, {"inicio", "2024-12-20"}, {"fin", "2025-01-10"}, {"nota", "   "}}), kHoy));
  // The start is cut to the course's first day and a note of blanks becomes no note. Removing the
  // pause therefore has to name 8 January, not the 20 December that was sent.
  EXPECT_EQ(b.curso.pausas, (std::vector<PausaCurso>{{"2025-01-08", "2025-01-10", std::nullopt}}));
  ASSERT_TRUE(aplicar_operacion_calendario(b, op({{"tipo", "quitar_pausa"}, {"inicio", "2025-01-08"}}), kHoy));
  EXPECT_TRUE(b.curso.pausas.empty());

  b = borrador();
  ASSERT_TRUE(aplicar_operacion_calendario(
      b, op({{"tipo", "ritmo"}, {"desde", "2025-01-01"}, {"frecuencia", "quincenal"}, {"dia_semana", "lunes"}}), kHoy));
  // A rhythm dated on or before the first day leaves nothing for the old rule to cover, so the
  // course's own rule is replaced and no segment is added.
  EXPECT_EQ(b.curso.frecuencia, "quincenal");
  EXPECT_TRUE(b.curso.tramos.empty());
}

// A rhythm change dated on the course's first day keeps its anchor.
TEST_F(BookkeepingCalendarEdit, AnchorsAtTheStartAreKept) {
  exec_ok(*c, "UPDATE grupo_curso SET inicio = '2025-01-08', fin = '2025-03-31'");
  BorradorCalendario b = borrador();
  ASSERT_TRUE(aplicar_operacion_calendario(
      b, op({{"tipo", "mover"}, {"desde", "2025-01-08"}, {"a", "2025-01-20"}, {"alcance", "siguientes"}}), kHoy));
  // A weekly Monday rule counted from 8 January would begin on the 13th. Starting on the 20th
  // shows that the anchor survives although the frequency and weekday are written to the course
  // itself.
  EXPECT_EQ(dias(b).front(), "2025-01-20");
  EXPECT_EQ(b.curso.frecuencia, "semanal");
  EXPECT_EQ(b.curso.dia_semana, "lunes");

  add_curso(*c, {.id = "viernes", .inicio = "2025-01-10", .fin = "2025-03-31", .frecuencia = "quincenal",
                 .dia_semana = "viernes"});
  b = cargar_borrador_calendario(*c, "viernes").value();
  ASSERT_TRUE(aplicar_operacion_calendario(
      b, op({{"tipo", "pausa"}, {"inicio", "2025-01-10"}, {"fin", "2025-01-20"}, {"reanudar", "2025-01-31"}}), kHoy));
  // Unpaused, the fortnights would run 10 January, 24 January, 7 February. The 24th is after the
  // pause but before the return, so it is dropped as well, and the count goes on from 31 January
  // in steps of fourteen days.
  EXPECT_EQ(dias(b), (std::vector<std::string>{"2025-01-31", "2025-02-14", "2025-02-28", "2025-03-14", "2025-03-28"}));
}

TEST_F(BookkeepingCalendarEdit, CopyingAMonth) {
  // With a rhythm by hand the rule gives no dates, so each day in the list comes from an
  // operation.
  exec_ok(*c, "UPDATE grupo_curso SET frecuencia = 'a_mano', fin = '2025-04-30'");
  BorradorCalendario b = borrador();
  for (const char* f : {"2025-03-04", "2025-03-11", "2025-03-31"})
    ASSERT_TRUE(aplicar_operacion_calendario(b, op({{"tipo", "anadir"}, {"fecha", f}}), kHoy));
  ASSERT_TRUE(aplicar_operacion_calendario(b, op({{"tipo", "copiar_mes"}, {"origen", "2025-03"}, {"destino", "2025-04"}}),
                                           kHoy));
  // Days are copied by weekday and position in the month: the first and second Tuesdays of March
  // become 1 and 8 April. 31 March is a fifth Monday, and April 2025 has only four, so it has no
  // counterpart.
  EXPECT_EQ(dias(b), (std::vector<std::string>{"2025-03-04", "2025-03-11", "2025-03-31", "2025-04-01", "2025-04-08"}));
  EXPECT_TRUE(b.encuentros.at("2025-04-01").extra);
}

TEST_F(BookkeepingCalendarEdit, StoringWritesOnlyTheDifferencesTogether) {
  // Nothing to do: nothing written.
  EXPECT_EQ(aplicar_edicion_calendario(*c, "curso", {}, kHoy).value().encuentros.size(), 12u);
  EXPECT_TRUE(outbox(*c).empty());

  // A refusal at the end stores nothing of the operations before it.
  EXPECT_FALSE(aplicar_edicion_calendario(
      *c, "curso",
      {op({{"tipo", "quitar"}, {"fecha", "2025-01-15"}}), op({{"tipo", "anadir"}, {"fecha", "2030-01-01"}})}, kHoy));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM grupo_encuentro"), 0);
  EXPECT_TRUE(outbox(*c).empty());

  // A pause rewrites the course row only; quitar then restaurar of a new day writes it.
  auto cal = aplicar_edicion_calendario(*c, "curso",
                                        {op({{"tipo", "pausa"}, {"inicio", "2025-01-20"}, {"fin", "2025-01-26"}}),
                                         op({{"tipo", "quitar"}, {"fecha", "2025-02-05"}}),
                                         op({{"tipo", "restaurar"}, {"fecha", "2025-02-05"}})},
                                        kHoy)
                 .value();
  // Only 22 January falls in the pause, which leaves eleven of twelve; removing and restoring 5
  // February cancels out in the calendar.
  EXPECT_EQ(cal.encuentros.size(), 11u);
  std::vector<std::string> sent;
  for (const auto& o : outbox(*c)) sent.push_back(o.tipo + ":" + o.op);
  EXPECT_EQ(sent, (std::vector<std::string>{"grupo_curso:actualizar", "grupo_encuentro:crear"}));
  EXPECT_EQ(filas(*c, "SELECT pausas FROM grupo_curso"),
            (std::vector<std::string>{R"([{"inicio":"2025-01-20","fin":"2025-01-26","nota":null}])"}));

  // A failing outbox leaves neither the course nor the meeting row changed.
  clear_outbox(*c);
  break_outbox(*c);
  EXPECT_FALSE(aplicar_edicion_calendario(*c, "curso",
                                          {op({{"tipo", "quitar_pausa"}, {"inicio", "2025-01-20"}}),
                                           op({{"tipo", "quitar"}, {"fecha", "2025-02-12"}})},
                                          kHoy));
  // The one row is that of 5 February from the edit before; a second would mean that 12 February
  // had been stored without its outbox entry.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM grupo_encuentro"), 1);
  EXPECT_EQ(filas(*c, "SELECT pausas FROM grupo_curso"),
            (std::vector<std::string>{R"([{"inicio":"2025-01-20","fin":"2025-01-26","nota":null}])"}));
}

// A course without end has its draft worked out to the end of next year, while a date asked about
// far ahead is still checked against the course's rule.
TEST_F(BookkeepingCalendarEdit, FarDatesOfACourseWithoutEndFollowItsRule) {
  exec_ok(*c, "UPDATE grupo_curso SET fin = '9999-12-31'");
  BorradorCalendario b = borrador();
  EXPECT_EQ(calendario_de_borrador(b, kHoy).value().meses.size(), 24u) << "2025-01 to 2026-12";

  // 5 January 2050 is a Wednesday of the rule: added, it is no extra; moved onto, it is taken.
  ASSERT_TRUE(aplicar_operacion_calendario(b, op({{"tipo", "anadir"}, {"fecha", "2050-01-05"}, {"nota", "n"}}), kHoy));
  // Being extra is decided by the rule at that date, even though it lies decades past the months
  // worked out for the draft.
  EXPECT_FALSE(b.encuentros.at("2050-01-05").extra);
  ASSERT_TRUE(aplicar_operacion_calendario(b, op({{"tipo", "anadir"}, {"fecha", "2050-01-06"}}), kHoy));
  EXPECT_TRUE(b.encuentros.at("2050-01-06").extra);
  b = borrador();
  EXPECT_EQ(aplicar_operacion_calendario(
                b, op({{"tipo", "mover"}, {"desde", "2025-01-15"}, {"a", "2050-01-12"}, {"alcance", "solo"}}), kHoy)
                .error(),
            AppError::validation("ese día ya hay clase"));
  ASSERT_TRUE(aplicar_operacion_calendario(
      b, op({{"tipo", "mover"}, {"desde", "2025-01-15"}, {"a", "2050-01-13"}, {"alcance", "solo"}}), kHoy));
  ASSERT_TRUE(aplicar_operacion_calendario(b, op({{"tipo", "copiar_mes"}, {"origen", "2050-01"}, {"destino", "2050-02"}}),
                                           kHoy));
  EXPECT_TRUE(b.encuentros.at("2050-02-10").extra) << "the second Thursday, as the moved meeting";
  EXPECT_FALSE(b.encuentros.contains("2050-02-09")) << "a Wednesday of the rule already";
}

}  // namespace
}  // namespace marvolt::bookkeeping
