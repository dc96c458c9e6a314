// The Music app import commands through the real program's headless host, on a library file
// the development switch points the program at.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/headless.hpp"
#include "support/music_library_builder.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::testing {
namespace {

namespace fs = std::filesystem;

// The expected tree in the first test writes both ids out again as literals, so a change to either
// has to be made there as well.
constexpr const char* kFolder = "C0FFEE0000000001";
constexpr const char* kLunes = "C0FFEE0000000002";

// Writes a library of one folder, one playlist inside it and one track, and gives back its path.
// The file lies in the caller's temporary folder, so that folder has to live until the program has
// read it.
std::string write_fixture(const TempDir& dir) {
  MusicLibraryBuilder b;
  // The track is an Apple Music one and gets no file here. The stats below accordingly count it as
  // unavailable, with no local file and no bytes to copy.
  b.track({.id = 1, .persistent_id = "AB00000000000001", .name = "Nube", .total_time_ms = 1000, .apple_music = true})
      .playlist({.persistent_id = kFolder, .name = "Clases", .folder = true})
      .playlist({.persistent_id = kLunes, .name = "Lunes", .items = {1}, .parent = kFolder});
  const fs::path file = dir.path() / "Library.xml";
  b.write(file);
  return file.string();
}

const json kSelection = {{"playlist_ids", {kLunes}}, {"root_folder_ids", {kFolder}}};
// The empty lists are spelled json::array() because an empty pair of braces makes a null in this
// JSON library. Request 9 sends only the first of these four fields to provoke the missing-field
// error.
const json kDecisions = {{"flatten", json::array()}, {"existing_collections", json::array()},
                         {"session_names", json::array()}, {"loose_destinations", json::array()}};
const json kLabels = {{"gap_note", "{title}: {reason}"}, {"reason_cloud_only", "nube"}, {"reason_drm", "drm"},
                      {"reason_not_in_apple_music", "no"}, {"reason_failed", "fallo"}};

// Nine requests cover the seven commands: 8 and 9 repeat the stats and the plan with arguments
// that must be refused. All go to one run of the program.
TEST(MusicLibraryHeadless, SevenCommandsOnAFixtureLibrary) {
  TempDir dir;
  const std::string library = write_fixture(dir);
  HeadlessApp app;
  app.sign_in("u-1");
  const auto run = app.run({
      request(1, "music_library_dev_use_fixture", {{"path", library}}),
      request(2, "music_library_tree"),
      request(3, "music_library_track_stats", {{"playlistIds", {kLunes}}}),
      request(4, "music_library_plan", {{"selection", kSelection}, {"decisions", kDecisions}}),
      request(5, "music_library_import_start", {{"selection", kSelection}, {"decisions", kDecisions}, {"labels", kLabels}}),
      request(6, "music_library_import_cancel", {{"jobId", "someone-else"}}),
      request(7, "music_library_import_status"),
      request(8, "music_library_track_stats", {{"playlistIds", {"not-hex"}}}),
      request(9, "music_library_plan", {{"selection", kSelection}, {"decisions", {{"flatten", json::array()}}}}),
  });
  // The key is looked for before its value, since a null alone does not tell a success without a
  // value from a reply that has no "ok".
  EXPECT_TRUE(run.reply(1).contains("ok") && run.reply(1)["ok"].is_null()) << run.reply(1).dump();
  const json tree = run.reply(2)["ok"];
  // Comparing dumped text pins the order of the keys as well as their values. The folder counts 0
  // tracks although its child has 1, so a count covers a node's own tracks only.
  EXPECT_EQ(tree.dump(), json::parse(R"({"nodes":[{"persistent_id":"C0FFEE0000000001","name":"Clases","kind":"folder",)"
                                     R"("track_count":0,"children":[{"persistent_id":"C0FFEE0000000002","name":"Lunes",)"
                                     R"("kind":"playlist","track_count":1,"children":[]}]}],"apple_music_connected":false})")
                             .dump());
  // One track at one position: the local, already imported, streaming and unavailable counts, 0 +
  // 0 + 0 + 1, add up to the one distinct track.
  EXPECT_EQ(run.reply(3)["ok"].dump(),
            R"({"distinct_tracks":1,"positions":1,"local_files":0,"already_in_marvolt":0,"streaming":0,"unavailable":1,"copy_bytes":0})");
  // The plan and the start need the listing that the tree command reads on the runtime; the
  // protocol does not order one call after another, so each answers either from the listing or
  // that there is none yet, and the plan may come after the start has imported the playlist, which
  // it then finds imported already.
  const json not_loaded = {{"type", "Validation"}, {"message", "music_library_not_loaded"}};
  const json plan = run.reply(4);
  if (plan.contains("ok"))
    EXPECT_TRUE(plan["ok"]["ready"] == true || plan["ok"]["already_imported"] == 1) << plan.dump();
  else
    EXPECT_EQ(plan["error"], not_loaded);
  // The started job's text is not pinned, only its length. Any error other than the missing
  // listing fails the test.
  const json start = run.reply(5);
  if (start.contains("ok"))
    EXPECT_EQ(start["ok"].get<std::string>().size(), 36u);
  else
    EXPECT_EQ(start["error"], not_loaded);
  // No job has this id, and cancelling it still succeeds without a value, whether or not the
  // import has begun.
  EXPECT_TRUE(run.reply(6).contains("ok") && run.reply(6)["ok"].is_null());
  // The import may or may not be running when this is answered, so only the type of the flag can
  // be checked.
  const json status = run.reply(7)["ok"];
  EXPECT_TRUE(status["running"].is_boolean()) << run.reply(7).dump();
  // The two refusals differ in shape: a malformed id gives an error object with a type, while
  // arguments that lack a field give a plain string.
  EXPECT_EQ(run.reply(8)["error"]["type"], "Validation");
  EXPECT_TRUE(run.reply(9)["error"].is_string()) << run.reply(9).dump();
  EXPECT_NE(run.reply(9)["error"].get<std::string>().find("missing field `existing_collections`"), std::string::npos);
}

// The test does not create the file it names. The expected error is the refusal of the switch
// itself, not a complaint about the file.
TEST(MusicLibraryHeadless, ReleaseProgramRefusesTheFixture) {
  const fs::path release = MARVOLT_RELEASE_BINARY;
  if (!fs::exists(release)) GTEST_SKIP() << "the release configuration is not built (scripts/test builds it)";
  HeadlessApp app(release);
  const json reply = app.call("music_library_dev_use_fixture", {{"path", "/tmp/Library.xml"}});
  EXPECT_EQ(reply["error"], (json{{"type", "Validation"}, {"message", "dev_only"}})) << reply.dump();
}

}  // namespace
}  // namespace marvolt::testing
