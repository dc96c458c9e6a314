// The group, student and enrolment commands on a real database, for a signed-in user.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "commands/asistencia.hpp"
#include "commands/grupos.hpp"
#include "core/time.hpp"
#include "support/groups_fixture.hpp"

namespace marvolt::commands {
namespace {

using namespace marvolt::testing;

// Each test starts with a second user, otra, who owns one group and one student. They are the rows
// the signed-in user must never reach, and they count in every table total: a test that adds one
// group of its own expects two rows in grupo.
class GruposCommandsTest : public ::testing::Test {
 protected:
  // The outbox is emptied last, so that what a test finds there comes from its own steps and not
  // from the rows set up here.
  void SetUp() override {
    add_usuario(*c, "otra");
    add_grupo(*c, "theirs", "otra", "Ajeno");
    add_alumno(*c, "their_student", "otra", "Ajena");
    clear_outbox(*c);
  }
  // The clock is set through a free function and not held by the fixture, so it has to be given
  // back here. Otherwise a later test in the same process would still run at the instant set by
  // at().
  void TearDown() override { set_fixed_clock(std::nullopt); }
  void at(const char* iso) { set_fixed_clock(parse_iso_instant(iso).value()); }
  // Counts every row, the soft-deleted ones included, so an unchanged total does not show that a
  // row is still live. The table name is pasted into the SQL: pass literals only.
  int64_t rows(const std::string& table) { return count(*c, "SELECT COUNT(*) FROM " + table); }

