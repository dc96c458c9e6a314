// The course, calendar, meeting and attendance commands on a real database for a signed-in user,
// at a fixed instant.
#include <gtest/gtest.h>

#include "commands/bookkeeping/cuentas_cursos.hpp"
#include "core/time.hpp"
#include "support/bookkeeping_fixture.hpp"
#include "support/scoped_locale.hpp"

namespace marvolt::commands::bookkeeping {
namespace {

using namespace marvolt::testing;
using marvolt::bookkeeping::OperacionCalendario;

// Runs the course commands against a real database as the signed-in user and checks three things
// after a call: the returned value, the stored rows and the outbox. The clock stands at 22 January
// 2025 unless a test moves it, and that day decides which meetings are past, due today or still to
// come. A second user owns a group and a course of their own, used to show that foreign records
// are not reachable. Fixture rows go in through the test's own connection while the commands work
// from the pool. The outbox is emptied before steps whose records are counted.
class CuentasCursosTest : public ::testing::Test {
 protected:
  // The clock is set before any row is added. The default course, id "curso", runs from 2025-01-08
  // to 2025-02-05 on Wednesdays, so 22 January is its third meeting. Clearing the outbox last
  // means that a test finds only the records its own commands wrote.
  void SetUp() override {
    at("2025-01-22T10:00:00.000Z");
    add_grupo(*c, "g", me.id(), "Martes");
    add_alumno(*c, "a1", me.id(), "Ana");
    add_alumno(*c, "a2", me.id(), "Bea");
    enrol(*c, "g", "a1");
    enrol(*c, "g", "a2");
    add_curso(*c, {});
    add_usuario(*c, "otra");
    add_grupo(*c, "theirs", "otra", "Ajeno");
    add_curso(*c, {.id = "su_curso", .grupo_id = "theirs"});
    clear_outbox(*c);
  }
  // The fixed clock is not a member of the fixture and would outlive it, so it is released here
  // for the tests that run afterwards.
  void TearDown() override { set_fixed_clock(std::nullopt); }
  void at(const char* iso) { set_fixed_clock(parse_iso_instant(iso).value()); }
  int64_t rows(const std::string& sql) { return count(*c, sql); }

  // A weekly Monday course with its segments and pauses not given, which on an update means "leave
  // them as stored". The fixture's stored course meets on Wednesdays, so a test that wants the
  // same days has to change the weekday.
  static marvolt::bookkeeping::GuardarCursoInput input(std::string inicio, std::string fin) {
    marvolt::bookkeeping::GuardarCursoInput in;
    in.nombre = "Curso";
    in.inicio = std::move(inicio);
    in.fin = std::move(fin);
    in.frecuencia = "semanal";
    in.dia_semana = "lunes";
    return in;
  }
  // Fills only the kind and the day, which is enough for adding, removing and restoring a single
  // date.
  static OperacionCalendario op(std::string tipo, std::string fecha) {
    OperacionCalendario o;
    o.tipo = std::move(tipo);
    o.fecha = std::move(fecha);
    return o;
  }
  // Reduces a calendar to lines such as "2025-01-22 previsto", so that one comparison covers the
  // days, their order and their states.
  static std::vector<std::string> estados(const marvolt::bookkeeping::CalendarioCurso& cal) {
    std::vector<std::string> out;
    for (const auto& d : cal.encuentros) out.push_back(d.fecha + " " + d.estado);
    return out;
  }

  // Order matters: the user and the connection are both built from the database, so it is declared
  // first. Members are destroyed in reverse, which gives the connection back before the database
  // goes away.
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

// Follows one course through creation and three updates, then tries the refusals. The dates keep
// the text they were sent with, time of day included.
TEST_F(CuentasCursosTest, CourseSetUpStoresTextsAsSentAndKeepsListsNotGiven) {
  marvolt::bookkeeping::GuardarCursoInput in = input("2025-09-01T08:00", "2026-06-30");
  const auto creado = cuentas_crear_curso(db.pool(), "g", in).value();
  EXPECT_EQ(creado.inicio, "2025-09-01T08:00");
  EXPECT_EQ(creado.created_at, creado.updated_at);
  // Lists absent from the input are stored as the text '[]', not as NULL.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM grupo_curso WHERE id = '" + creado.id + "' AND tramos = '[]' AND pausas = '[]'"),
            1);
  auto sent = outbox(*c);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tipo, "grupo_curso");
  EXPECT_EQ(sent[0].op, "crear");

