// The batch linking of personal songs to the outside services, against fake services on
// loopback: what each answer leads to, the fold into a streaming-only song, and what a pass
// must never touch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/queries/configuracion_local.hpp"
#include "import/external_link.hpp"
#include "log/file_writer.hpp"
#include "support/fake_external_services.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/sql_exec.hpp"
#include "support/test_db.hpp"
#include "support/temp_dir.hpp"
#include "support/test_images.hpp"

namespace marvolt::import {
namespace {

using testing::exec_sql;
using testing::FakeServer;
using testing::Reply;

// Runs the linking pass over songs inserted straight into a test database, with a fake server
// standing in for AcoustID, MusicBrainz, the cover archive, Spotify and Apple Music. Each test
// inserts its songs, sets the server's answers and calls the pass, then checks the returned
// counters, the song rows and often the requests that were sent. A song's fingerprint is the key
// to its scenario: it selects the AcoustID answer, whose recording id selects the MusicBrainz
// answer, whose ISRC is what the later searches and the merge go by. The last test also sends the
// log to a file to see what reaches the disk.
constexpr const char* kLookup = "/api/acoustid/lookup";

// Member order matters: the user needs the database, the hooks need the server and the limiters
// need the clock, and members are built from top to bottom and destroyed in reverse.
class ExternalLinkPass : public ::testing::Test {
 protected:
  // The fingerprint, the origin and the extra values are pasted in as SQL, so callers bring their
  // own quotes or write NULL, and the extra columns and values must each begin with a comma. The
  // created time also becomes updated_at.
  void song(const std::string& id, const std::string& fingerprint, const std::string& extra_cols = "",
            const std::string& extra_vals = "", const std::string& origin = "'analisis_local'",
            const std::string& created = "2026-01-02T00:00:00.000Z") {
    exec_sql(db, "INSERT INTO cancion (id, titulo, fingerprint_chromaprint, duracion_segundos, duracion_origen, "
                 "created_at, updated_at" + extra_cols + ") VALUES ('" + id + "', 'Title " + id + "', " + fingerprint +
                     ", 200.5, " + origin + ", '" + created + "', '" + created + "'" + extra_vals + ")");
  }
  std::optional<std::string> text(const std::string& sql) {
    auto c = db.conn();
    return db::query_scalar<std::optional<std::string>>(*c, sql).value();
  }
  // An empty result means the column is NULL, so it can be told apart from the text "none" that
  // the pass stores.
  std::optional<std::string> column(const std::string& id, const std::string& col) {
    return text("SELECT " + col + " FROM cancion WHERE id = '" + id + "'");
  }
  // AcoustID answers by the fingerprint sent.
  void acoustid_by_fingerprint(std::map<std::string, Reply> replies) {
    // The replies are captured by copy because the server keeps the handler after this method has
    // returned. The quotes around the fingerprint make the match exact: without them "fp-am" would
    // also be found in a request for "fp-am2". A fingerprint with no reply gets a successful
    // answer without results.
    server.route("POST", kLookup, [replies](const testing::LoggedRequest& r) {
      for (const auto& [fp, reply] : replies)
        if (r.body.find("\"" + fp + "\"") != std::string::npos) return reply;
      return Reply::json(200, R"({"status":"ok"})");
    });
  }
  // Uses the fixture's own limiters, so a second pass in the same test carries on with their
  // state.
  Result<ExternalLinkResult> pass() { return run_external_link_pass(app, db.pool(), limiters); }

