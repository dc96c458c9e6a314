// Every group and student command once through the real program's headless host.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "support/fake_server.hpp"
#include "support/headless.hpp"
#include "support/session_rows.hpp"

namespace marvolt::testing {
namespace {

using namespace std::string_literals;

// Gives each command a row of its own where it would spoil another's: g9 and a3 are there to be
// deleted, g1 is of type puntual so that it can be converted, and a2 is already in g1 so that it
// can be taken out.
void seed_grupos(HeadlessApp& app) {
  app.sign_in("u1");
  auto pool = app.open_database();
  ASSERT_TRUE(pool);
  auto c = pool->get().value();
  // Every {0} is replaced by the same time, kT0. The text is a format string, so a literal brace
  // in the SQL would have to be doubled. The group g2 has picture bytes but no address, while g3
  // has both, and the backfill list depends on that difference.
  exec_ok(*c, fmt::format(R"sql(
    INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at)
      VALUES ('g1', 'u1', 'Lunes', 1, 'activo', 'puntual', '{0}', '{0}'),
             ('g9', 'u1', 'Viejo', 1, 'activo', 'regular', '{0}', '{0}');
    INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, imagen, imagen_url, created_at, updated_at)
      VALUES ('g2', 'u1', 'Guardado', 1, 'activo', 'regular', X'89504E470D0A1A0A', NULL, '{0}', '{0}'),
             ('g3', 'u1', 'Con foto', 1, 'activo', 'regular', X'FFD8FF00', 'https://media/g3.jpg', '{0}', '{0}');
    INSERT INTO alumno (id, usuario_id, nombre, fecha_nacimiento, created_at, updated_at)
      VALUES ('a1', 'u1', 'Ana', '2000-06-01', '{0}', '{0}'), ('a2', 'u1', 'Bea', NULL, '{0}', '{0}'),
             ('a3', 'u1', 'Ida', NULL, '{0}', '{0}');
    INSERT INTO grupo_alumno (grupo_id, alumno_id, estado, created_at, updated_at)
      VALUES ('g1', 'a2', 'activo', '{0}', '{0}');
    INSERT INTO sesion (id, titulo, created_at, updated_at) VALUES ('s1', 'Clase', '{0}', '{0}');
    INSERT INTO instancia_uso_sesion (id, sesion_id, grupo_id, usuario_id, fecha, created_at, updated_at)
      VALUES ('k1', 's1', 'g1', 'u1', '2024-05-01', '{0}', '{0}');
  )sql",
                          kT0));
}