  // A day later, so that updated_at can be told from created_at, which must not move.
  at("2025-01-23T10:00:00.000Z");
  in.tramos = std::vector{marvolt::bookkeeping::TramoCurso{"2025-11-03", std::nullopt, "quincenal", "lunes", std::nullopt}};
  EXPECT_EQ(cuentas_actualizar_curso(db.pool(), creado.id, in).value().tramos.size(), 1u);
  // The segment list is now absent instead of empty. The weekday goes too, and that is only
  // accepted because the rhythm becomes "a_mano"; with "semanal" validation would refuse it. The
  // result shows the difference: an absent list is kept, an absent weekday is cleared.
  in.tramos.reset();
  in.dia_semana.reset();
  in.frecuencia = "a_mano";
  const auto sin_lista = cuentas_actualizar_curso(db.pool(), creado.id, in).value();
  EXPECT_EQ(sin_lista.tramos.size(), 1u);  // not given: kept
  EXPECT_EQ(sin_lista.dia_semana, std::nullopt);
  EXPECT_EQ(sin_lista.created_at, creado.created_at);
  EXPECT_EQ(sin_lista.updated_at, "2025-01-23T10:00:00.000Z");
  // Creates a list that is present and empty, which is the way to delete the stored segments.
  in.tramos.emplace();
  EXPECT_TRUE(cuentas_actualizar_curso(db.pool(), creado.id, in).value().tramos.empty());
  // Creation and three updates leave one record, because the first had not been sent yet.
  sent = outbox(*c);
  ASSERT_EQ(sent.size(), 1u);  // merged into the pending record
  // The record carries the latest state, with the list as JSON text inside a string, just as the
  // column holds it.
  EXPECT_EQ(json::parse(sent[0].datos)["tramos"], "[]");

