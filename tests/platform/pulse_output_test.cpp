// The player on a real PulseAudio daemon of the test's own, whose null sinks keep real time:
// what a sink played is recorded from its monitor and compared with the file, sample for
// sample. The daemon comes and goes, and its sinks with it, as on a desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "audio/player.hpp"
#include "audio/track.hpp"
#include "support/audio_files.hpp"
#include "support/log_capture.hpp"
#include "support/pulse_daemon.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::audio {
namespace {

using namespace player_command;
using testing::eventually;
using testing::LogCapture;
using testing::PulseDaemon;
using testing::PulseRecorder;

constexpr uint32_t kSinkRate = 48000;

// A tone on each channel of its own pitch and level that never passes through zero, so that
// the silence a sink plays when nothing comes is told apart from the file.
std::vector<float> never_silent(double seconds, uint32_t rate, uint16_t channels) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<float> out(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (uint16_t c = 0; c < channels; ++c)
      out[i * channels + c] = static_cast<float>(0.1 + 0.05 * c + 0.08 * std::sin(2 * M_PI * (300.0 + 110.0 * c) * static_cast<double>(i) / rate));
  return out;
}

bool logged(const std::string& message, const std::string& err_part = "") {
  const std::vector<testing::CapturedEvent> found = LogCapture::instance().find(message);
  for (const auto& e : found) {
    if (err_part.empty()) return true;
    if (e.fields.contains("err") && e.fields["err"].dump().find(err_part) != std::string::npos) return true;
  }
  return false;
}

// How often the player's thread has slept so far: the voluntary switches of every thread of
// this process named as the player names its own.
long player_thread_sleeps() {
  long sleeps = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "marvolt-audio") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sleeps += std::stol(line.substr(line.find(':') + 1));
  }
  return sleeps;
}

class PulsePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!daemon.available()) GTEST_SKIP() << daemon.problem();
    LogCapture::instance().clear();
  }

  // A player as the program makes it: it finds the sound server itself.
  void spawn() { player = spawn_audio_player(app).value(); }
  AudioState state() { return player->snapshot_state().value(); }

  std::string wav(const std::string& name, const std::vector<float>& samples, uint16_t channels) {
    const auto path = dir / name;
    testing::write_wav(path, samples, kSinkRate, channels, testing::WavFormat::F32);
    return path.string();
  }

  PulseDaemon daemon;
  testing::ScopedEnv server{"PULSE_SERVER", daemon.server()};
  testing::TempDir dir;
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
  std::shared_ptr<AudioPlayerHandle> player;
};

// The end of the track is told once the server has played all of it: the last samples are
// heard too, whole tracks and trimmed regions alike.
TEST_F(PulsePlayerTest, EveryTrackIsHeardToItsLastSample) {
  ASSERT_TRUE(daemon.add_sink("speakers", "Speakers", kSinkRate, 2));
  ASSERT_TRUE(daemon.set_default_sink("speakers"));
  spawn();
  const auto source = never_silent(1.0, kSinkRate, 2);
  const auto file = wav("tone.wav", source, 2);
  AudioPlaybackConfig region;
  region.trim_start_secs = 0.25;
  region.trim_end_secs = 0.65;
  for (const auto& [name, config] : {std::pair{"whole", AudioPlaybackConfig{}}, {"trimmed", region}}) {
    const size_t first = secs_to_frames(config.trim_start_secs, kSinkRate) * 2;
    const size_t last = config.trim_end_secs ? secs_to_frames(*config.trim_end_secs, kSinkRate) * 2 : source.size();
    const std::vector<float> expected(source.begin() + static_cast<long>(first), source.begin() + static_cast<long>(last));
    PulseRecorder recorder(daemon.server(), "speakers", kSinkRate, 2);
    ASSERT_TRUE(recorder.ok());
    app->clear();
    ASSERT_TRUE(play_file(*player, file, config, -14));
    ASSERT_TRUE(eventually([&] { return !app->payloads("track-finished").empty(); })) << name;
    // The recorder hears the sink a few milliseconds after it played.
    eventually([&] { return recorder.heard().size() >= expected.size(); }, std::chrono::seconds(3));
    const auto heard = recorder.heard();
    ASSERT_EQ(heard.size(), expected.size()) << name << ": " << (static_cast<double>(expected.size()) - heard.size()) / 2 / kSinkRate * 1000 << " ms missing";
    EXPECT_EQ(heard, expected) << name;
  }
}

