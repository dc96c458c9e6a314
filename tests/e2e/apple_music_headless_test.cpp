// The Apple Music commands through the real program's headless host, against one fake server
// playing both the product server and Apple.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_apple_music.hpp"
#include "support/headless.hpp"

namespace marvolt::testing {
namespace {

// The seeded elenco row in SetUp spells this id out as its usuario_id, so the two must change
// together.
constexpr const char* kAppleUser = "u-1";
// The storefront us and the id pl.abc in this link reappear in the catalogue routes of SetUp. A
// different link needs matching routes.
constexpr const char* kLink = "https://music.apple.com/us/playlist/lista/pl.abc";

class AppleMusicHeadlessTest : public ::testing::Test {
 protected:
  HeadlessApp app;
  FakeServer server;
  std::map<std::string, std::string> env;

  // An ASSERT in here ends SetUp early, so the routes are registered only once the rows are in.
  void SetUp() override {
    app.sign_in(kAppleUser);
    // The pool and its connection are locals, released when SetUp returns, so the test holds no
    // database handle of its own while the program runs.
    auto pool = app.open_database();
    ASSERT_TRUE(pool);
    auto c = pool->get().value();
    // One session with one song at position 1, which already has an Apple URI: that is why the
    // export below reports included 1 and enriched 0, and its preview counts 1.
    ASSERT_TRUE(c->exec(R"sql(
      INSERT INTO configuracion_local (clave, valor, updated_at) VALUES ('apple_music_user_token', 'mut', 'x');
      INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at)
        VALUES ('mio', 'Mío', 'personalizado', 'u-1', 'x', 'x');
      INSERT INTO sesion (id, titulo, created_at, updated_at) VALUES ('s-1', 'Clase', 'x', 'x');
      INSERT INTO cancion (id, titulo, uri_apple_music, created_at, updated_at) VALUES ('c-1', 'Uno', 'apple:track:9', 'x', 'x');
      INSERT INTO item_sesion (id, sesion_id, posicion, cancion_id, created_at, updated_at) VALUES ('i-1', 's-1', 1, 'c-1', 'x', 'x');
    )sql"));
    // The expiry lies far ahead, so a token fetched once is still good for the second preview.
    server.route("GET", http::DEVELOPER_TOKEN_PATH,
                 {Reply::json(200, R"({"token":"dev","expires_at":"2099-01-01T00:00:00Z"})")});
    // The extra x is there to be dropped: the ticket command must answer with the ticket and its
    // expiry alone.
    server.route("POST", "/api/apple-music/auth-ticket", {Reply::json(200, R"({"ticket":"t","expires_at":"e","x":1})")});
    // The next path comes back from the list command unchanged as next_cursor.
    server.route("GET", "/v1/me/library/playlists",
                 {Reply::json(200, R"({"data":[{"id":"p.1","attributes":{"name":"Mía","trackCount":2}}],"next":"/v1/me/library/playlists?offset=25"})")});
    const std::string songs = page_json(ojson::array({apple_song("10", "Uno", "Ana"), apple_song("20", "Dos")}), false);
    server.route("GET", "/v1/me/library/playlists/p.1", {Reply::json(200, playlist_json("p.1", "Mía"))});
    server.route("GET", "/v1/me/library/playlists/p.1/tracks",
                 {Reply::json(200, page_json(ojson::array({library_song("Uno", apple_song("10", "Uno", "Ana"))}), false))});
    server.route("GET", "/v1/catalog/us/playlists/pl.abc", {Reply::json(200, playlist_json("pl.abc", "Lista"))});
    server.route("GET", "/v1/catalog/us/playlists/pl.abc/tracks", {Reply::json(200, songs)});
    // The id is built from the title, so "Uno" gives srv-Uno in whichever import asks for it.
    // Imports that share a song therefore agree on its server id, however their batches
    // interleave.
    server.route("POST", "/api/canciones/resolve-batch", [](const LoggedRequest& r) {
      ojson results = ojson::array();
      const ojson body = ojson::parse(r.body);
      for (const auto& item : body["items"])
        results.push_back({{"cancionId", "srv-" + item["title"].get<std::string>()}, {"wasCreated", true}});
      return Reply::json(200, ojson{{"results", results}}.dump());
    });
    server.route("GET", "/v1/me/storefront", {Reply::json(200, R"({"data":[{"id":"us"}]})")});
    // Same path as the library listing above, told apart by method. The id returned here is the
    // playlist_id the export must report.
    server.route("POST", "/v1/me/library/playlists", {Reply::json(201, R"({"data":[{"id":"p.made"}]})")});
    env = {{"MARVOLT_TEST_SERVER_URL", server.origin()}};
  }
};

TEST_F(AppleMusicHeadlessTest, TwoPreviewsOnAnEmptyCacheFetchOneDeveloperToken) {
  const auto run = app.run({request(1, "streaming_preview_apple_playlist_import", {{"playlistUrl", kLink}}),
                            request(2, "streaming_preview_apple_playlist_import", {{"playlistUrl", kLink}})},
                           env);
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  // The seeded song is also titled "Uno" but carries apple:track:9, while the playlist's "Uno" has
  // id 10, so both tracks count as new and existing stays 0.
  for (int id : {1, 2}) {
    EXPECT_EQ(run.reply(id)["ok"]["summary"].dump(),
              R"({"total":2,"existing":0,"with_local_file":0,"new":2,"unimportable":0})")
        << run.reply(id).dump();
  }
  // Both previews run in one program run and each needs the token, so a count of 2 would mean they
  // didn't share it.
  EXPECT_EQ(server.count(http::DEVELOPER_TOKEN_PATH), 1u);
}

TEST_F(AppleMusicHeadlessTest, EveryCommandAnswersThroughTheHost) {
  const ojson track{{"title", "Suelta"}, {"artistNames", {"Bea"}}, {"durationSecs", 200}, {"uriSpotify", "spotify:track:1"}};
  // Ids are words here, so each check below names the request it reads. Among the inputs, the
  // foreign cursor starts with @, which, appended to an origin, would make a URL parser take what
  // follows as the host. The position 4294967296 is 2^32, one past the largest 32-bit unsigned
  // value: cut down to 32 bits it would become 0, so it has to be refused instead.
  const auto run = app.run(
      {request("dev", "streaming_fetch_developer_token"),
       request("ticket", "streaming_fetch_apple_music_auth_ticket"),
       request("list", "streaming_list_apple_music_library_playlists", {{"cursor", nullptr}}),
       request("foreign", "streaming_list_apple_music_library_playlists", {{"cursor", "@127.0.0.2:1/x"}}),
       request("lib-preview", "streaming_preview_apple_library_playlist", {{"playlistId", "p.1"}}),
       request("link-preview", "streaming_preview_apple_playlist_import", {{"playlistUrl", kLink}}),
       request("export-preview", "streaming_preview_export_sesion_to_apple_music", {{"sesionId", "s-1"}}),
       request("export", "streaming_export_sesion_to_apple_music",
               {{"sesionId", "s-1"}, {"title", "Clase"}, {"description", ""}}),
       request("as-sesion", "streaming_import_apple_playlist_as_sesion",
               {{"playlistUrl", kLink}, {"usuarioId", kAppleUser}, {"sesionTitle", "Nueva"}, {"sesionDescription", nullptr},
                {"downloadCovers", false}, {"selectedPositions", {1}}}),
       request("lib-as-sesion", "streaming_import_apple_library_playlist_as_sesion",
               {{"playlistId", "p.1"}, {"usuarioId", kAppleUser}, {"sesionTitle", "Otra"}, {"downloadCovers", true}}),
       request("to-elenco", "streaming_import_apple_playlist_to_elenco",
               {{"playlistUrl", kLink}, {"elencoId", "mio"}, {"downloadCovers", false}, {"selectedPositions", nullptr}}),
       request("lib-to-elenco", "streaming_import_apple_library_playlist_to_elenco",
               {{"playlistId", "p.1"}, {"elencoId", "mio"}, {"downloadCovers", false}}),
       request("bad-positions", "streaming_import_apple_playlist_to_elenco",
               {{"playlistUrl", kLink}, {"elencoId", "mio"}, {"downloadCovers", false}, {"selectedPositions", {4294967296}}}),
       request("track", "streaming_add_streaming_track", {{"elencoId", "mio"}, {"input", track}})},
      env);
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  // Returns a value, so it can't use ASSERT. A reply without ok is recorded as a failure with its
  // id and full text, and null is returned.
  const auto ok = [&](const char* id) {
    const json reply = run.reply(id);
    EXPECT_TRUE(reply.contains("ok")) << id << " " << reply.dump();
    return reply.value("ok", json());
  };
  EXPECT_EQ(ok("dev").dump(), R"({"token":"dev","expires_at":"2099-01-01T00:00:00Z"})");
  EXPECT_EQ(ok("ticket").dump(), R"({"ticket":"t","expires_at":"e"})");
  // The fake playlist has no artwork, so cover_url must be present as null, not left out.
  EXPECT_EQ(ok("list").dump(),
            R"({"items":[{"id":"p.1","name":"Mía","track_count":2,"cover_url":null}],)"
            R"("next_cursor":"/v1/me/library/playlists?offset=25"})");
  EXPECT_EQ(run.reply("foreign")["error"].dump(), R"({"type":"Validation","message":"Invalid Apple Music cursor"})");
  EXPECT_EQ(ok("lib-preview")["source"], "Library");
  EXPECT_EQ(ok("link-preview")["source"], "Catalog");
  EXPECT_EQ(ok("export-preview")["count_with_apple_uri"], 1);
  EXPECT_EQ(ok("export").dump(), R"({"playlist_id":"p.made","included":1,"enriched":0,"excluded":[]})");
  // The imports run at once and share "Uno": whichever reaches the pool first adds it there.
  const json as_sesion = ok("as-sesion");
  // One position was selected, so the three counts add up to 1, but which of them holds it depends
  // on timing. Only the sum is stable.
  EXPECT_EQ(as_sesion["created_new"].get<int>() + as_sesion["linked_existing"].get<int>() +
                as_sesion["already_in_destination"].get<int>(),
            1)
      << as_sesion.dump();
  // The request gives no id for the new session, so its kind is all that can be pinned. The elenco
  // imports name their target, and its id must come back.
  EXPECT_EQ(ok("lib-as-sesion")["destination"]["kind"], "Sesion");
  EXPECT_EQ(ok("to-elenco")["destination"].dump(), R"({"kind":"Elenco","id":"mio"})");
  EXPECT_EQ(ok("lib-to-elenco")["destination"]["id"], "mio");
  // Only the refusal is checked, not its wording.
  EXPECT_TRUE(run.reply("bad-positions").contains("error")) << run.reply("bad-positions").dump();
  EXPECT_EQ(ok("track")["wasNew"], true);

  // The foreign cursor sent nothing: the one page read is the first.
  const auto playlists = server.requests("/v1/me/library/playlists");
  std::vector<std::string> sent;
  for (const auto& r : playlists) sent.push_back(r.method + " " + r.path);
  // Requests can arrive in any order, so the list is sorted before comparing, which puts GET ahead
  // of POST.
  std::sort(sent.begin(), sent.end());
  // The GET belongs to the list request and the POST to the export. A second GET would mean the
  // foreign cursor had been followed.
  EXPECT_EQ(sent, (std::vector<std::string>{"GET /v1/me/library/playlists?limit=25", "POST /v1/me/library/playlists"}));
  // Covers each logged request, whatever its path, in case the cursor's text was sent on to some
  // other route.
  for (const auto& r : server.requests()) EXPECT_EQ(r.path.find('@'), std::string::npos) << r.path;
}

}  // namespace
}  // namespace marvolt::testing