  // The order of these three matters: the user and the connection are both made from db, so db
  // must be built first and, as members are destroyed in reverse, go last.
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

// The clock moves on a day between the steps, so the value of updated_at tells which step last
// wrote the row.
TEST_F(GruposCommandsTest, GroupLifecycleRecordsEachChange) {
  at("2024-03-01T10:00:00.000Z");
  // Level 2 is read back by its name below, and the type starts as "puntual" so that the
  // conversion to "regular" has something to change.
  db::CreateGrupoInput input{"Lunes", 2, "puntual"};
  const db::Grupo g = create_grupo(db.pool(), me.id(), input).value();
  EXPECT_EQ(g.estado, "activo");
  EXPECT_EQ(g.nivel_nombre, "PROFUNDIZACION");
  EXPECT_EQ(g.alumno_count, 0);
  EXPECT_EQ(g.descripcion, std::nullopt);
  EXPECT_EQ(g.imagen_base64, std::nullopt);
  EXPECT_EQ(g.created_at, "2024-03-01T10:00:00.000Z");
  EXPECT_EQ(g.updated_at, g.created_at);

  at("2024-03-02T10:00:00.000Z");
  db::UpdateGrupoInput change;
  // Set but empty is not the same as unset: "" is stored as a value, while a field left null keeps
  // what the row has.
  change.descripcion = "";
  const db::Grupo changed = update_grupo(db.pool(), g.id, change).value();
  EXPECT_EQ(changed.nombre, "Lunes");  // null keeps the stored value
  EXPECT_EQ(changed.descripcion, "");
  EXPECT_EQ(changed.updated_at, "2024-03-02T10:00:00.000Z");
  EXPECT_EQ(update_grupo(db.pool(), g.id, {}).value().descripcion, "");  // an optional text cannot be cleared

  EXPECT_EQ(convert_grupo_to_regular(db.pool(), g.id).value().tipo, "regular");
  at("2024-03-03T10:00:00.000Z");
  ASSERT_TRUE(delete_grupo(db.pool(), g.id));
  ASSERT_TRUE(delete_grupo(db.pool(), g.id));  // already deleted: nothing more
  // The row is only marked as deleted, yet a read by id answers as if it had never existed.
  EXPECT_EQ(get_grupo(db.pool(), g.id).error(), AppError::not_found("Grupo " + g.id + " not found"));

  const auto sent = outbox(*c);
  ASSERT_EQ(sent.size(), 1u);  // all four merged into the group's one pending entry
  EXPECT_EQ(sent[0].op, "eliminar");
  const auto data = json::parse(sent[0].datos);
  // The pending entry holds the group as the last change left it: the time is that of the deletion
  // on the third day, and the type is the one set by the conversion before it.
  EXPECT_EQ(data["updated_at"], "2024-03-03T10:00:00.000Z");
  EXPECT_EQ(data["tipo"], "regular");
  // The count is worked out when a group is read. It belongs to the answer given to the caller,
  // not to the record that is sent.
  EXPECT_FALSE(data.contains("alumno_count"));
}

// A write and its outbox record are kept together or not at all: whatever fails, nothing of the
// write is left behind, so retrying makes no duplicate.
TEST_F(GruposCommandsTest, AFailedWriteLeavesNothingBehind) {
  add_grupo(*c, "g1", me.id());
  add_alumno(*c, "a1", me.id());
  // The session, group and student exist so that the later cases have every row they refer to and
  // can fail on the outbox alone.
  add_bare_sesion(*c, "s1");
  clear_outbox(*c);
  struct Case {
    std::string name;
    std::function<Result<void>()> write;
    AppError error;
  };
  // The commands return different value types. Dropping the value and passing on the error lets
  // all of them share one table of cases.
  auto ignore = [](auto r) -> Result<void> {
    if (!r) return fail(r.error());
    return {};
  };
  // These values pass the command and are refused by the database itself, so the expected texts
  // are SQLite's own and repeat the CHECK expressions of the schema word for word. Rewording a
  // constraint changes them.
  const std::vector<Case> refused_by_store = {
      {"bad tipo", [&] { return ignore(create_grupo(db.pool(), me.id(), {"X", 1, "semanal"})); },
       AppError::database("CHECK constraint failed: tipo IN ('regular', 'puntual')")},
      {"unknown level", [&] { return ignore(create_grupo(db.pool(), me.id(), {"X", 9, "regular"})); },
       AppError::database("FOREIGN KEY constraint failed")},
      {"bad estado", [&] { return ignore(update_grupo(db.pool(), "g1", {.estado = "cerrado"})); },
       AppError::database("CHECK constraint failed: estado IN ('activo', 'pausado', 'finalizado')")},
      {"unknown student", [&] { return add_alumno_to_grupo(db.pool(), "g1", "nadie"); },
       AppError::database("FOREIGN KEY constraint failed")},
  };
  for (const auto& k : refused_by_store) {
    EXPECT_EQ(k.write().error(), k.error) << k.name;
  }
  // The two groups are otra's and g1. Neither refused creation has left a third.
  EXPECT_EQ(rows("grupo"), 2);
  EXPECT_EQ(rows("grupo_alumno"), 0);
  EXPECT_TRUE(outbox(*c).empty());

  // From here on the row writes are valid and only the outbox record fails. A row that survived
  // would show that the two are not in one transaction.
  break_outbox(*c);
  const AppError broken = AppError::database("outbox unavailable");
  const std::vector<Case> outbox_fails = {
      {"create_grupo", [&] { return ignore(create_grupo(db.pool(), me.id(), {"X", 1, "regular"})); }, broken},
      {"update_grupo", [&] { return ignore(update_grupo(db.pool(), "g1", {.nombre = "Nuevo"})); }, broken},
      {"delete_grupo", [&] { return delete_grupo(db.pool(), "g1"); }, broken},
      {"create_alumno", [&] { return ignore(create_alumno(db.pool(), me.id(), {"Eva"})); }, broken},
      {"delete_alumno", [&] { return delete_alumno(db.pool(), "a1"); }, broken},
      {"add_alumno_to_grupo", [&] { return add_alumno_to_grupo(db.pool(), "g1", "a1"); }, broken},
      {"create_instancia_uso",
       [&] { return ignore(create_instancia_uso(db.pool(), {"s1", "g1", me.id(), 60, false, {}})); }, broken},
  };
  for (const auto& k : outbox_fails) {
    EXPECT_EQ(k.write().error(), k.error) << k.name;
  }
  EXPECT_EQ(rows("grupo"), 2);
  // The totals would miss a rename or a soft deletion, so g1 is also compared with the values it
  // was added with: name, deletion flag and update time.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM grupo WHERE id = 'g1' AND nombre = 'Grupo' AND eliminado = 0 AND updated_at = 't0'"), 1);
  EXPECT_EQ(rows("alumno"), 2);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM alumno WHERE eliminado = 0"), 2);
  EXPECT_EQ(rows("grupo_alumno"), 0);
  EXPECT_EQ(rows("instancia_uso_sesion"), 0);
  EXPECT_EQ(rows("cola_sincronizacion"), 0);
}

// Commands act for the signed-in user only.
TEST_F(GruposCommandsTest, AnotherUsersRowsAreAbsent) {
  // Commands that take a user id compare it with the signed-in user and refuse any other, before
  // the rest of the input matters.
  const AppError not_me = AppError::unauthorized("Not the signed-in user: otra");
  EXPECT_EQ(create_grupo(db.pool(), "otra", {"X", 1, "regular"}).error(), not_me);
  EXPECT_EQ(list_grupos(db.pool(), "otra", std::nullopt).error(), not_me);
  EXPECT_EQ(create_alumno(db.pool(), "otra", {"Eva"}).error(), not_me);
  EXPECT_EQ(list_alumnos(db.pool(), "otra").error(), not_me);
  EXPECT_EQ(list_grupos_activos(db.pool(), "otra").error(), not_me);
  EXPECT_EQ(list_upcoming_birthdays(db.pool(), "otra", 30).error(), not_me);
  EXPECT_EQ(create_instancia_uso(db.pool(), {"s", std::nullopt, "otra", {}, false, {}}).error(), not_me);

  // Commands that take only a row id answer "not found" for another user's row, the same as for an
  // id that does not exist, so the answer does not reveal that the row is there.
  const AppError no_group = AppError::not_found("Grupo theirs not found");
  EXPECT_EQ(get_grupo(db.pool(), "theirs").error(), no_group);
  EXPECT_EQ(update_grupo(db.pool(), "theirs", {.nombre = "Mío"}).error(), no_group);
  EXPECT_EQ(convert_grupo_to_regular(db.pool(), "theirs").error(), no_group);
  EXPECT_EQ(get_alumno(db.pool(), "their_student").error(), AppError::not_found("Alumno their_student not found"));
  EXPECT_EQ(update_alumno(db.pool(), "their_student", {.nombre = "Mía"}).error(),
            AppError::not_found("Alumno their_student not found"));
  // Deleting is idempotent, so another user's row gives success like an absent one. That nothing
  // was deleted shows only in the row checks at the end of this block.
  ASSERT_TRUE(delete_grupo(db.pool(), "theirs"));
  ASSERT_TRUE(delete_alumno(db.pool(), "their_student"));
  EXPECT_EQ(upload_alumno_foto(db.pool(), "their_student", "AQI=").error(),
            AppError::not_found("Alumno their_student not found"));
  add_grupo(*c, "mine", me.id());
  // Both ids belong to otra and the error names the group, so the group is checked before the
  // student. The next call uses an own group to get to the student check.
  EXPECT_EQ(add_alumno_to_grupo(db.pool(), "theirs", "their_student").error(), no_group);
  EXPECT_EQ(add_alumno_to_grupo(db.pool(), "mine", "their_student").error(),
            AppError::not_found("Alumno their_student not found"));
  EXPECT_TRUE(list_alumnos_in_grupo(db.pool(), "theirs").value().empty());
  add_alumno(*c, "mine_a", me.id());
  add_bare_sesion(*c, "s");
  add_clase(*c, "my_class", "s", "mine", me.id(), "2024-01-01");
  add_clase(*c, "their_class", "s", "theirs", "otra", "2024-01-01");
  // One student who is not the user's refuses the whole list. mine_a comes first and is valid, but
  // must not be registered either, which the count of zero below confirms.
  EXPECT_EQ(register_asistencia(db.pool(), "my_class", {{"mine_a", true}, {"their_student", true}}).error(),
            AppError::not_found("Alumno their_student not found"));
  EXPECT_EQ(register_asistencia(db.pool(), "their_class", {{"mine_a", true}}).error(),
            AppError::not_found("Instancia de uso their_class not found"));
  EXPECT_TRUE(get_attendance_for_instance(db.pool(), "their_class").value().empty());
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM registro_asistencia"), 0);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM grupo WHERE id = 'theirs' AND eliminado = 0 AND nombre = 'Ajeno'"), 1);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM alumno WHERE id = 'their_student' AND eliminado = 0 AND foto IS NULL"), 1);
  EXPECT_TRUE(outbox(*c).empty());

