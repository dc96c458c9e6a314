// The song pool's commands through the real program's headless host, against a fake product
// server on loopback and with the server gone.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/fake_server.hpp"
#include "support/headless.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {
namespace {

// A data home signed in as u1 whose music folder is set by a row written straight into the
// database, before the program first runs.
class PoolHeadlessTest : public ::testing::Test {
 protected:
  // The database pool and its connection are locals, so the test's own handles are gone before a
  // test body starts the program on the same data. A failed assertion here keeps the body from
  // running.
  void SetUp() override {
    app.sign_in("u1");
    auto pool = app.open_database();
    ASSERT_TRUE(pool);
    auto c = pool->get().value();
    exec_ok(*c, fmt::format("INSERT INTO configuracion_local (clave, valor, updated_at) VALUES ('carpeta_musica_raiz', '{}', '{}')",
                            music.path().string(), kT0));
  }
  HeadlessApp app;
  TempDir music;
};

// Three calls that must succeed and two that must be refused share one run, so the event and
// request counts at the end also show that the refused adds left no trace.
TEST_F(PoolHeadlessTest, TheCommandsAnswerAndTheAddAnswersItsSixKeysInOrder) {
  FakeServer server;
  server.route("POST", "/api/canciones/resolve", {Reply::json(200, R"({"cancionId":"srv-1","wasCreated":true,"matchStep":"isrc"})")});
  // The server's batch result holds only the song's id. The reply checked below still has every
  // key, with false, an empty string or null for what was not sent.
  server.route("POST", "/api/canciones/resolve-batch", {Reply::json(200, R"({"results":[{"cancionId":"srv-1"}]})")});
  server.route("POST", "/api/canciones/c1/portada-from-id3", {Reply::json(200, "")});
  const auto run = app.run(
      {request(1, "add_cancion_to_pool",
               {{"source", "spotify_search"}, {"streaming", {{"spotify_uri", "spotify:track:1"}, {"isrc", "ES1"}}}}),
       request(2, "resolve_canciones_batch", {{"items", json::array({{{"source", "apple_music_search"}}})}}),
       request(3, "upload_id3_portada", {{"cancionId", "c1"}, {"imageBytes", {255, 216, 0, 0}}}),
       request(4, "add_cancion_to_pool", {{"source", "nowhere"}}),
       request(5, "add_cancion_to_pool", {{"source", "local_file"}, {"sessionPosition", 1.5}})},
      {{"MARVOLT_TEST_SERVER_URL", server.origin()}});
  // Refused requests are ordinary replies: the program still exits with 0 after requests 4 and 5
  // fail.
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  // The server's camelCase keys come back in snake_case. was_provisional and the two uc_ keys are
  // not in its reply, so the program supplies them. The text comparison fixes their order.
  EXPECT_EQ(run.reply(1)["ok"].dump(),
            R"({"cancion_id":"srv-1","was_created":true,"was_provisional":false,"match_step":"isrc",)"
            R"("uc_was_created":true,"uc_was_resurrected":false})");
  EXPECT_EQ(run.reply(2)["ok"].dump(),
            R"({"results":[{"cancion_id":"srv-1","was_created":false,"match_step":"","error":null,"code":null,"message":null}]})");
  EXPECT_EQ(run.reply(3)["ok"], nullptr);
  EXPECT_TRUE(run.reply(4).contains("error"));
  EXPECT_TRUE(run.reply(5).contains("error"));
  // Only request 1 announces a song: neither the batch nor the refused adds raise the event. The
  // batch's path is counted apart from the single resolve, which is why that count is 1 too.
  ASSERT_EQ(run.events("cancion-pool-added").size(), 1u);
  EXPECT_EQ(server.count("/api/canciones/resolve"), 1u);
}

// Two separate runs share one data home, so the second can only find the song through what the
// first one stored.
TEST_F(PoolHeadlessTest, OfflineAddsMakeAProvisionalSongAndFindItAgain) {
  std::string origin;
  {
    // The server ends with this block, which leaves an origin that was real a moment ago and has
    // nothing of the test listening on it.
    FakeServer gone;
    origin = gone.origin();
  }
  const auto first = app.run({request(1, "add_cancion_to_pool",
                                      {{"source", "spotify_search"},
                                       {"streaming", {{"title", "Canción del Mar"}, {"artist", "Ana Sol"}, {"duration_sec", 180}}}})},
                             {{"MARVOLT_TEST_SERVER_URL", origin}});
  ASSERT_EQ(first.process.exit_status, 0) << first.process.err;
  const json a = first.reply(1)["ok"];
  ASSERT_TRUE(a.is_object()) << first.reply(1).dump();
  EXPECT_EQ(a["match_step"], "created");
  EXPECT_EQ(a["was_provisional"], true);
  // The same song as another source might give it: other capitals, accents dropped from the title
  // and added to the artist, and 181.5 s against 180 s. It must still match the first one.
  const auto second = app.run({request(2, "add_cancion_to_pool",
                                       {{"source", "apple_music_search"},
                                        {"streaming", {{"title", "CANCION DEL MAR"}, {"artist", "ana sól"}, {"duration_sec", 181.5}}}})},
                              {{"MARVOLT_TEST_SERVER_URL", origin}});
  const json b = second.reply(2)["ok"];
  EXPECT_EQ(b["match_step"], "local_cascade");
  EXPECT_EQ(b["cancion_id"], a["cancion_id"]);
  auto pool = app.open_database();
  auto c = pool->get().value();
  // The stored row is still marked as awaiting reconciliation, and its provisional id equals its
  // own id, the one both adds answered with.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM cancion WHERE pending_reconciliation = 1 AND client_provisional_id = id AND id = '" +
                          a["cancion_id"].get<std::string>() + "'"),
            1);
}

}  // namespace
}  // namespace marvolt::testing
