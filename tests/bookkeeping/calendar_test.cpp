// Courses and their list columns, meeting rows, meeting dates from the rule, attendance by local
// date and the course calendar, on a real database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "bookkeeping/calendar.hpp"
#include "bookkeeping/courses.hpp"
#include "bookkeeping/meetings.hpp"
#include "support/bookkeeping_fixture.hpp"
#include "support/fecha.hpp"

namespace marvolt::bookkeeping {
namespace {

using namespace marvolt::testing;

// Checks how dates are read and written, which meeting dates a course's rule gives, how course and
// meeting rows are stored, and how rule, rows and classes combine into a calendar. The first tests
// build courses in memory and need no database; the later ones use a fixture with a real one,
// because leniency, outbox texts and attendance depend on what is stored. Each layer is checked
// before the one that builds on it: date text, then rule dates, then rows, then the calendar.
// Expected dates are written out by hand, so they do not lean on the code under test.
std::vector<std::string> textos(const std::vector<Fecha>& v) {
  std::vector<std::string> out;
  for (Fecha f : v) out.push_back(fecha_iso(f));
  return out;
}

// Builds a course in memory without storing it. The id is fixed to "k", which matters later:
// meeting rows stored under course "k" are picked up when the calendar of such a course is worked
// out.
Curso curso(std::string inicio, std::string fin, std::string frecuencia, std::optional<std::string> dia,
            std::optional<std::string> semanas = std::nullopt) {
  Curso k;
  k.id = "k";
  k.grupo_id = "g";
  k.inicio = std::move(inicio);
  k.fin = std::move(fin);
  k.frecuencia = std::move(frecuencia);
  k.dia_semana = std::move(dia);
  k.semanas_mes = std::move(semanas);
  return k;
}

// The anchor is the last parameter here but the second field of TramoCurso, so that calls without
// one stay short. The weeks of the month stay unset.
TramoCurso tramo(std::string desde, std::string frecuencia, std::optional<std::string> dia,
                 std::optional<std::string> ancla = std::nullopt) {
  return TramoCurso{std::move(desde), std::move(ancla), std::move(frecuencia), std::move(dia), std::nullopt};
}

TEST(BookkeepingDates, DatesReadTheFirstTenCharactersAndReportTheWholeText) {
  EXPECT_EQ(fecha_iso(F("2025-01-05")), "2025-01-05");
  EXPECT_EQ(fecha_iso(F("2025-03-07T09:30:00.000Z")), "2025-03-07");
  // Month, day and separators are checked, and "2025-1-05" fails because each part needs its full
  // width. The message carries the text as it was given, even when that is empty.
  for (const char* bad : {"2025-13-01", "", "2025-02-30", "2025-1-05", "2025/01/05"})
    EXPECT_EQ(parse_fecha(bad).error(), AppError::validation(std::string("fecha inválida: ") + bad)) << bad;
}

// A date the user sends is read whole. Kept as its day, a stamp with an offset gives the UTC day
// of its instant; stored as sent, it is refused, since its leading date is read later.
TEST(BookkeepingDates, DatesSentByTheUserAreReadWhole) {
  struct Case {
    const char* text;
    const char* as_day;   // nullptr: refused
    const char* as_text;  // nullptr: refused
  };
  // Offsets are where the two modes part. 23:30 at -05:00 is 04:30 UTC on the next day, so the day
  // kept is 2 March; 00:30 at +01:00 is 23:30 UTC on the day before, so it is 1 March. Stored as
  // text, both are refused, and so is a stamp ending in Z, whose day would not even change. An
  // offset after a time without seconds is refused in both modes, as are trailing characters, a
  // lone final point and minute 60.
  const std::vector<Case> cases = {
      {"2025-03-01", "2025-03-01", "2025-03-01"},
      {"2025-09-01T10:00:00", "2025-09-01", "2025-09-01"},
      {"2026-03-05T10:00", "2026-03-05", "2026-03-05"},
      {"2026-03-05 10:00:00.250", "2026-03-05", "2026-03-05"},
      {"2025-03-01T23:30:00-05:00", "2025-03-02", nullptr},
      {"2025-03-02T00:30:00+01:00", "2025-03-01", nullptr},
      {"2025-03-07T09:30:00.000Z", "2025-03-07", nullptr},
      {"2025-03-01junk", nullptr, nullptr},
      {"2025-01-01xyz", nullptr, nullptr},
      {"2025-03-01 ", nullptr, nullptr},
      {"2025-03-01T9:00", nullptr, nullptr},
      {"2025-03-01T23:60", nullptr, nullptr},
      {"2025-03-01T10:00:00.", nullptr, nullptr},
      {"2025-03-01T10:00-05:00", nullptr, nullptr},
      {"2025-02-29T10:00:00Z", nullptr, nullptr},
      {"2025-3-01", nullptr, nullptr},
  };
  for (const Case& k : cases) {
    const auto refused = AppError::validation(std::string("fecha inválida: ") + k.text);
    // Each text runs through both modes, so an entry states the whole contract for it.
    for (const auto& [modo, want] : {std::pair{FechaEntrada::dia, k.as_day}, std::pair{FechaEntrada::texto, k.as_text}}) {
      const auto r = parse_fecha_entrada(k.text, modo);
      if (want) {
        // Either outcome is turned into text before comparing, so a failure shows the date that
        // came out or the message of the refusal.
        EXPECT_EQ(r ? fecha_iso(*r) : r.error().message(), want) << k.text;
      } else {
        EXPECT_EQ(r ? fecha_iso(*r) : r.error().message(), refused.message()) << k.text;
      }
    }
  }
}

// Dates are written digit by digit for four-digit years: every day of the table reads back as
// written, leap days only in leap years, and years outside four digits keep their general form.
TEST(BookkeepingDates, DatesWriteAndReadBackAcrossYearsAndLeapDays) {
  // The table holds both ends of the four-digit range, the epoch, and 29 February in 2000, which
  // is a leap year because 400 divides it.
  for (const char* ok : {"0000-01-01", "0001-12-31", "0999-06-15", "1900-02-28", "1970-01-01", "1999-12-31",
                         "2000-02-29", "2024-02-29", "2025-10-09", "2026-11-30", "9999-12-31"})
    EXPECT_EQ(fecha_iso(F(ok)), ok) << ok;
  // 1900 and 2100 are divisible by 100 but not by 400, so they have no 29 February. The other
  // entries cover day and month zero, signs, letters in a digit's place, missing separators and a
  // text one character short.
  for (const char* bad : {"1900-02-29", "2023-02-29", "2100-02-29", "2025-04-31", "2025-00-10", "2025-01-00",
                          "2025-01-32", "20250105", "2025-01-5x", "+025-01-05", "2025-1a-05", "2025-01-0"})
    EXPECT_FALSE(read_fecha(bad)) << bad;
  // Every day of a leap year and of a common one, and around the epoch, written as the calendar
  // gives it.
  for (Fecha f = F("1969-12-01"); f <= F("1970-01-31"); f += std::chrono::days(1)) {
    const std::chrono::year_month_day ymd{f};
    // The expected text comes from the standard library's calendar, so this loop does not depend
    // on F reading back what fecha_iso wrote.
    EXPECT_EQ(fecha_iso(f), fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())));
  }
  for (Fecha f = F("2023-01-01"); f <= F("2024-12-31"); f += std::chrono::days(1)) {
    EXPECT_EQ(F(fecha_iso(f)), f);
    // The month key is exactly the first seven characters of the date, so months and dates can be
    // compared as text.
    EXPECT_EQ(mes_iso(f), fecha_iso(f).substr(0, 7));
  }
  // One day past either end needs another form: the year grows to five digits, or takes a sign
  // that counts towards the width of four, which makes year -1 read "-001".
  EXPECT_EQ(fecha_iso(F("9999-12-31") + std::chrono::days(1)), "10000-01-01");
  EXPECT_EQ(fecha_iso(F("0000-01-01") - std::chrono::days(1)), "-001-12-31");
}