  me.sign_out();
  // The id is the same one that was accepted before signing out. With no session the answer is
  // "Not authenticated", not the "Not the signed-in user" given for a wrong id.
  EXPECT_EQ(list_grupos(db.pool(), me.id(), std::nullopt).error(), AppError::unauthorized("Not authenticated"));
}

// The enrolment states and what each change leaves in the outbox, merged per enrolment.
TEST_F(GruposCommandsTest, EnrolmentStatesAndTheirOutboxRecord) {
  add_grupo(*c, "g", me.id());
  add_alumno(*c, "a", me.id());
  struct Step {
    std::string action;  // add, remove, or a state
    std::string estado;  // of the row after the step
    // -1 expects no row at all, while 0 and 1 are the deletion flag of a row that exists.
    int eliminado;
    std::string outbox_op;  // of the merged pending entry; "" for none
    bool found = true;      // false: the state change finds no live enrolment and says so
  };
  // The steps act on one enrolment in turn, each starting from what the one before left, so their
  // order is part of the test. Adding again after a removal revives the same row and sets its
  // state back from "baja" to "activo".
  const std::vector<Step> steps = {
      {"remove", "", -1, ""},  // no row: nothing, and removing stays idempotent
      {"baja", "", -1, "", false},
      {"add", "activo", 0, "crear"},
      {"baja", "baja", 0, "crear"},
      {"remove", "baja", 1, "eliminar"},  // add then remove: one "eliminar"
      {"remove", "baja", 1, "eliminar"},
      {"inactivo", "baja", 1, "eliminar", false},  // a removed enrolment keeps its state
      {"add", "activo", 0, "crear"},               // remove then add: one "crear"
      {"activo", "activo", 0, "crear"},
  };
  // The outbox is not emptied between steps, so finding one entry each time proves the merging.
  // For example add, baja, remove, add gives crear, crear, eliminar, crear: a state change on an
  // unsent creation stays a creation.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.action);
    // Any action other than "add" and "remove" is itself the new state and goes to the command as
    // it is.
    Result<void> r = s.action == "add"      ? add_alumno_to_grupo(db.pool(), "g", "a")
                     : s.action == "remove" ? remove_alumno_from_grupo(db.pool(), "g", "a")
                                            : update_alumno_estado_en_grupo(db.pool(), "g", "a", s.action);
    if (s.found) {
      ASSERT_TRUE(r) << r.error().display();
    } else {
      EXPECT_EQ(r.error(), AppError::not_found("Alumno a not found in Grupo g"));
    }
    // This loads removed enrolments too, so a removal is seen by its flag and not by a missing
    // row.
    const auto row = db::load_grupo_alumno(*c, "g", "a").value();
    if (s.eliminado < 0) {
      EXPECT_FALSE(row);
    } else {
      ASSERT_TRUE(row);
      EXPECT_EQ(row->estado, s.estado);
      EXPECT_EQ(row->eliminado, s.eliminado == 1);
      // The removal time goes with the flag: set by a removal, and emptied again when the student
      // is added back.
      EXPECT_EQ(row->eliminado_at.has_value(), s.eliminado == 1);
    }
    const auto sent = outbox(*c);
    if (s.outbox_op.empty()) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      // An enrolment has no id of its own here. The entry is keyed by group and student, "g:a",
      // and that key is what lets later changes find and replace it.
      EXPECT_EQ(sent[0].id, "g:a");
      EXPECT_EQ(sent[0].op, s.outbox_op);
      EXPECT_EQ(json::parse(sent[0].datos)["eliminado"], s.eliminado == 1);
    }
  }
  // States are compared with case, so "Activo" is refused before the write, and the state left by
  // the last step must still be there.
  EXPECT_EQ(update_alumno_estado_en_grupo(db.pool(), "g", "a", "Activo").error(),
            AppError::validation("estado must be one of activo, inactivo, baja: Activo"));
  EXPECT_EQ(db::load_grupo_alumno(*c, "g", "a").value()->estado, "activo");
}

