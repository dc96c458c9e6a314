// Classes given, attendance, the group statistics, alerts and birthdays on one small fixture.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "commands/asistencia.hpp"
#include "commands/grupos.hpp"
#include "core/time.hpp"
#include "support/groups_fixture.hpp"

namespace marvolt::commands {
namespace {

using namespace marvolt::testing;

// Each test starts with group "g" holding three active students and a fourth who is "baja", plus
// one session "s1" that has no items of its own.
class AsistenciaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_grupo(*c, "g", me.id());
    for (const char* a : {"a1", "a2", "a3", "a4"}) add_alumno(*c, a, me.id(), std::string("Alumna ") + a);
    enrol(*c, "g", "a1");
    enrol(*c, "g", "a2");
    enrol(*c, "g", "a3");
    enrol(*c, "g", "a4", "baja");
    add_bare_sesion(*c, "s1", "Primera");
    // Emptied last, so that what a test later finds in the outbox comes from the commands it ran
    // and not from this preparation.
    clear_outbox(*c);
  }
  // The order of these members matters: the user and the connection are both made from db, and
  // they are destroyed before it.
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

TEST_F(AsistenciaTest, AClassIsRecordedWithOneTimestamp) {
  // The clock is held just for this one call and released before the first check, so a failing
  // assertion cannot leave it fixed.
  set_fixed_clock(parse_iso_instant("2024-05-01T18:30:00.123Z").value());
  const db::InstanciaUso u = create_instancia_uso(db.pool(), {"s1", "g", me.id(), 3600, true, "bien"}).value();
  set_fixed_clock(std::nullopt);
  EXPECT_EQ(u.fecha, "2024-05-01T18:30:00.123Z");
  EXPECT_EQ(u.created_at, u.fecha);
  EXPECT_EQ(u.updated_at, u.fecha);
  const auto sent = outbox(*c);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tipo, "instancia_uso_sesion");
  // Compared as text, with the keys in alphabetical order. Doubled braces are literal ones for
  // fmt; {0} is the timestamp used three times, {1} the new id and {2} the user.
  EXPECT_EQ(sent[0].datos,
            fmt::format(R"({{"created_at":"{0}","duracion_real_segundos":3600,"fecha":"{0}","grupo_id":"g",)"
                        R"("hubo_modificaciones":true,"id":"{1}","notas_post_sesion":"bien","sesion_id":"s1",)"
                        R"("updated_at":"{0}","usuario_id":"{2}"}})",
                        u.fecha, u.id, me.id()));
  // The unknown session "nada" breaks the foreign key. The count after it is still 1, so the
  // failed call leaves no row behind.
  EXPECT_EQ(create_instancia_uso(db.pool(), {"nada", {}, me.id(), {}, false, {}}).error(),
            AppError::database("FOREIGN KEY constraint failed"));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM instancia_uso_sesion"), 1);
}

// The whole list of marks or none of it.
TEST_F(AsistenciaTest, AttendanceIsStoredWhole) {
  add_clase(*c, "k", "s1", "g", me.id(), "2024-01-01");
  // a1 is listed twice, present and then absent, and ends up as one mark.
  ASSERT_TRUE(register_asistencia(db.pool(), "k", {{"a1", true}, {"a2", false}, {"a1", false}}));
  // a3 and a2 are valid and come before the unknown "nadie", yet neither is kept: a3 gets no mark
  // and a2 stays absent.
  EXPECT_EQ(register_asistencia(db.pool(), "k", {{"a3", true}, {"a2", true}, {"nadie", true}}).error(),
            AppError::database("FOREIGN KEY constraint failed"));
  EXPECT_EQ(register_asistencia(db.pool(), "no-class", {{"a1", true}}).error(),
            AppError::database("FOREIGN KEY constraint failed"));
  // An empty list succeeds and leaves the earlier marks in place; it does not clear the class.
  ASSERT_TRUE(register_asistencia(db.pool(), "k", {}));
  const auto marks = get_attendance_for_instance(db.pool(), "k").value();
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].alumno_id, "a1");
  EXPECT_FALSE(marks[0].presente);  // the later entry of the same student wins
  EXPECT_EQ(marks[1].alumno_id, "a2");
  EXPECT_FALSE(marks[1].presente);  // the failed registration changed nothing
  EXPECT_TRUE(outbox(*c).empty());

  const auto history = list_group_history(db.pool(), "g").value();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].sesion_titulo, "Primera");
  // Both stored marks are absences, so the history shows 0 present out of 2 marked, not out of the
  // group's size.
  EXPECT_EQ(history[0].asistentes_presentes, 0);
  EXPECT_EQ(history[0].asistentes_total, 2);
}

