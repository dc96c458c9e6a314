// The administrator's commands through the real program's headless host: the session's two
// keychain items, the save dialog of a host without a window, and every command's first answer.
#include <fstream>

#include "build_config.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/audio_files.hpp"
#include "support/fake_admin_server.hpp"
#include "support/headless.hpp"

namespace marvolt::testing {
namespace {

// Each test gets a scripted server and a home of its own for the program. Every app.run() is one
// start of the program, so what one run leaves for the next has to pass through the keychain file
// or the data home.
class AdminHeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("POST", kAdminLogin, {Reply::json(200, std::string(R"({"accessToken":")") + admin_access +
                                                           R"(","refreshToken":"r-1","user":)" + kAdminUserJson + "}")});
    server.route("GET", kAdminMe, {Reply::json(200, kAdminUserJson)});
  }
  // The two fixed variables are written last and so win over the same names in `more`. The public
  // key belongs to the pair TokenKeys signs with, which lets the program check the tokens made
  // here.
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const {
    more["MARVOLT_TEST_SERVER_URL"] = server.origin();
    more["MARVOLT_TEST_SESSION_PUBLIC_KEY"] = TokenKeys::public_pem();
    return more;
  }
  platform::FileKeychainStore keyring() const {
    return app.keyring();
  }
  // Opens the store afresh on each call and so sees what the last run left. The outer value()
  // unwraps the read itself; the inner optional says whether the item exists. The text is copied
  // because the view belongs to `v`.
  std::optional<std::string> item(const char* account) {
    auto v = keyring().get(build::APP_IDENTIFIER, account).value();
    return v ? std::optional<std::string>(std::string(v->view())) : std::nullopt;
  }
  // Folds both outcomes into one value: "ok" wins whenever the key is there, even when it holds
  // null, and a missing reply becomes the string "no reply". A command that answers null therefore
  // can't be confused with one that didn't answer.
  static json answer(const HeadlessRun& run, int id) {
    const json r = run.reply(id);
    return r.contains("ok") ? r["ok"] : r.value("error", json("no reply"));
  }

