// Every command of the catalogue bundles, favourites, notes, personal dances, onboarding and
// covers once through the real program's headless host, signed in with a session token, the
// onboarding against a fake product server that first refuses the token.
#include <gtest/gtest.h>

#include "build_config.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/fake_server.hpp"
#include "support/headless.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {
namespace {

// The host runs as a separate process for each app.run, so the test's state is carried between
// runs by the program's database and keyring on disk. The order is fixed: rows and tokens first,
// then the onboarding, then the three bundle steps, and last one batch with everything else.
TEST(BundlesHeadlessTest, EveryCommandAnswersThroughTheHost) {
  HeadlessApp app;
  app.sign_in("u-1");
  {
    // The inner block ends the life of the pool and the connection before the host is first
    // launched on the same database.
    auto pool = app.open_database();
    ASSERT_TRUE(pool);
    auto c = pool->get().value();
    // The bundle of 'esc' lists two songs, but only c-1 has a row in cancion. The counts expected
    // further down depend on that gap: the import reports 2 songs linked while the preview reports
    // 1. 'esc' also starts with is_installed 0, so a later true can only come from the commands.
    ASSERT_TRUE(c->exec(R"sql(
      INSERT INTO elenco (id, nombre, tipo, is_installed, created_at, updated_at)
        VALUES ('esc', 'Escuela', 'escuela', 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
      INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at)
        VALUES ('mio', 'Mío', 'personalizado', 'u-1', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
      INSERT INTO danza (id, nombre, es_oficial, is_canonical, primera_fuente_elenco_id, created_at, updated_at)
        VALUES ('d-1', 'Ronda', 0, 0, 'esc', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
      INSERT INTO cancion (id, titulo, created_at, updated_at)
        VALUES ('c-1', 'Uno', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
      INSERT INTO catalog_bundle (elenco_id, catalog_version, tipo, bundle_json, downloaded_at)
        VALUES ('esc', 2, 'escuela', '{"danzaIds":["d-1"],"cancionIds":["c-1","c-2"]}', '2024-05-01T00:00:00.000Z');
      INSERT INTO nota_personal_danza (id, usuario_id, danza_id, titulo, created_at, updated_at)
        VALUES ('n-1', 'u-1', 'd-1', 'Vieja', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
      INSERT INTO portada_album (id, album, fuente, imagen, imagen_url, created_at, updated_at)
        VALUES ('p-1', 'A', 'catalogo', x'FFD8FF', 'file:///etc/hostname', 'x', 'x');
    )sql"));
  }
  // An expired access token with a refresh token: the first onboarding call is refused and retried.
  platform::FileKeychainStore keyring(app.data_home() / (std::string(build::APP_IDENTIFIER) + "-keyring"));
  // The times passed lie an hour behind and an hour ahead of now, so the two token strings differ
  // and the fake server can tell them apart by plain comparison.
  const std::string expired = TokenKeys::rs256(TokenKeys::claims("u-1", unix_now_seconds() - 3600));
  const std::string fresh = TokenKeys::rs256(TokenKeys::claims("u-1", unix_now_seconds() + 3600));
  ASSERT_TRUE(keyring.set(build::APP_IDENTIFIER, security::SESSION_ACCESS, expired));
  ASSERT_TRUE(keyring.set(build::APP_IDENTIFIER, security::SESSION_REFRESH, "refresh-1"));
  FakeServer server;
  server.route("POST", "/api/auth/refresh",
               {Reply::json(200, json{{"access_token", fresh}, {"refresh_token", "refresh-2"}}.dump())});
  // Only the exact expired token gets a 401; another header value gets a 200. The lambda holds
  // `expired` by reference, which works because `expired` is declared before `server` and so
  // outlives it.
  server.route("POST", "/api/onboarding/complete", [&](const LoggedRequest& r) {
    return r.header("authorization") == "Bearer " + expired ? Reply::json(401, "{}") : Reply::json(200, R"({"ok":false})");
  });
  // The install reply has an empty body and the uninstall reply a JSON object, yet both commands
  // must answer null: neither body reaches the caller.
  server.route("POST", "/api/onboarding/catalog/install", {Reply::json(200, "")});
  server.route("POST", "/api/onboarding/catalog/uninstall", {Reply::json(200, R"({"removed":true})")});
  const std::map<std::string, std::string> env = {{"MARVOLT_TEST_SERVER_URL", server.origin()}};

  // The onboarding goes first, alone, so that its refresh is over before anything else needs the session.
  const auto onboarding = app.run({request("done", "complete_onboarding", {{"wants2018", false}})}, env);
  ASSERT_EQ(onboarding.process.exit_status, 0) << onboarding.process.err;
  // The default text keeps two cases apart: a null under "ok" is success, while a reply without
  // "ok" yields "(no answer)" and fails the comparison.
  EXPECT_EQ(onboarding.reply("done").value("ok", json("(no answer)")), nullptr) << onboarding.reply("done").dump();

  // 'mio' is the personalizado row that belongs to u-1. Empty lists are written as json::array()
  // because a bare {} would become null.
  const json input = {{"nombre", " Mía "},      {"descripcion", nullptr}, {"consigna", "Girar"},
                      {"elenco_id", "mio"},     {"usuario_id", "u-1"},    {"linea_vivencia_ids", json::array()},
                      {"nivel_ids", {1}},       {"fase_curva_ids", json::array()},
                      {"agrupacion_ids", json::array()}, {"categoria_ids", json::array()}};
  // The bundle's import and reinstall run on workers, so each step is answered before the next
  // is sent, and the reads come after them.
  std::vector<HeadlessRun> steps;
  steps.push_back(app.run({request("import", "catalog_import_bundle", {{"bundleId", "esc"}})}, env));
  // The flag of 'esc' goes from 0 to installed, back to uninstalled and then to installed again.
  // The batch's "bundles" and "origin" replies therefore show the state the reinstall left.
  steps.push_back(app.run({request("uninstall", "catalog_uninstall_bundle", {{"elencoId", "esc"}})}, env));
  steps.push_back(app.run({request("reinstall", "catalog_reinstall_bundle", {{"elencoId", "esc"}})}, env));
  for (const HeadlessRun& step : steps) ASSERT_EQ(step.process.exit_status, 0) << step.process.err;
  // Writes stand before the reads that depend on them. For the notes, n-1 is seeded, "note" adds a
  // second, "note-upd" changes n-1 and "note-del" removes it, so "notes" must find exactly one.
  const auto run = app.run(
      {
          request("dance", "create_personal_danza", {{"input", input}}),
          request("dance-bad", "create_personal_danza", {{"input", {{"nombre", "X"}}}}),
          request("fav", "toggle_favorito", {{"usuarioId", "u-1"}, {"tipo", "danza"}, {"referenciaId", "d-1"}}),
          request("fav-other", "toggle_favorito", {{"usuarioId", "u-2"}, {"tipo", "danza"}, {"referenciaId", "d-1"}}),
          request("note", "create_nota_danza", {{"usuarioId", "u-1"}, {"danzaId", "d-1"}, {"titulo", "Nueva"}}),
          request("note-upd", "update_nota_danza", {{"id", "n-1"}, {"usuarioId", "u-1"}, {"titulo", "Otra"}}),
          request("note-del", "delete_nota_danza", {{"id", "n-1"}, {"usuarioId", "u-1"}}),
          request("prefetch", "prefetch_media", json::object()),
          request("bundles", "catalog_list_available_bundles", json::object()),
          request("installed", "catalog_list_installed_elencos", {{"tipoFilter", "escuela"}}),
          request("origin", "catalog_get_danza_origin", {{"danzaId", "d-1"}}),
          request("preview", "catalog_preview_bundle", {{"bundleId", "esc"}}),
          request("favs", "list_favoritos", {{"usuarioId", "u-1"}}),
          request("is-fav", "is_favorito", {{"usuarioId", "u-1"}, {"tipo", "danza"}, {"referenciaId", "d-1"}}),
          request("notes", "list_notas_danza", {{"usuarioId", "u-1"}, {"danzaId", "d-1"}}),
          request("install", "install_catalog", {{"elencoId", "esc"}}),
          request("install-empty", "install_catalog", {{"elencoId", ""}}),
          request("uninstall-srv", "uninstall_catalog", {{"elencoId", "esc"}}),
          request("portada", "get_portada", {{"id", "p-1"}}),
          request("portada-url", "get_portada_url", {{"id", "p-1"}}),
          request("media", "list_available_media", json::object()),
      },
      env);
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  // Looks through the three steps first and falls back to the batch, so a request id must be
  // unique across all these runs; a repeated one would return the earlier run's reply.
  const auto reply = [&](const char* id) {
    for (const HeadlessRun& step : steps)
      if (const json r = step.reply(id); !r.is_null()) return r;
    return run.reply(id);
  };
  const auto ok = [&](const char* id) { return reply(id).value("ok", json("(no answer)")); };
  // Reads the batch only, unlike `ok`; an error from one of the three steps would not be found
  // here.
  const auto err = [&](const char* id) { return run.reply(id).value("error", json("(no error)")); };

  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(ok("import"), (json{{"elenco_id", "esc"}, {"danzas_linked", 1}, {"canciones_linked", 2}}));
  for (const char* id : {"uninstall", "reinstall", "note-del", "prefetch", "install", "uninstall-srv"})
    EXPECT_EQ(ok(id), nullptr) << id << " " << reply(id).dump();
  EXPECT_TRUE(ok("dance").is_string()) << run.reply("dance").dump();
  // The input has only `nombre`. Other keys are absent too, but the refusal names a single field,
  // with its full path from the argument down.
  EXPECT_EQ(err("dance-bad"), "invalid args `input.elenco_id` for command `create_personal_danza`: missing field `elenco_id`");
  EXPECT_EQ(ok("fav"), true);
  EXPECT_EQ(err("fav-other"), (json{{"type", "Unauthorized"}, {"message", "Not the signed-in user: u-2"}}));
  // Had the command failed, `ok` would return a string, and indexing a string by key throws, which
  // ends the test here.
  EXPECT_EQ(ok("note")["titulo"], "Nueva");
  EXPECT_EQ(ok("note-upd")["titulo"], "Otra");
  EXPECT_EQ(ok("bundles")[0]["installed"], true);
  EXPECT_EQ(ok("installed")[0]["id"], "esc");
  EXPECT_EQ(ok("origin"), (json{{"elenco_id", "esc"}, {"elenco_nombre", "Escuela"}, {"elenco_tipo", "escuela"},
                                {"autor_nombre", nullptr}, {"is_installed", true}}));
  EXPECT_EQ(ok("preview")["danza_count"], 1);
  EXPECT_EQ(ok("preview")["cancion_count"], 1);
  EXPECT_EQ(ok("favs").size(), 1u);
  EXPECT_EQ(ok("is-fav"), true);
  EXPECT_EQ(ok("notes").size(), 1u);
  EXPECT_EQ(err("install-empty"), (json{{"type", "Validation"}, {"message", "elenco_id required"}}));
  // The image is answered as an array of byte values, one number for each of the three bytes
  // seeded, not as encoded text.
  EXPECT_EQ(ok("portada"), (json{255, 216, 255}));
  EXPECT_EQ(ok("portada-url"), "file:///etc/hostname");
  // No artist is seeded, so the artists list must be present and empty.
  EXPECT_EQ(ok("media"), (json{{"covers", {"p-1"}}, {"artists", json::array()}}));

  // One refused call plus one retry makes 2. This is an ASSERT because the next line reads index
  // 1, which must exist; that second entry shows the retry carries the full body again.
  ASSERT_EQ(server.count("/api/onboarding/complete"), 2u);
  EXPECT_EQ(server.requests("/api/onboarding/complete")[1].body, R"({"wants2018":false})");
  EXPECT_EQ(server.requests("/api/onboarding/catalog/install")[0].body, R"({"elencoId":"esc"})");
  EXPECT_EQ(server.count("/api/onboarding/catalog/install"), 1u) << "an empty id is never sent";
}

}  // namespace
}  // namespace marvolt::testing
