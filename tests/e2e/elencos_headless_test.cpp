// Every song-set command once through the real program's headless host, on a database that
// the program created and the test then filled, for a user signed in with a session token.
#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "support/headless.hpp"

namespace marvolt {
namespace {

using testing::request;

// Rows the commands work on, written straight into the program's database.
void seed(const testing::HeadlessApp& app, const std::string& sql) {
  // The database must already exist, so this comes after a first run of the program. The pool and
  // its connection are local and are released on return, before the next run opens the same
  // database.
  auto pool = app.open_database();
  ASSERT_TRUE(pool);
  auto c = pool->get().value();
  auto r = c->exec(sql);
  ASSERT_TRUE(r) << r.error().display();
}

// Four runs share one data folder: the first makes the database, the second tries most commands,
// the third looks at what adopting a song did, and the last deletes.
TEST(ElencosHeadlessTest, EveryCommandAnswersThroughTheHost) {
  testing::HeadlessApp app;
  // The first start makes the database; nobody is signed in yet.
  const auto first = app.run({request("anon", "ensure_root_elenco", {{"usuarioId", "u-1"}})});
  ASSERT_EQ(first.process.exit_status, 0) << first.process.err;
  // The refusal comes although usuarioId is given: naming a user in the arguments does not replace
  // being signed in.
  EXPECT_EQ(first.reply("anon")["error"], (json{{"type", "Unauthorized"}, {"message", "login required"}}));

  // Signed in through the session token; the acting user is its subject.
  app.sign_in("u-1");
  // The set recv carries a sender, u-2, which makes it a received one, and c-2 starts out in that
  // set alone. The song c-1 is in a folder of esc. Later checks count on these places, so a row
  // moved here changes their results.
  seed(app, R"sql(
    INSERT INTO usuario (id, email, nombre, created_at, updated_at)
      VALUES ('u-2', 'u2@example.org', 'Dos', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
    INSERT INTO danza (id, nombre, es_oficial, creado_por_usuario_id, created_at, updated_at)
      VALUES ('d-1', 'Ronda', 0, 'u-1', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
    INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES
      ('c-1', 'Uno', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
      ('c-2', 'Dos', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
    INSERT INTO elenco (id, nombre, tipo, created_at, updated_at)
      VALUES ('esc', 'Escuela', 'escuela', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
    INSERT INTO elenco (id, nombre, tipo, usuario_id, recibido_de_usuario_id, recibido_de_nombre, created_at, updated_at)
      VALUES ('recv', 'De Dos', 'personalizado', 'u-1', 'u-2', 'Dos', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
    INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('recv', 'c-2');
    INSERT INTO elenco_carpeta (id, elenco_id, orden, numero, nombre) VALUES ('f-1', 'esc', 1, 1, 'Uno');
    INSERT INTO elenco_carpeta_cancion (carpeta_id, orden, cancion_id) VALUES ('f-1', 1, 'c-1');
  )sql");

  // Synchronous commands run in arrival order before the asynchronous ones that follow them
  // start; asynchronous commands that depend on each other go into separate runs.
  const auto run = app.run({
      request("root", "ensure_root_elenco", {{"usuarioId", "u-1"}}),
      request("create", "create_elenco", {{"input", {{"nombre", " Verano "}, {"usuario_id", "u-1"}}}}),
      request("create-bad", "create_elenco", {{"input", {{"nombre", "X"}}}}),
      request("add-d", "add_danza_to_elenco", {{"elencoId", "esc"}, {"danzaId", "d-1"}}),
      request("add-c", "add_cancion_to_elenco", {{"elencoId", "esc"}, {"cancionId", "c-1"}}),
      request("rm-d", "remove_danza_from_elenco", {{"elencoId", "esc"}, {"danzaId", "d-1"}}),
      request("rm-c", "remove_cancion_from_elenco", {{"elencoId", "esc"}, {"cancionId", "c-1"}}),
      request("upd-recv", "update_elenco", {{"input", {{"id", "recv"}, {"nombre", "Mío"}}}}),
      request("publish", "update_elenco_publica", {{"elencoId", "recv"}, {"usuarioId", "u-1"}, {"esPublica", true}}),
      request("bad-mode", "delete_elenco", {{"elencoId", "recv"}, {"usuarioId", "u-1"}, {"mode", "deleteAll"}}),
      request("adopt", "adoptar_cancion_recibida", {{"cancionId", "c-2"}}),
      request("list", "list_elencos", {{"usuarioId", "u-1"}}),
      request("recv", "list_elencos_recibidos", {{"usuarioId", "u-1"}}),
      request("folders", "list_elenco_carpetas", {{"elencoId", "esc"}}),
      request("get", "get_elenco", {{"id", "recv"}}),
      request("info", "get_elenco_delete_info", {{"elencoId", "recv"}}),
  });
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  // A missing key is turned into a text. Several commands answer null, and with this default a
  // reply that has no ok can't be mistaken for one of them.
  const auto ok = [&](const char* id) { return run.reply(id).value("ok", json("(no answer)")); };
  const auto err = [&](const char* id) { return run.reply(id).value("error", json("(no error)")); };

  const json root = ok("root");
  // The identifier is made by the program, so only its type is checked here. It is kept because
  // the third run must name the same root.
  ASSERT_TRUE(root.is_string()) << run.reply("root").dump();
  // The name was sent as " Verano " and comes back without its outer spaces.
  EXPECT_EQ(ok("create")["nombre"], "Verano");
  // The error gives the path down to the field, input.usuario_id, and not just the argument's
  // name.
  EXPECT_EQ(err("create-bad"), "invalid args `input.usuario_id` for command `create_elenco`: missing field `usuario_id`");
  // Commands that have nothing to return. The set published here is recv, so being received does
  // not stop that change, while the renaming checked next is refused.
  for (const char* id : {"add-d", "add-c", "rm-d", "rm-c", "adopt", "publish"})
    EXPECT_EQ(ok(id), nullptr) << id << " " << run.reply(id).dump();
  EXPECT_EQ(err("upd-recv")["message"], "A catalog received with an imported session is read-only");
  // The mode is compared with its capitals: deleteAll is not DeleteAll. The set recv is therefore
  // still there for the get and info requests of the same run.
  EXPECT_EQ(err("bad-mode"),
            "invalid args `mode` for command `delete_elenco`: unknown variant `deleteAll`, expected `MoveToRoot` or "
            "`DeleteAll`");
  // The received set is not counted here; it comes back from list_elencos_recibidos instead. The
  // refused create-bad added nothing either.
  EXPECT_EQ(ok("list").size(), 3u);  // the root, the new set and the school set
  EXPECT_EQ(ok("recv")[0]["elenco"]["id"], "recv");
  EXPECT_EQ(ok("folders")[0]["canciones"][0]["cancion_id"], "c-1");
  EXPECT_EQ(ok("get")["recibido_de_nombre"], "Dos");
  // The one song is c-2, the only row seeded for recv.
  EXPECT_EQ(ok("info")["total_canciones"], 1);
  // At least one of the writes must announce itself to the front end; how many do is left open.
  EXPECT_FALSE(run.events("sync-queue-changed").empty());

  // Adopting put c-2 into the root set. The song is in recv as well, but the answer names the root
  // alone, so a received set is not reported as one of the user's own.
  const auto mine = app.run({request("mine", "list_elencos_with_cancion_for_user", {{"cancionId", "c-2"}})});
  EXPECT_EQ(mine.reply("mine")["ok"], (json::array({{{"elencoId", root}, {"nombre", "Mis Elencos"}, {"esRaiz", true}}})));

  // The accepted mode is sent here as an object with the variant as its key and null as its value,
  // the other form beside a plain string.
  const auto last = app.run({
      request("delete", "delete_elenco", {{"elencoId", "esc"}, {"usuarioId", "u-1"}, {"mode", {{"DeleteAll", nullptr}}}}),
      request("forget", "delete_cancion_from_my_collection", {{"cancionId", "c-2"}}),
      request("gone", "get_elenco", {{"id", "esc"}}),
  });
  EXPECT_EQ(last.reply("delete")["ok"], nullptr) << last.reply("delete").dump();
  EXPECT_EQ(last.reply("forget")["ok"], 1);
  // Asked for after the deletion in the same run, so the set must be gone by then. The error
  // carries the identifier that was looked for.
  EXPECT_EQ(last.reply("gone")["error"], (json{{"type", "NotFound"}, {"message", "Elenco not found: esc"}}));
}

}  // namespace
}  // namespace marvolt