  testing::TestDb db;
  testing::SignedInUser me{db};
  FakeServer server;
  testing::ScopedExternalServices hooks{server};
  std::shared_ptr<testing::VirtualClock> clock = std::make_shared<testing::VirtualClock>();
  external::ServiceLimiters limiters{clock};
  testing::RecordingApp app;
};

TEST_F(ExternalLinkPass, NoCandidateAnswersZerosAndSendsNothing) {
  // A catalogue song is never a candidate, whatever it lacks.
  song("cat", "'fp-cat'", "", "", "'catalogo_oficial'");
  // A song that already has a recording id is left out too, even though it has a fingerprint.
  song("named", "'fp-named'", ", musicbrainz_recording_id", ", 'mb-known'");
  EXPECT_EQ(pass().value(), ExternalLinkResult{});
  // With no candidates the pass ends before any network traffic and without a progress event, so
  // nothing at all reaches the app.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(column("cat", "musicbrainz_recording_id"));
}

// Four songs in one pass, each stopping at a different stage. A failure in one must not keep the
// others from being processed.
TEST_F(ExternalLinkPass, EachAnswerLeadsToItsWrites) {
  song("miss", "'fp-miss'");
  song("fail", "'fp-fail'");
  song("nolink", "'fp-nolink'");
  song("hit", "'fp-hit'", ", isrc", ", 'KEEP00000001'");
  // The scores lie on both sides of the acceptance limit: 0.4 is treated as no match, while 0.5 is
  // accepted and its recording id is stored.
  acoustid_by_fingerprint({
      {"fp-miss", Reply::json(200, R"({"status":"ok","results":[{"score":0.4,"recordings":[{"id":"low"}]}]})")},
      {"fp-fail", Reply::json(500, "down")},
      {"fp-nolink", Reply::json(200, R"({"status":"ok","results":[{"score":0.5,"recordings":[{"id":"rec-bad"}]}]})")},
      {"fp-hit", Reply::json(200, R"({"status":"ok","results":[{"score":0.8,"recordings":[{"id":"rec-hit"}]}]})")},
  });
  // The recording is known to AcoustID but not to MusicBrainz: the song keeps the id and counts as
  // matched, but it also counts as an error and gets no ISRC.
  server.route("GET", "/ws/2/recording/rec-bad", {Reply::text(404, "Not Found")});
  server.route("GET", "/ws/2/recording/rec-hit",
               {Reply::json(200, R"({"id":"rec-hit","isrcs":["ES0000000001"],
                   "releases":[{"id":"REL","cover-art-archive":{"front":true}}]})")});
  server.route("GET", "/caa/release/REL/front-500",
               {Reply::text(200, testing::as_text(testing::png_bytes(30, 30)), "image/png")});
  // The expiry lies far in the future so that the token counts as valid whenever the test is run.
  server.route("GET", "/api/spotify/proxy-token",
               {Reply::json(200, R"({"access_token":"sp","expires_at":"2099-01-01T00:00:00Z"})")});
  server.route("GET", "/spotify/v1/search", {Reply::json(200, R"({"tracks":{"items":[{"uri":"spotify:track:9"}]}})")});

  const auto result = pass();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->total_processed, 4u);
  // The two matches are "nolink" and "hit"; the score of "miss" is too low.
  EXPECT_EQ(result->acoustid_matched, 2u);
  // Counts the ISRC that MusicBrainz returned for "hit", although the song keeps the one it
  // already had.
  EXPECT_EQ(result->isrcs_found, 1u);
  EXPECT_EQ(result->spotify_linked, 1u);
  EXPECT_EQ(result->apple_music_linked, 0u) << "no developer token, no Apple Music search";
  EXPECT_EQ(result->covers_fetched, 1u);
  EXPECT_EQ(result->streaming_merges, 0u);
  // The failed lookup of "fail" and the missing recording of "nolink". A low score, as for "miss",
  // is an ordinary answer and no error.
  EXPECT_EQ(result->errors, 2u);

  // The text "none" records that the lookup was answered without a match, so the song is no
  // candidate next time. A failed lookup leaves NULL instead, which keeps the song in line.
  EXPECT_EQ(column("miss", "musicbrainz_recording_id"), "none");
  EXPECT_FALSE(column("miss", "isrc"));
  EXPECT_FALSE(column("fail", "musicbrainz_recording_id")) << "tried again next pass";
  EXPECT_EQ(column("nolink", "musicbrainz_recording_id"), "rec-bad");
  EXPECT_EQ(column("hit", "musicbrainz_recording_id"), "rec-hit");
  EXPECT_EQ(column("hit", "isrc"), "KEEP00000001") << "a stored ISRC is kept";
  EXPECT_EQ(column("hit", "uri_spotify"), "spotify:track:9");
  const auto cover = column("hit", "portada_album_id");
  ASSERT_TRUE(cover) << "the downloaded cover is stored and linked";
  EXPECT_EQ(text("SELECT fuente FROM portada_album WHERE id = '" + *cover + "'"), "musicbrainz");
  // The search uses the ISRC just received, ES0000000001, not the stored KEEP00000001. The colon
  // after "isrc" is sent as %3A.
  EXPECT_EQ(server.requests("/spotify/v1/search")[0].path, "/spotify/v1/search?q=isrc%3AES0000000001&type=track&limit=1");
  EXPECT_NE(server.requests(kLookup)[0].body.find("\"duration\":200.5"), std::string::npos);

  const auto progress = app.payloads(EXTERNAL_LINK_PROGRESS_EVENT);
  ASSERT_FALSE(progress.empty());
  // The closing event reports all four songs as processed and clears the title, so a listener can
  // tell that no song is still being worked on.
  EXPECT_EQ(progress.back(), (shell::json{{"processed", 4}, {"total", 4}, {"current_title", ""}}));

  // The next pass sees only the song whose lookup failed.
  const auto next = pass();
  ASSERT_TRUE(next);
  // Of the four, only "fail" still has no recording id: "miss" holds "none" and the other two hold
  // real ids.
  EXPECT_EQ(next->total_processed, 1u);
}

TEST_F(ExternalLinkPass, ASongFoldsIntoTheOldestStreamingOnlySongOfItsRecording) {
  song("local", "'fp-local'");
  // Both streaming songs share the ISRC, and the newer one is inserted first, so picking by
  // insertion order would give the wrong target. They have no fingerprint and no audio file.
  song("stream-new", "NULL", ", isrc", ", 'ES0000000002'", "'servicio_externo'", "2026-03-01T00:00:00.000Z");
  song("stream-old", "NULL", ", isrc", ", 'ES0000000002'", "'servicio_externo'", "2026-01-01T00:00:00.000Z");
  // The file shows that a merge moves what belongs to the song: its row must end up pointing at
  // the surviving one.
  exec_sql(db, "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, created_at) VALUES "
               "('file-1', 'local', '/music/local.wav', 1, '2026-01-01T00:00:00.000Z')");
  acoustid_by_fingerprint(
      {{"fp-local", Reply::json(200, R"({"status":"ok","results":[{"score":0.9,"recordings":[{"id":"rec-s"}]}]})")}});
  server.route("GET", "/ws/2/recording/rec-s", {Reply::json(200, R"({"id":"rec-s","isrcs":["ES0000000002"]})")});
  // A refused token only switches the Spotify search off; it is not counted as an error, and the
  // merge goes ahead.
  server.route("GET", "/api/spotify/proxy-token", {Reply::json(401, "{}")});

  const auto result = pass();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->streaming_merges, 1u);
  EXPECT_EQ(result->errors, 0u);
  // The outer SELECT returns exactly one row in any case, with NULL in it once the song is gone,
  // so the helper has a row to read.
  EXPECT_FALSE(text("SELECT (SELECT id FROM cancion WHERE id = 'local')")) << "merged away";
  // The survivor is "stream-old", created on 1 January, and not "stream-new" from March.
  EXPECT_EQ(text("SELECT cancion_id FROM archivo_audio_local WHERE id = 'file-1'"), "stream-old");
  EXPECT_EQ(server.count("/spotify/v1/search"), 0u) << "no token, no Spotify search";
}

TEST_F(ExternalLinkPass, ACatalogueSongIsNeverMergedAwayButMayReceiveAPersonalOne) {
  song("local", "'fp-local'");
  // A streaming-only catalogue song with a fingerprint of its own and no recording id.
  song("cat", "'fp-cat'", ", isrc", ", 'ES0000000003'", "'catalogo_oficial'", "2025-01-01T00:00:00.000Z");
  acoustid_by_fingerprint(
      {{"fp-local", Reply::json(200, R"({"status":"ok","results":[{"score":0.9,"recordings":[{"id":"rec-c"}]}]})")}});
  // The ISRC returned here is the one the catalogue song already has, and that is what brings the
  // two together.
  server.route("GET", "/ws/2/recording/rec-c", {Reply::json(200, R"({"id":"rec-c","isrcs":["ES0000000003"]})")});
  server.route("GET", "/api/spotify/proxy-token", {Reply::json(500, "{}")});
  const auto result = pass();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->total_processed, 1u) << "the catalogue song is no candidate";
  EXPECT_EQ(result->streaming_merges, 1u) << "the personal song folds into the catalogue one";
  // Two songs took part in the merge, so the counter alone would not say which one survived; this
  // shows it is the catalogue song.
  EXPECT_TRUE(text("SELECT (SELECT id FROM cancion WHERE id = 'cat')"));
}

