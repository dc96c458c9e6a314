// Every course and calendar bookkeeping command once through the real program's headless host,
// at a fixed instant in a fixed time zone, with the outbox rows the writes leave.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "dispatch/command_table.hpp"
#include "support/headless.hpp"
#include "support/session_rows.hpp"

namespace marvolt::testing {
namespace {

// Pairs command names with their dispatch mode; one test compares the pairs with the program's own
// registry, the other calls the same commands through the headless host. The second test makes
// four runs over one data directory: the calendar before any write, a batch of writes with three
// calls to be refused, a repeated generation of dues, and reads that see what the writes stored.
// Before the reads it opens the database itself to count the outbox rows. All four runs share one
// clock and time zone, on which the expected dates and states depend.
const std::vector<std::pair<std::string, dispatch::Mode>> kComandos = {
    {"cuentas_crear_curso", dispatch::Mode::Sync},
    {"cuentas_actualizar_curso", dispatch::Mode::Sync},
    {"cuentas_calendario_grupo", dispatch::Mode::Async},
    {"cuentas_calendario_curso", dispatch::Mode::Async},
    {"cuentas_proponer_curso", dispatch::Mode::Async},
    {"cuentas_bloques_preset", dispatch::Mode::Async},
    {"cuentas_editar_calendario", dispatch::Mode::Sync},
    {"cuentas_previsualizar_calendario", dispatch::Mode::Async},
    {"cuentas_cancelar_encuentro", dispatch::Mode::Sync},
    {"cuentas_restaurar_encuentro", dispatch::Mode::Sync},
    {"cuentas_anadir_encuentro", dispatch::Mode::Sync},
    {"cuentas_confirmar_encuentro", dispatch::Mode::Sync},
    {"cuentas_asistencia_encuentro", dispatch::Mode::Async},
    {"cuentas_apuntar_asistencia", dispatch::Mode::Sync},
    {"cuentas_grupo", dispatch::Mode::Async},
    {"cuentas_cuenta_alumno", dispatch::Mode::Async},
    {"cuentas_generar", dispatch::Mode::Async},
    {"cuentas_listar_tarifas", dispatch::Mode::Async},
    {"cuentas_crear_tarifa", dispatch::Mode::Sync},
    {"cuentas_actualizar_tarifa", dispatch::Mode::Sync},
    {"cuentas_archivar_tarifa", dispatch::Mode::Sync},
    {"cuentas_asignar_precio", dispatch::Mode::Sync},
};

TEST(CuentasCursosHeadlessTest, AllCommandsAreRegisteredWithTheirMode) {
  dispatch::CommandTable t;
  commands::register_all(t);
  // Catches a row dropped from the table, which the loop below could not notice.
  ASSERT_EQ(kComandos.size(), 22u);
  for (const auto& [name, mode] : kComandos) {
    const auto* entry = t.find(name);
    // Has to be fatal, because the next line dereferences the entry.
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->mode, mode) << name;
  }
}

// Writes a group that meets on Wednesdays, two students and two courses. "curso" runs from 8
// January to 5 February 2025 and so has five Wednesdays; "primavera" starts in March. Only a1 has
// a rate, which leaves a2 for the price assignment. The function returns void because ASSERT_TRUE
// needs that.
void seed_cursos(HeadlessApp& app) {
  app.sign_in("u1");
  auto pool = app.open_database();
  ASSERT_TRUE(pool);
  auto c = pool->get().value();
  // Every {0} takes the same timestamp. The text is a format string, so a literal brace in the SQL
  // would have to be doubled. The update comes last because it points a1 at a rate inserted just
  // above it.
  exec_ok(*c, fmt::format(R"sql(
    INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, periodicidad, dia_semana, created_at, updated_at)
      VALUES ('g1', 'u1', 'Miércoles', 1, 'activo', 'regular', 'semanal', 'miércoles', '{0}', '{0}');
    INSERT INTO alumno (id, usuario_id, nombre, created_at, updated_at)
      VALUES ('a1', 'u1', 'Ana', '{0}', '{0}'), ('a2', 'u1', 'Bea', '{0}', '{0}');
    INSERT INTO grupo_alumno (grupo_id, alumno_id, estado, created_at, updated_at)
      VALUES ('g1', 'a1', 'activo', '{0}', '{0}'), ('g1', 'a2', 'activo', '{0}', '{0}');
    INSERT INTO grupo_curso (id, grupo_id, nombre, inicio, fin, frecuencia, dia_semana, created_at, updated_at)
      VALUES ('curso', 'g1', 'Invierno', '2025-01-08', '2025-02-05', 'semanal', 'miércoles', '{0}', '{0}'),
             ('primavera', 'g1', 'Primavera', '2025-03-05', '2025-06-25', 'semanal', 'miércoles', '{0}', '{0}');
    INSERT INTO tarifa (id, curso_id, nombre, modalidad, importe_centimos, orden, created_at, updated_at)
      VALUES ('mes', 'curso', 'Mes', 'mensual', 4500, 0, '{0}', '{0}'),
             ('vieja', 'curso', 'Vieja', 'mensual', 4000, 1, '{0}', '{0}');
    UPDATE grupo_alumno SET tarifa_id = 'mes' WHERE alumno_id = 'a1';
  )sql",
                          kT0));
}