// One fixture for the statistics: a session given three times that holds one dance twice, 21
// dances in all, deleted rows that must not count, categories with and without a translation,
// and three students at 2 of 3, 1 of 3 and 0 of 1.
TEST_F(AsistenciaTest, GroupStatistics) {
  add_danza(*c, {"d1", "Uno"});
  add_danza(*c, {"d2", "Dos"});
  add_danza(*c, {"gone", "Borrada"});
  // The dance is only flagged as deleted. Its row stays, so the session item below can still point
  // at it and must be left out by the query.
  exec_ok(*c, "UPDATE danza SET eliminado = 1 WHERE id = 'gone'");
  add_cancion(*c, {"c1", "Compuesta"});
  add_cancion(*c, {"c2", "Cantada"});
  // c1 has just a composer, which later gives an empty artist name. For c2, Bea is inserted before
  // Ana but has the higher orden, so "Ana, Bea" can only come from sorting.
  add_artista(*c, "c1", "Compositora", "compositor", 0);
  add_artista(*c, "c2", "Bea", "feat", 1);
  add_artista(*c, "c2", "Ana", "principal", 0);
  // Category 901 has a Spanish name. Category 900 has only an English one, so its code is shown
  // instead.
  exec_ok(*c, "INSERT INTO categoria_danza (id, codigo) VALUES (900, 'SIN_TRADUCCION'), (901, 'TRADUCIDA');"
              "INSERT INTO enum_traduccion (tabla, id_enum, idioma, nombre) VALUES "
              "('categoria_danza', 901, 'es', 'Traducida'), ('categoria_danza', 900, 'en', 'English');"
              "INSERT INTO danza_categoria (danza_id, categoria_id) VALUES ('d1', 901), ('d2', 900)");
  const std::string s1 = add_sesion(*c, me.id(), "Tres veces");
  // Each class of this session counts d1 twice and d2 once. Three classes make 6 and 3; the
  // deleted dance and the deleted item add nothing.
  add_item(*c, s1, 0, {{"danza_id", "'d1'"}, {"cancion_id", "'c2'"}});
  add_item(*c, s1, 1, {{"danza_id", "'d1'"}});
  add_item(*c, s1, 2, {{"danza_id", "'d2'"}, {"cancion_id", "'c1'"}});
  add_item(*c, s1, 3, {{"danza_id", "'gone'"}});
  add_item(*c, s1, 4, {{"danza_id", "'d2'"}, {"eliminado", "1"}});
  const std::string s2 = add_sesion(*c, me.id(), "Muchas");
  // These 18 dances with d1 and d2 fill the 20 places of the top list exactly.
  for (int i = 1; i <= 18; ++i) {
    add_danza(*c, {fmt::format("x{:02}", i), "Otra"});
    add_item(*c, s2, i, {{"danza_id", fmt::format("'x{:02}'", i)}});
  }
  // "early" is used once, like the 18 above, but on 2024-01-01 instead of 2024-02-01. It is the
  // 21st dance, and the tie is settled against it by date.
  const std::string s3 = add_sesion(*c, me.id(), "Antigua");
  add_danza(*c, {"early", "Antigua"});
  add_item(*c, s3, 0, {{"danza_id", "'early'"}});
  add_clase(*c, "k1", s1, "g", me.id(), "2024-03-01");
  add_clase(*c, "k2", s1, "g", me.id(), "2024-03-08");
  add_clase(*c, "k3", s1, "g", me.id(), "2024-03-15");
  add_clase(*c, "kx", s2, "g", me.id(), "2024-02-01");
  add_clase(*c, "ke", s3, "g", me.id(), "2024-01-01");
  // The deleted class and the one without a group are dated after k3, so counting either would
  // move the last class away from 2024-03-15.
  add_clase(*c, "deleted", s1, "g", me.id(), "2024-04-01", 1);
  add_clase(*c, "elsewhere", s1, "", me.id(), "2024-04-02");
  // a1 is present at 2 of 3, a2 at 1 of 3 and a3 at 0 of 1. The last two marks would lift a3 to 2
  // of 3 if the deleted or foreign class leaked in.
  for (const auto& [k, a, p] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"k1", "a1", true}, {"k1", "a2", true}, {"k1", "a3", false}, {"k2", "a1", true}, {"k2", "a2", false},
           {"k3", "a1", false}, {"k3", "a2", false}, {"deleted", "a3", true}, {"elsewhere", "a3", true}})
    mark(*c, k, a, p);

  const db::GroupStatistics stats = get_group_statistics(db.pool(), "g").value();
  ASSERT_EQ(stats.top_danzas.size(), 20u);
  EXPECT_EQ(stats.top_danzas[0].danza_id, "d1");
  EXPECT_EQ(stats.top_danzas[0].uso_count, 6);
  EXPECT_EQ(stats.top_danzas[0].ultimo_uso, "2024-03-15");
  EXPECT_EQ(stats.top_danzas[1].danza_id, "d2");
  EXPECT_EQ(stats.top_danzas[1].uso_count, 3);
  for (const auto& d : stats.top_danzas) EXPECT_NE(d.danza_id, "early") << "the older of the ties is cut";
  ASSERT_EQ(stats.top_canciones.size(), 2u);
  EXPECT_EQ(stats.top_canciones[0].cancion_id, "c2");
  EXPECT_EQ(stats.top_canciones[0].artista_nombre, "Ana, Bea");
  EXPECT_EQ(stats.top_canciones[0].uso_count, 3);
  EXPECT_EQ(stats.top_canciones[1].artista_nombre, "");
  // A category is counted once per use of its dances, not once per dance: 6 for d1 and 3 for d2.
  EXPECT_EQ(codec::write(stats.categoria_distribution).dump(),
            R"([{"nombre":"Traducida","count":6},{"nombre":"SIN_TRADUCCION","count":3}])");
  EXPECT_TRUE(stats.agrupacion_distribution.empty());

  const db::GroupSummaryStats summary = get_group_summary_stats(db.pool(), "g").value();
  // k1, k2, k3, kx and ke count, including the two without marks. The student who is "baja" is not
  // among the active ones.
  EXPECT_EQ(summary.total_clases, 5);
  EXPECT_EQ(summary.total_alumnos_activos, 3);
  EXPECT_EQ(summary.ultima_clase, "2024-03-15");
  // The mean is taken over the classes' percentages: 2 of 3, 1 of 2 and 0 of 2 give about 38.9.
  // Pooling the marks, 3 of 7, would give about 42.9.
  EXPECT_EQ(summary.asistencia_media, (2.0 / 3.0 * 100.0 + 50.0 + 0.0) / 3.0);  // classes without marks weigh nothing

  const auto alumnos = get_alumnos_with_stats(db.pool(), "g").value();
  ASSERT_EQ(alumnos.size(), 4u);
  // The last digits depend on dividing before multiplying by 100. With 200 / 3 the text would end
  // in 67, and with 100 / 3 in 336.
  EXPECT_EQ(codec::write(alumnos[0].asistencia_porcentaje).dump(), "66.66666666666666");
  EXPECT_EQ(codec::write(alumnos[1].asistencia_porcentaje).dump(), "33.33333333333333");
  EXPECT_EQ(alumnos[2].asistencia_porcentaje, 0.0);
  EXPECT_EQ(alumnos[2].clases_registradas, 1);
  EXPECT_EQ(alumnos[3].estado_en_grupo, "baja");
  // No marks at all gives no percentage, unlike a3, whose one absence gives a real 0.0.
  EXPECT_EQ(alumnos[3].asistencia_porcentaje, std::nullopt);

  const db::GroupAlerts alerts = get_group_alerts(db.pool(), "g").value();
  // The lowest attendance comes first. a1 at two thirds raises no alert, and neither does a4, who
  // has left the group and has no percentage.
  EXPECT_EQ(codec::write(alerts).dump(),
            R"({"low_attendance_students":[{"alumno_id":"a3","alumno_nombre":"Alumna a3","asistencia_porcentaje":0.0},)"
            R"({"alumno_id":"a2","alumno_nombre":"Alumna a2","asistencia_porcentaje":33.33333333333333}],)"
            R"("pending_payments_count":0,"pending_payments_total":0.0})");

  // Nothing for a group without classes, and nothing of another user's group.
  add_grupo(*c, "empty", me.id());
  EXPECT_EQ(codec::write(get_group_statistics(db.pool(), "empty").value()).dump(),
            R"({"top_danzas":[],"top_canciones":[],"categoria_distribution":[],"agrupacion_distribution":[]})");
  // Without classes the mean and the last date are null, so an empty group is not mistaken for one
  // that nobody attends.
  EXPECT_EQ(codec::write(get_group_summary_stats(db.pool(), "empty").value()).dump(),
            R"({"total_clases":0,"total_alumnos_activos":0,"asistencia_media":null,"ultima_clase":null})");
}

