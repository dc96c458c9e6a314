/*
 * Runs EssentiaQueue against small shell scripts that take the analyser's place, then against the
 * shipped program, and checks the events that reach the app. The queue starts the program with the
 * file's path; what the program prints and how it ends decide between a complete and a failed
 * event, which RecordingApp keeps. The outcome arrives some time after enqueue returns, so each
 * test polls with eventually before it reads the events.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "audio/essentia_queue.hpp"
#include "support/audio_files.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::audio {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

// The temporary stream closes at the end of its statement, so the script is complete on disk
// before it is made executable. Were it still open for writing, Linux could refuse to run it as a
// busy text file.
fs::path script(const testing::TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

// Checks with EXPECT_TRUE because ASSERT_TRUE can't be used in a function that returns a value. If
// no event came in time, the failure is already recorded and the null result keeps events[0] from
// being read out of an empty list.
shell::json run_one(const fs::path& program, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto app = std::make_shared<testing::RecordingApp>();
  EssentiaQueue q(app, program, limit);
  q.enqueue("c1", "/music/a b.mp3");
  EXPECT_TRUE(eventually([&] { return !app->events().empty(); }));
  const auto events = app->events();
  if (events.empty()) return nullptr;
  return shell::json{{"event", events[0].first}, {"payload", events[0].second}};
}

TEST(EssentiaQueueTest, OutcomesOfARun) {
  testing::TempDir dir;
  // The arguments arrive one by one, without a shell in between.
  auto ok = run_one(script(dir, "pretty", R"(printf '{\n  "args": "%s|%s|%s|%s"\n}\n' "$1" "$2" "$3" "$4")"));
  EXPECT_EQ(ok["event"], "essentia-analysis-complete");
  // The path holds a space and still counts as one argument. The script spreads its document over
  // several lines, while dump() writes it compactly.
  EXPECT_EQ(ok["payload"].dump(), R"({"cancionId":"c1","essentiaData":{"args":"--input|/music/a b.mp3|--output|-"}})");

  // An empty output and two documents in a row both fail to parse. Death by a signal is reported
  // like a non-zero exit, with the error text written before it.
  struct Case {
    std::string body;
    std::string error_prefix;
  } cases[] = {
      {"exit 0", "failed to parse sidecar output: "},
      {"echo '{}'; echo '{}'", "failed to parse sidecar output: "},
      {"echo boom >&2; exit 2", "analysis exited non-zero: boom\n"},
      {"echo partial >&2; kill -9 $$", "analysis exited non-zero: partial\n"},
      {"sleep 5", "analysis timed out after "},
  };
  int n = 0;
  for (const auto& k : cases) {
    // The limit of 1500 ms cuts off the five-second sleep and leaves the other scripts ample time.
    // The counter gives each script its own file, s0 to s4.
    auto r = run_one(script(dir, "s" + std::to_string(n++), k.body), std::chrono::milliseconds(1500));
    EXPECT_EQ(r["event"], "essentia-analysis-failed") << k.body;
    EXPECT_EQ(r["payload"]["cancionId"], "c1");
    EXPECT_TRUE(r["payload"]["error"].get<std::string>().starts_with(k.error_prefix)) << r.dump();
  }
  auto app = std::make_shared<testing::RecordingApp>();
  EssentiaQueue q(app, script(dir, "never", "echo started > " + (dir / "ran").string()));
  // The byte 0xff can't occur in UTF-8, so the job fails before the program is started. The script
  // would have created the file "ran", whose absence is checked below.
  q.enqueue("c2", fs::path("/music/\xff.mp3"));
  ASSERT_TRUE(eventually([&] { return !app->events().empty(); }));
  EXPECT_EQ(app->payloads("essentia-analysis-failed").at(0)["error"], "invalid path: not valid UTF-8");
  EXPECT_FALSE(fs::exists(dir / "ran"));

  auto missing = run_one(dir / "absent");
  EXPECT_EQ(missing["payload"]["error"], "sidecar invocation failed: No such file or directory (os error 2)");
}

// The program's document is read as outside JSON (a repeated key keeps its last value, in the
// place of its first; nesting is bounded), and its error text with each ill-formed sequence
// as one U+FFFD.
TEST(EssentiaQueueTest, TheDocumentAndTheErrorTextAreReadSafely) {
  testing::TempDir dir;
  auto twice = run_one(script(dir, "twice", R"(echo '{"bpm": 1, "lufs": -9, "bpm": 2, "w": {"x": 1, "x": 3}}')"));
  EXPECT_EQ(twice["payload"]["essentiaData"].dump(), R"({"bpm":2,"lufs":-9,"w":{"x":3}})");

  // The script prints 200 opening brackets and closes none: the error must name the depth, not the
  // missing end.
  auto deep = run_one(script(dir, "deep", R"(i=0; s=''; while [ $i -lt 200 ]; do s="$s["; i=$((i+1)); done; echo "$s")"));
  EXPECT_EQ(deep["payload"]["error"], "failed to parse sidecar output: JSON nested deeper than 128 levels");

  // The lone byte \351 gives one U+FFFD, and \342\202, the first two bytes of a three-byte
  // sequence, give one together, not two. The script prints no final newline, yet the reported
  // text ends in one.
  auto bytes = run_one(script(dir, "bytes", R"(printf 'caf\351 \342\202 fin' >&2; exit 3)"));
  EXPECT_EQ(bytes["payload"]["error"], "analysis exited non-zero: caf\xEF\xBF\xBD \xEF\xBF\xBD fin\n");
}

TEST(EssentiaQueueTest, AtMostTwoRunsAtOnceServedInOrder) {
  testing::TempDir dir;
  // Each run records its start, waits for its release file, and records its end.
  const fs::path log = dir / "log";
  // $2 is the path after --input, so each run waits for a release file named after its own input,
  // such as a.go.
  const auto program = script(dir, "slow", "echo start >> " + log.string() + "; while [ ! -e \"$2.go\" ]; do sleep 0.02; done; echo '{}'");
  auto app = std::make_shared<testing::RecordingApp>();
  EssentiaQueue q(app, program);
  for (auto id : {"a", "b", "c"}) q.enqueue(id, (dir / id).string());
  // Counts the lines of the log, one per started run; a log not yet created reads as zero.
  auto starts = [&] {
    std::ifstream in(log);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  };
  ASSERT_TRUE(eventually([&] { return starts() == 2; }));
  // Gives a third run time to start, if the queue were to allow one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(starts(), 2);
  // Only b is released, so the third start shows c taking b's place while a still runs. It also
  // makes b the first to complete, though a was queued before it.
  std::ofstream((dir / "b").string() + ".go");
  ASSERT_TRUE(eventually([&] { return starts() == 3; }));
  std::ofstream((dir / "a").string() + ".go");
  std::ofstream((dir / "c").string() + ".go");
  ASSERT_TRUE(eventually([&] { return app->payloads("essentia-analysis-complete").size() == 3; }));
  EXPECT_EQ(app->payloads("essentia-analysis-complete")[0]["cancionId"], "b");
}

TEST(EssentiaQueueTest, TheShippedProgramAnalysesAFile) {
  testing::TempDir dir;
  const auto file = dir / "clicks.wav";
  testing::write_wav(file, testing::click_track(12, 44100, 120), 44100, 1);
  auto app = std::make_shared<testing::RecordingApp>();
  EssentiaQueue q(app, fs::path(MARVOLT_BINARY).parent_path() / "essentia_analyze");
  q.enqueue("c9", file);
  ASSERT_TRUE(eventually([&] { return !app->events().empty(); }));
  const auto payload = app->events()[0].second;
  ASSERT_EQ(app->events()[0].first, "essentia-analysis-complete") << payload.dump();
  const auto data = payload["essentiaData"];
  // The same reading that analyze gives for a 120 BPM click track at this rate in the fingerprint
  // and analysis tests.
  EXPECT_EQ(data["bpm"], 120.2);
  EXPECT_EQ(data["duration_secs"], 12.0);
  EXPECT_EQ(data["waveform_data"].size(), 200u);
  EXPECT_TRUE(data["lufs"].is_number());
}

}  // namespace
}  // namespace marvolt::audio