TEST_F(ExternalLinkPass, AppleMusicIsSearchedWithTheStoredTokenAndStorefront) {
  {
    // The block ends the use of this connection before the pass asks the pool for its own.
    auto c = db.conn();
    ASSERT_TRUE(db::set_config_value(*c, "apple_music_developer_token", "dev-token", "2026-01-01T00:00:00.000Z"));
    ASSERT_TRUE(db::set_config_value(*c, "apple_music_storefront", "es", "2026-01-01T00:00:00.000Z"));
  }
  // This song has an Apple Music link from the start, to see that the pass finds one without
  // replacing it.
  song("am", "'fp-am'", ", uri_apple_music", ", 'apple:track:kept'");
  song("am2", "'fp-am2'");
  // Both have files, so neither is a streaming-only song the other could fold into.
  exec_sql(db, "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, created_at) VALUES "
               "('f1', 'am', '/music/am.wav', 1, '2026-01-01T00:00:00.000Z'), "
               "('f2', 'am2', '/music/am2.wav', 1, '2026-01-01T00:00:00.000Z')");
  // Both fingerprints lead to the same recording and so to the same ISRC, which means the same
  // search is made for each song.
  acoustid_by_fingerprint({
      {"fp-am", Reply::json(200, R"({"status":"ok","results":[{"score":0.9,"recordings":[{"id":"rec-am"}]}]})")},
      {"fp-am2", Reply::json(200, R"({"status":"ok","results":[{"score":0.9,"recordings":[{"id":"rec-am"}]}]})")},
  });
  server.route("GET", "/ws/2/recording/rec-am", {Reply::json(200, R"({"id":"rec-am","isrcs":["ES0000000004"]})")});
  server.route("GET", "/api/spotify/proxy-token", {Reply::json(401, "{}")});
  // The "es" in the path is the stored storefront; a request for any other country would not reach
  // this answer.
  server.route("GET", "/apple/v1/catalog/es/songs",
               {Reply::json(200, R"({"data":[{"attributes":{"url":"https://music.example/es/song/4"}}]})")});
  const auto result = pass();
  ASSERT_TRUE(result) << result.error().display();
  // Both songs count as linked, including "am", whose stored value stays: the counter tells of
  // links found, not of columns changed.
  EXPECT_EQ(result->apple_music_linked, 2u);
  EXPECT_EQ(result->spotify_linked, 0u);
  EXPECT_EQ(column("am", "uri_apple_music"), "apple:track:kept") << "a stored link is kept";
  EXPECT_EQ(column("am2", "uri_apple_music"), "https://music.example/es/song/4");
  const auto sent = server.requests("/apple/v1/catalog/es/songs");
  // One search per song, even though the ISRC is the same. The size is asserted first because the
  // next checks index into the list.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer dev-token");
  EXPECT_EQ(sent[0].path, "/apple/v1/catalog/es/songs?filter%5Bisrc%5D=ES0000000004");
}

// A failed search is a warning with the service's answer, so that the default log shows why a
// song got no link; an answer that quotes the request's token back leaves the token out of the
// day's file all the same.
TEST_F(ExternalLinkPass, AFailedSearchIsAWarningThatCarriesNoToken) {
  // The tokens are distinctive so that finding one in a log can only mean that the token itself
  // was written there.
  const std::string spotify_token = "sp-token-5c1a9e77d04b";
  const std::string apple_token = "am-dev-token-81f3c2a6";
  {
    auto c = db.conn();
    // No storefront is stored this time, and the pass then searches the "us" catalogue, which is
    // why the route below has that path.
    ASSERT_TRUE(db::set_config_value(*c, "apple_music_developer_token", apple_token, "2026-01-01T00:00:00.000Z"));
  }
  song("s", "'fp-s'");
  acoustid_by_fingerprint(
      {{"fp-s", Reply::json(200, R"({"status":"ok","results":[{"score":0.9,"recordings":[{"id":"rec-s"}]}]})")}});
  server.route("GET", "/ws/2/recording/rec-s", {Reply::json(200, R"({"id":"rec-s","isrcs":["ES0000000005"]})")});
  server.route("GET", "/api/spotify/proxy-token",
               {Reply::json(200, R"({"access_token":")" + spotify_token + R"(","expires_at":"2099-01-01T00:00:00Z"})")});
  // Both answers break off inside a text that repeats the token.
  server.route("GET", "/spotify/v1/search", {Reply::json(200, R"({"error":"invalid access token )" + spotify_token)});
  // The status is 200, so the search fails while its body is being read and not because of an HTTP
  // error.
  server.route("GET", "/apple/v1/catalog/us/songs", {Reply::json(200, R"({"errors":[{"detail":"bad token )" + apple_token)});

  testing::TempDir logs;
  auto writer = log::RollingFileWriter::open(logs.path(), "marvolt.log").value();
  auto& capture = testing::LogCapture::instance();
  // The capture is one shared instance, so records from earlier tests are dropped before counting.
  capture.clear();
  // From here on, the captured records are also passed to the layer that writes the JSON log file,
  // so memory and file can be compared for the same pass.
  capture.tee(std::make_shared<log::JsonFileLayer>(writer));
  const auto result = pass();
  // Detached before the first assertion: a failed ASSERT leaves the test at once, and the shared
  // capture would otherwise go on writing to a log in a directory that is being removed.
  capture.tee(nullptr);
  // Flushed so that the file is complete when it is read back below.
  writer->flush();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->spotify_linked, 0u);
  EXPECT_EQ(result->apple_music_linked, 0u);

  const std::pair<const char*, const std::string*> searches[] = {{"Spotify search failed", &spotify_token},
                                                                  {"Apple Music search failed", &apple_token}};
  // The captured record must still contain the token. Only then does its absence from the file
  // show that it was removed on the way to the disk.
  for (const auto& [message, token] : searches) {
    const auto warned = capture.find(message);
    ASSERT_EQ(warned.size(), 1u) << message;
    EXPECT_EQ(warned[0].level, log::Level::Warn) << message;
    EXPECT_EQ(warned[0].fields.value("titulo", ""), "Title s");
    EXPECT_NE(warned[0].fields.value("e", "").find(*token), std::string::npos)
        << message << ": the answer no longer quotes the token, so this checks nothing";
  }
  std::string file;
  // Reads each file in the directory instead of naming one, so the check does not depend on how
  // the writer names or splits its files.
  for (const auto& f : std::filesystem::directory_iterator(logs.path())) {
    std::ifstream in(f.path());
    file.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Both warnings must be in the file first; an empty log would pass the two token checks without
  // proving anything.
  EXPECT_NE(file.find("Spotify search failed"), std::string::npos);
  EXPECT_NE(file.find("Apple Music search failed"), std::string::npos);
  EXPECT_EQ(file.find(spotify_token), std::string::npos) << file;
  EXPECT_EQ(file.find(apple_token), std::string::npos) << file;
}

}  // namespace
}  // namespace marvolt::import