// A failing statement is reported, not answered as "no value".
TEST_F(AsistenciaTest, AFailingStatementIsReported) {
  add_clase(*c, "k1", "s1", "g", me.id(), "2024-03-01");
  mark(*c, "k1", "a1", true);
  // A class date stored as bytes cannot be read as the last class's text.
  exec_ok(*c, "UPDATE instancia_uso_sesion SET fecha = x'00ff' WHERE id = 'k1'");
  EXPECT_EQ(get_group_summary_stats(db.pool(), "g").error().kind(), AppError::Kind::Database);
}

TEST(PendingPaymentsTest, SumsWholeCentsAndDividesOnce) {
  db::GroupAlerts alerts;
  // Each pair is a sum in cents and a number of payments. The sum already covers all its payments:
  // 3000 + 1550 cents is 45.5, and the 2 only adds to the count.
  db::add_pending_payments(alerts, {{3000, 2}, {1550, 1}});
  EXPECT_EQ(alerts.pending_payments_count, 3);
  EXPECT_EQ(codec::write(alerts.pending_payments_total).dump(), "45.5");
  // The same alerts object is used again, and its total becomes 0.3 and not 45.8: a call replaces
  // the earlier total.
  db::add_pending_payments(alerts, {{10, 1}, {20, 1}});
  EXPECT_EQ(alerts.pending_payments_total, 0.3);  // 0.1 + 0.2 would not be
}

