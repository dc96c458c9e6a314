/*
 * Runs the configuration, preference and local-song commands by two routes: direct calls on a test
 * database's pool, and batches of JSON requests to a headless host, whose replies are picked out
 * by request id. The direct tests also read the preference and outbox tables, because a preference
 * change and its outbox entry have to appear or fail together. The host tests check what a caller
 * sees: limits, refusals without a session, exact reply text and the emitted event. Order matters
 * within a test, as later steps read what earlier ones wrote.
 */
#include <gtest/gtest.h>

#include "commands/config_local.hpp"
#include "commands/preferencias.hpp"
#include "support/headless.hpp"
#include "support/test_db.hpp"

namespace marvolt::commands {
namespace {

using testing::request;

TEST(ConfigCommandsTest, LimitsAndRefusalsThroughTheHeadlessHost) {
  // Both strings sit exactly on their limit, so the first case has to pass, and one more character
  // in either has to be refused.
  const std::string k256(256, 'k'), v8192(8192, 'v');
  // Shows that the limit counts bytes: "é" takes two bytes in UTF-8, so 129 of them make 258
  // bytes, over 256, although there are just 129 characters.
  std::string two_byte_129;
  for (int i = 0; i < 129; ++i) two_byte_129 += "é";
  struct Case {
    json args;
    json answer;  // the "ok" value, or the AppError object
  };
  const auto validation = [](const std::string& m) { return json{{"type", "Validation"}, {"message", m}}; };
  // The key is trimmed for the blank check but otherwise taken as sent: three spaces are refused,
  // while " lead" and "last_user_id " are ordinary keys of their own. A dotted suffix of a
  // reserved name is refused like the name itself, but "sync_watermar", one letter short, is
  // accepted.
  const std::vector<Case> cases = {
      {{{"clave", k256}, {"valor", v8192}}, nullptr},
      {{{"clave", k256 + "k"}, {"valor", "x"}}, validation("clave exceeds maximum length (256 bytes)")},
      {{{"clave", two_byte_129}, {"valor", "x"}}, validation("clave exceeds maximum length (256 bytes)")},
      {{{"clave", "a"}, {"valor", v8192 + "v"}}, validation("valor exceeds maximum length (8192 bytes)")},
      {{{"clave", "   "}, {"valor", "x"}}, validation("clave is required")},
      {{{"clave", "last_user_id"}, {"valor", "x"}}, validation("last_user_id is not writable from the UI")},
      {{{"clave", "sync_watermark"}, {"valor", "x"}}, validation("sync_watermark is not writable from the UI")},
      {{{"clave", "sync_watermark.sesion"}, {"valor", "x"}},
       validation("sync_watermark.sesion is not writable from the UI")},
      {{{"clave", "sync_watermar"}, {"valor", "x"}}, nullptr},
      {{{"clave", "last_user_id "}, {"valor", "x"}}, nullptr},
      {{{"clave", " lead"}, {"valor", "spaced"}}, nullptr},
  };
  testing::HeadlessApp app;
  std::vector<json> requests;
  // The case's index serves as the request id, which is how the loop below pairs reply i with case
  // i.
  for (size_t i = 0; i < cases.size(); ++i) requests.push_back(request(static_cast<int>(i), "set_config", cases[i].args));
  requests.push_back(request("never", "get_config", {{"clave", "never-written"}}));
  requests.push_back(request("blank", "get_config", {{"clave", " "}}));
  // Reads back what the last case wrote, so it has to follow the set_config requests. The next
  // request asks for the trimmed key, which nothing wrote.
  requests.push_back(request("spaced", "get_config", {{"clave", " lead"}}));
  requests.push_back(request("unspaced", "get_config", {{"clave", "lead"}}));
  // Nobody has signed in to this app, so both preference requests must be refused, while the
  // configuration requests around them work without a user.
  requests.push_back(request("pref", "set_preferencia", {{"clave", "tema"}, {"valor", "oscuro"}}));
  requests.push_back(request("prefs", "get_preferencias"));
  requests.push_back(request("files", "list_local_cancion_ids"));
  const auto run = app.run(requests);
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    const json reply = run.reply(static_cast<int>(i));
    if (cases[i].answer.is_null()) {
      // The fallback "missing" keeps an absent "ok" apart from one that is null, so an error reply
      // cannot pass as success.
      EXPECT_EQ(reply.value("ok", json("missing")), nullptr) << reply.dump().substr(0, 200);
    } else {
      EXPECT_EQ(reply["error"], cases[i].answer) << i;
    }
  }
  // A key that was never written reads as null and is not an error.
  EXPECT_EQ(run.reply("never")["ok"], nullptr);
  EXPECT_EQ(run.reply("blank")["error"], validation("clave is required"));
  EXPECT_EQ(run.reply("spaced")["ok"], "spaced");
  EXPECT_EQ(run.reply("unspaced")["ok"], nullptr);
  const json unauthorized = {{"type", "Unauthorized"}, {"message", "Not authenticated"}};
  EXPECT_EQ(run.reply("pref")["error"], unauthorized);
  EXPECT_EQ(run.reply("prefs")["error"], unauthorized);
  EXPECT_EQ(run.reply("files")["ok"], json::array());
}

TEST(ConfigCommandsTest, LocalSongIdsListEachAvailableSongOnce) {
  testing::TestDb db;
  {
    auto c = db.conn();
    // Song c1 has two available files and must be listed once; c2 has a single file, marked
    // unavailable, and must not be listed.
    ASSERT_TRUE(c->exec(R"sql(
      INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES
        ('c1', 'Uno', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
        ('c2', 'Dos', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
      INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, esta_disponible, created_at) VALUES
        ('a1', 'c1', '/m/1.mp3', 1, '2024-01-01T00:00:00.000Z'),
        ('a2', 'c1', '/m/1b.mp3', 1, '2024-01-01T00:00:00.000Z'),
        ('a3', 'c2', '/m/2.mp3', 0, '2024-01-01T00:00:00.000Z');
    )sql")) << c->errmsg();
  }
  EXPECT_EQ(list_local_cancion_ids(db.pool()).value(), std::vector<std::string>{"c1"});
}

TEST(PreferenceCommandsTest, SetDeleteAndReviveAreQueuedWithTheirRow) {
  testing::TestDb db;
  testing::SignedInUser user(db);
  // Two writes before any synchronisation fold into one pending entry: it stays a "crear", carries
  // the newer value "claro", and the row reaches version 2.
  ASSERT_TRUE(set_preferencia(db.pool(), "tema", "oscuro"));
  ASSERT_TRUE(set_preferencia(db.pool(), "tema", "claro"));
  EXPECT_EQ(get_preferencias(db.pool()).value().dump(), R"({"tema":"claro"})");

  auto c = db.conn();
  // Queries afresh at each call, so it shows the pending entries for this key as they stand at
  // that moment. The entity id is the user's id, a colon and the key.
  const auto outbox = [&] {
    return db::query(*c, "SELECT operacion, datos FROM cola_sincronizacion WHERE entidad_id = ?1 AND estado = 'pendiente'",
                     [](const db::Row& r) { return std::make_pair(r.get<std::string>(0), json::parse(r.get<std::string>(1))); },
                     user.id() + ":tema")
        .value();
  };
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].first, "crear");
  EXPECT_EQ(outbox()[0].second["valor"], "claro");
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT sync_version FROM preferencia_usuario WHERE clave = 'tema'").value(), 2);

  // Takes the earlier entry out of the pending state, so outbox() then shows just what the
  // following deletions queue.
  ASSERT_TRUE(db::execute(*c, "UPDATE cola_sincronizacion SET estado = 'sincronizado'"));
  ASSERT_TRUE(delete_preferencia(db.pool(), "tema"));
  ASSERT_TRUE(delete_preferencia(db.pool(), "tema"));  // already removed: nothing more queued
  // Removing a key that never existed succeeds too, and the count further down shows that it
  // queued nothing in whatever state.
  ASSERT_TRUE(delete_preferencia(db.pool(), "nunca"));
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].first, "eliminar");
  // The removal carries the preference as it stood, deleted.
  EXPECT_EQ(outbox()[0].second.value("valor", ""), "claro");
  EXPECT_EQ(outbox()[0].second.value("eliminado", false), true);
  EXPECT_EQ(get_preferencias(db.pool()).value(), json::object());
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT count(*) FROM cola_sincronizacion WHERE entidad_id LIKE '%:nunca'").value(), 0);

  ASSERT_TRUE(set_preferencia(db.pool(), "tema", "oscuro"));  // revived
  // Version 4 fits set, set, delete and set adding one each (1, 2, 3, 4); the repeated deletion
  // added nothing.
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT sync_version FROM preferencia_usuario WHERE clave = 'tema'").value(), 4);
  // The first pending entry is a creation again, although a removal for the same key was still
  // waiting before this write.
  EXPECT_EQ(outbox()[0].first, "crear");
  EXPECT_EQ(set_preferencia(db.pool(), "  ", "x").error(), AppError::validation("Preference key is required"));

  user.sign_out();
  EXPECT_EQ(get_preferencias(db.pool()).error(), AppError::unauthorized("Not authenticated"));
}