TEST(CuentasCursosHeadlessTest, EveryCommandThroughTheHost) {
  HeadlessApp app;
  seed_cursos(app);
  // 10:00 UTC is 11:00 in Madrid, so today is Wednesday 22 January, itself a meeting day of the
  // course.
  const std::map<std::string, std::string> env = {{"MARVOLT_TEST_NOW", "2025-01-22T10:00:00.000Z"},
                                                  {"TZ", "Europe/Madrid"}};
  // The start carries a time and the end does not, so both forms are read. The empty lists are
  // spelled out because a missing "bloques" is an error, as a later call shows.
  const json curso_input = {{"nombre", "Otoño"}, {"inicio", "2025-09-01T08:00"}, {"fin", "2025-12-29"},
                            {"frecuencia", "semanal"}, {"dia_semana", "lunes"}, {"bloques", json::array()},
                            {"repartos", json::array()}};

  // The calendar as it stands: the rule's days by today's date, nothing stored.
  const auto before = app.run({request("grupo", "cuentas_calendario_grupo", {{"grupoId", "g1"}}),
                               request("curso", "cuentas_calendario_curso", {{"cursoId", "curso"}})},
                              env);
  ASSERT_EQ(before.process.exit_status, 0) << before.process.err;
  const json cal = before.reply("curso")["ok"];
  // The group has two courses; asked by group, the host picks the one running today, so both
  // answers are the same.
  EXPECT_EQ(before.reply("grupo")["ok"], cal);
  // Compared as text, which fixes the order of the fields as well as their values. The 8th and
  // 15th have passed and wait for confirmation; the 22nd is today and still counts as planned.
  EXPECT_EQ(cal["encuentros"].dump(),
            R"([{"fecha":"2025-01-08","estado":"sin_confirmar","extra":false,"nota":null,"movido_desde":null,)"
            R"("asistentes":null},{"fecha":"2025-01-15","estado":"sin_confirmar","extra":false,"nota":null,)"
            R"("movido_desde":null,"asistentes":null},{"fecha":"2025-01-22","estado":"previsto","extra":false,)"
            R"("nota":null,"movido_desde":null,"asistentes":null},{"fecha":"2025-01-29","estado":"previsto",)"
            R"("extra":false,"nota":null,"movido_desde":null,"asistentes":null},{"fecha":"2025-02-05",)"
            R"("estado":"previsto","extra":false,"nota":null,"movido_desde":null,"asistentes":null}])");
  // Four Wednesdays in January and one in February, the five meetings above.
  EXPECT_EQ(cal["meses"].dump(),
            R"([{"mes":"2025-01","encuentros":4,"lectivo":true},{"mes":"2025-02","encuentros":1,"lectivo":true}])");
  EXPECT_EQ(cal["bloques"], json::array());
  EXPECT_EQ(cal["curso"]["id"], "curso");

  // The 10th is a Friday, a day the weekly rule would not give.
  const json op_anadir = {{"tipo", "anadir"}, {"fecha", "2025-01-10"}};
  // The replies are looked up by name, so calls can be added without renumbering. The order still
  // matters where calls share a row: the 29th is cancelled before it is restored. The new rate and
  // the price are sent as plain arrays, with values by position instead of by field name, and the
  // updated rate as an object, so both forms are covered. The last three calls are the ones to be
  // refused.
  const auto writes = app.run(
      {
          request("crear_curso", "cuentas_crear_curso", {{"grupoId", "g1"}, {"input", curso_input}}),
          request("actualizar_curso", "cuentas_actualizar_curso", {{"cursoId", "primavera"}, {"input", curso_input}}),
          request("editar", "cuentas_editar_calendario", {{"cursoId", "curso"}, {"operaciones", {op_anadir}}}),
          request("cancelar", "cuentas_cancelar_encuentro", {{"cursoId", "curso"}, {"fecha", "2025-01-29"}}),
          request("restaurar", "cuentas_restaurar_encuentro", {{"cursoId", "curso"}, {"fecha", "2025-01-29"}}),
          request("anadir", "cuentas_anadir_encuentro",
                  {{"cursoId", "curso"}, {"fecha", "2025-02-05"}, {"nota", "fin de curso"}}),
          request("confirmar", "cuentas_confirmar_encuentro",
                  {{"cursoId", "curso"}, {"fecha", "2025-01-15"}, {"celebrado", true}}),
          request("apuntar", "cuentas_apuntar_asistencia",
                  {{"cursoId", "curso"}, {"fecha", "2025-01-22"}, {"presentes", {"a2", "a1"}}}),
          request("crear_tarifa", "cuentas_crear_tarifa",
                  {{"cursoId", "curso"}, {"input", json::array({"Clase", "clase_suelta", 1500, false})}}),
          request("actualizar_tarifa", "cuentas_actualizar_tarifa",
                  {{"id", "mes"},
                   {"input", {{"nombre", "Mes"}, {"modalidad", "mensual"}, {"importe_centimos", 4600},
                              {"predeterminada", true}}}}),
          request("archivar_tarifa", "cuentas_archivar_tarifa", {{"id", "vieja"}, {"archivada", true}}),
          request("asignar_precio", "cuentas_asignar_precio",
                  {{"grupoId", "g1"}, {"alumnoId", "a2"},
                   {"input", json::array({"mes", nullptr, nullptr, nullptr, nullptr, "completo"})}}),
          request("grupo", "cuentas_grupo", {{"grupoId", "g1"}}),
          request("generar", "cuentas_generar", {{"usuarioId", "u1"}}),
          request("sin_bloques", "cuentas_crear_curso",
                  {{"grupoId", "g1"}, {"input", {{"nombre", "X"}, {"inicio", "2025-09-01"}, {"fin", "2025-12-29"},
                                                 {"frecuencia", "semanal"}, {"repartos", json::array()}}}}),
          request("sin_tipo", "cuentas_editar_calendario",
                  {{"cursoId", "curso"}, {"operaciones", {{{"fecha", "2025-01-10"}}}}}),
          request("tercera_rechazada", "cuentas_editar_calendario",
                  {{"cursoId", "curso"},
                   {"operaciones",
                    {{{"tipo", "anadir"}, {"fecha", "2025-01-11"}}, {{"tipo", "quitar"}, {"fecha", "2025-02-05"}},
                     {{"tipo", "anadir"}, {"fecha", "2025-03-01"}}}}}),
      },
      env);
  ASSERT_EQ(writes.process.exit_status, 0) << writes.process.err;
  // Lists the calls that must succeed; the three refused ones are left out and checked by their
  // messages below.
  for (const char* id : {"crear_curso", "actualizar_curso", "editar", "cancelar", "restaurar", "anadir", "confirmar",
                         "apuntar", "crear_tarifa", "actualizar_tarifa", "archivar_tarifa", "asignar_precio", "grupo",
                         "generar"})
    EXPECT_TRUE(writes.reply(id).contains("ok")) << id << ": " << writes.reply(id).dump();
  const json creado = writes.reply("crear_curso")["ok"];
  // The time of day given in the input is kept in the answer.
  EXPECT_EQ(creado["inicio"], "2025-09-01T08:00");
  // The timestamp is the instant set in the environment, which shows that the write used the fixed
  // clock.
  EXPECT_EQ(creado["created_at"], "2025-01-22T10:00:00.000Z");
  EXPECT_EQ(writes.reply("cancelar")["ok"]["cancelado"], true);
  EXPECT_EQ(writes.reply("restaurar")["ok"]["cancelado"], false);
  // Sent as a2, a1 and answered as a1, a2: the order of the input is not kept.
  EXPECT_EQ(writes.reply("apuntar")["ok"]["presentes"], json({"a1", "a2"}));
  // The seeded rates have orders 0 and 1, so the new one goes after them.
  EXPECT_EQ(writes.reply("crear_tarifa")["ok"]["orden"], 2);
  EXPECT_EQ(writes.reply("archivar_tarifa")["ok"]["archivada"], true);
  // Charging starts on the first of January, although the course begins on the 8th and today is
  // the 22nd.
  EXPECT_EQ(writes.reply("asignar_precio")["ok"]["cobro_desde"], "2025-01-01");
  EXPECT_EQ(writes.reply("grupo")["ok"]["alumnos"].size(), 2u);
  // Arguments that cannot be read give an error that is a plain string with the path of the field;
  // a refusal by the command itself, as in the third case, is an object with a message.
  EXPECT_EQ(writes.reply("sin_bloques")["error"],
            "invalid args `input.bloques` for command `cuentas_crear_curso`: missing field `bloques`");
  // The path includes the index, so a caller can tell which operation in the list was wrong.
  EXPECT_EQ(writes.reply("sin_tipo")["error"],
            "invalid args `operaciones[0]` for command `cuentas_editar_calendario`: missing field `tipo`");
  // The first two operations are fine by themselves; the third asks for 1 March, after the course
  // ends on 5 February.
  EXPECT_EQ(writes.reply("tercera_rechazada")["error"]["message"], "la fecha está fuera del curso");
  // Only asks for at least one event, since the number of them is not part of what is tested.
  EXPECT_FALSE(writes.events("sync-queue-changed").empty());

  // The catch-up runs on a worker, beside the calls sent with it: a second one, once the first
  // has answered, finds nothing new.
  const auto again = app.run({request("generar_otra_vez", "cuentas_generar", {{"usuarioId", "u1"}})}, env);
  ASSERT_EQ(again.process.exit_status, 0) << again.process.err;
  EXPECT_EQ(again.reply("generar_otra_vez")["ok"], 0) << again.reply("generar_otra_vez").dump();

  {
    auto pool = app.open_database();
    auto c = pool->get().value();
    // Gives one string per entity type, such as "tarifa 3", sorted by that text so the comparison
    // does not depend on row order. The 29th was cancelled and then restored but adds one row, not
    // two.
    const auto por_tipo = db::query(
        *c, "SELECT entidad_tipo || ' ' || COUNT(*) FROM cola_sincronizacion GROUP BY entidad_tipo ORDER BY 1",
        [](const db::Row& r) { return r.get<std::string>(0); });
    // Two courses; the meetings of the 10th, 29th, 5th, 15th and 22nd; three rates; one enrolment;
    // the January dues of both students.
    EXPECT_EQ(por_tipo.value(), (std::vector<std::string>{"cuota 2", "grupo_alumno 1", "grupo_curso 2",
                                                          "grupo_encuentro 5", "tarifa 3"}));
    // The 11th was the first operation of the refused edit. Its absence shows that the edit is
    // stored as a whole or not at all.
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM grupo_encuentro WHERE fecha = '2025-01-11'"), 0);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM notificacion WHERE usuario_id = 'u1'"), 1);  // the 15th was confirmed
  }

  // A run of its own after the writes have ended, so these answers come from what was stored.
  const auto reads = app.run(
      {
          request("proponer", "cuentas_proponer_curso", {{"grupoId", "g1"}}),
          request("preset", "cuentas_bloques_preset", {{"input", curso_input}, {"preset", "trimestres"}}),
          request("preset_negativo", "cuentas_bloques_preset",
                  {{"input", curso_input}, {"preset", "ciclos"}, {"encuentrosPorCiclo", -1}}),
          request("asistencia", "cuentas_asistencia_encuentro", {{"cursoId", "curso"}, {"fecha", "2025-01-22"}}),
          request("previsualizar", "cuentas_previsualizar_calendario",
                  {{"grupoId", "g1"}, {"curso", curso_input}, {"operaciones", json::array()}}),
          request("cuenta", "cuentas_cuenta_alumno", {{"grupoId", "g1"}, {"alumnoId", "a1"}}),
          request("tarifas", "cuentas_listar_tarifas", {{"cursoId", "curso"}}),
      },
      env);
  ASSERT_EQ(reads.process.exit_status, 0) << reads.process.err;
  // 4 September 2024 is the first Wednesday of that month: the proposal follows the group's
  // weekday and the school year that today falls in.
  EXPECT_EQ(reads.reply("proponer")["ok"]["input"]["inicio"], "2024-09-04");
  // From 1 September to 29 December there is a single term, and the block's start is the bare
  // date, without the 08:00 of the input.
  EXPECT_EQ(reads.reply("preset")["ok"].dump(),
            R"([{"clave":"t1","nombre":"","tipo":"trimestre","inicio":"2025-09-01","fin":"2025-12-29"}])");
  EXPECT_EQ(reads.reply("preset_negativo")["error"],
            "invalid args `encuentrosPorCiclo` for command `cuentas_bloques_preset`: invalid value: integer `-1`, "
            "expected u32");
  // The attendance for the 22nd was entered by the batch of writes, and the answer marks it as set
  // by hand.
  EXPECT_EQ(reads.reply("asistencia")["ok"]["a_mano"], true);
  // The previewed course has not been saved, so it carries this fixed id in place of a real one.
  EXPECT_EQ(reads.reply("previsualizar")["ok"]["curso"]["id"], "borrador");
  EXPECT_EQ(reads.reply("cuenta")["ok"]["cuotas"].size(), 1u);
  // a1's only due has the 4500 cents seeded for "mes", not the 4600 that the batch gave the rate.
  EXPECT_EQ(reads.reply("cuenta")["ok"]["cuotas"][0]["cuota"]["importe_centimos"], 4500);
  // Two seeded rates and the new one: the archived "vieja" is still listed.
  EXPECT_EQ(reads.reply("tarifas")["ok"].size(), 3u);
}

}  // namespace
}  // namespace marvolt::testing