TEST(BirthdayTest, NextBirthdayFromTodaysDate) {
  struct Case {
    std::string born;
    CivilDate today;
    std::optional<uint32_t> days;  // none: skipped
    // The age reached on the next birthday, not the age today; unused when the date is to be
    // skipped.
    int32_t age = 0;
  };
  // Someone born on 29 February has the birthday on the 28th in a common year, hence 0 days on
  // 2025-02-28 and 364 from 2024-03-01. Text after the day is ignored, as is the sign in "+999".
  // Other layouts, leading blanks and months outside 1 to 12 are refused.
  const std::vector<Case> cases = {
      {"2000-02-29", {2025, 2, 28}, 0, 25},
      {"2000-02-29", {2024, 2, 28}, 1, 24},
      {"2000-02-29", {2024, 3, 1}, 364, 25},
      {"1990-12-31", {2024, 12, 31}, 0, 34},
      {"1990-12-31", {2024, 1, 1}, 365, 34},
      {"1990-12-31", {2025, 1, 1}, 364, 35},
      {"1990-01-05T10:00", {2024, 1, 1}, 4, 34},
      {"1990-04-31", {2024, 4, 30}, 1, 34},  // 31 April runs on to 1 May
      {"+999-01-02", {2024, 1, 1}, 1, 1025},
      {"31/12/1990", {2024, 1, 1}, std::nullopt},
      {"1990-1-5", {2024, 1, 1}, std::nullopt},
      {" 1990-01-05", {2024, 1, 1}, std::nullopt},
      {"1990-13-01", {2024, 1, 1}, std::nullopt},
      {"1990-00-10", {2024, 1, 1}, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.born);
    const auto born = db::parse_ymd(k.born);
    ASSERT_EQ(born.has_value(), k.days.has_value());
    if (!born) continue;
    const CivilDate next = db::next_birthday(*born, k.today);
    // Both dates are turned into day numbers first, so the difference also holds across a year's
    // end and a leap day.
    EXPECT_EQ(days_from_civil(next.year, next.month, next.day) - days_from_civil(k.today.year, k.today.month, k.today.day),
              *k.days);
    EXPECT_EQ(next.year - born->year, k.age);
  }
}