TEST(BookkeepingDates, WeekdayNamesAndWeekNumbers) {
  // Days count from Monday as 0, so Wednesday is 2 and Saturday 5. Surrounding blanks, capitals
  // and accents do not matter, but the word must be whole: a short form or a plural is no day.
  EXPECT_EQ(parse_dia_semana(" Miércoles"), 2u);
  EXPECT_EQ(parse_dia_semana("SÁBADO"), 5u);
  EXPECT_EQ(parse_dia_semana("sabado"), 5u);
  for (const char* no : {"lun", "monday", "sábados", ""}) EXPECT_EQ(parse_dia_semana(no), std::nullopt) << no;
  EXPECT_EQ(parse_semanas_mes("1,3"), (std::vector<uint32_t>{1, 3}));
  // The order written is kept, not sorted.
  EXPECT_EQ(parse_semanas_mes(" 3 , 1 "), (std::vector<uint32_t>{3, 1}));
  // Entries that are empty, not a number or outside 1 to 5 are dropped one by one, and the rest of
  // the list still counts.
  EXPECT_EQ(parse_semanas_mes("1,,6,x,2"), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(parse_semanas_mes("0,6,+2"), (std::vector<uint32_t>{2}));
  // A number too large for the type is dropped like any other bad entry instead of wrapping round
  // to some week.
  EXPECT_EQ(parse_semanas_mes("99999999999,-1,1"), (std::vector<uint32_t>{1}));
  EXPECT_TRUE(parse_semanas_mes(std::nullopt).empty());
}

// The rule's dates, one case per example of the rhythms, segments, anchors and pauses.
TEST(BookkeepingDates, MeetingDatesOfARule) {
  struct Case {
    const char* name;
    Curso k;
    std::vector<std::string> want;
  };
  // The course is taken by value, so the shared base course below stays unchanged from one case to
  // the next.
  auto with_tramos = [](Curso k, std::vector<TramoCurso> t) {
    k.tramos = std::move(t);
    return k;
  };
  auto with_pausa = [](Curso k, std::string a, std::string b) {
    k.pausas.push_back(PausaCurso{std::move(a), std::move(b), std::nullopt});
    return k;
  };
  // The base for the segment cases: it runs to 31 March, so a segment from 10 February has seven
  // weeks in which to show its own rhythm.
  const Curso miercoles = curso("2025-01-08", "2025-03-31", "semanal", "miércoles");
  // Five Wednesdays, used in two ways: as the whole answer of a course from 8 January to 5
  // February, which shows that both ends count, and as the part that comes before a segment from
  // 10 February.
  const std::vector<std::string> hasta_febrero = {"2025-01-08", "2025-01-15", "2025-01-22", "2025-01-29", "2025-02-05"};
  auto mas = [&](std::vector<std::string> tail) {
    auto v = hasta_febrero;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  // Without an anchor, a fortnightly rhythm counts from the first matching weekday on or after its
  // start: 13 January for Mondays from the 8th. An anchor moves that first date, so 21 February
  // skips the 14th; its weekday wins over the named one, as 18 February is a Tuesday. With neither
  // day nor weeks given, the start's weekday and the first week are used: from Wednesday 15
  // January that gives 5 February and 5 March. A pause removes dates, both its ends included, and
  // does not shift the later ones.
  const std::vector<Case> cases = {
      {"weekly, both ends", curso("2025-01-08", "2025-02-05", "semanal", "miércoles"), hasta_febrero},
      {"biweekly from the first monday", curso("2025-01-08", "2025-02-28", "quincenal", "lunes"),
       {"2025-01-13", "2025-01-27", "2025-02-10", "2025-02-24"}},
      {"weeks 1 and 3", curso("2025-02-01", "2025-03-31", "semanas_mes", "jueves", "1,3"),
       {"2025-02-06", "2025-02-20", "2025-03-06", "2025-03-20"}},
      {"week 5", curso("2025-01-01", "2025-03-31", "semanas_mes", "jueves", "5"), {"2025-01-30"}},
      {"weeks of the month without day or weeks", curso("2025-01-15", "2025-03-31", "semanas_mes", std::nullopt),
       {"2025-02-05", "2025-03-05"}},
      {"single", curso("2025-03-10", "2025-06-30", "puntual", std::nullopt), {"2025-03-10"}},
      {"by hand", curso("2025-03-10", "2025-06-30", "a_mano", "lunes"), {}},
      {"end before start", curso("2025-03-10", "2025-03-01", "semanal", "lunes"), {}},
      {"segment", with_tramos(miercoles, {tramo("2025-02-10", "quincenal", "viernes")}),
       mas({"2025-02-14", "2025-02-28", "2025-03-14", "2025-03-28"})},
      {"anchor", with_tramos(miercoles, {tramo("2025-02-10", "quincenal", "viernes", "2025-02-21")}),
       mas({"2025-02-21", "2025-03-07", "2025-03-21"})},
      {"anchor weekday wins", with_tramos(miercoles, {tramo("2025-02-10", "quincenal", "viernes", "2025-02-18")}),
       mas({"2025-02-18", "2025-03-04", "2025-03-18"})},
      {"anchor before segment is ignored",
       with_tramos(miercoles, {tramo("2025-02-10", "quincenal", "viernes", "2025-02-01")}),
       mas({"2025-02-14", "2025-02-28", "2025-03-14", "2025-03-28"})},
      {"segment before the start replaces the rule",
       with_tramos(curso("2025-01-08", "2025-01-31", "semanal", "miércoles"), {tramo("2024-12-01", "semanal", "lunes")}),
       {"2025-01-13", "2025-01-20", "2025-01-27"}},
      {"segment after the end is ignored",
       with_tramos(curso("2025-01-08", "2025-01-22", "semanal", "miércoles"), {tramo("2025-02-01", "semanal", "lunes")}),
       {"2025-01-08", "2025-01-15", "2025-01-22"}},
      {"same date: the later wins",
       with_tramos(curso("2025-01-08", "2025-01-31", "semanal", "miércoles"),
                   {tramo("2025-01-13", "semanal", "lunes"), tramo("2025-01-13", "semanal", "martes")}),
       {"2025-01-08", "2025-01-14", "2025-01-21", "2025-01-28"}},
      {"a week's pause", with_pausa(curso("2025-01-08", "2025-02-05", "semanal", "miércoles"), "2025-01-20", "2025-01-26"),
       {"2025-01-08", "2025-01-15", "2025-01-29", "2025-02-05"}},
      {"a one-day pause", with_pausa(curso("2025-01-08", "2025-02-05", "semanal", "miércoles"), "2025-01-22", "2025-01-22"),
       {"2025-01-08", "2025-01-15", "2025-01-29", "2025-02-05"}},
  };
  for (const Case& c : cases) EXPECT_EQ(textos(fechas_de_curso(c.k).value()), c.want) << c.name;
}

TEST(BookkeepingDates, UnreadableDatesFailInOrder) {
  Curso k = curso("2025-01-08", "2025-03-31", "semanas_mes", "lunes");
  // The broken anchor sits in the first segment and the broken start in the second, yet the start
  // is reported: the segments' starts are all read before any anchor.
  k.tramos = {tramo("2025-02-10", "semanas_mes", "lunes", "pronto"), tramo("2025-02-30", "semanal", "lunes")};
  EXPECT_EQ(fechas_de_curso(k).error(), AppError::validation("fecha inválida: 2025-02-30"));
  k.tramos.pop_back();
  // With the second segment gone, the anchor is the first thing that cannot be read.
  EXPECT_EQ(fechas_de_curso(k).error(), AppError::validation("fecha inválida: pronto"));
  // The course's own start is read before anything in its segments, so it now hides the anchor's
  // error.
  k.inicio = "x";
  EXPECT_EQ(fechas_de_curso(k).error(), AppError::validation("fecha inválida: x"));
}

TEST(BookkeepingDates, BlocksOfAFixedNumberOfMeetings) {
  std::vector<Fecha> diez;
  // Ten Mondays, from 6 January to 10 March.
  for (int i = 0; i < 10; ++i) diez.push_back(F("2025-01-06") + std::chrono::days(7 * i));
  auto rangos = [](const std::vector<BloqueCobro>& v) {
    std::vector<std::string> out;
    for (const auto& b : v) out.push_back(b.clave + ":" + b.inicio + ".." + b.fin + ":" + b.tipo + ":" + b.nombre);
    return out;
  };
  const Fecha ini = F("2025-01-01"), fin = F("2025-03-31");
  // Ten meetings in fours leave two over, and these join the last full block instead of making a
  // third. c1 starts with the course and ends the day before c2's first meeting, 3 February, so
  // the blocks leave no gap; c2 runs to the course's end.
  EXPECT_EQ(rangos(bloques_por_ciclos(diez, 4, ini, fin)),
            (std::vector<std::string>{"c1:2025-01-01..2025-02-02:ciclo:", "c2:2025-02-03..2025-03-31:ciclo:"}));
  // The given range starts after the first meeting and ends before the last, so the outer ends are
  // widened to 6 January and 10 March and every meeting stays inside a block.
  EXPECT_EQ(rangos(bloques_por_ciclos(diez, 5, F("2025-01-10"), F("2025-02-01"))),
            (std::vector<std::string>{"c1:2025-01-06..2025-02-09:ciclo:", "c2:2025-02-10..2025-03-10:ciclo:"}));
  // Fewer meetings than one block needs still make one block over the whole range.
  EXPECT_EQ(rangos(bloques_por_ciclos(diez, 12, ini, fin)), (std::vector<std::string>{"c1:2025-01-01..2025-03-31:ciclo:"}));
  // A size of zero or an empty list of dates gives no blocks, and no division by zero.
  EXPECT_TRUE(bloques_por_ciclos(diez, 0, ini, fin).empty());
  EXPECT_TRUE(bloques_por_ciclos({}, 4, ini, fin).empty());
}

// Two groups and three students are stored but no course: each test adds its own, so that it
// controls the dates and list columns it depends on.
class BookkeepingRows : public ::testing::Test {
 protected:
  void SetUp() override {
    add_grupo(*c, "g", me.id());
    add_grupo(*c, "otro", me.id());
    for (const char* a : {"a1", "a2", "a3"}) add_alumno(*c, a, me.id(), a);
    clear_outbox(*c);
  }
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

TEST_F(BookkeepingRows, ListColumnsAreReadLeniently) {
  struct Case {
    const char* column;
    const char* text;
    size_t want;
  };
  // A column is read as a whole or not at all: one item without a required key, a repeated key or
  // text after the list empties it. Percentages must be whole JSON numbers, so 12.0 and "12" both
  // fail, while -5 passes, since the range is not checked. Unknown keys are ignored, optional ones
  // may be absent or null, and an item has to be an object, not an array of values.
  const std::vector<Case> cases = {
      {"bloques", "no json", 0},
      {"bloques", R"([{"clave":"t1","nombre":"","tipo":"trimestre","inicio":"2025-01-01","fin":"2025-03-31"}])", 1},
      {"bloques", R"([{"clave":"t1","nombre":"","tipo":"t","inicio":"a","fin":"b"},{"clave":"t2","nombre":"","inicio":"a","fin":"b"}])", 0},
      {"bloques", R"([{"clave":"t1","clave":"t2","nombre":"","tipo":"t","inicio":"a","fin":"b"}])", 0},
      {"bloques", R"([{"clave":"t1","nombre":"","tipo":"t","inicio":"a","fin":"b"}] x)", 0},
      {"repartos", R"([{"nombre":"Ana","porcentaje":12.5,"base":"ingresos"}])", 0},
      {"repartos", R"([{"nombre":"Ana","porcentaje":12.0,"base":"ingresos"}])", 0},
      {"repartos", R"([{"nombre":"Ana","porcentaje":"12","base":"ingresos"}])", 0},
      {"repartos", R"([{"nombre":"Ana","porcentaje":-5,"base":"ingresos","otro":1}])", 1},
      {"tramos", R"([{"desde":"2025-02-01","frecuencia":"semanal"}])", 1},
      {"tramos", R"([{"ancla":null,"frecuencia":"semanal"}])", 0},
      {"pausas", R"([{"inicio":"2025-02-01","fin":"2025-02-07","nota":null}])", 1},
      {"pausas", R"([["2025-02-01","2025-02-07",null]])", 0},
  };
  for (const Case& k : cases) {
    // Each case stores its course under the same default id, so the previous one has to go first.
    exec_ok(*c, "DELETE FROM grupo_curso");
    CursoRow row;
    // A valid block list goes into each row, so that a broken list in another column can be seen
    // to leave this one readable. Cases about bloques overwrite it just below.
    row.bloques = R"([{"clave":"b","nombre":"","tipo":"ciclo","inicio":"2025-01-01","fin":"2025-01-31"}])";
    // A pointer to the member lets one loop fill whichever column the case names; the choice by
    // name is made again further down for the field that was read.
    std::string CursoRow::*campo = std::string(k.column) == "bloques"    ? &CursoRow::bloques
                                   : std::string(k.column) == "repartos" ? &CursoRow::repartos
                                   : std::string(k.column) == "tramos"   ? &CursoRow::tramos
                                                                         : &CursoRow::pausas;
    row.*campo = k.text;
    add_curso(*c, row);
    const Curso got = curso_por_id(*c, "curso").value();
    const size_t n = std::string(k.column) == "bloques"    ? got.bloques.size()
                     : std::string(k.column) == "repartos" ? got.repartos.size()
                     : std::string(k.column) == "tramos"   ? got.tramos.size()
                                                           : got.pausas.size();
    EXPECT_EQ(n, k.want) << k.column << " " << k.text;
    if (std::string(k.column) != "bloques") {
      EXPECT_EQ(got.bloques.size(), 1u) << "other columns read as usual";
    }
  }
  exec_ok(*c, "DELETE FROM grupo_curso");
  CursoRow row;
  row.repartos = R"([{"nombre":"Ana","porcentaje":-5,"base":"ingresos"}])";
  add_curso(*c, row);
  // The negative value is handed on as stored, not clamped or dropped.
  EXPECT_EQ(curso_por_id(*c, "curso").value().repartos.at(0).porcentaje, -5);
}

TEST_F(BookkeepingRows, CourseInForceAndLookups) {
  add_curso(*c, {.id = "k1", .inicio = "2025-01-08", .fin = "2025-06-30"});
  add_curso(*c, {.id = "k2", .inicio = "2025-03-01", .fin = "2025-07-31"});
  add_curso(*c, {.id = "k3", .inicio = "2026-01-01", .fin = "2026-06-30", .eliminado = 1});
  add_curso(*c, {.id = "k4", .grupo_id = "otro", .inicio = "2030-01-01", .fin = "2030-06-30"});
  // 10 March lies in both k1 and k2, and the one that started later wins.
  EXPECT_EQ(curso_vigente_de_grupo(*c, "g", F("2025-03-10")).value()->id, "k2");
  // After both have ended, the latest one still stands for the group. k3 starts later still, but
  // is marked deleted and does not count.
  EXPECT_EQ(curso_vigente_de_grupo(*c, "g", F("2025-08-15")).value()->id, "k2");
  EXPECT_EQ(curso_vigente_de_grupo(*c, "g", F("2025-02-01")).value()->id, "k1");
  // A group whose only course lies in the future gets that one rather than none.
  EXPECT_EQ(curso_vigente_de_grupo(*c, "otro", F("2025-02-01")).value()->id, "k4");
  exec_ok(*c, "UPDATE grupo_curso SET eliminado = 1 WHERE id = 'k4'");
  // Having no course is an empty value, not an error; callers have to tell it apart from a failed
  // query.
  EXPECT_EQ(curso_vigente_de_grupo(*c, "otro", F("2025-02-01")).value(), std::nullopt);
  // Looking up by id does find a deleted course, unlike the search for the one in force.
  EXPECT_EQ(curso_por_id(*c, "k3").value().id, "k3");
  EXPECT_EQ(curso_por_id(*c, "nada").error(), AppError::not_found("grupo_curso nada"));
  // Stores a blob where text is expected. SQLite keeps it as a blob, so reading the row fails as a
  // database error instead of giving a made-up name.
  exec_ok(*c, "UPDATE grupo_curso SET nombre = X'41' WHERE id = 'k1'");
  EXPECT_EQ(curso_por_id(*c, "k1").error().kind(), AppError::Kind::Database);
}

TEST_F(BookkeepingRows, CourseOutboxTextIsSortedWithListsAsStrings) {
  CursoRow row;
  row.pausas = R"([{"inicio":"2025-01-20","fin":"2025-01-26"}])";
  add_curso(*c, row);
  const Curso k = curso_por_id(*c, "curso").value();
  ASSERT_TRUE(enqueue_curso(*c, k, db::SyncOperation::Create));
  const auto sent = outbox(*c);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tipo, "grupo_curso");
  EXPECT_EQ(sent[0].op, "crear");
  // The pause was stored without a note but is sent with "nota":null: the text is written anew
  // from the course as read, not copied from the column. The list columns travel as strings
  // holding JSON, hence the escaped quotes, and eliminado goes out as a boolean.
  EXPECT_EQ(sent[0].datos,
            R"({"bloques":"[]","created_at":"2024-01-01T00:00:00.000Z","dia_semana":"miércoles","eliminado":false,)"
            R"("eliminado_at":null,"fin":"2025-02-05","frecuencia":"semanal","grupo_id":"g","hora":null,"id":"curso",)"
            R"("inicio":"2025-01-08","nombre":"Curso","pausas":"[{\"inicio\":\"2025-01-20\",\"fin\":\"2025-01-26\",)"
            R"(\"nota\":null}]","repartos":"[]","semanas_mes":null,"tramos":"[]",)"
            R"("updated_at":"2024-01-01T00:00:00.000Z"})");
}

TEST_F(BookkeepingRows, MeetingRowsUpsertUnderTheirDerivedId) {
  add_curso(*c, {});
  // The id depends only on course and date, so two devices that make the same meeting get the same
  // row. The date goes in as text: "2025-1-15" gives another id, so it must be in its padded form
  // beforehand.
  EXPECT_EQ(id_encuentro("curso", "2025-01-15"), id_encuentro("curso", "2025-01-15"));
  EXPECT_NE(id_encuentro("curso", "2025-01-15"), id_encuentro("curso", "2025-1-15"));
  EXPECT_EQ(id_encuentro("curso", "2025-01-15").size(), 36u);

  // The three booleans are extra, cancelado and celebrado. The empty list at the end is a hand
  // list with nobody on it, which differs from having none.
  Encuentro e{id_encuentro("curso", "2025-01-15"), "curso", "2025-01-15", true, false, false, "nota", std::nullopt,
              std::vector<std::string>{}};
  ASSERT_TRUE(guardar_encuentro(*c, e, db::SyncOperation::Create));
  auto sent = outbox(*c);
  ASSERT_EQ(sent.size(), 1u);
  // The record carries the row's creation time, so that a device that made the same meeting
  // ends with this one's.
  const std::string at = filas(*c, "SELECT updated_at FROM grupo_encuentro")[0];
  EXPECT_EQ(sent[0].datos, R"({"cancelado":false,"celebrado":false,"created_at":")" + at +
                               R"(","curso_id":"curso","eliminado":false,)"
                               R"("eliminado_at":null,"extra":true,"fecha":"2025-01-15","id":")" +
                               e.id + R"(","movido_desde":null,"nota":"nota","presentes":"[]","updated_at":")" + at +
                               R"("})");
  EXPECT_EQ(encuentro_por_id(*c, "curso", "2025-01-15").value(), e);

  // Recognisable words in place of real times show below which columns a second save leaves alone.
  exec_ok(*c, "UPDATE grupo_encuentro SET eliminado = 1, eliminado_at = 'borrado', created_at = 'antes'");
  EXPECT_TRUE(encuentros_de_curso(*c, "curso").value().empty());
  // The course's list skips a deleted meeting, but the lookup by date still returns it, so a
  // caller can see that the derived id is already taken.
  EXPECT_TRUE(encuentro_por_id(*c, "curso", "2025-01-15").value().has_value());
  e.extra = false;
  e.cancelado = true;
  e.presentes = std::nullopt;
  ASSERT_TRUE(guardar_encuentro(*c, e, db::SyncOperation::Update));
  // Saving again brings the row back with eliminado 0 and the new flags, and clears presentes to
  // NULL. created_at and eliminado_at keep what they held.
  EXPECT_EQ(filas(*c, "SELECT curso_id, fecha, extra, cancelado, presentes, created_at, eliminado, eliminado_at "
                      "FROM grupo_encuentro"),
            (std::vector<std::string>{"curso|2025-01-15|0|1|NULL|antes|0|borrado"}));
  EXPECT_EQ(encuentros_de_curso(*c, "curso").value(), (std::vector<Encuentro>{e}));
  // The record sent also carries the row's first creation time, not the time of this save.
  EXPECT_EQ(json::parse(outbox(*c).at(0).datos).value("created_at", ""), "antes");
}