  clear_outbox(*c);
  exec_ok(*c, "UPDATE grupo_curso SET eliminado = 1 WHERE id = 'curso'");
  // Each command has already run by the time the vector is built; the loop further down only
  // compares the answers.
  struct Case {
    const char* name;
    Result<marvolt::bookkeeping::Curso> r;
    AppError error;
  };
  // Missing, deleted and foreign courses give the same kind of answer, so a caller cannot tell
  // that another user's course exists. Creating in an unknown group differs: it is the foreign key
  // that stops it, and the database error is passed on. The last case has two faults, an
  // unreadable start and an early end, and reports the start.
  const std::vector<Case> refused = {
      {"unknown course", cuentas_actualizar_curso(db.pool(), "nope", input("2025-09-01", "2026-06-30")),
       AppError::not_found("grupo_curso nope")},
      {"deleted course", cuentas_actualizar_curso(db.pool(), "curso", input("2025-09-01", "2026-06-30")),
       AppError::not_found("grupo_curso curso")},
      {"another user's course", cuentas_actualizar_curso(db.pool(), "su_curso", input("2025-09-01", "2026-06-30")),
       AppError::not_found("grupo_curso su_curso")},
      {"another user's group", cuentas_crear_curso(db.pool(), "theirs", input("2025-09-01", "2026-06-30")),
       AppError::not_found("grupo theirs")},
      {"unknown group", cuentas_crear_curso(db.pool(), "nadie", input("2025-09-01", "2026-06-30")),
       AppError::database("FOREIGN KEY constraint failed")},
      {"invalid on create", cuentas_crear_curso(db.pool(), "g", input("2025-09-01", "2025-08-01")),
       AppError::validation("el fin del curso es anterior al inicio")},
      {"invalid on update", cuentas_actualizar_curso(db.pool(), creado.id, input("x", "2025-08-01")),
       AppError::validation("fecha inválida: x")},
  };
  for (const Case& k : refused) EXPECT_EQ(k.r.error(), k.error) << k.name;
  // The fixture's two courses and the one created above. The deleted course still counts, because
  // deletion only sets a flag.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM grupo_curso"), 3);
  EXPECT_TRUE(outbox(*c).empty());
}

// With today at 22 January, the 8th and 15th are past and wait for confirmation. The 22nd is still
// "previsto": a meeting only becomes unconfirmed once its day is over.
TEST_F(CuentasCursosTest, CalendarOfTheCourseByTodaysDate) {
  const auto cal = cuentas_calendario_curso(db.pool(), "curso").value();
  EXPECT_EQ(estados(cal), (std::vector<std::string>{"2025-01-08 sin_confirmar", "2025-01-15 sin_confirmar",
                                                    "2025-01-22 previsto", "2025-01-29 previsto",
                                                    "2025-02-05 previsto"}));
  ASSERT_EQ(cal.meses.size(), 2u);
  // January holds the 8th, 15th, 22nd and 29th, hence four; February only the 5th.
  EXPECT_EQ(codec::write(cal.meses).dump(),
            R"([{"mes":"2025-01","encuentros":4,"lectivo":true},{"mes":"2025-02","encuentros":1,"lectivo":true}])");
  EXPECT_EQ(cuentas_calendario_grupo(db.pool(), "g").value(), cal);
  // A group that is not the user's gives an empty answer, the same as a group without a course,
  // while asking for a foreign course by id is an error.
  EXPECT_EQ(cuentas_calendario_grupo(db.pool(), "theirs").value(), std::nullopt);
  EXPECT_EQ(cuentas_calendario_curso(db.pool(), "su_curso").error(), AppError::not_found("grupo_curso su_curso"));
  // Deletion hides the course from the lookup by group, but its calendar can still be read by id.
  exec_ok(*c, "UPDATE grupo_curso SET eliminado = 1 WHERE id = 'curso'");
  EXPECT_EQ(cuentas_calendario_grupo(db.pool(), "g").value(), std::nullopt);
  EXPECT_EQ(cuentas_calendario_curso(db.pool(), "curso").value().curso.id, "curso");
}

// A start sent with a time of day is kept as sent, and the course is in force on its first day.
TEST_F(CuentasCursosTest, CourseStartingWithATimeOfDayIsInForceAndTakesAttendanceOnItsFirstDay) {
  // Midday on the first day of the course created below.
  at("2025-09-01T12:00:00.000Z");
  // A third course in the group, starting months later, so the lookup by group has to choose
  // between one that is over, one in force and one to come.
  add_curso(*c, {.id = "luego", .inicio = "2026-01-12", .fin = "2026-06-29", .dia_semana = "lunes"});
  const auto curso = cuentas_crear_curso(db.pool(), "g", input("2025-09-01T08:00", "2025-12-29")).value();
  EXPECT_EQ(curso.inicio, "2025-09-01T08:00");
  // As plain text "2025-09-01T08:00" sorts after "2025-09-01", so comparing the stored text with
  // today's date would place the start in the future. The course is found because its leading date
  // is used.
  EXPECT_EQ(cuentas_calendario_grupo(db.pool(), "g").value()->curso.id, curso.id);
  // The same bound applies to attendance: the first day must count as inside the course.
  const auto e = cuentas_apuntar_asistencia(db.pool(), curso.id, "2025-09-01", {"a1"}).value();
  EXPECT_TRUE(e.celebrado);
  EXPECT_EQ(e.presentes, (std::vector<std::string>{"a1"}));
}

// A periodicity stored in capitals is recognised whatever locale the window took from the
// environment (under Turkish rules "QUINCENAL" has no one-byte lower case for its "I").
TEST_F(CuentasCursosTest, AStoredPeriodicityReadsAlikeInEveryLocale) {
  at("2026-03-10T10:00:00.000Z");
  // The last two arguments are pieces of SQL, extra columns and their values, each starting with
  // the comma that joins it to the helper's own list.
  add_grupo(*c, "q", me.id(), "Propuesta", ", periodicidad, dia_semana, fecha_inicio",
            ", 'QUINCENAL', 'lunes', '2025-08-11'");
  add_grupo(*c, "m", me.id(), "Propuesta", ", periodicidad", ", 'MENSUAL'");
  for (const char* name : testing::kDataLocales) {
    testing::ScopedLocale locale(name);
    // Skipping leaves the test at once, so locales later in the list are not tried either.
    if (!locale.ok()) GTEST_SKIP() << name << " is not installed (scripts/setup generates it)";
    EXPECT_EQ(cuentas_proponer_curso(db.pool(), "q").value().input.frecuencia, "quincenal") << name;
    // A monthly group is proposed as "semanas_mes", the rhythm that picks weeks of the month, not
    // as a monthly name of its own.
    EXPECT_EQ(cuentas_proponer_curso(db.pool(), "m").value().input.frecuencia, "semanas_mes") << name;
  }
}

// The proposal is worked out from what the group has recorded and from today's date. The school
// year turns on 1 August: on 31 July 2026 the year begun in September 2025 is still proposed, a
// day later the next one.
TEST_F(CuentasCursosTest, ProposalFromTheGroupAndTheSchoolYear) {
  struct Case {
    const char* name;
    const char* today;
    std::string columns, values;
    std::string inicio, fin, nombre, frecuencia;
    // A case that leaves these out expects them to be empty in the proposal; they are compared
    // each time, unlike the two counts below.
    std::optional<std::string> dia, semanas, hora;
    uint32_t encuentros = 0, meses = 0;  // 0: not checked
  };
  // With nothing recorded, weekly meetings from 1 September 2025 reach 29 June 2026 after 43
  // weeks, which makes 44, spread over ten months. A start on 10 February 2026, a Tuesday,
  // supplies the weekday by itself. The monthly case, read in spite of blanks and a capital, gets
  // week "1" and so one meeting in each of ten months. A one-off without a start falls on today.
  const std::vector<Case> cases = {
      {"nothing recorded", "2026-03-10T10:00:00.000Z", "", "", "2025-09-01", "2026-06-30", "2025-26", "semanal",
       std::nullopt, std::nullopt, std::nullopt, 44, 10},
      {"from August on", "2026-08-01T10:00:00.000Z", "", "", "2026-09-01", "2027-06-30", "2026-27", "semanal"},
      {"still July", "2026-07-31T10:00:00.000Z", "", "", "2025-09-01", "2026-06-30", "2025-26", "semanal"},
      {"group started in February", "2026-03-10T10:00:00.000Z", ", fecha_inicio", ", '2026-02-10'", "2026-02-10",
       "2026-07-31", "2026", "semanal", "martes"},
      {"monthly", "2026-03-10T10:00:00.000Z", ", periodicidad, dia_semana", ", ' Mensual ', 'lunes'", "2025-09-01",
       "2026-06-30", "2025-26", "semanas_mes", "lunes", "1", std::nullopt, 10, 10},
      {"fortnight kept", "2026-03-10T10:00:00.000Z", ", periodicidad, dia_semana, fecha_inicio",
       ", 'quincenal', 'lunes', '2025-08-11'", "2025-09-08", "2026-06-30", "2025-26", "quincenal", "lunes"},
      {"one-off without start", "2026-03-10T10:00:00.000Z", ", periodicidad", ", 'puntual'", "2026-03-10",
       "2026-03-10", "2026", "puntual", std::nullopt, std::nullopt, std::nullopt, 1, 1},
      {"blank timetable", "2026-03-10T10:00:00.000Z", ", horario", ", '   '", "2025-09-01", "2026-06-30", "2025-26",
       "semanal"},
      {"timetable with blanks", "2026-03-10T10:00:00.000Z", ", horario, dia_semana", ", ' 18:00 ', 'Miércoles'",
       "2025-09-03", "2026-06-30", "2025-26", "semanal", "miercoles", std::nullopt, " 18:00 "},
  };
  int n = 0;
  for (const Case& k : cases) {
    at(k.today);
    // A new group for each case, numbered from p0, so no case sees another's course data.
    const std::string id = "p" + std::to_string(n++);
    add_grupo(*c, id, me.id(), "Propuesta", k.columns, k.values);
    const auto p = cuentas_proponer_curso(db.pool(), id).value();
    // The fortnight keeps its phase: from Monday 2025-08-11 the steps are 25 August and 8
    // September, so the proposal starts on the 8th although 1 September is also a Monday. For
    // "Miércoles" the start moves to the first Wednesday, 3 September.
    EXPECT_EQ(p.input.inicio, k.inicio) << k.name;
    EXPECT_EQ(p.input.fin, k.fin) << k.name;
    EXPECT_EQ(p.input.nombre, k.nombre) << k.name;
    EXPECT_EQ(p.input.frecuencia, k.frecuencia) << k.name;
    // The weekday comes back normalised, "Miércoles" as "miercoles".
    EXPECT_EQ(p.input.dia_semana, k.dia) << k.name;
    EXPECT_EQ(p.input.semanas_mes, k.semanas) << k.name;
    // A timetable of blanks alone counts as none, but one with content keeps its outer blanks: "
    // 18:00 " is returned unchanged.
    EXPECT_EQ(p.input.hora, k.hora) << k.name;
    if (k.encuentros) {
      EXPECT_EQ(p.encuentros, k.encuentros) << k.name;
    }
    if (k.meses) {
      EXPECT_EQ(p.meses_lectivos, k.meses) << k.name;
    }
  }
  // p6 is the one-off, the seventh case. It is computed again here and gives the same date because
  // the last case left the clock on the same day, 10 March 2026. Segments and pauses are written
  // as null, "not given", while blocks and splits are empty lists.
  EXPECT_EQ(codec::write(cuentas_proponer_curso(db.pool(), "p6").value()).dump(),
            R"({"input":{"nombre":"2026","inicio":"2026-03-10","fin":"2026-03-10","frecuencia":"puntual",)"
            R"("dia_semana":null,"semanas_mes":null,"hora":null,"bloques":[],"repartos":[],"tramos":null,)"
            R"("pausas":null},"encuentros":1,"meses_lectivos":1})");
  EXPECT_EQ(cuentas_proponer_curso(db.pool(), "theirs").error(), AppError::not_found("grupo theirs"));
  EXPECT_EQ(cuentas_proponer_curso(db.pool(), "nadie").error(), AppError::not_found("grupo nadie"));
}

// Terms and cycles are computed from the input alone, with no stored course, which is why no
// fixture is used.
TEST(CuentasBloques, TermsAndCyclesOfACourse) {
  auto texto = [](const std::vector<marvolt::bookkeeping::BloqueCobro>& v) {
    std::string out;
    for (const auto& b : v) out += b.clave + " " + b.tipo + " " + b.inicio + " " + b.fin + "; ";
    return out;
  };
  // Gives back either the blocks or the error's message as text, so accepted and refused inputs
  // fit in the same table. Without a rhythm of its own a case meets weekly on Mondays.
  auto preset = [&](std::string inicio, std::string fin, std::string p, std::optional<uint32_t> n = std::nullopt,
                    std::string frecuencia = "semanal") {
    marvolt::bookkeeping::GuardarCursoInput in;
    in.inicio = std::move(inicio);
    in.fin = std::move(fin);
    in.frecuencia = std::move(frecuencia);
    in.dia_semana = "lunes";
    auto r = cuentas_bloques_preset(in, std::move(p), n);
    return r ? texto(*r) : r.error().message();
  };
  struct Case {
    std::string got, want;
  };
  // Terms are cut at 1 January, 1 April and 1 September and clipped to the course, so a start on
  // 20 August gives a first term of twelve days. Cycles without a count take six meetings: 1
  // September to 6 October, closing on the 12th, the day before the next one. Up to 1 December
  // there are 14 Mondays, and the two left over join the second cycle, which then has eight; up to
  // 17 November it is six and six. A count of 0 or a rhythm set by hand gives no cycles.
  const std::vector<Case> cases = {
      {preset("2025-09-15", "2026-06-30", "trimestres"),
       "t1 trimestre 2025-09-15 2025-12-31; t2 trimestre 2026-01-01 2026-03-31; t3 trimestre 2026-04-01 2026-06-30; "},
      {preset("2025-08-20", "2026-06-30", "trimestres"),
       "t1 trimestre 2025-08-20 2025-08-31; t2 trimestre 2025-09-01 2025-12-31; t3 trimestre 2026-01-01 2026-03-31; "
       "t4 trimestre 2026-04-01 2026-06-30; "},
      {preset("2025-10-01", "2025-11-30", "trimestres"), "t1 trimestre 2025-10-01 2025-11-30; "},
      {preset("2025-09-01", "2025-12-01", "ciclos"), "c1 ciclo 2025-09-01 2025-10-12; c2 ciclo 2025-10-13 2025-12-01; "},
      {preset("2025-09-01", "2025-11-17", "ciclos"), "c1 ciclo 2025-09-01 2025-10-12; c2 ciclo 2025-10-13 2025-11-17; "},
      {preset("2025-09-01", "2025-09-22", "ciclos"), "c1 ciclo 2025-09-01 2025-09-22; "},
      {preset("2025-09-01", "2025-12-01", "ciclos", 0), ""},
      {preset("2025-09-01", "2025-12-01", "ciclos", std::nullopt, "a_mano"), ""},
      {preset("2025-09-01", "2025-12-01", "ninguno"), ""},
      {preset("2025-09-01", "2025-12-01", "Trimestres"), "preset desconocido: Trimestres"},
      {preset("2025-09-01", "2025-08-01", "ninguno"), "el fin del curso es anterior al inicio"},
      // A course's dates are the whole text: what follows the date must be a time of day.
      {preset("2025-01-01xyz", "2025-06-30", "trimestres"), "fecha inválida: 2025-01-01xyz"},
      {preset("2025-01-01", "2025-06-30junk", "ciclos"), "fecha inválida: 2025-06-30junk"},
      {preset("2025-10-01T09:00", "2025-11-30", "trimestres"), "t1 trimestre 2025-10-01 2025-11-30; "},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
  // Two school years with three terms each. The keys go on counting to t6 and do not restart in
  // the second year, so they stay unique within the course.
  const auto seis = bloques_por_trimestres(marvolt::bookkeeping::parse_fecha("2025-09-01").value(),
                                           marvolt::bookkeeping::parse_fecha("2027-06-30").value());
  ASSERT_EQ(seis.size(), 6u);
  EXPECT_EQ(seis.back().clave, "t6");
}

TEST_F(CuentasCursosTest, AnEditListStoresAllOrNothingAndThePreviewStoresNothing) {
  // The first two edits are valid and the third lies after the course's end, 5 February. Putting
  // the bad one last shows that edits already worked through are not kept.
  const std::vector<OperacionCalendario> refused_third = {op("anadir", "2025-01-09"), op("quitar", "2025-01-29"),
                                                          op("anadir", "2025-03-01")};
  EXPECT_EQ(cuentas_editar_calendario(db.pool(), "curso", refused_third).error(),
            AppError::validation("la fecha está fuera del curso"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM grupo_encuentro"), 0);
  EXPECT_TRUE(outbox(*c).empty());

  // The same two edits without the third. The 9th is a Thursday and exists only as an added day;
  // the 29th stays in the calendar, marked as cancelled. Each leaves one row and one outbox
  // record.
  const auto cal = cuentas_editar_calendario(db.pool(), "curso", {refused_third[0], refused_third[1]}).value();
  EXPECT_EQ(estados(cal), (std::vector<std::string>{"2025-01-08 sin_confirmar", "2025-01-09 sin_confirmar",
                                                    "2025-01-15 sin_confirmar", "2025-01-22 previsto",
                                                    "2025-01-29 cancelado", "2025-02-05 previsto"}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM grupo_encuentro"), 2);
  EXPECT_EQ(outbox(*c).size(), 2u);
  // Ownership is checked even when there is nothing to edit.
  EXPECT_EQ(cuentas_editar_calendario(db.pool(), "su_curso", {}).error(), AppError::not_found("grupo_curso su_curso"));

  clear_outbox(*c);
  // A class on Monday 13 January, a day that the stored Wednesday course does not produce.
  add_clase_con(*c, "clase1", "g", me.id(), "2025-01-13T18:00:00.000Z", {"a1"});
  // Neither a course id nor an input is given, so there is nothing to preview.
  EXPECT_EQ(cuentas_previsualizar_calendario(db.pool(), "g", std::nullopt, std::nullopt, {}).error(),
            AppError::validation("falta el curso"));
  // With an input and no id the course is a draft under the id "borrador". Its Mondays are the
  // 6th, 13th and 20th; the class already given makes the 13th "celebrado", and the edit cancels
  // the 20th.
  const auto nuevo = cuentas_previsualizar_calendario(db.pool(), "g", std::nullopt, input("2025-01-06", "2025-01-20"),
                                                      {op("quitar", "2025-01-20")})
                         .value();
  EXPECT_EQ(nuevo.curso.id, "borrador");
  EXPECT_EQ(estados(nuevo), (std::vector<std::string>{"2025-01-06 sin_confirmar", "2025-01-13 celebrado",
                                                      "2025-01-20 cancelado"}));
  EXPECT_EQ(nuevo.encuentros[1].asistentes, 1);
  // The stored course's own dates, with the weekday set to match its Wednesdays, so the rule gives
  // the same five days and anything beyond them comes from stored data.
  marvolt::bookkeeping::GuardarCursoInput cambio = input("2025-01-08", "2025-02-05");
  cambio.dia_semana = "miercoles";
  const auto guardado = cuentas_previsualizar_calendario(db.pool(), "g", "curso", cambio, {op("restaurar", "2025-01-29")})
                            .value();
  EXPECT_EQ(guardado.curso.id, "curso");
  // In order: 8, 9, 13, 15, 22 and 29 January and 5 February.
  EXPECT_EQ(guardado.encuentros.size(), 7u);  // the stored extra day, the class day and the rule's five
  // The preview restored the 29th only in its answer; the stored cancellation is still there.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM grupo_encuentro WHERE cancelado = 1"), 1);
  EXPECT_TRUE(outbox(*c).empty());
}

// Each command answers with the state of the one meeting it touched, and the tests build on what
// earlier calls left behind, so the order of the steps matters.
TEST_F(CuentasCursosTest, SingleMeetingCommands) {
  // Kept as a result and asserted first, so that a failure prints the command's message.
  const auto r0 = cuentas_cancelar_encuentro(db.pool(), "curso", "2025-01-29", "fiesta");
  ASSERT_TRUE(r0) << r0.error().message();
  const auto cancelado = *r0;
  EXPECT_TRUE(cancelado.cancelado);
  EXPECT_EQ(cancelado.nota, "fiesta");
  EXPECT_TRUE(cuentas_anadir_encuentro(db.pool(), "curso", "2025-01-10", "extra").value().extra);
  // The 10th is a Friday that exists only because it was added. Cancelling it takes the addition
  // back and does not mark it as cancelled, since the rule has no meeting there.
  const auto r1 = cuentas_cancelar_encuentro(db.pool(), "curso", "2025-01-10", std::nullopt);
  ASSERT_TRUE(r1) << r1.error().message();
  const auto quitado = *r1;
  EXPECT_FALSE(quitado.extra);
  EXPECT_FALSE(quitado.cancelado);
  EXPECT_EQ(quitado.movido_desde, std::nullopt);

  // A class on the 15th, which the first refusal below depends on.
  add_clase_con(*c, "clase1", "g", me.id(), "2025-01-15T18:00:00.000Z", {"a1"});
  // A date with a time is accepted and only its day is used: the meeting is keyed and returned as
  // 2025-02-05. Nothing had been changed on that day, and restoring it still succeeds with a
  // meeting that has no marks.
  const auto restaurado = cuentas_restaurar_encuentro(db.pool(), "curso", "2025-02-05T09:00").value();
  EXPECT_EQ(codec::write(restaurado).dump(),
            R"({"id":")" + marvolt::bookkeeping::id_encuentro("curso", "2025-02-05") +
                R"(","curso_id":"curso","fecha":"2025-02-05","extra":false,"cancelado":false,"celebrado":false,)"
                R"("nota":null,"movido_desde":null,"presentes":null})");

  clear_outbox(*c);
  struct Case {
    const char* name;
    AppError error;
    AppError want;
  };
  // The course covers 8 January to 5 February, so the 7th and the 6th of February miss it by one
  // day on each side. The 23rd is one day after today, and 30 February has the shape of a date but
  // is no day of the calendar.
  const std::vector<Case> refused = {
      {"day with class", cuentas_cancelar_encuentro(db.pool(), "curso", "2025-01-15", std::nullopt).error(),
       AppError::validation("ese día ya hubo clase: no se puede quitar")},
      {"before the course", cuentas_anadir_encuentro(db.pool(), "curso", "2025-01-07", std::nullopt).error(),
       AppError::validation("la fecha está fuera del curso")},
      {"after the course", cuentas_anadir_encuentro(db.pool(), "curso", "2025-02-06", std::nullopt).error(),
       AppError::validation("la fecha está fuera del curso")},
      {"bad date", cuentas_restaurar_encuentro(db.pool(), "curso", "2025-02-30").error(),
       AppError::validation("fecha inválida: 2025-02-30")},
      {"tomorrow", cuentas_confirmar_encuentro(db.pool(), "curso", "2025-01-23", true).error(),
       AppError::validation("no se puede confirmar un encuentro futuro")},
      {"another user's", cuentas_restaurar_encuentro(db.pool(), "su_curso", "2025-01-08").error(),
       AppError::not_found("grupo_curso su_curso")},
  };
  for (const Case& k : refused) EXPECT_EQ(k.error, k.want) << k.name;
  EXPECT_TRUE(outbox(*c).empty());

  EXPECT_TRUE(cuentas_cancelar_encuentro(db.pool(), "curso", "2025-01-08", std::nullopt).value().cancelado);
  // Held and cancelled are separate marks: confirming sets the first and does not clear the
  // second.
  const auto hecho = cuentas_confirmar_encuentro(db.pool(), "curso", "2025-01-08", true).value();
  EXPECT_TRUE(hecho.celebrado);
  EXPECT_TRUE(hecho.cancelado);  // held, still marked cancelled
  EXPECT_TRUE(cuentas_confirmar_encuentro(db.pool(), "curso", "2025-01-22", true));  // today
  // The first day, and below it the last, are inside the course: both bounds are inclusive.
  EXPECT_TRUE(cuentas_anadir_encuentro(db.pool(), "curso", "2025-01-08", std::nullopt).value().extra);
  EXPECT_TRUE(cuentas_anadir_encuentro(db.pool(), "curso", "2025-02-05", std::nullopt));

  // A meeting confirmed as not held loses its list and the class dues of the day follow.
  add_tarifa(*c, "clase", "curso", "clase_suelta", 1500);
  // Both students pay by the class, so a list with the two of them should produce two dues.
  set_precio(*c, "g", "a1", "clase");
  set_precio(*c, "g", "a2", "clase");
  cuentas_apuntar_asistencia(db.pool(), "curso", "2025-01-22", {"a1", "a2"}).value();
  // The key ties a due to its day. Dues marked as deleted are left out, so the count drops whether
  // a due is flagged or its row removed.
  const std::string due = "SELECT COUNT(*) FROM cuota WHERE clave_periodo = 'clase:2025-01-22' AND eliminado = 0";
  EXPECT_EQ(rows(due), 2);
  // Undoes what the list did: the meeting becomes cancelled, the list is gone rather than empty,
  // and neither due remains in force.
  const auto no = cuentas_confirmar_encuentro(db.pool(), "curso", "2025-01-22", false).value();
  EXPECT_TRUE(no.cancelado);
  EXPECT_FALSE(no.celebrado);
  EXPECT_EQ(no.presentes, std::nullopt);
  EXPECT_EQ(rows(due), 0);
}

// Five students cover the ways a price can turn out: full, reduced, exempt, withdrawn without a
// price, and priced by another course's rate.
TEST_F(CuentasCursosTest, AttendanceSheetPricesAndHandTakenLists) {
  add_alumno(*c, "a3", me.id(), "Carla");
  add_alumno(*c, "a4", me.id(), "Dora");
  add_alumno(*c, "a5", me.id(), "Eva");
  enrol(*c, "g", "a3");
  enrol(*c, "g", "a4", "baja");
  enrol(*c, "g", "a5");
  // Of the two amounts it is 1000 that the sheet shows per class, as the expected values below
  // confirm.
  add_tarifa(*c, "clase", "curso", "clase_suelta", 1500, 1000);
  add_curso(*c, {.id = "otro"});
  // A rate of the same kind that belongs to the course "otro". The student who has it is not
  // charged by the class in this course.
  add_tarifa(*c, "ajena", "otro", "clase_suelta", 1500);
  set_precio(*c, "g", "a1", "clase");
  // Twenty per cent off 1000 leaves the 800 expected for a2.
  set_precio(*c, "g", "a2", "clase", "porcentaje", 20);
  set_precio(*c, "g", "a3", "clase", "exento");
  set_precio(*c, "g", "a5", "ajena");

  auto sheet = cuentas_asistencia_encuentro(db.pool(), "curso", "2025-01-15").value();
  EXPECT_FALSE(sheet.con_lista);
  ASSERT_EQ(sheet.alumnos.size(), 4u);  // the withdrawn student is not on a day without her
  struct Want {
    std::string id;
    bool por_clase;
    std::optional<int32_t> importe;
  };
  // A student who does not pay by the class has no amount at all, which is kept apart from an
  // amount of zero.
  const std::vector<Want> want = {{"a1", true, 1000}, {"a2", true, 800}, {"a3", false, std::nullopt},
                                  {"a5", false, std::nullopt}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(sheet.alumnos[i].alumno_id, want[i].id);
    EXPECT_EQ(sheet.alumnos[i].por_clase, want[i].por_clase) << want[i].id;
    EXPECT_EQ(sheet.alumnos[i].importe_clase_centimos, want[i].importe) << want[i].id;
    EXPECT_FALSE(sheet.alumnos[i].presente);
  }

  clear_outbox(*c);
  struct Case {
    const char* name;
    std::string fecha;
    std::vector<std::string> presentes;
    AppError want;
  };
  // Today is still the 22nd. In the stranger's case "a1" is a valid member, yet the whole list is
  // refused; known students are not saved without the unknown one.
  const std::vector<Case> refused = {
      {"tomorrow", "2025-01-23", {"a1"}, AppError::validation("no se puede apuntar quién vino a una clase futura")},
      {"before the course", "2025-01-07", {"a1"}, AppError::validation("esa fecha está fuera del curso")},
      {"stranger", "2025-01-15", {"a1", "nadie"}, AppError::validation("en la lista hay alguien que no está en el grupo")},
      {"bad date", "15/01/2025", {}, AppError::validation("fecha inválida: 15/01/2025")},
  };
  for (const Case& k : refused)
    EXPECT_EQ(cuentas_apuntar_asistencia(db.pool(), "curso", k.fecha, k.presentes).error(), k.want) << k.name;
  EXPECT_TRUE(outbox(*c).empty());

  // The list is out of order, names a4 twice and includes her although she has withdrawn. It is
  // accepted, and the stored list has each student once, a1 first.
  const auto e = cuentas_apuntar_asistencia(db.pool(), "curso", "2025-01-22", {"a4", "a1", "a4"}).value();
  EXPECT_EQ(e.presentes, (std::vector<std::string>{"a1", "a4"}));
  EXPECT_TRUE(e.celebrado);
  sheet = cuentas_asistencia_encuentro(db.pool(), "curso", "2025-01-22").value();
  EXPECT_TRUE(sheet.con_lista);
  // The list came from this command and not from a recorded class, which the sheet reports
  // separately from having a list.
  EXPECT_TRUE(sheet.a_mano);
  ASSERT_EQ(sheet.alumnos.size(), 5u);  // the withdrawn student is on the list
  EXPECT_TRUE(sheet.alumnos[0].presente);
  EXPECT_FALSE(sheet.alumnos[1].presente);
  // With five rows a4 is at index 3, between a3 and a5.
  EXPECT_TRUE(sheet.alumnos[3].presente);
  // Only a1 gives rise to a due: a4 was present but has no price set.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cuota WHERE clave_periodo = 'clase:2025-01-22' AND eliminado = 0"), 1);

  // A rate that cannot be read is reported, not taken for "not per class".
  exec_ok(*c, "ALTER TABLE tarifa RENAME TO tarifa_aparte");
  // Only the kind is compared, because the text comes from the database. The table gets its name
  // back straight after, since the steps below need the rates.
  EXPECT_EQ(cuentas_asistencia_encuentro(db.pool(), "curso", "2025-01-15").error().kind(), AppError::Kind::Database);
  exec_ok(*c, "ALTER TABLE tarifa_aparte RENAME TO tarifa");

  // The list, its dues and their outbox rows are kept together or not at all.
  clear_outbox(*c);
  // From here on writing to the outbox fails, which is the last part of saving a list that can go
  // wrong while rows have already been prepared.
  break_outbox(*c);
  EXPECT_EQ(cuentas_apuntar_asistencia(db.pool(), "curso", "2025-01-15", {"a1"}).error(),
            AppError::database("outbox unavailable"));
  // The one meeting and the one due are those of 22 January; nothing from the failed list of the
  // 15th has stayed.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM grupo_encuentro"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cuota"), 1);
}

}  // namespace
}  // namespace marvolt::commands::bookkeeping