// A change that finds no row of the user's to change says so; the removals stay idempotent, as
// what they remove is gone either way.
TEST_F(GruposCommandsTest, ChangesOfNothingAreNotFoundWhileRemovalsStayIdempotent) {
  add_grupo(*c, "g", me.id());
  add_alumno(*c, "a", me.id());
  add_alumno(*c, "gone", me.id());
  ASSERT_TRUE(delete_alumno(db.pool(), "gone"));
  // Deleting "gone" queues an entry of its own. It is cleared here so that the final check can
  // demand an empty outbox.
  clear_outbox(*c);
  struct Case {
    std::string name;
    std::function<Result<void>()> run;
    std::optional<AppError> error;  // none: answers null
  };
  // The errors also fix the order of the checks. "ACTIVO" on otra's group answers with the state
  // error, so the state is checked before the group's owner. A group that does not exist is
  // reported as a missing enrolment, while another user's group is reported as a missing group.
  const std::vector<Case> cases = {
      {"state, not enrolled", [&] { return update_alumno_estado_en_grupo(db.pool(), "g", "a", "baja"); },
       AppError::not_found("Alumno a not found in Grupo g")},
      {"state, no such group", [&] { return update_alumno_estado_en_grupo(db.pool(), "nada", "a", "baja"); },
       AppError::not_found("Alumno a not found in Grupo nada")},
      {"state, another user's group",
       [&] { return update_alumno_estado_en_grupo(db.pool(), "theirs", "their_student", "baja"); },
       AppError::not_found("Grupo theirs not found")},
      {"state outside the three", [&] { return update_alumno_estado_en_grupo(db.pool(), "g", "a", "bogus"); },
       AppError::validation("estado must be one of activo, inactivo, baja: bogus")},
      {"state in capitals", [&] { return update_alumno_estado_en_grupo(db.pool(), "theirs", "a", "ACTIVO"); },
       AppError::validation("estado must be one of activo, inactivo, baja: ACTIVO")},
      {"empty state", [&] { return update_alumno_estado_en_grupo(db.pool(), "g", "a", ""); },
       AppError::validation("estado must be one of activo, inactivo, baja: ")},
      {"photo, no such student", [&] { return upload_alumno_foto(db.pool(), "nadie", "AQI="); },
       AppError::not_found("Alumno nadie not found")},
      {"photo, deleted student", [&] { return upload_alumno_foto(db.pool(), "gone", "AQI="); },
       AppError::not_found("Alumno gone not found")},
      {"remove enrolment", [&] { return remove_alumno_from_grupo(db.pool(), "g", "a"); }, std::nullopt},
      {"remove photo", [&] { return remove_alumno_foto(db.pool(), "nadie"); }, std::nullopt},
      {"delete student", [&] { return delete_alumno(db.pool(), "nadie"); }, std::nullopt},
      {"delete group", [&] { return delete_grupo(db.pool(), "nadie"); }, std::nullopt},
  };
  for (const Case& k : cases) {
    const Result<void> r = k.run();
    if (k.error) {
      EXPECT_EQ(r.error(), *k.error) << k.name;
    } else {
      EXPECT_TRUE(r) << k.name << ": " << r.error().display();
    }
  }
  // Neither the refused changes nor the removals that found nothing may have created a row, stored
  // a photo or queued an entry.
  EXPECT_EQ(rows("grupo_alumno"), 0);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM alumno WHERE foto IS NOT NULL"), 0);
  EXPECT_TRUE(outbox(*c).empty());
}

