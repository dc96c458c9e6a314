// The metadata extraction and the track analysis on small generated audio files, with the
// product server's AcoustID route and MusicBrainz played by a fake on loopback, and the
// progress throttle on an injected clock.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "admin/audio_tools.hpp"
#include "commands/admin_local.hpp"
#include "core/digest.hpp"
#include "support/audio_files.hpp"
#include "support/fake_admin_server.hpp"
#include "support/fake_external_audio.hpp"
#include "support/fake_external_services.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::admin {
namespace {

namespace fs = std::filesystem;
using namespace marvolt::testing;
using namespace std::chrono_literals;

TEST(ProgressThrottle, LetsOneReportThroughPer200MsAndAlwaysTheLast) {
  auto clock = std::make_shared<VirtualClock>();
  ProgressThrottle throttle(5, clock);
  // The advances add up: the reports fall at 0, 199, 200, 350 and 360 ms. The first is refused
  // because the interval runs from the construction. The fourth comes 150 ms after the last
  // admitted one, and the fifth only 160 ms after it, but its number equals the total of 5.
  const std::vector<std::tuple<std::chrono::milliseconds, uint32_t, bool>> steps = {
      {0ms, 1, false},   {199ms, 2, false}, {1ms, 3, true},   // 200 ms since the start
      {150ms, 4, false}, {10ms, 5, true},                      // the total always passes
  };
  for (const auto& [advance, n, admitted] : steps) {
    clock->advance(advance);
    bool held = false;
    EXPECT_EQ(throttle.admit(n, [&] { held = true; }), admitted) << n;
    // The callback must have run by the time admit returns, and must not run for a refused report.
    EXPECT_EQ(held, admitted);
  }
}

TEST(AudioMetadata, LastPathComponents) {
  EXPECT_EQ(last_component("/m/a b.mp3"), "a b.mp3");
  // A lone 0xFF byte is not valid UTF-8 and comes out as the three bytes of U+FFFD.
  EXPECT_EQ(last_component("/m/\xff.mp3"), "\xEF\xBF\xBD.mp3");
  // Neither the root nor ".." names a file, so both give an empty text instead of the component
  // itself.
  EXPECT_EQ(last_component("/"), "");
  EXPECT_EQ(last_component("/m/.."), "");
}

class AudioToolsTest : public ::testing::Test {
 protected:
  // Shared ownership, because the extraction goes on working after the call that started it has
  // returned.
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  TempDir folder;
};

TEST_F(AudioToolsTest, AFolderIsExtractedInTheBackgroundWithOneCompletion) {
  write_wav(folder / "a.wav", tones(6.0, 22050, 1, 3), 22050, 1);
  write_wav(folder / "b.wav", click_track(6.0, 22050, 120), 22050, 1);
  // The extension makes this an audio file, so it counts in the total and then as the one error.
  // The text file is not counted at all, which gives 3 = 2 + 1.
  std::ofstream(folder / "broken.mp3") << "not audio at all";
  std::ofstream(folder / "notes.txt") << "ignored";
  ASSERT_TRUE(start_audio_metadata_extraction(app, folder.path().string()));
  ASSERT_TRUE(eventually([&] { return !app->payloads(kAudioMetaComplete).empty(); }, std::chrono::seconds(120)));
  const json done = app->payloads(kAudioMetaComplete).at(0);
  EXPECT_EQ(done["total"], 3);
  EXPECT_EQ(done["analyzed"], 2);
  EXPECT_EQ(done["errors"], 1);
  // The document travels as text inside the event, so it is parsed a second time.
  const json doc = json::parse(done["json"].get<std::string>());
  ASSERT_EQ(doc["metadatos"].size(), 2u);
  const json& first = doc["metadatos"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  // Compared as a list, so the order of the keys matters as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"bpm", "density", "duration_seconds", "energy", "fingerprint", "lufs", "waveform"}));
  // Both WAV files last 6 seconds, so this holds whichever of them comes first.
  EXPECT_EQ(first["duration_seconds"], 6.0);
  EXPECT_EQ(base64_decode(first["waveform"].get<std::string>())->size(), 200u);
  // Checks the raw text, which parsing would hide: two-space indentation, with bpm as the first
  // key.
  EXPECT_TRUE(done["json"].get<std::string>().starts_with("{\n  \"metadatos\": [\n    {\n      \"bpm\": "));
  // The last progress event, if any, never counts past the files that finished well.
  for (const auto& p : app->payloads(kAudioMetaProgress)) EXPECT_LE(p["processed"].get<uint32_t>(), 3u);
}

TEST_F(AudioToolsTest, AFolderWithoutAudioCompletesAtOnce) {
  std::ofstream(folder / "notes.txt") << "x";
  ASSERT_TRUE(start_audio_metadata_extraction(app, folder.path().string()));
  // Read without waiting, so the completion must be sent before the start call returns.
  ASSERT_EQ(app->payloads(kAudioMetaComplete).size(), 1u);
  // With nothing to analyse the document is "{}", without an empty "metadatos" list.
  EXPECT_EQ(app->payloads(kAudioMetaComplete)[0].dump(), R"({"analyzed":0,"errors":0,"json":"{}","total":0})");
  EXPECT_EQ(start_audio_metadata_extraction(app, (folder / "notes.txt").string()).error(),
            AppError::io("Not a directory: " + (folder / "notes.txt").string()));
}

class AnalyzeTracksTest : public AdminServerTest {
 protected:
  // The doubled braces are fmt's escape for single ones. The release date and the front flag are
  // what the year and cover checks below rest on.
  static std::string recording(const std::string& id) {
    return fmt::format(R"({{"id":"{}","title":"Canción","artist-credit":[{{"name":"Ana","artist":{{"id":"mb-ana"}}}}],
      "isrcs":["ES1"],"releases":[{{"id":"R1","title":"Disco","date":"2004-05-01","cover-art-archive":{{"front":true}}}}]}})",
                       id);
  }
  TempDir folder;
  RecordingApp app;
};