TEST_F(BookkeepingRows, HandListsAreReadLeniently) {
  add_curso(*c, {});
  struct Case {
    const char* stored;
    std::optional<std::vector<std::string>> want;
  };
  // Only a well-formed array of strings counts as a hand list. "[]" is such a list and says that
  // nobody came; everything unreadable gives no list, so the class records go on deciding for that
  // day.
  const std::vector<Case> cases = {
      {R"(["a1","a2"])", std::vector<std::string>{"a1", "a2"}},
      {"[]", std::vector<std::string>{}},
      {"[1,2]", std::nullopt},
      {"null", std::nullopt},
      {"{}", std::nullopt},
      {"nope", std::nullopt},
      {R"(["a1"] ,)", std::nullopt},
  };
  for (const Case& k : cases) {
    exec_ok(*c, "DELETE FROM grupo_encuentro");
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO grupo_encuentro (id, curso_id, fecha, presentes, created_at, updated_at) "
                            "VALUES ('e', 'curso', '2025-01-15', ?1, 't', 't')",
                            std::string(k.stored)));
    EXPECT_EQ(encuentros_de_curso(*c, "curso").value().at(0).presentes, k.want) << k.stored;
  }
}

TEST_F(BookkeepingRows, MembersOfTheAttendanceView) {
  enrol(*c, "g", "a1", "activo");
  enrol(*c, "g", "a2", "baja");
  // The last argument marks the enrolment as deleted, so a3 does not appear at all. a2 has left
  // the group but is still listed, as not active, because past attendance may name that student.
  enrol(*c, "g", "a3", "activo", 1);
  // The names run against the ids, so the expected order can come only from the name.
  exec_ok(*c, "UPDATE alumno SET nombre = 'beatriz' WHERE id = 'a1'");
  exec_ok(*c, "UPDATE alumno SET nombre = 'Ana' WHERE id = 'a2'");
  set_precio(*c, "g", "a1", "t", "porcentaje", 10);
  const auto m = miembros_del_grupo(*c, "g").value();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], (MiembroAsistencia{"a2", "Ana", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(m[1], (MiembroAsistencia{"a1", "beatriz", std::nullopt, true, "t", "porcentaje", 10}));
  // The value does not fit in 32 signed bits. The whole query fails instead of cutting the number
  // short or leaving that member out.
  exec_ok(*c, "UPDATE grupo_alumno SET precio_valor = 3000000000 WHERE alumno_id = 'a2'");
  EXPECT_EQ(miembros_del_grupo(*c, "g").error().kind(), AppError::Kind::Database);
}

// Sets the process's time zone for one scope and puts the old one back on leaving it, also when a
// failed assertion returns early. The old value is copied into a string because setenv may
// invalidate the pointer getenv gave. tzset makes the C library take up each change, and a TZ that
// was unset before is unset again, which is not the same as an empty one.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(BookkeepingRows, AttendanceByLocalDate) {
  TimeZone tz("Etc/GMT-1");  // one hour ahead of UTC
  add_curso(*c, {});
  add_clase_con(*c, "k1", "g", me.id(), "2025-03-05T10:00:00.000Z", {"a1", "a2"}, {"a3"});
  // 23:30 UTC on 4 March is 00:30 on 5 March in this zone, so this class shares its local day with
  // k1.
  add_clase_con(*c, "k2", "g", me.id(), "2025-03-04T23:30:00.000Z", {"a3"});
  add_clase_con(*c, "k3", "g", me.id(), "2025-03-06T10:00:00.000Z", {}, {"a1"});
  add_clase_con(*c, "k4", "otro", me.id(), "2025-03-06T10:00:00.000Z", {"a1"});
  // A deleted class on 7 March, with a mark of its own; neither may bring that date into the
  // results.
  exec_ok(*c, "INSERT INTO instancia_uso_sesion (id, sesion_id, grupo_id, usuario_id, fecha, eliminado, created_at, "
              "updated_at) VALUES ('k5', 's-bk', 'g', '" + me.id() + "', '2025-03-07T10:00:00Z', 1, 't', 't')");
  mark(*c, "k5", "a1", true);

  const auto n = asistentes_por_fecha(*c, "g").value();
  EXPECT_EQ(n.size(), 2u);
  // Two classes fall on this day, with two students and one present. The number is the 2 of one
  // class, not the sum of 3.
  EXPECT_EQ(n.at(F("2025-03-05")), 2);
  // A class where nobody was present still gives its date, with 0, so a held day differs from a
  // day without class.
  EXPECT_EQ(n.at(F("2025-03-06")), 0);
  EXPECT_EQ(fecha_iso(hoy_local()), fecha_iso(fecha_civil(local_today())));

  auto p = presencias_por_fecha(*c, "g").value();
  // Here the day's classes are merged, so a3 from the class after midnight joins a1 and a2. This
  // is why the set can be larger than the count above.
  EXPECT_EQ(p, (PresenciasPorFecha{{"2025-03-05", {"a1", "a2", "a3"}}, {"2025-03-06", {}}}));

  // A hand list replaces the class records of its date, even when empty; a cancelled or
  // unreadable one does not.
  auto lista = [&](const char* fecha, const char* json, int cancelado = 0) {
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO grupo_encuentro (id, curso_id, fecha, cancelado, presentes, created_at, "
                            "updated_at) VALUES (?1, 'curso', ?2, ?3, ?4, 't', 't')",
                            id_encuentro("curso", fecha), fecha, cancelado, std::string(json)));
  };
  // a9 is no stored student and appears twice: the list is taken at its word, with repeats merged.
  lista("2025-03-05", R"(["a2","a9","a9"])");
  lista("2025-03-06", "[1]");
  // There was no class on 8 March, so a hand list alone is enough to give a date.
  lista("2025-03-08", "[]");
  lista("2025-03-09", R"(["a1"])", 1);
  p = presencias_por_fecha(*c, "g").value();
  EXPECT_EQ(p, (PresenciasPorFecha{{"2025-03-05", {"a2", "a9"}}, {"2025-03-06", {}}, {"2025-03-08", {}}}));

  // One class with an unreadable date fails both queries as a whole; leaving it out silently would
  // make the attendance look complete.
  exec_ok(*c, "UPDATE instancia_uso_sesion SET fecha = 'no es fecha' WHERE id = 'k1'");
  EXPECT_EQ(asistentes_por_fecha(*c, "g").error().kind(), AppError::Kind::Database);
  EXPECT_EQ(presencias_por_fecha(*c, "g").error().kind(), AppError::Kind::Database);
}