// Counts shown with a group agree with its member lists.
TEST_F(GruposCommandsTest, ADeletedStudentIsNotCounted) {
  add_grupo(*c, "g", me.id());
  add_alumno(*c, "a", me.id());
  enrol(*c, "g", "a");
  // Deleting the student leaves the enrolment in place, as the last check shows by still finding
  // one group. The counts and lists of the group must therefore look at the student's own deletion
  // flag, not just at the enrolment's.
  ASSERT_TRUE(delete_alumno(db.pool(), "a"));
  EXPECT_EQ(get_grupo(db.pool(), "g").value().alumno_count, 0);
  EXPECT_EQ(get_group_summary_stats(db.pool(), "g").value().total_alumnos_activos, 0);
  EXPECT_TRUE(list_alumnos_in_grupo(db.pool(), "g").value().empty());
  EXPECT_TRUE(list_grupo_alumnos(db.pool(), "g").value().empty());
  EXPECT_EQ(list_grupos_for_alumno(db.pool(), "a").value().size(), 1u);
}

TEST_F(GruposCommandsTest, StudentsListAndUpdate) {
  // The names are created out of order, so the list cannot pass by returning them in the order of
  // insertion.
  for (const char* name : {"ana", "Zoe", "Ana"}) ASSERT_TRUE(create_alumno(db.pool(), me.id(), {name}));
  ASSERT_TRUE(create_alumno(db.pool(), me.id(), {"Ana", "Bravo"}));
  std::vector<std::string> listed;
  const auto alumnos = list_alumnos(db.pool(), me.id()).value();
  for (const auto& a : alumnos)
    listed.push_back(a.nombre + "/" + a.apellidos.value_or("-"));
  // The order is by bytes: capitals come before small letters, so "Zoe" precedes "ana". A missing
  // surname sorts before any surname, which puts "Ana/-" ahead of "Ana/Bravo".
  EXPECT_EQ(listed, (std::vector<std::string>{"Ana/-", "Ana/Bravo", "Zoe/-", "ana/-"}));
  const db::Alumno eva = create_alumno(db.pool(), me.id(), {"Eva", {}, {}, {}, "1990-12-31"}).value();
  EXPECT_EQ(eva.fecha_nacimiento, "1990-12-31");
  // Only the email is given, so the birth date must come back unchanged.
  EXPECT_EQ(update_alumno(db.pool(), eva.id, {.email = "e@x"}).value().fecha_nacimiento, "1990-12-31");
  const auto sent = outbox(*c);
  // Five students give five entries. Eva's update is merged into her pending creation, which is
  // why the last entry is still "crear".
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[4].op, "crear");
  // The text "foto" may not occur anywhere in the record, not even as a key with a null value.
  EXPECT_EQ(sent[4].datos.find("foto"), std::string::npos);
}

