// Every command that names a user in its `usuarioId` argument acts for the signed-in user only:
// the walk takes the names from the program's own command table, so a command added later
// without the check fails here until it refuses too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "commands/registry.hpp"
#include "dispatch/command_table.hpp"
#include "support/fake_server.hpp"
#include "support/headless.hpp"
#include "support/session_rows.hpp"

namespace marvolt::testing {
namespace {

// The administrator's commands name the account they manage, not the one who acts: the
// administrator's own session stands behind them.
const std::set<std::string> kManagedAccount = {
    "admin_remote_get_usuario",
    "admin_remote_usuario_desactivar",
    "admin_remote_usuario_desconectar_dispositivo",
    "admin_remote_update_usuario_perfil_rol",
    "admin_remote_update_usuario_auth_role",
    "admin_remote_usuarios_update",
    "admin_remote_usuarios_delete",
};

// The other arguments of each command: enough to be read, so that the body runs.
std::map<std::string, json> other_arguments(const std::filesystem::path& out) {
  // The keys inside `input` are snake_case while the arguments around it are camelCase, as in
  // `grupo_id` here and `grupoId` below. A misspelt key could make a command fail on reading its
  // arguments before it gets to the user.
  const json gasto = {{"grupo_id", "g1"}, {"categoria", "sala"}, {"concepto", "Sala"}, {"importe_centimos", 100},
                      {"fecha", "2025-01-02"}, {"estado", "pagado"}};
  // Shared by the create and the update command, which differ only in the `id` that the update
  // adds.
  const json recurrente = {{"categoria", "sala"}, {"concepto", "Seguro"}, {"importe_centimos", 100},
                           {"cadencia", "anual"}, {"inicio", "2025-01-01"}, {"activo", true}};
  // One path serves the import and the export commands alike. Nothing here creates the file, so
  // the folder stays empty unless a command writes to it.
  const std::string file = (out / "salida").string();
  // Keyed by command name, without `usuarioId`, which `requests_naming` fills in. A command with
  // no other argument still needs its entry, an empty object: the first test fails for a name that
  // is neither here nor in `kManagedAccount`.
  return {
      {"list_grupos", json::object()},
      {"create_grupo", {{"input", {{"nombre", "G"}, {"nivel_id", 1}, {"tipo", "regular"}}}}},
      {"list_alumnos", json::object()},
      {"create_alumno", {{"input", json::array({"Eva", nullptr, nullptr, nullptr, nullptr, nullptr})}}},
      {"list_grupos_activos", json::object()},
      {"list_upcoming_birthdays", {{"daysAhead", 7}}},
      {"list_notas_danza", {{"danzaId", "d1"}}},
      {"create_nota_danza", {{"danzaId", "d1"}, {"titulo", "Nota"}}},
      {"update_nota_danza", {{"id", "n1"}, {"titulo", "Nota"}}},
      {"delete_nota_danza", {{"id", "n1"}}},
      {"import_biodanza_file", {{"filePath", file}}},
      {"import_biodanza_zip", {{"filePath", file}, {"recreateCollections", false}}},
      {"get_root_elenco_counts", json::object()},
      {"share_root_elenco", {{"rootElencoId", "root"}, {"receptorIds", json::array()}}},
      {"add_tag_to_sesion", {{"sesionId", "s1"}, {"texto", "agua"}}},
      {"remove_tag_from_sesion", {{"sesionId", "s1"}, {"tagTexto", "agua"}}},
      {"autocomplete_tags", {{"prefix", "a"}}},
      {"add_tag_to_coleccion", {{"coleccionId", "col1"}, {"texto", "agua"}}},
      {"remove_tag_from_coleccion", {{"coleccionId", "col1"}, {"tagTexto", "agua"}}},
      {"cuentas_crear_gasto", {{"input", gasto}}},
      {"cuentas_listar_gastos_recurrentes", {{"grupoId", nullptr}}},
      {"cuentas_crear_gasto_recurrente", {{"input", recurrente}}},
      {"cuentas_actualizar_gasto_recurrente", {{"id", "r1"}, {"input", recurrente}}},
      {"cuentas_gastos_previstos", {{"hasta", "2025-12-31"}}},
      {"cuentas_liquidar_reparto",
       {{"grupoId", "g1"}, {"nombre", "Ana"}, {"importeCentimos", 100}, {"fecha", "2025-06-30"}}},
      {"cuentas_resumen", {{"desde", "2025-01-01"}, {"hasta", "2025-12-31"}, {"modo", "caja"}}},
      {"cuentas_movimientos", {{"desde", "2025-01-01"}, {"hasta", "2025-12-31"}}},
      {"cuentas_deudores", json::object()},
      {"cuentas_lecturas", {{"grupoId", nullptr}, {"desde", "2025-01-01"}, {"hasta", "2025-12-31"}}},
      {"cuentas_generar", json::object()},
      {"create_personal_association", {{"danzaId", "d1"}, {"cancionId", "c1"}}},
      {"delete_personal_association", {{"associationId", "a1"}}},
      {"create_elenco_asociacion", {{"danzaId", "d1"}, {"cancionId", "c1"}, {"elencoId", "e1"}}},
      {"update_asociacion_notas", {{"associationId", "a1"}, {"notas", "x"}}},
      {"list_asociaciones_raiz", {{"rootElencoId", "root"}}},
      {"ensure_root_elenco", json::object()},
      {"update_elenco_publica", {{"elencoId", "e1"}, {"esPublica", true}}},
      {"delete_elenco", {{"elencoId", "e1"}, {"mode", "MoveToRoot"}}},
      {"list_elencos", json::object()},
      {"list_elencos_recibidos", json::object()},
      {"get_publicacion_avisada", json::object()},
      {"mark_publicacion_avisada", json::object()},
      {"create_sesion", {{"input", {{"titulo", "Nueva"}}}}},
      {"duplicate_sesion", {{"sesionId", "s1"}}},
      {"toggle_sesion_favorita", {{"sesionId", "s1"}}},
      {"is_sesion_favorita", {{"sesionId", "s1"}}},
      {"save_as_plantilla", {{"sesionId", "s1"}, {"nombre", "Plantilla"}}},
      {"create_sesion_from_plantilla",
       {{"input", {{"plantilla_id", "00000000-0000-0000-0000-000000000001"}, {"titulo", "Nueva"}}}}},
      {"list_plantillas", json::object()},
      {"create_coleccion", {{"input", {{"nombre", "Nueva"}}}}},
      {"list_colecciones_landing", json::object()},
      {"list_sesion_library", json::object()},
      {"toggle_favorito", {{"tipo", "danza"}, {"referenciaId", "d1"}}},
      {"is_favorito", {{"tipo", "danza"}, {"referenciaId", "d1"}}},
      {"list_favoritos", json::object()},
      {"export_bulk_biodanza", {{"outputPath", file}}},
      {"export_bulk_playlists", {{"outputPath", file}}},
      {"export_gdpr_data", {{"outputPath", file}}},
      {"streaming_import_apple_library_playlist_as_sesion",
       {{"playlistId", "p.1"}, {"sesionTitle", "Nueva"}, {"downloadCovers", false}}},
      {"streaming_import_apple_playlist_as_sesion",
       {{"playlistUrl", "https://music.apple.com/es/playlist/clase/pl.u-1"}, {"sesionTitle", "Nueva"},
        {"downloadCovers", false}}},
  };
}

// A refused command sends nothing to the server and writes no file. The catalogue pull that
// every signed-in launch starts in the background is no command's: whether it has been sent
// before the host ends depends only on the machine's speed.
void expect_nothing_left_the_device(const FakeServer& server, const TempDir& out) {
  // No request at all passes as well. The path is compared by its beginning, so a query string
  // after it is accepted, and each unexpected request is reported by its own failure.
  for (const LoggedRequest& r : server.requests())
    EXPECT_TRUE(r.method == "GET" && r.path.starts_with("/api/catalog/current")) << r.method << " " << r.path;
  // The folder itself is checked, not the one path handed to the commands, so a partial or
  // temporary file under another name counts too. The tests must put nothing of their own in it.
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

// The names of the commands that take `usuarioId`, from the program's table.
std::vector<std::string> commands_naming_a_user() {
  // The table is filled anew on each call, inside the test process, so the names can be had before
  // the host is started and without asking it.
  dispatch::CommandTable t;
  commands::register_all(t);
  std::vector<std::string> out;
  t.for_each([&](const dispatch::CommandEntry& e) {
    // The match is exact: a command whose key were spelt `usuario_id` would not be part of the
    // walk.
    for (const auto& k : e.keys)
      if (k == "usuarioId") out.push_back(e.name);
  });
  return out;
}

// Each such command once, naming `user`; the requests' ids are the command names.
std::vector<json> requests_naming(const std::string& user, const std::map<std::string, json>& others) {
  std::vector<json> out;
  for (const std::string& name : commands_naming_a_user()) {
    if (kManagedAccount.contains(name)) continue;
    // A command without an entry is still sent, with `usuarioId` alone. The missing entry is
    // reported by the first test, not here.
    const auto found = others.find(name);
    // A copy, so that adding the user below leaves the caller's map as it was.
    json args = found == others.end() ? json::object() : found->second;
    args["usuarioId"] = user;
    out.push_back(request(name, name, args));
  }
  return out;
}

TEST(UserArgumentHeadlessTest, EveryCommandNamingAUserActsOnlyForTheSignedInUser) {
  TempDir out;
  const auto others = other_arguments(out.path());
  const auto names = commands_naming_a_user();
  // EXPECT rather than ASSERT, so that one run lists every command that still lacks its arguments.
  for (const std::string& name : names)
    EXPECT_TRUE(kManagedAccount.contains(name) || others.contains(name))
        << name << " takes usuarioId: give the walk its other arguments";
  // The exemptions are checked in both directions. The prefix keeps an ordinary command from being
  // excused from the walk, and the search in `names` makes an entry fail once its command is gone
  // or no longer takes `usuarioId`.
  for (const std::string& name : kManagedAccount) {
    EXPECT_TRUE(name.starts_with("admin_remote_")) << name;
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " is no longer a command";
  }

  // Nothing may reach a server: every reply must be the refusal.
  FakeServer server;
  const std::map<std::string, std::string> env = {{"MARVOLT_TEST_SERVER_URL", server.origin()}};
  HeadlessApp app;
  // The order matters: u1 signs in last and is the signed-in user during the run. Since u2 is also
  // known to this device, the refusal cannot come from the account being unknown.
  app.sign_in("u2", "otra@example.com");  // a second account of this device
  app.sign_in("u1");
  // All requests go through one run of the host, so a command that was wrongly carried out could
  // also show in the database afterwards.
  const auto run = app.run(requests_naming("u2", others), env);
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  // The whole error is compared, type and message. The message names the user that was asked for,
  // u2, not the one signed in.
  const json refusal = {{"type", "Unauthorized"}, {"message", "Not the signed-in user: u2"}};
  size_t walked = 0;
  for (const std::string& name : names) {
    // `requests_naming` left these out, so there is no reply to look up.
    if (kManagedAccount.contains(name)) continue;
    ++walked;
    EXPECT_EQ(run.reply(name)["error"], refusal) << name << ": " << run.reply(name).dump();
  }
  // Guards against a walk that proves nothing. The check above already requires an entry for each
  // walked name; this one catches the reverse, an entry whose command no longer exists. With three
  // entries and two commands left, 2 >= 3 fails.
  EXPECT_GE(walked, others.size());
  expect_nothing_left_the_device(server, out);
  // Opened only after the run has ended, so the count sees what the host left behind.
  auto pool = app.open_database();
  ASSERT_TRUE(pool);
  auto c = pool->get().value();
  // A change queued on the device would show neither in the server's requests nor in the output
  // folder, hence the look at the table. The two sign-ins must leave it empty as well.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM cola_sincronizacion"), 0);
}

TEST(UserArgumentHeadlessTest, WithNobodySignedInEveryCommandNamingAUserIsRefused) {
  TempDir out;
  FakeServer server;
  HeadlessApp app;
  // No `sign_in` comes before this run. The requests name u1, the user the other tests sign in,
  // and must be refused all the same.
  const auto run = app.run(requests_naming("u1", other_arguments(out.path())),
                           {{"MARVOLT_TEST_SERVER_URL", server.origin()}});
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  for (const std::string& name : commands_naming_a_user()) {
    if (kManagedAccount.contains(name)) continue;
    // Only the type is compared, so this test does not fix the wording of the message.
    EXPECT_EQ(run.reply(name)["error"]["type"], "Unauthorized") << name << ": " << run.reply(name).dump();
  }
  expect_nothing_left_the_device(server, out);
}

// The commands that read one session by its id treat another user's as missing, whatever
// they would make of it: a copy, a template, a file, links or a playlist; the lists leave it
// out, and another user's group and song set are as good as missing too.
TEST(UserArgumentHeadlessTest, AnotherUsersSessionIsNotFoundByTheCommandsThatTakeItsId) {
  TempDir out;
  FakeServer server;
  HeadlessApp app;
  app.sign_in("u2", "otra@example.com");
  app.sign_in("u1");
  // The signed-in user's own session, used below where the session must be found and only the
  // group be missing.
  const std::string mine = "s1";
  {
    // The block ends the connection and then the pool before the host opens the same database.
    auto pool = app.open_database();
    ASSERT_TRUE(pool);
    auto c = pool->get().value();
    add_cancion(*c, {"c1", "Agua", 200.0, std::nullopt, "spotify:track:1"});
    // A session's owner is not a column of `sesion` but its row in `sesion_autor`: s2 belongs to
    // u2, s1 to u1. The titles are what the lists are searched for later.
    exec_ok(*c, "INSERT INTO sesion (id, titulo, notas_generales, created_at, updated_at) VALUES ('s2', 'Ajena', "
                "'nota privada', 't', 't'), ('s1', 'Mía', NULL, 't', 't'); INSERT INTO sesion_autor (sesion_id, "
                "usuario_id, rol, fecha_incorporacion) VALUES ('s2', 'u2', 'propietario', 't'), ('s1', 'u1', "
                "'propietario', 't')");
    // Gives s2 one item, so that an empty item list in the reply means it was withheld, not that
    // there was none. The value is SQL text, hence the inner quotes.
    add_item(*c, "s2", 0, {{"cancion_id", "'c1'"}});
    // Groups and song sets, unlike sessions, carry their owner in `usuario_id`. The link between
    // s2 and g2 is the single `sesion_grupo` row counted at the end.
    exec_ok(*c, "INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at) VALUES "
                "('g2', 'u2', 'Grupo ajeno', 1, 'activo', 'regular', 't', 't'); INSERT INTO sesion_grupo (sesion_id, "
                "grupo_id) VALUES ('s2', 'g2'); INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) "
                "VALUES ('e2', 'Set ajeno', 'personalizado', 'u2', 't', 't')");
  }
  const std::string file = (out.path() / "salida").string();
  // Where a command takes `usuarioId` it gets u1, the signed-in user. The check on the user
  // therefore passes, and it is the lookup of s2 that has to refuse.
  const std::vector<std::pair<std::string, json>> calls = {
      {"get_sesion", {{"id", "s2"}}},
      {"duplicate_sesion", {{"sesionId", "s2"}, {"usuarioId", "u1"}}},
      {"save_as_plantilla", {{"sesionId", "s2"}, {"nombre", "Copia"}, {"usuarioId", "u1"}}},
      {"export_sesion_pdf", {{"sesionId", "s2"}, {"outputPath", file}}},
      {"export_sesion_m3u", {{"sesionId", "s2"}, {"outputPath", file}}},
      {"export_sesion_biodanza", {{"sesionId", "s2"}, {"outputPath", file}, {"includeUsageHistory", true}}},
      {"streaming_export_sesion_as_spotify_links", {{"sesionId", "s2"}}},
      {"streaming_preview_export_sesion_to_apple_music", {{"sesionId", "s2"}}},
      {"streaming_export_sesion_to_apple_music", {{"sesionId", "s2"}, {"title", "Clase"}, {"description", ""}}},
  };
  std::vector<json> requests;
  for (const auto& [name, args] : calls) requests.push_back(request(name, name, args));
  // Kept apart from `calls` because its answer differs: an empty list under `ok` instead of an
  // error.
  requests.push_back(request("items", "list_items_sesion", {{"sesionId", "s2"}}));
  for (const char* list : {"list_sesiones", "list_recent_sesiones"}) requests.push_back(request(list, list));
  // Its id is "library", not the command's name; the loop over the lists below uses that id.
  requests.push_back(request("library", "list_sesion_library", {{"usuarioId", "u1"}}));
  const std::vector<std::pair<std::string, json>> others = {
      {"add_grupo_to_sesion", {{"sesionId", mine}, {"grupoId", "g2"}}},
      {"get_group_intelligence", {{"grupoId", "g2"}}},
      {"get_elenco", {{"id", "e2"}}},
      {"get_elenco_delete_info", {{"elencoId", "e2"}}},
  };
  for (const auto& [name, args] : others) requests.push_back(request(name, name, args));
  const auto run = app.run(requests, {{"MARVOLT_TEST_SERVER_URL", server.origin()}});
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  // One expected error for all of `calls`. It repeats only the id the caller sent and gives away
  // neither the title nor the owner.
  const json not_found = {{"type", "NotFound"}, {"message", "Session not found: s2"}};
  for (const auto& [name, args] : calls) EXPECT_EQ(run.reply(name)["error"], not_found) << name << ": " << run.reply(name);
  EXPECT_EQ(run.reply("items")["ok"], json::array());
  for (const char* list : {"list_sesiones", "list_recent_sesiones", "library"}) {
    // An error reply would not contain "Ajena" either, so the list must have succeeded before its
    // content says anything.
    ASSERT_TRUE(run.reply(list).contains("ok")) << list << ": " << run.reply(list);
    // Finding the user's own session shows that the list is not simply empty. `dump()` leaves
    // UTF-8 unescaped by default, so the accented title can be searched for as it stands.
    EXPECT_NE(run.reply(list)["ok"].dump().find("Mía"), std::string::npos) << list;
    EXPECT_EQ(run.reply(list)["ok"].dump().find("Ajena"), std::string::npos) << list << ": " << run.reply(list);
  }
  // The parentheses around the expected value keep the commas inside its braces from splitting the
  // macro's arguments.
  EXPECT_EQ(run.reply("add_grupo_to_sesion")["error"], (json{{"type", "NotFound"}, {"message", "Grupo g2 not found"}}));
  EXPECT_EQ(run.reply("get_group_intelligence")["error"], (json{{"type", "NotFound"}, {"message", "Group not found"}}));
  for (const char* set : {"get_elenco", "get_elenco_delete_info"})
    EXPECT_EQ(run.reply(set)["error"], (json{{"type", "NotFound"}, {"message", "Elenco not found: e2"}})) << set;
  expect_nothing_left_the_device(server, out);
  auto pool = app.open_database();
  ASSERT_TRUE(pool);
  auto c = pool->get().value();
  // s1 and s2 as inserted; a duplicate would make it 3.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sesion"), 2);
  // Still only s2 with g2; had `add_grupo_to_sesion` gone through, s1 with g2 would make it 2.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sesion_grupo"), 1);
  // Limited to u1, the user `save_as_plantilla` was called for, so templates under any other owner
  // do not affect the count.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM plantilla_sesion WHERE usuario_id = 'u1'"), 0);
}

}  // namespace
}  // namespace marvolt::testing