// Day states, counts, months and blocks of one weekly course against `hoy`.
TEST_F(BookkeepingRows, CalendarStatesMonthsAndBlocks) {
  CursoRow row;
  // The third block ends before it starts, so no date can lie in it and its count must come out as
  // 0.
  row.bloques = R"([{"clave":"e","nombre":"Enero","tipo":"t","inicio":"2025-01-01","fin":"2025-01-31"},)"
                R"({"clave":"f","nombre":"Feb","tipo":"t","inicio":"2025-02-01","fin":"2025-02-28"},)"
                R"({"clave":"x","nombre":"","tipo":"t","inicio":"2025-02-28","fin":"2025-02-01"}])";
  add_curso(*c, row);
  const Curso k = curso_por_id(*c, "curso").value();
  // Writes each day as date, state, an extra mark and the number present, leaving out what does
  // not apply, so a missing number and a number 0 read differently.
  auto estados = [](const CalendarioCurso& cal) {
    std::vector<std::string> out;
    for (const auto& d : cal.encuentros)
      out.push_back(d.fecha + ":" + d.estado + (d.extra ? ":extra" : "") +
                    (d.asistentes ? ":" + std::to_string(*d.asistentes) : ""));
    return out;
  };
  auto cal = calendario_de_curso(*c, k, F("2025-01-22")).value();
  // Today still counts as to come: with hoy on the 22nd, only the 8th and 15th have passed without
  // a record and wait to be confirmed.
  EXPECT_EQ(estados(cal), (std::vector<std::string>{"2025-01-08:sin_confirmar", "2025-01-15:sin_confirmar",
                                                    "2025-01-22:previsto", "2025-01-29:previsto", "2025-02-05:previsto"}));
  EXPECT_EQ(cal.meses, (std::vector<MesCalendario>{{"2025-01", 4, true}, {"2025-02", 1, true}}));
  ASSERT_EQ(cal.bloques.size(), 3u);
  EXPECT_EQ(cal.bloques[0].encuentros, 4);
  EXPECT_EQ(cal.bloques[1].encuentros, 1);
  EXPECT_EQ(cal.bloques[2].encuentros, 0);

  add_clase_con(*c, "k1", "g", me.id(), "2025-01-15T12:00:00.000Z", {"a1", "a2", "a3"});
  // 16 January is a Thursday outside the rule; a class held there adds the day by itself, as an
  // extra.
  add_clase_con(*c, "k2", "g", me.id(), "2025-01-16T12:00:00.000Z", {"a1", "a2"});
  // Nobody came to this class, yet the day counts as held. It is shown without a number, not with
  // 0.
  add_clase_con(*c, "k3", "g", me.id(), "2025-01-08T12:00:00.000Z", {}, {"a1"});
  auto fila = [&](const char* fecha, int extra, int cancelado, int celebrado, const char* presentes = nullptr) {
    ASSERT_TRUE(db::execute(*c,
                            "INSERT INTO grupo_encuentro (id, curso_id, fecha, extra, cancelado, celebrado, presentes, "
                            "created_at, updated_at) VALUES (?1, 'curso', ?2, ?3, ?4, ?5, ?6, 't', 't')",
                            id_encuentro("curso", fecha), fecha, extra, cancelado, celebrado,
                            presentes ? std::optional<std::string>(presentes) : std::nullopt));
  };
  // The rows set one conflict each. 5 February is marked as held but lies after hoy, so it stays
  // previsto; 12 March is an extra after the course's end and is still listed; 23 January is
  // cancelled without being a rule date or an extra, so it does not appear.
  fila("2025-01-29", 0, 1, 0);
  fila("2025-02-05", 0, 0, 1);
  fila("2025-03-12", 1, 0, 0);
  fila("2025-01-22", 0, 1, 0);
  fila("2025-01-23", 0, 1, 0);
  // Two names on the hand list against three present in the class: the list wins, and the day
  // shows 2.
  fila("2025-01-15", 0, 0, 0, R"(["a1","a2"])");
  // A class on a cancelled day outweighs the cancelling, so the 22nd is shown as held.
  add_clase_con(*c, "k4", "g", me.id(), "2025-01-22T12:00:00.000Z", {"a3"});
  cal = calendario_de_curso(*c, k, F("2025-01-22")).value();
  EXPECT_EQ(estados(cal), (std::vector<std::string>{"2025-01-08:celebrado", "2025-01-15:celebrado:2",
                                                    "2025-01-16:celebrado:extra:2", "2025-01-22:celebrado:1",
                                                    "2025-01-29:cancelado", "2025-02-05:previsto",
                                                    "2025-03-12:previsto:extra"}));
  // January has four again, but other ones: the 8th, 15th, 16th and 22nd, with the cancelled 29th
  // left out. March gets no entry, since months run only from the course's start to its end.
  EXPECT_EQ(cal.meses, (std::vector<MesCalendario>{{"2025-01", 4, true}, {"2025-02", 1, true}}));
  // With the marks left uncounted: the same days, states, months and blocks, and a day's number
  // present only where its meeting's own list gives it.
  const auto sin = calendario_sin_asistentes(*c, k, F("2025-01-22"), default_window_end(k, F("2025-01-22")).value());
  ASSERT_TRUE(sin) << sin.error().display();
  EXPECT_EQ(estados(*sin), (std::vector<std::string>{"2025-01-08:celebrado", "2025-01-15:celebrado:2",
                                                     "2025-01-16:celebrado:extra", "2025-01-22:celebrado",
                                                     "2025-01-29:cancelado", "2025-02-05:previsto",
                                                     "2025-03-12:previsto:extra"}));
  EXPECT_EQ(sin->meses, cal.meses);
  EXPECT_EQ(sin->bloques, cal.bloques);
  // Seen from 20 March, the mark on 5 February takes effect, and the extra of 12 March has passed
  // without any record.
  cal = calendario_de_curso(*c, k, F("2025-03-20")).value();
  EXPECT_EQ(cal.encuentros[5].estado, "celebrado");
  EXPECT_EQ(cal.encuentros[6].estado, "sin_confirmar");

  add_curso(*c, {.id = "k2", .inicio = "2025-01-20", .fin = "2025-04-10", .frecuencia = "a_mano"});
  cal = calendario_de_curso(*c, curso_por_id(*c, "k2").value(), F("2025-01-22")).value();
  // The rule by hand gives no dates. January's one meeting is the class of the 22nd, held in this
  // course's range; the earlier classes fall before its start on the 20th. Months without meetings
  // are still listed, with 0.
  EXPECT_EQ(cal.meses, (std::vector<MesCalendario>{
                           {"2025-01", 1, true}, {"2025-02", 0, false}, {"2025-03", 0, false}, {"2025-04", 0, false}}));
}