// The writes go in one run and the reads in a second, so the reads see what was stored on disk and
// not what the first process had in memory.
TEST(GruposHeadlessTest, EveryCommandThroughTheHost) {
  HeadlessApp app;
  seed_grupos(app);
  FakeServer server;
  // One route for each picture command's target: g1 and g2 receive uploads, and g3 has its picture
  // removed. Another group would need a route of its own.
  server.route("POST", "/api/grupos/g1/image", {Reply::json(200, R"({"imagen_url":"https://media/g1.png"})")});
  server.route("POST", "/api/grupos/g2/image", {Reply::json(200, R"({"imagen_url":"https://media/g2.png"})")});
  server.route("POST", "/api/grupos/g3/image/remove", {Reply::json(200, "{}")});
  TempDir dir;
  // The PNG signature and then some filler: enough to be known as a picture by its first bytes,
  // though it can't be decoded. The signature is also what g2 has stored.
  const std::string png = "\x89PNG\r\n\x1a\nrest"s;
  {
    std::ofstream(dir / "foto.png", std::ios::binary) << png;
  }
  // The clock fixed at 00:30 on 1 June in Auckland, still 31 May in UTC.
  const std::map<std::string, std::string> env = {{"MARVOLT_TEST_SERVER_URL", server.origin()},
                                                  {"MARVOLT_TEST_NOW", "2024-05-31T12:30:00.000Z"},
                                                  {"TZ", "Pacific/Auckland"}};
  // Each request uses the command's name as its identifier, so replies are looked up by command.
  // Records are sent as lists as well as objects: create_alumno gives six values by position, and
  // register_asistencia mixes an object with the pair a2, true. The last four requests are meant
  // to fail; 2147483648 is one more than a signed 32-bit number can hold.
  const auto writes = app.run(
      {
          request("create_grupo", "create_grupo",
                  {{"usuarioId", "u1"}, {"input", {{"nombre", "Nuevo"}, {"nivel_id", 4}, {"tipo", "regular"}}}}),
          request("update_grupo", "update_grupo", {{"id", "g1"}, {"input", {{"horario", "18:00"}}}}),
          request("convert_grupo_to_regular", "convert_grupo_to_regular", {{"id", "g1"}}),
          request("delete_grupo", "delete_grupo", {{"id", "g9"}}),
          request("create_alumno", "create_alumno", {{"usuarioId", "u1"}, {"input", json::array({"Eva", nullptr, nullptr, nullptr, nullptr, nullptr})}}),
          request("update_alumno", "update_alumno", {{"id", "a1"}, {"input", {{"email", "ana@example.com"}}}}),
          request("delete_alumno", "delete_alumno", {{"id", "a3"}}),
          request("add_alumno_to_grupo", "add_alumno_to_grupo", {{"grupoId", "g1"}, {"alumnoId", "a1"}}),
          request("remove_alumno_from_grupo", "remove_alumno_from_grupo", {{"grupoId", "g1"}, {"alumnoId", "a2"}}),
          request("update_alumno_estado_en_grupo", "update_alumno_estado_en_grupo",
                  {{"grupoId", "g1"}, {"alumnoId", "a1"}, {"estado", "activo"}}),
          request("create_instancia_uso", "create_instancia_uso",
                  {{"input", {{"sesion_id", "s1"}, {"grupo_id", "g1"}, {"usuario_id", "u1"}, {"hubo_modificaciones", false}}}}),
          request("register_asistencia", "register_asistencia",
                  {{"instanciaUsoId", "k1"}, {"entries", {{{"alumno_id", "a1"}, {"presente", false}}, {"a2", true}}}}),
          request("upload_alumno_foto", "upload_alumno_foto", {{"alumnoId", "a1"}, {"dataBase64", "AQI="}}),
          request("remove_alumno_foto", "remove_alumno_foto", {{"alumnoId", "a2"}}),
          request("big_level", "create_grupo",
                  {{"usuarioId", "u1"}, {"input", {{"nombre", "X"}, {"nivel_id", 2147483648LL}, {"tipo", "regular"}}}}),
          request("no_tipo", "create_grupo", {{"usuarioId", "u1"}, {"input", {{"nombre", "X"}, {"nivel_id", 1}}}}),
          request("not_record", "create_grupo", {{"usuarioId", "u1"}, {"input", "Nuevo"}}),
          request("number_flag", "create_instancia_uso",
                  {{"input", {{"sesion_id", "s1"}, {"usuario_id", "u1"}, {"hubo_modificaciones", 1}}}}),
      },
      env);
  ASSERT_EQ(writes.process.exit_status, 0) << writes.process.err;
  // Lists the commands that must succeed; the four faulty requests are left out and are checked by
  // their texts further down.
  for (const char* cmd : {"create_grupo", "update_grupo", "convert_grupo_to_regular", "delete_grupo", "create_alumno",
                          "update_alumno", "delete_alumno", "add_alumno_to_grupo", "remove_alumno_from_grupo",
                          "update_alumno_estado_en_grupo", "create_instancia_uso", "register_asistencia",
                          "upload_alumno_foto", "remove_alumno_foto"})
    EXPECT_TRUE(writes.reply(cmd).contains("ok")) << cmd << ": " << writes.reply(cmd).dump();
  // The request gave only the number, 4; the reply adds the level's name.
  EXPECT_EQ(writes.reply("create_grupo")["ok"]["nivel_nombre"], "INTERMEDIO");
  // The fixed clock reaches the stored times, and they stay in UTC although the zone is set to
  // Auckland.
  EXPECT_EQ(writes.reply("create_grupo")["ok"]["created_at"], "2024-05-31T12:30:00.000Z");
  EXPECT_EQ(writes.reply("convert_grupo_to_regular")["ok"]["tipo"], "regular");
  // No date was sent with this request, so the current time was filled in.
  EXPECT_EQ(writes.reply("create_instancia_uso")["ok"]["fecha"], "2024-05-31T12:30:00.000Z");
  const std::string bad = " for command `create_grupo`: ";
  // rfind with position 0 can match only at the start, so this is a prefix test. It fixes the
  // argument and the command, but not the words that explain the number.
  EXPECT_EQ(writes.reply("big_level")["error"].get<std::string>().rfind("invalid args `input.nivel_id`" + bad, 0), 0u)
      << writes.reply("big_level");
  EXPECT_EQ(writes.reply("no_tipo")["error"], "invalid args `input.tipo`" + bad + "missing field `tipo`");
  // A text in place of the record: the error names the structure that was expected.
  EXPECT_NE(writes.reply("not_record")["error"].get<std::string>().find("struct CreateGrupoInput"), std::string::npos);
  // The number 1 is not taken for true; the flag must be a JSON boolean.
  EXPECT_EQ(writes.reply("number_flag")["error"].get<std::string>().rfind("invalid args `input.hubo_modificaciones`", 0), 0u);
  EXPECT_FALSE(writes.events("sync-queue-changed").empty());

  // Runs with the same clock and zone as the writes. The picture commands are here too, and the
  // backfill list is asked for ahead of them, so it shows the state before any upload.
  const auto reads = app.run(
      {
          request("list_grupos", "list_grupos", {{"usuarioId", "u1"}}),
          request("get_grupo", "get_grupo", {{"id", "g1"}}),
          request("list_alumnos", "list_alumnos", {{"usuarioId", "u1"}}),
          request("get_alumno", "get_alumno", {{"id", "a1"}}),
          request("list_alumnos_in_grupo", "list_alumnos_in_grupo", {{"grupoId", "g1"}}),
          request("list_group_history", "list_group_history", {{"grupoId", "g1"}}),
          request("get_group_summary_stats", "get_group_summary_stats", {{"grupoId", "g1"}}),
          request("get_attendance_for_instance", "get_attendance_for_instance", {{"instanciaUsoId", "k1"}}),
          request("get_alumnos_with_stats", "get_alumnos_with_stats", {{"grupoId", "g1"}}),
          request("list_grupos_activos", "list_grupos_activos", {{"usuarioId", "u1"}}),
          request("list_grupo_alumnos", "list_grupo_alumnos", {{"grupoId", "g1"}}),
          request("get_group_statistics", "get_group_statistics", {{"grupoId", "g1"}}),
          request("get_vivencia_distribution", "get_vivencia_distribution", {{"grupoId", "g1"}}),
          request("get_group_alerts", "get_group_alerts", {{"grupoId", "g1"}}),
          request("list_grupos_for_alumno", "list_grupos_for_alumno", {{"alumnoId", "a1"}}),
          request("list_alumno_attendance", "list_alumno_attendance", {{"alumnoId", "a1"}}),
          request("list_grupos_pending_image_backfill", "list_grupos_pending_image_backfill"),
          request("upload_grupo_imagen", "upload_grupo_imagen", {{"grupoId", "g1"}, {"filePath", (dir / "foto.png").string()}}),
          request("upload_grupo_imagen_from_blob", "upload_grupo_imagen_from_blob", {{"grupoId", "g2"}}),
          request("upload_grupo_imagen_from_base64", "upload_grupo_imagen_from_base64",
                  {{"grupoId", "g1"}, {"dataBase64", base64_encode(png)}, {"extension", "PNG"}}),
          request("remove_grupo_imagen", "remove_grupo_imagen", {{"grupoId", "g3"}}),
          request("list_upcoming_birthdays", "list_upcoming_birthdays", {{"usuarioId", "u1"}, {"daysAhead", 0}}),
          request("fraction_days", "list_upcoming_birthdays", {{"usuarioId", "u1"}, {"daysAhead", 30.0}}),
          request("negative_days", "list_upcoming_birthdays", {{"usuarioId", "u1"}, {"daysAhead", -1}}),
      },
      env);
  ASSERT_EQ(reads.process.exit_status, 0) << reads.process.err;
  // Lines without an id are not replies and are passed over, as are the two requests that are
  // expected to fail. What remains must be a success.
  for (const auto& line : reads.lines) {
    if (!line.contains("id") || line["id"] == "fraction_days" || line["id"] == "negative_days") continue;
    EXPECT_TRUE(line.contains("ok")) << line.dump();
  }
  // Written by update_grupo in the first run, so this shows that the change outlived that process.
  EXPECT_EQ(reads.reply("get_grupo")["ok"]["horario"], "18:00");
  // The group began with a2; a1 was added and a2 taken out, which leaves one.
  EXPECT_EQ(reads.reply("get_grupo")["ok"]["alumno_count"], 1);
  EXPECT_EQ(reads.reply("get_alumno")["ok"]["foto_base64"], "AQI=");
  // Three were seeded, Eva was added and a3 deleted, so the count is three again.
  EXPECT_EQ(reads.reply("list_alumnos")["ok"].size(), 3u);
  // Both entries are kept, the absent a1 and the present a2, although a2 was taken out of the
  // group by an earlier request.
  EXPECT_EQ(reads.reply("get_attendance_for_instance")["ok"].size(), 2u);
  // Only g2 has picture bytes without an address: g3 already has one, and g1 was seeded without a
  // picture.
  EXPECT_EQ(reads.reply("list_grupos_pending_image_backfill")["ok"], json::array({"g2"}));
  // The address is the one the fake server answered for g2, so the stored bytes did go out to it.
  EXPECT_EQ(reads.reply("upload_grupo_imagen_from_blob")["ok"], "https://media/g2.png");
  EXPECT_EQ(reads.reply("remove_grupo_imagen")["ok"], nullptr);
  // Today is 1 June where the facilitator lives.
  ASSERT_EQ(reads.reply("list_upcoming_birthdays")["ok"].size(), 1u);
  // Born on 1 June 2000, so 2024 - 2000 = 24. With daysAhead at 0 only today counts, and by the
  // UTC date, still 31 May, the list would have been empty.
  EXPECT_EQ(reads.reply("list_upcoming_birthdays")["ok"][0]["age_turning"], 24);
  // A whole value is not enough: 30.0 is written as a fraction in JSON and is refused, just as -1
  // is for its sign.
  for (const char* id : {"fraction_days", "negative_days"})
    EXPECT_EQ(reads.reply(id)["error"].get<std::string>().rfind("invalid args `daysAhead`", 0), 0u) << reads.reply(id);
  // Looks at the two refused requests as well, since the loop above skipped them. Errors that are
  // objects are passed over, because get<std::string>() would throw on them.
  for (const auto& line : reads.lines) {
    if (line.contains("error") && line["error"].is_string()) {
      EXPECT_EQ(line["error"].get<std::string>().find("not found"), std::string::npos) << line.dump();
    }
  }
}

}  // namespace
}  // namespace marvolt::testing