TEST_F(AsistenciaTest, UpcomingBirthdaysInNameOrder) {
  // The fixture's students would get in the way of the exact lists. Enrolments go first because
  // they refer to the students.
  exec_ok(*c, "DELETE FROM grupo_alumno; DELETE FROM alumno;");
  // The last two arguments are pieces of SQL, extra columns and their values, and must match in
  // number and order.
  add_alumno(*c, "anabel", me.id(), "Anabel", ", fecha_nacimiento, foto", ", '1990-06-01', x'0102'");
  add_alumno(*c, "ana", me.id(), "Ana", ", fecha_nacimiento", ", '1991-06-01'");
  add_alumno(*c, "zoe", me.id(), "Zoe", ", fecha_nacimiento", ", '1992-06-01'");
  add_alumno(*c, "ana_small", me.id(), "ana", ", fecha_nacimiento", ", '1993-06-01'");
  add_alumno(*c, "far", me.id(), "Lejos", ", fecha_nacimiento", ", '1993-09-01'");
  // These next entries must all be left out: a date in another layout, a blank one, a deleted
  // student and a student of another user.
  add_alumno(*c, "bad", me.id(), "Mal", ", fecha_nacimiento", ", '01/06/1990'");
  add_alumno(*c, "blank", me.id(), "Blanco", ", fecha_nacimiento", ", '  '");
  add_alumno(*c, "gone", me.id(), "Ida", ", fecha_nacimiento, eliminado", ", '1990-06-01', 1");
  add_usuario(*c, "otra_persona");
  add_alumno(*c, "theirs", "otra_persona", "Ajena", ", fecha_nacimiento", ", '1990-06-01'");
  enrol(*c, "g", "zoe");
  const auto today = CivilDate{2024, 5, 31};
  const auto list = db::query_upcoming_birthdays(*c, me.id(), 30, today).value();
  std::vector<std::string> order;
  for (const auto& b : list) order.push_back(b.nombre);
  // All four have their birthday on 1 June, so only the name decides. Capitals sort before small
  // letters, which puts "ana" after "Zoe".
  EXPECT_EQ(order, (std::vector<std::string>{"Ana", "Anabel", "Zoe", "ana"}));
  EXPECT_EQ(list[0].days_until, 1u);
  EXPECT_EQ(codec::write(list[1])["foto_base64"], "AQI=");
  EXPECT_EQ(list[2].grupo_id, "g");
  EXPECT_EQ(list[2].age_turning, 32);
  EXPECT_EQ(db::query_upcoming_birthdays(*c, me.id(), 0, today).value().size(), 0u);
  // The wide window adds only Lejos, 93 days away. The unreadable, deleted and foreign entries
  // stay out whatever the range.
  EXPECT_EQ(db::query_upcoming_birthdays(*c, me.id(), 365, today).value().size(), 5u);
}

// Birthdays count from the local date: just after midnight in Auckland it is already the
// next day there, while UTC still has the day before.
TEST_F(AsistenciaTest, BirthdaysCountFromTheLocalDate) {
  add_alumno(*c, "b", me.id(), "Bruno", ", fecha_nacimiento", ", '2000-06-01'");
  const char* old = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the pointer that getenv returned. After that,
  // old serves only to tell an unset variable from a set one.
  const std::string saved = old ? old : "";
  setenv("TZ", "Pacific/Auckland", 1);
  tzset();
  set_fixed_clock(parse_iso_instant("2024-05-31T12:30:00.000Z").value());  // 00:30 on 1 June there
  // The result is only stored here. Clock and time zone are put back before the first ASSERT,
  // which would leave the test early and pass Auckland time on to later ones.
  const auto list = list_upcoming_birthdays(db.pool(), me.id(), 0);
  set_fixed_clock(std::nullopt);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 1u);
  // With a window of 0 days only today's birthdays are listed. Counted from the UTC date, 31 May,
  // Bruno would be one day away and the list empty.
  EXPECT_EQ((*list)[0].days_until, 0u);
}

}  // namespace
}  // namespace marvolt::commands