// A student's name and a group's are not blank; a birth date is a day of the calendar, written
// YYYY-MM-DD, not after today (the empty text clears it). What is refused writes nothing.
TEST_F(GruposCommandsTest, NamesAndBirthDatesAreCheckedWhereTheyEnter) {
  add_alumno(*c, "a", me.id());
  add_grupo(*c, "g", me.id());
  clear_outbox(*c);
  const CivilDate hoy = local_today();
  // Tomorrow is found through the day number, so the end of a month or year needs no special case:
  // 31 December plus one gives 1 January of the next year.
  const CivilDate manana = civil_from_days(days_from_civil(hoy.year, hoy.month, hoy.day) + 1);
  const auto iso = [](const CivilDate& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); };
  const std::string blank = "nombre must not be blank";
  const std::string no_date = "fecha_nacimiento must be a calendar date YYYY-MM-DD: ";
  const std::string future = "fecha_nacimiento must not be after today: ";
  struct Case {
    std::string nombre;
    std::optional<std::string> fecha;
    std::string error;  // empty: accepted
  };
  // 2001 is not a leap year but 2000 is, as it divides by 400, so only the second 29 February
  // exists. 9999-12-31 is a real date and so gets the "after today" error. The no-break space
  // counts as blank although it is not ASCII.
  const std::vector<Case> cases = {
      {"Eva", "2001-02-29", no_date + "2001-02-29"},
      {"Eva", "ayer", no_date + "ayer"},
      {"Eva", "31/12/1990", no_date + "31/12/1990"},
      {"Eva", "1990-12-31T00:00:00", no_date + "1990-12-31T00:00:00"},
      {"Eva", " 1990-12-31", no_date + " 1990-12-31"},
      {"Eva", "9999-12-31", future + "9999-12-31"},
      {"Eva", iso(manana), future + iso(manana)},
      {"", std::nullopt, blank},
      {"   ", "1990-12-31", blank},
      {"\u00a0\t", std::nullopt, blank},
      {"Eva", iso(hoy), ""},
      {"Eva", "2000-02-29", ""},
      {"Eva", "", ""},
      {"Eva", std::nullopt, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.nombre + "/" + k.fecha.value_or("null"));
    const auto created = create_alumno(db.pool(), me.id(), {k.nombre, {}, {}, {}, k.fecha});
    // Every case goes through creation and through an update of the same student "a", so both must
    // apply the same rules. The order of the accepted cases matters: the empty date clears the one
    // stored before it, and the null after it keeps that, which leaves "" for the check at the
    // end.
    const auto updated = update_alumno(db.pool(), "a", {.nombre = k.nombre, .fecha_nacimiento = k.fecha});
    if (k.error.empty()) {
      ASSERT_TRUE(created) << created.error().display();
      EXPECT_EQ(created->fecha_nacimiento, k.fecha);
      ASSERT_TRUE(updated) << updated.error().display();
    } else {
      EXPECT_EQ(created.error(), AppError::validation(k.error));
      EXPECT_EQ(updated.error(), AppError::validation(k.error));
    }
  }
  EXPECT_EQ(create_grupo(db.pool(), me.id(), {" \t", 1, "regular"}).error(), AppError::validation(blank));
  EXPECT_EQ(update_grupo(db.pool(), "g", {.nombre = ""}).error(), AppError::validation(blank));
  EXPECT_EQ(update_grupo(db.pool(), "g", {.descripcion = "x"}).value().nombre, "Grupo");  // a kept name passes

  EXPECT_EQ(rows("alumno"), 2 + 4);  // the fixture's two and the four accepted
  // otra's group and "g": the creation with a blank name has added none.
  EXPECT_EQ(rows("grupo"), 2);
  EXPECT_EQ(get_alumno(db.pool(), "a").value().fecha_nacimiento, "");  // cleared by the empty text
  // Only the real dates are there to celebrate: today's and the leap day's.
  EXPECT_EQ(list_upcoming_birthdays(db.pool(), me.id(), 366).value().size(), 2u);
}