TEST_F(AnalyzeTracksTest, EveryFileGetsARecordAndMatchesAreLookedUp) {
  ScopedExternalServices services(server);
  write_tagged_wav(folder / "a.wav", 8, 1, WavTags{"Mi título", std::nullopt, "Álbum", std::nullopt});
  write_tagged_wav(folder / "b.wav", 8, 2, WavTags{std::nullopt, "Beto", std::nullopt, std::nullopt});
  std::ofstream(folder / "c.mp3") << "not audio";
  server.route("POST", "/api/acoustid/lookup", [](const LoggedRequest& r) {
    static std::atomic<int> n{0};
    (void)r;
    // The first lookup finds a match and the second none, so the expectations below need a.wav to
    // be looked up before b.wav.
    return ++n == 1 ? Reply::json(200, R"({"status":"ok","results":[{"score":0.9,"recordings":[{"id":"rec-1"}]}]})")
                    : Reply::json(200, R"({"status":"ok","results":[]})");
  });
  server.route("GET", std::string(kFakeMusicBrainz) + "/recording/rec-1", {Reply::json(200, recording("rec-1"))});
  std::vector<import::AudioFileInfo> files = {{(folder / "a.wav").string(), "wav", 1},
                                              {(folder / "b.wav").string(), "wav", 2},
                                              {(folder / "c.mp3").string(), "mp3", 3}};
  auto records = analyze_tracks(app, files);
  ASSERT_TRUE(records) << records.error().display();
  ASSERT_EQ(records->size(), 3u);
  const AdminTrackAnalysis& a = (*records)[0];
  EXPECT_TRUE(a.acoustid_matched);
  EXPECT_EQ(a.musicbrainz_recording_id, "rec-1");
  // The file's own title wins over "Canción" from MusicBrainz; only a missing tag is filled in.
  EXPECT_EQ(a.tag_title, "Mi título");
  EXPECT_EQ(a.tag_artist, "Ana");  // taken from MusicBrainz, the file has none
  // Only the year is kept of the release date 2004-05-01.
  EXPECT_EQ(a.mb_year, "2004");
  EXPECT_TRUE(a.mb_has_cover);
  ASSERT_EQ(a.mb_artists.size(), 1u);
  const AdminTrackAnalysis& b = (*records)[1];
  EXPECT_FALSE(b.acoustid_matched);
  EXPECT_EQ(b.tag_artist, "Beto");
  const AdminTrackAnalysis& c = (*records)[2];
  // A file that cannot be read still gets its record, in its place in the list, and the call as a
  // whole succeeds.
  ASSERT_TRUE(c.error);
  EXPECT_TRUE(c.error->starts_with("Fingerprint: Audio error: ")) << *c.error;
  EXPECT_FALSE(c.fingerprint);
  // Three files but two requests: without a fingerprint there is nothing to ask for c.mp3.
  EXPECT_EQ(server.count("/api/acoustid/lookup"), 2u);

  std::vector<std::string> phases;
  // The per-file fingerprinting events are left out; the others are compared whole, as text, so
  // key order counts.
  for (const auto& p : app.payloads(kAnalyzeProgress))
    if (p["phase"] != "fingerprinting") phases.push_back(p.dump());
  // During the lookups "processed" counts the files already done, so a.wav is reported with 0.
  // c.mp3 gets its event too, although no request is sent for it.
  EXPECT_EQ(phases, (std::vector<std::string>{
                        R"({"processed":3,"total":3,"current_file":"","phase":"fingerprinting_complete"})",
                        R"({"processed":0,"total":3,"current_file":"a.wav","phase":"acoustid_lookup"})",
                        R"({"processed":1,"total":3,"current_file":"b.wav","phase":"acoustid_lookup"})",
                        R"({"processed":2,"total":3,"current_file":"c.mp3","phase":"acoustid_lookup"})",
                        R"({"processed":3,"total":3,"current_file":"","phase":"lookup_complete"})"}));
}

TEST_F(AnalyzeTracksTest, AnEmptyListAnswersAtOnceAndTheGateComesFirst) {
  ScopedExternalServices services(server);
  auto records = analyze_tracks(app, {});
  ASSERT_TRUE(records);
  EXPECT_TRUE(records->empty());
  // Even an empty list reports progress, with two events.
  EXPECT_EQ(app.payloads(kAnalyzeProgress).size(), 2u);
  // The same empty input that analyze_tracks has just accepted is refused here, so the session
  // check lies in the command and comes before the quick answer for an empty list. The export
  // below is checked the same way.
  EXPECT_EQ(commands::admin_local::admin_analyze_tracks(app, {}).error(),
            AppError::unauthorized("admin session required to analyze tracks"));
  EXPECT_EQ(commands::admin_local::admin_export_media_to_folder(app, folder.path().string(), {}).error(),
            AppError::unauthorized("admin session required to export media"));
}

}  // namespace
}  // namespace marvolt::admin