// Each channel reaches the speaker its file names, whatever the layout.
TEST_F(PulsePlayerTest, ChannelsPlayInTheSpeakersTheFileNames) {
  struct Case {
    const char* name;
    uint32_t wave_mask;  // 0: a FLAC file with the usual layout of the count
    uint16_t channels;
    const char* speakers;  // the sink's map, PulseAudio's names in the file's order
  } cases[] = {
      {"3.0", 0x7, 3, "front-left,front-right,front-center"},
      {"4.0", 0x107, 4, "front-left,front-right,front-center,rear-center"},
      {"5.1", 0x3F, 6, "front-left,front-right,front-center,lfe,rear-left,rear-right"},
      {"5.1(side)", 0x60F, 6, "front-left,front-right,front-center,lfe,side-left,side-right"},
      {"7.1", 0x63F, 8, "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right"},
      {"5.1-FLAC", 0, 6, "front-left,front-right,front-center,lfe,rear-left,rear-right"},
  };
  spawn();
  int n = 0;
  for (const Case& c : cases) {
    const std::string sink = "surround" + std::to_string(n++);
    ASSERT_TRUE(daemon.add_sink(sink, c.name, kSinkRate, c.channels, c.speakers)) << c.name;
    ASSERT_TRUE(daemon.set_default_sink(sink)) << c.name;
    const auto source = never_silent(0.4, kSinkRate, c.channels);
    const auto path = dir / (sink + (c.wave_mask ? ".wav" : ".flac"));
    if (c.wave_mask) testing::write_wav_with_speakers(path, source, kSinkRate, c.channels, c.wave_mask);
    else ASSERT_TRUE(testing::write_encoded(path, source, kSinkRate, c.channels, {"flac", "flac"})) << c.name;
    const auto expected = testing::decode_all(path);
    PulseRecorder recorder(daemon.server(), sink, kSinkRate, c.channels, c.speakers);
    ASSERT_TRUE(recorder.ok()) << c.name;
    app->clear();
    ASSERT_TRUE(play_file(*player, path.string(), {}, -14));
    ASSERT_TRUE(eventually([&] { return !app->payloads("track-finished").empty(); })) << c.name;
    eventually([&] { return recorder.heard().size() >= expected.size(); }, std::chrono::seconds(3));
    const auto heard = recorder.heard();
    ASSERT_EQ(heard.size(), expected.size()) << c.name;
    // Channel by channel: where each of the file's channels was heard.
    for (uint16_t ch = 0; ch < c.channels; ++ch) {
      size_t differ = 0;
      for (size_t i = ch; i < heard.size(); i += c.channels) differ += std::fabs(heard[i] - expected[i]) > 1e-6f;
      EXPECT_EQ(differ, 0u) << c.name << ", channel " << ch;
    }
  }
}

// With no sound server the player says so and plays nothing; once one answers, the next play
// uses it.
TEST_F(PulsePlayerTest, WithoutASoundServerNothingPlaysUntilOneAnswers) {
  daemon.kill();
  spawn();
  EXPECT_EQ(state().output_device, "No output device");
  const auto file = wav("tone.wav", never_silent(5.0, kSinkRate, 2), 2);
  ASSERT_TRUE(play_file(*player, file, {}, -14));
  ASSERT_TRUE(eventually([&] { return logged("Audio playback error", "No audio output device available"); }));
  EXPECT_FALSE(state().is_playing);
  EXPECT_EQ(state().output_device, "No output device");

  ASSERT_TRUE(daemon.start());
  ASSERT_TRUE(daemon.add_sink("speakers", "Speakers", kSinkRate, 2));
  PulseRecorder recorder(daemon.server(), "speakers", kSinkRate, 2);
  ASSERT_TRUE(play_file(*player, file, {}, -14));
  ASSERT_TRUE(eventually([&] { return state().is_playing && state().output_device == "Speakers"; }));
  EXPECT_TRUE(eventually([&] { return recorder.heard().size() > kSinkRate / 5; }));
  ASSERT_TRUE(player->queue_command(Stop{}));
}

// The server goes away mid-play and comes back: playback pauses, a resume meanwhile says there
// is no device, and the resume after the server is back plays on it.
TEST_F(PulsePlayerTest, PlaybackFollowsTheServerWhenItRestarts) {
  ASSERT_TRUE(daemon.add_sink("speakers", "Speakers", kSinkRate, 2));
  spawn();
  const auto file = wav("long.wav", never_silent(30.0, kSinkRate, 2), 2);
  {
    PulseRecorder recorder(daemon.server(), "speakers", kSinkRate, 2);
    ASSERT_TRUE(play_file(*player, file, {}, -14));
    ASSERT_TRUE(eventually([&] { return recorder.heard().size() > kSinkRate / 5; }));
    daemon.kill();
  }
  ASSERT_TRUE(eventually([&] { return !state().is_playing; }));
  EXPECT_EQ(state().output_device, "No output device");
  EXPECT_TRUE(eventually([&] { return logged("Device changed, auto-pausing"); }));
  const double paused_at = state().position_secs;

  ASSERT_TRUE(player->queue_command(Resume{}));
  ASSERT_TRUE(eventually([&] { return logged("Audio playback error", "No audio output device available"); }));
  EXPECT_FALSE(state().is_playing);

  ASSERT_TRUE(daemon.start());
  ASSERT_TRUE(daemon.add_sink("speakers", "Speakers", kSinkRate, 2));
  PulseRecorder recorder(daemon.server(), "speakers", kSinkRate, 2);
  ASSERT_TRUE(player->queue_command(Resume{}));
  ASSERT_TRUE(eventually([&] { return state().is_playing && state().output_device == "Speakers"; }));
  EXPECT_TRUE(eventually([&] { return recorder.heard().size() > kSinkRate / 5; }));
  EXPECT_GE(state().position_secs, paused_at);
  ASSERT_TRUE(player->queue_command(Stop{}));
}