// The photo arrives as strict standard base64; anything else is refused and the old photo stays.
TEST_F(GruposCommandsTest, StudentPhotoBase64) {
  add_alumno(*c, "a", me.id());
  // One byte, 0xFF, stored first so that a refused upload has an old photo it could wrongly
  // replace.
  ASSERT_TRUE(upload_alumno_foto(db.pool(), "a", "/w=="));
  struct Case {
    std::string text, error;
  };
  // The messages name the offending character by its code and its position from zero: in "aG$k"
  // the "$" is 36 at offset 2. Five symbols leave one over, and its six bits cannot make a byte.
  // In "aB==" the B carries bits beyond the single byte encoded, which strict decoding refuses.
  // Line breaks and the URL-safe "-" and "_" are refused as well.
  const std::vector<Case> refused = {
      {"aGk", "Invalid padding"},
      {"aGVsb", "Invalid input length: 5"},
      {"aB==", "Invalid last symbol 66, offset 1."},
      {"aG$k", "Invalid symbol 36, offset 2."},
      {"data:image/png;base64,AQI=", "Invalid symbol 58, offset 4."},
      {"AQID\nBA==", "Invalid symbol 10, offset 4."},
      {"AQI=\n", "Invalid symbol 10, offset 4."},
      {"-_8=", "Invalid symbol 45, offset 0."},
      {"a===", "Invalid symbol 61, offset 1."},
      {"aG=k", "Invalid symbol 61, offset 2."},
  };
  for (const auto& k : refused)
    EXPECT_EQ(upload_alumno_foto(db.pool(), "a", k.text).error(), AppError::validation("Invalid base64: " + k.error))
        << k.text;
  EXPECT_EQ(get_alumno(db.pool(), "a").value().foto_base64, "/w==");

  ASSERT_TRUE(upload_alumno_foto(db.pool(), "a", "+/8AAQID"));
  EXPECT_EQ(get_alumno(db.pool(), "a").value().foto_base64, "+/8AAQID");
  // The empty text is valid base64 for zero bytes. It is stored as an empty photo, which reads
  // back as "" and differs from the null left by a removal.
  ASSERT_TRUE(upload_alumno_foto(db.pool(), "a", ""));
  EXPECT_EQ(get_alumno(db.pool(), "a").value().foto_base64, "");
  ASSERT_TRUE(remove_alumno_foto(db.pool(), "a"));
  EXPECT_EQ(get_alumno(db.pool(), "a").value().foto_base64, std::nullopt);
  // Photo changes are kept on the student's row without queuing anything, which agrees with the
  // creation record carrying no photo.
  EXPECT_TRUE(outbox(*c).empty());
}

}  // namespace
}  // namespace marvolt::commands