TEST(PreferenceCommandsTest, AFailedOutboxEntryLeavesThePreferenceUnchanged) {
  testing::TestDb db;
  testing::SignedInUser user(db);
  auto c = db.conn();
  // Any write to the outbox now fails.
  ASSERT_TRUE(c->exec("CREATE TRIGGER no_outbox BEFORE INSERT ON cola_sincronizacion BEGIN SELECT RAISE(ABORT, 'outbox full'); END"));
  auto r = set_preferencia(db.pool(), "tema", "oscuro");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::database("outbox full"));
  // The outbox insert aborted, so the preference row must be gone as well: both writes have to
  // share one transaction, or a change could be stored that is never queued.
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT count(*) FROM preferencia_usuario").value(), 0);
}

}  // namespace
}  // namespace marvolt::commands

namespace marvolt::commands {
namespace {

TEST(PreferenceCommandsTest, ThroughTheHeadlessHostWithTheQueueEvent) {
  testing::HeadlessApp app;
  // Signing in comes before the run, since the preference requests in it need a user.
  app.sign_in("22222222-2222-4222-8222-222222222222");
  const auto run = app.run({testing::request(1, "set_preferencia", {{"clave", "tema"}, {"valor", "oscuro"}}),
                            testing::request(2, "get_preferencias"),
                            testing::request(3, "delete_preferencia", {{"clave", ""}})});
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  // Comparing the whole text also fixes the id as a number and leaves no room for further members.
  EXPECT_EQ(run.reply(1).dump(), R"({"id":1,"ok":null})") << run.process.err;
  EXPECT_EQ(run.reply(2)["ok"].dump(), R"({"tema":"oscuro"})");
  EXPECT_EQ(run.reply(3)["error"]["message"], "Preference key is required");
  const auto events = run.events("sync-queue-changed");
  // Three requests give one event: neither the read nor the refused deletion may announce a queue
  // change.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"], nullptr);
}

}  // namespace
}  // namespace marvolt::commands