// Two devices of one name: the one playing is unplugged. Playback pauses, the log says what
// the server said, and a resume plays on the other.
TEST_F(PulsePlayerTest, ADeviceThatGoesAwayWhilePlayingPausesPlayback) {
  const auto unplugged = daemon.add_sink("headset_usb", "Headset", kSinkRate, 2);
  ASSERT_TRUE(unplugged);
  ASSERT_TRUE(daemon.add_sink("headset_jack", "Headset", kSinkRate, 2));
  ASSERT_TRUE(daemon.set_default_sink("headset_usb"));
  spawn();
  PulseRecorder other(daemon.server(), "headset_jack", kSinkRate, 2);
  const auto file = wav("long.wav", never_silent(30.0, kSinkRate, 2), 2);
  ASSERT_TRUE(play_file(*player, file, {}, -14));
  ASSERT_TRUE(eventually([&] { return state().is_playing; }));

  ASSERT_TRUE(daemon.remove_sink(*unplugged));
  ASSERT_TRUE(eventually([&] { return !state().is_playing; }));
  EXPECT_EQ(state().output_device, "Headset");
  EXPECT_TRUE(eventually([&] { return logged("Device changed, auto-pausing"); }));
  const auto errors = LogCapture::instance().find("Audio output stream error");
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().fields.value("err", ""), "");
  EXPECT_TRUE(other.heard().empty());

  ASSERT_TRUE(player->queue_command(Resume{}));
  ASSERT_TRUE(eventually([&] { return state().is_playing; }));
  EXPECT_TRUE(eventually([&] { return other.heard().size() > kSinkRate / 5; }));
  ASSERT_TRUE(player->queue_command(Stop{}));
}

// The player's thread sleeps until it has work: while it plays, until the output has room for
// what comes next; while paused or idle, until the next look at the device or a command. A
// thread that looked every half millisecond woke thousands of times a second, which on a
// laptop keeps a core from resting for as long as the music plays or waits.
TEST_F(PulsePlayerTest, ThePlayersThreadWakesOnlyWhenItHasWorkToDo) {
  ASSERT_TRUE(daemon.add_sink("speakers", "Speakers", kSinkRate, 2));
  spawn();
  const auto file = wav("long.wav", never_silent(20.0, kSinkRate, 2), 2);
  PulseRecorder recorder(daemon.server(), "speakers", kSinkRate, 2);
  ASSERT_TRUE(play_file(*player, file, {}, -14));
  ASSERT_TRUE(eventually([&] { return recorder.heard().size() > kSinkRate / 2; }));

  // Playing: counted over a second of what the sink played, however long the machine took.
  const size_t heard_from = recorder.heard().size();
  const long sleeps_playing = player_thread_sleeps();
  ASSERT_TRUE(eventually([&] { return recorder.heard().size() >= heard_from + 2 * kSinkRate; }));
  const long played = player_thread_sleeps() - sleeps_playing;
  EXPECT_LT(played, 300) << "sleeps in a second of playback";

  // Paused and idle: counted over half a second of the sink's own time (the silence it plays
  // meanwhile), however long the machine took.
  const auto half_a_second = [&] {
    const size_t from = recorder.samples().size();
    const long before = player_thread_sleeps();
    EXPECT_TRUE(eventually([&] { return recorder.samples().size() >= from + kSinkRate; }));
    return player_thread_sleeps() - before;
  };
  ASSERT_TRUE(player->queue_command(Pause{}));
  ASSERT_TRUE(eventually([&] { return !state().is_playing; }));
  EXPECT_LT(half_a_second(), 50) << "sleeps in half a second paused";
  ASSERT_TRUE(player->queue_command(Stop{}));
  ASSERT_TRUE(eventually([&] { return state().duration_secs == 0 || !state().is_playing; }));
  EXPECT_LT(half_a_second(), 5) << "sleeps in half a second with nothing loaded";

  // A command is still taken at once: play again and the sink hears it.
  ASSERT_TRUE(play_file(*player, file, {}, -14));
  const size_t again_from = recorder.heard().size();
  EXPECT_TRUE(eventually([&] { return recorder.heard().size() > again_from + kSinkRate / 5; }));
  ASSERT_TRUE(player->queue_command(Stop{}));
}

}  // namespace
}  // namespace marvolt::audio
