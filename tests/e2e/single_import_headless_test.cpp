// The import commands through the real program's headless host, with the outside services
// pointed at a loopback server through the test build's hooks.
#include <gtest/gtest.h>

#include "support/fake_external_audio.hpp"
#include "support/fake_external_services.hpp"
#include "support/fake_server.hpp"
#include "support/headless.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {
namespace {

namespace fs = std::filesystem;

// All four requests go through one run of the host, and each reply is then looked up by the id
// given in its request.
TEST(SingleImportHeadless, TheImportCommandsAnswerThroughTheHost) {
  HeadlessApp app;
  app.sign_in("u1");
  TempDir dir;
  const fs::path music = dir.path() / "Music";
  fs::create_directories(music);
  // The track already sits inside the folder later passed as musicFolder, so the import names a
  // source within its own destination root.
  const fs::path file = music / "Tema.wav";
  write_tagged_wav(file, 10, 1, {.title = "Tema", .artist = "Alguien"});

  FakeServer server;
  // Both lookups succeed but carry no match: the first reply has only a status, the second an
  // empty recordings list.
  server.route("POST", "/api/acoustid/lookup", {Reply::json(200, R"({"status":"ok"})")});
  server.route("GET", std::string(kFakeMusicBrainz) + "/recording", {Reply::json(200, R"({"recordings":[]})")});
  // One loopback server stands in for every service. The path prefix added to its origin keeps
  // them apart, so a MusicBrainz recording query arrives at the route registered above.
  const std::map<std::string, std::string> env = {
      {"MARVOLT_TEST_SERVER_URL", server.origin()},
      {"MARVOLT_TEST_MUSICBRAINZ_URL", server.origin() + kFakeMusicBrainz},
      {"MARVOLT_TEST_COVERART_URL", server.origin() + kFakeCoverArt},
      {"MARVOLT_TEST_SPOTIFY_URL", server.origin() + kFakeSpotify},
      {"MARVOLT_TEST_APPLE_MUSIC_URL", server.origin() + kFakeAppleMusic},
  };
  // Request 2 passes elencoId as an explicit null, while request 3 leaves out both it and
  // musicFolder; the error expected below names musicFolder alone.
  const auto run = app.run({request(1, "peek_local_audio_metadata", {{"filePath", file.string()}}),
                            request(2, "import_single_audio_file",
                                    {{"filePath", file.string()}, {"musicFolder", music.string()}, {"elencoId", nullptr}}),
                            request(3, "import_single_audio_file", {{"filePath", file.string()}}),
                            request(4, "link_external_services")},
                           env);
  const json peek = run.reply(1);
  // A fatal assertion, because the checks after it index into "ok"; on failure it prints the reply
  // and the process's stderr.
  ASSERT_TRUE(peek.contains("ok")) << peek.dump() << run.process.err;
  EXPECT_EQ(peek["ok"]["title"], "Tema");
  EXPECT_EQ(peek["ok"]["artist"], "Alguien");
  EXPECT_TRUE(peek["ok"]["durationSecs"].is_number());
  EXPECT_TRUE(peek["ok"]["coverDataUrl"].is_null());

  const json imported = run.reply(2);
  ASSERT_TRUE(imported.contains("ok")) << imported.dump() << run.process.err;
  // Only the type is checked, so the test does not depend on the value returned.
  EXPECT_TRUE(imported["ok"].is_string());
  EXPECT_EQ(run.reply(3)["error"],
            "invalid args `musicFolder` for command `import_single_audio_file`: command import_single_audio_file "
            "missing required key musicFolder");

  const json linked = run.reply(4);
  ASSERT_TRUE(linked.contains("ok")) << linked.dump() << run.process.err;
  // Comparing vectors pins the order of the keys as well as their names: alphabetical output would
  // start with acoustid_matched and fail.
  std::vector<std::string> keys;
  for (auto it = linked["ok"].begin(); it != linked["ok"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"total_processed", "acoustid_matched", "isrcs_found", "spotify_linked",
                                            "apple_music_linked", "covers_fetched", "streaming_merges", "errors"}));
}

}  // namespace
}  // namespace marvolt::testing