  // Members are built in this order, and the initializer of admin_access signs a token while the
  // fixture is being constructed, so the keys stand before it.
  TokenKeys keys;
  // Good for an hour, so no test here meets its expiry. SetUp() hands out this same token in the
  // login reply, which lets tests compare the stored item and the bearer header with it directly.
  const std::string admin_access = []() {
    auto c = TokenKeys::claims("adm-1", unix_now_seconds() + 3600);
    c["aud"] = "marvolt-admin";
    c["auth_role"] = "admin";
    return TokenKeys::rs256(c);
  }();
  // Declared before the app and so destroyed after it: the server outlives whatever the app's
  // destructor still does.
  FakeServer server;
  HeadlessApp app;
};

TEST_F(AdminHeadlessTest, SignInQueryAndSignOutKeepTheirTwoItems) {
  HeadlessRun run = app.run({request(1, "admin_login", {{"request", {{"email", "admin@example.org"}, {"password", "pw"}}}})}, env());
  EXPECT_EQ(answer(run, 1)["authenticated"], true) << run.process.err;
  EXPECT_EQ(item(security::ADMIN_ACCESS_TOKEN), admin_access);
  EXPECT_EQ(item(security::ADMIN_REFRESH_TOKEN), "r-1");

  // A new process, which knows of the sign-in only through the keychain. Comparing dumps pins the
  // order of the fields and the explicit null of perfil_rol as well as the values.
  run = app.run({request(1, "get_admin_session")}, env());
  EXPECT_EQ(answer(run, 1).dump(),
            R"({"authenticated":true,"user":{"id":"adm-1","email":"admin@example.org","nombre":"Ada","auth_role":"admin","perfil_rol":null}})");
  // The first logged check of the administrator's own record has to carry the token from the login
  // unchanged.
  EXPECT_EQ(server.requests(kAdminMe).at(0).header("authorization"), "Bearer " + admin_access);

  // Counted after the sign-in and the query, so the comparison below covers the sign-out alone: it
  // clears the two items without telling the server.
  const size_t before = server.requests().size();
  run = app.run({request(1, "admin_logout")}, env());
  EXPECT_TRUE(answer(run, 1).is_null()) << run.process.err;
  EXPECT_EQ(item(security::ADMIN_ACCESS_TOKEN), std::nullopt);
  EXPECT_EQ(item(security::ADMIN_REFRESH_TOKEN), std::nullopt);
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(AdminHeadlessTest, TheSaveDialogOfAWindowlessHostNeverAnswersUnlessATestAnswersForIt) {
  // This run creates the data home, which the keychain file needs before the test can write to it.
  app.run({request(1, "get_admin_session")}, env());
  auto ring = keyring();
  // Stored directly, without a login. Both steps are ASSERTs because without a session the command
  // answers "admin session required to save files", and the dialog would never be reached.
  ASSERT_TRUE(ring.set(build::APP_IDENTIFIER, security::ADMIN_ACCESS_TOKEN, admin_access));
  ASSERT_TRUE(record_admin_owner(ring));
  // Each filter is a pair of a name and its extensions: [["JSON",["json"]]]. The explicit
  // json::array calls matter, since a braced list of string-first pairs would be turned into an
  // object.
  const json args = {{"content", "hola"}, {"suggestedFilename", "x.json"},
                     {"filters", json::array({json::array({"JSON", json::array({"json"})})})}};
  HeadlessRun run = app.run({request(1, "admin_save_with_dialog", args)}, env());
  // With the variable unset nobody can choose a file, and the command has to end with an error
  // instead of waiting for a choice.
  EXPECT_EQ(answer(run, 1).dump(), R"({"type":"Io","message":"save dialog channel closed unexpectedly"})");
  const auto target = app.data_home() / "saved.json";
  // The variable plays the user who picks this path. The command answers with the path it wrote,
  // and the file must hold exactly the content, with no newline added.
  run = app.run({request(1, "admin_save_with_dialog", args)}, env({{"MARVOLT_TEST_SAVE_DIALOG", target.string()}}));
  EXPECT_EQ(answer(run, 1), target.string());
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hola");
  run = app.run({request(1, "admin_save_with_dialog", args)}, env({{"MARVOLT_TEST_SAVE_DIALOG", ""}}));
  EXPECT_TRUE(answer(run, 1).is_null());
}

// Every command answers once: argument errors before the gate, the gate before the network.
TEST_F(AdminHeadlessTest, EveryCommandAnswersWithoutAnAdministratorSession) {
  // The refusal shared by the admin_remote_ commands. The local commands that need a session word
  // theirs differently, for example "admin session required to save files".
  const std::string no_session = R"({"type":"Unauthorized","message":"no admin session"})";
  struct Case {
    const char* cmd;
    json args;
    // An argument error is a bare string, so its dump begins with a quote, while a refusal by the
    // gate is an object with type and message.
    std::string answer;  // the start of the answer's JSON
  };
  // Several commands come twice, once with a bad argument and once with good ones, to show which
  // check runs first. For confirmEmail, 5 is an argument error but leaving it out reaches the
  // gate, so the field is optional there. A version of 2147483648 is one past the largest 32-bit
  // signed integer and is refused; 3 goes on to the gate. Generating a music elenco and exporting
  // local files answer without any session.
  const std::vector<Case> cases = {
      {"admin_remote_update_danza_contenido_fuente", {{"danzaId", "d"}, {"contenidoId", "c"}, {"data", {{"bloques", json::object()}}}}, no_session},
      {"admin_remote_update_danza_contenido_fuente", {{"danzaId", "d"}, {"contenidoId", "c"}, {"data", {{"bloques", {{"a", 1}}}}}},
       "\"invalid args `data.bloques.a` for command `admin_remote_update_danza_contenido_fuente`"},
      {"admin_remote_create_elenco_asociacion", {{"elencoId", "e"}, {"data", {{"danzaId", "d"}, {"cancionId", "c"}}}}, no_session},
      {"admin_remote_create_elenco_asociacion", {{"elencoId", "e"}, {"data", nullptr}}, "\"invalid args `data`"},
      {"admin_remote_update_elenco_asociacion", {{"elencoId", "e"}, {"asociacionId", "a"}, {"data", json::object()}}, no_session},
      {"admin_remote_delete_elenco_asociacion", {{"elencoId", "e"}, {"asociacionId", "a"}}, no_session},
      {"admin_remote_add_elenco_cancion", {{"elencoId", "e"}, {"cancionId", "c"}}, no_session},
      {"admin_remote_remove_elenco_cancion", {{"elencoId", "e"}, {"cancionId", "c"}}, no_session},
      {"admin_remote_add_elenco_danza", {{"elencoId", "e"}, {"danzaId", "d"}}, no_session},
      {"admin_remote_remove_elenco_danza", {{"elencoId", "e"}, {"danzaId", "d"}}, no_session},
      {"admin_remote_embajadores_delete", json::object(), "\"invalid args `embajadorId`"},
      {"admin_remote_embajadores_delete", {{"embajadorId", "x"}}, no_session},
      {"admin_remote_usuarios_create", {{"data", {{"email", "e"}, {"password", "p"}, {"nombre", "n"}}}}, no_session},
      {"admin_remote_usuarios_update", {{"usuarioId", "u"}, {"data", json::object()}}, no_session},
      {"admin_remote_usuarios_delete", {{"usuarioId", "u"}, {"confirmEmail", 5}}, "\"invalid args `confirmEmail`"},
      {"admin_remote_usuarios_delete", {{"usuarioId", "u"}}, no_session},
      {"admin_remote_codigos_asociacion_create", {{"data", {{"asociacionNombre", "a"}, {"codigo", "c"}, {"duracionMeses", 12.5}}}},
       "\"invalid args `data.duracionMeses`"},
      {"admin_remote_codigos_asociacion_create", {{"data", {{"asociacionNombre", "a"}, {"codigo", "c"}}}}, no_session},
      {"admin_remote_codigos_asociacion_update", {{"codigoId", "c"}, {"data", {{"activo", 1}}}}, "\"invalid args `data.activo`"},
      {"admin_remote_codigos_asociacion_update", {{"codigoId", "c"}, {"data", {{"activo", true}}}}, no_session},
      {"admin_remote_codigos_asociacion_delete", {{"codigoId", "c"}}, no_session},
      {"admin_remote_publicacion_mark_for_import", {{"version", 2147483648LL}}, "\"invalid args `version`"},
      {"admin_remote_publicacion_mark_for_import", {{"version", 3}}, no_session},
      {"admin_remote_publicacion_import_from_staging",
       {{"data", {3, "staging", "t", "s", "h", "{}"}}, {"payloadHash", "h"}}, no_session},
      {"admin_read_media_file", {{"folderPath", "/tmp"}, {"relativePath", "x"}},
       R"({"type":"Unauthorized","message":"admin session required to read media files"})"},
      {"admin_save_with_dialog", {{"content", "x"}, {"suggestedFilename", "x"}, {"filters", json::array()}},
       R"({"type":"Unauthorized","message":"admin session required to save files"})"},
      {"admin_read_media_index", {{"folderPath", ""}}, R"({"type":"Validation","message":"Carpeta no accesible: "})"},
      {"admin_generate_music_elenco", {{"elencoNombre", "S"}, {"tracks", json::array()}}, "\"{\\n  \\\"asociaciones\\\": []"},
      {"admin_generate_music_elenco", {{"elencoNombre", "S"}, {"tracks", json::array({json::object({{"file_format", "mp3"}})})}}, "\"invalid args `tracks[0].file_path`"},
      {"admin_export_local_files", json::object(), "\"{\\n  \\\"archivos_locales\\\": [],\\n  \\\"total\\\": 0\\n}\""},
      {"admin_scan_folder", {{"path", ""}}, R"({"type":"Validation","message":"Path is not an accessible directory: "})"},
      {"admin_extract_audio_metadata", {{"path", ""}}, R"({"type":"Io","message":"Not a directory: "})"},
      {"admin_analyze_tracks", {{"files", json::array()}},
       R"({"type":"Unauthorized","message":"admin session required to analyze tracks"})"},
      {"admin_analyze_tracks", {{"files", json::array({json::object({{"path", "/a"}})})}}, "\"invalid args `files[0].format`"},
      {"admin_export_media_to_folder", {{"folderPath", "/tmp"}, {"index", {{"artistas", json::array()}, {"portadas", json::array()}}}},
       R"({"type":"Unauthorized","message":"admin session required to export media"})"},
      {"admin_export_media_to_folder", {{"folderPath", "/tmp"}, {"index", {{"artistas", json::array()}}}}, "\"invalid args `index.portadas`"},
      {"get_admin_session", json::object(), R"({"authenticated":false,"user":null})"},
      {"admin_logout", json::object(), "null"},
  };
  // All cases go to one process. Case i has id i + 1, and the replies are looked up by that id, so
  // the order in which they arrive doesn't matter.
  std::vector<json> requests;
  for (size_t i = 0; i < cases.size(); ++i) requests.push_back(request(static_cast<int>(i + 1), cases[i].cmd, cases[i].args));
  const HeadlessRun run = app.run(requests, env());
  for (size_t i = 0; i < cases.size(); ++i) {
    const json r = run.reply(static_cast<int>(i + 1));
    // Dumped to text so that a prefix can be compared; the reason at the end of an argument error
    // stays open.
    const std::string got = (r.contains("ok") ? r["ok"] : r.value("error", json("no reply"))).dump();
    EXPECT_TRUE(got.starts_with(cases[i].answer)) << cases[i].cmd << " gave " << got;
  }
  // Holds for the whole batch, get_admin_session included: without a stored token there is nothing
  // to ask the server about.
  EXPECT_TRUE(server.requests().empty());
}

// One computer, two users: A signs in to the administrator area, then B signs in without A
// signing out, or A's session is refused at its refresh (with nobody after A, or B). From then
// on, each in a run of its own, the program answers no administrator session and sends A's
// administrator token nowhere.
TEST_F(AdminHeadlessTest, TheNextUserOnTheComputerNeverGetsTheLastUsersAdministratorSession) {
  constexpr const char* kA = "aaaaaaaa-2222-4222-8222-00000000000a";
  constexpr const char* kB = "bbbbbbbb-2222-4222-8222-00000000000b";
  constexpr const char* kAdminPath = "/api/admin/elencos/e/danzas/d";
  server.route("POST", "/api/users/me", {Reply::json(200, R"({"badges":[]})")});
  // Reached by the cases that store an expired access token for A; the tokens from the login below
  // are good for an hour.
  server.route("POST", "/api/auth/refresh", {Reply::json(401, "{}")});
  server.route("POST", "/api/auth/login", [](const LoggedRequest& r) {
    const std::string user = json::parse(r.body)["email"] == "a@example.org" ? kA : kB;
    return Reply::json(200, json{{"access_token", TokenKeys::rs256(TokenKeys::claims(user, unix_now_seconds() + 3600))},
                                 {"refresh_token", std::string("r-") + user}}
                                .dump());
  });
  // Scripted to succeed, so that a token sent by mistake would show both in the log and in the
  // command's answer.
  server.route("DELETE", kAdminPath, {Reply::json(200, "{}")});
  struct Case {
    const char* name;
    bool refused;      // A's session is refused at its refresh
    bool b_signs_in;   // then B signs in with a password
  };
  const std::vector<Case> cases = {
      {"plain switch", false, true}, {"A's refusal, then nobody", true, false}, {"A's refusal, then B", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, in place of the fixture's app, so no keychain item passes from
    // one case to the next. The server is shared, which is why its requests are compared as
    // differences.
    HeadlessApp home;
    // One process per command: nothing held in memory can carry a session, or its refusal, over to
    // the next command.
    auto reply = [&](const std::string& cmd, const json& args = json::object()) {
      const HeadlessRun run = home.run({request(1, cmd, args)}, env());
      EXPECT_EQ(run.process.exit_status, 0) << run.process.err;
      return answer(run, 1);
    };
    auto login = [&](const char* email) {
      return reply("login", {{"request", {{"email", email}, {"password", "pw"}}}});
    };
    ASSERT_EQ(login("a@example.org")["user_id"], kA);
    ASSERT_EQ(reply("admin_login", {{"request", {{"email", "admin@example.org"}, {"password", "pw"}}}})["authenticated"],
              true);
    // Stages the refusal by replacing A's access token with one that ran out a minute ago. The
    // next get_session has to refresh, meets the 401 and reports A as signed out.
    if (c.refused) {
      auto ring = home.keyring();
      ASSERT_TRUE(ring.set(build::APP_IDENTIFIER, security::SESSION_ACCESS,
                           TokenKeys::rs256(TokenKeys::claims(kA, unix_now_seconds() - 60))));
      ASSERT_EQ(reply("get_session")["authenticated"], false);
    }
    if (c.b_signs_in) {
      ASSERT_EQ(login("b@example.org")["user_id"], kB);
    }
    // Taken once the sign-ins are over, since these may have sent requests of their own, and the
    // server's log also holds the earlier cases.
    const size_t admin_sends = server.requests(kAdminPath).size();
    const size_t me_checks = server.requests(kAdminMe).size();

    EXPECT_EQ(reply("get_admin_session").dump(), R"({"authenticated":false,"user":null})");
    EXPECT_EQ(reply("admin_remote_remove_elenco_danza", {{"elencoId", "e"}, {"danzaId", "d"}}).dump(),
              R"({"type":"Unauthorized","message":"no admin session"})");
    // Asked again in another process, so the first refusal can't have been a passing state of one
    // run.
    EXPECT_EQ(reply("get_admin_session").dump(), R"({"authenticated":false,"user":null})") << "after a restart";
    EXPECT_EQ(server.requests(kAdminPath).size(), admin_sends) << "A's administrator token was sent";
    EXPECT_EQ(server.requests(kAdminMe).size(), me_checks);
    auto ring = home.keyring();
    // Ignoring the items isn't enough; both must be gone from the keychain by now, whichever run
    // removed them.
    for (const char* account : {security::ADMIN_ACCESS_TOKEN, security::ADMIN_REFRESH_TOKEN})
      EXPECT_FALSE(ring.get(build::APP_IDENTIFIER, account).value()) << account;
  }
}

// The extraction goes on in a thread nobody waits for; the program may end under it.
TEST_F(AdminHeadlessTest, TheProgramEndsCleanlyWhileAnExtractionRuns) {
  // Four files with different sound give the thread work to be busy with. The directory outlives
  // the run, so the files don't vanish under the extraction.
  TempDir music;
  for (int i = 0; i < 4; ++i) write_wav(music / ("t" + std::to_string(i) + ".wav"), tones(20.0, 22050, 1, i + 1), 22050, 1);
  const HeadlessRun run = app.run({request(1, "admin_extract_audio_metadata", {{"path", music.path().string()}})}, env());
  EXPECT_TRUE(run.reply(1).contains("ok")) << run.reply(1).dump();
  // The point of the test: a crash while the process shuts down would show as another exit status,
  // even though the reply had already arrived.
  EXPECT_EQ(run.process.exit_status, 0) << run.process.err;
}

}  // namespace
}  // namespace marvolt::testing