// A course may end on 9999-12-31 ("no end") or far ahead: its calendar is worked out to the end of
// next year only, day for day the calendar of the same course ending there, its stored end kept.
TEST_F(BookkeepingRows, FarCourseEndsAreWorkedOutToTheWindow) {
  const Fecha hoy = F("2025-03-10");
  const std::string ventana = "2026-12-31";
  auto with_tramos = [](Curso k, std::vector<TramoCurso> t) {
    k.tramos = std::move(t);
    return k;
  };
  struct Case {
    const char* name;
    Curso k;
  };
  // The end is left empty because the loop sets it, first to the window for the reference and then
  // to each far date.
  Curso pausa = curso("2025-01-08", "", "semanal", "miércoles");
  pausa.pausas.push_back(PausaCurso{"2025-08-01", "2025-08-31", std::nullopt});
  // The second block runs past the window, so its count must stop there just as in the course that
  // really ends on that day.
  pausa.bloques = {BloqueCobro{"b1", "", "ciclo", "2025-01-08", "2025-06-30"},
                   BloqueCobro{"b2", "", "ciclo", "2025-07-01", "2027-06-30"}};
  const std::vector<Case> cases = {
      {"weekly with a pause and blocks", pausa},
      {"biweekly", curso("2025-01-08", "", "quincenal", "lunes")},
      {"weeks 1 and 3", curso("2025-01-08", "", "semanas_mes", "jueves", "1,3")},
      {"anchored segment", with_tramos(curso("2025-01-08", "", "semanal", "miércoles"),
                                       {tramo("2025-06-01", "quincenal", "lunes", "2025-06-02")})},
      {"segment past the window", with_tramos(curso("2025-01-08", "", "semanal", "miércoles"),
                                              {tramo("2030-01-01", "semanal", "lunes")})},
  };
  add_clase_con(*c, "dentro", "g", me.id(), "2025-03-06T12:00:00.000Z", {});
  // A class in 2027 lies past the window but before both far ends, so it would show up as an extra
  // day if classes were not limited too.
  add_clase_con(*c, "fuera", "g", me.id(), "2027-03-03T12:00:00.000Z", {});
  // A stored course "k" for the meeting row below; the courses of the cases share that id and so
  // pick up the same row.
  add_curso(*c, {.id = "k"});
  // A stored extra beyond the window, which must stay out of the calendars of the cases.
  Encuentro lejano;
  lejano.id = id_encuentro("k", "2030-01-02");
  lejano.curso_id = "k";
  lejano.fecha = "2030-01-02";
  lejano.extra = true;
  ASSERT_TRUE(guardar_encuentro(*c, lejano, db::SyncOperation::Create));
  for (const Case& t : cases) {
    Curso ref = t.k;
    ref.fin = ventana;
    const auto esperado = calendario_de_curso(*c, ref, hoy).value();
    // Guards the reference itself: January 2025 to December 2026 is 24 months. Were it empty, the
    // comparisons below would hold without showing anything.
    ASSERT_EQ(esperado.meses.size(), 24u) << t.name;
    EXPECT_EQ(esperado.meses.back().mes, "2026-12") << t.name;
    for (const char* fin : {"9999-12-31", "2100-06-30"}) {
      Curso k = t.k;
      k.fin = fin;
      const auto cal = calendario_de_curso(*c, k, hoy).value();
      // The window limits only the working out; the course handed back keeps its own end, so that
      // saving it later does not shorten it.
      EXPECT_EQ(cal.curso.fin, fin) << t.name;
      ASSERT_EQ(cal.meses.size(), esperado.meses.size()) << t.name << " " << fin;
      ASSERT_EQ(cal.encuentros.size(), esperado.encuentros.size()) << t.name << " " << fin;
      EXPECT_EQ(cal.encuentros, esperado.encuentros) << t.name << " " << fin;
      EXPECT_EQ(cal.meses, esperado.meses) << t.name << " " << fin;
      EXPECT_EQ(cal.bloques, esperado.bloques) << t.name << " " << fin;
      // The rule's dates accept the same limit as a second argument and must match those of a
      // course that ends there.
      EXPECT_EQ(textos(fechas_de_curso(k, F(ventana)).value()), textos(fechas_de_curso(ref).value())) << t.name;
    }
  }

  // A course starting after the window keeps a window of its own, from its start.
  Curso futuro = curso("2030-01-02", "9999-12-31", "semanal", "miércoles");
  const auto cal = calendario_de_curso(*c, futuro, hoy).value();
  ASSERT_EQ(cal.meses.size(), 24u);
  EXPECT_EQ(cal.meses.front().mes, "2030-01");
  EXPECT_EQ(cal.meses.back().mes, "2031-12");
  EXPECT_EQ(cal.encuentros.front().fecha, "2030-01-02");

  // Only a block running past the window of a course that goes on is counted in part.
  const BloqueCobro dentro{"b1", "", "ciclo", "2025-01-08", "2026-12-31"};
  const BloqueCobro fuera{"b2", "", "ciclo", "2026-12-01", "2027-01-31"};
  EXPECT_TRUE(block_fully_counted(dentro, curso("2025-01-08", "9999-12-31", "semanal", "lunes"), F(ventana)));
  EXPECT_FALSE(block_fully_counted(fuera, curso("2025-01-08", "9999-12-31", "semanal", "lunes"), F(ventana)));
  // The same block counts in full when the course itself ends with the window: no meeting can
  // follow, so nothing is missing from the count.
  EXPECT_TRUE(block_fully_counted(fuera, curso("2025-01-08", ventana, "semanal", "lunes"), F(ventana)));
}

}  // namespace
}  // namespace marvolt::bookkeeping
