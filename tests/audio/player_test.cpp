#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "audio/fingerprint.hpp"
#include "audio/player.hpp"
#include "audio/track.hpp"
#include "platform/capture_output.hpp"
#include "support/audio_files.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::audio {
namespace {

using namespace player_command;
using platform::CaptureOutput;
using testing::eventually;
using testing::RecordingApp;
using testing::TempDir;
using testing::WavFormat;

constexpr uint32_t kRate = 22050;

std::vector<float> constant(double seconds, uint16_t channels, float value) {
  return std::vector<float>(static_cast<size_t>(seconds * kRate) * channels, value);
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    output = std::make_shared<CaptureOutput>(CaptureOutput::kAsFastAsPossible);
    output->set_recording(true);
    app = std::make_shared<RecordingApp>();
    player = spawn_audio_player(app, output).value();
  }

  std::string wav(const std::string& name, const std::vector<float>& samples, uint16_t channels = 1,
                  WavFormat format = WavFormat::S16) {
    const auto path = dir / name;
    testing::write_wav(path, samples, kRate, channels, format);
    return path.string();
  }

  // Plays the file to its end and returns what the output received.
  std::vector<float> play_through(const std::string& path, AudioPlaybackConfig config = {}, double target = -14) {
    output->clear_recorded();
    app->clear();
    EXPECT_TRUE(play_file(*player, path, std::move(config), target));
    EXPECT_TRUE(eventually([&] { return !app->payloads("track-finished").empty(); })) << path;
    return output->recorded();
  }

  AudioState state() { return player->snapshot_state().value(); }

  TempDir dir;
  std::shared_ptr<CaptureOutput> output;
  std::shared_ptr<RecordingApp> app;
  std::shared_ptr<AudioPlayerHandle> player;
};

TEST_F(PlayerTest, PlaysEveryFrameIncludingTheTailThenReportsTheEnd) {
  const auto source = testing::frame_ramp(kRate / 2, 2);
  const auto got = play_through(wav("ramp.wav", source, 2));
  ASSERT_EQ(got.size(), source.size());
  for (size_t i = 0; i < source.size(); i += 97) ASSERT_NEAR(got[i], source[i], 1e-4) << i;
  EXPECT_EQ(output->last_stream_format().sample_rate, kRate);
  EXPECT_EQ(output->last_stream_format().channels, 2);

  const auto events = app->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().first, "track-finished");
  EXPECT_TRUE(events.back().second.is_null());
  EXPECT_EQ(events[events.size() - 2].first, "audio-state");
  EXPECT_EQ(events[events.size() - 2].second["is_playing"], false);
  EXPECT_NEAR(events[events.size() - 2].second["position_secs"].get<double>(), 0.5, 1e-9);
  EXPECT_TRUE(player->take_track_finished().value());
  EXPECT_FALSE(player->take_track_finished().value());
}

TEST_F(PlayerTest, TrimsAndFadesShapeTheRegion) {
  AudioPlaybackConfig c;
  c.trim_start_secs = 0.2;
  c.trim_end_secs = 0.7;
  c.fade_in_secs = 0.1;
  c.fade_out_secs = 0.1;
  const auto got = play_through(wav("dc.wav", constant(1.0, 1, 0.5f)), c);
  // Seconds become frames by truncation: 0.7 s is frame 15434 at this rate.
  ASSERT_EQ(got.size(), secs_to_frames(0.7, kRate) - secs_to_frames(0.2, kRate));
  const float level = 16384.0f / 32768.0f * 0.99997f;
  EXPECT_NEAR(got[0], 0.0, 1e-6);
  EXPECT_NEAR(got[kRate / 20], level * 0.5, 1e-3);         // halfway into the fade-in
  EXPECT_NEAR(got[kRate / 4], level, 1e-3);                // full level in the middle
  EXPECT_NEAR(got[got.size() - kRate / 20], level * 0.5, 1e-3);  // halfway into the fade-out
  EXPECT_LT(std::fabs(got.back()), 1e-4);

  // A trim end before the trim start ends the pass at once, without a sound.
  AudioPlaybackConfig empty;
  empty.trim_start_secs = 0.5;
  empty.trim_end_secs = 0.4;
  EXPECT_TRUE(play_through(wav("dc2.wav", constant(1.0, 1, 0.5f)), empty).empty());
}

TEST_F(PlayerTest, LoopPassesAreSeparatedByTheWholeConfiguredSilence) {
  AudioPlaybackConfig c;
  c.loop_active = true;
  c.loop_count = 3;
  c.loop_demora_between_secs = 0.25;
  const size_t pass = static_cast<size_t>(0.2 * kRate), gap = static_cast<size_t>(0.25 * kRate);
  const auto got = play_through(wav("loop.wav", constant(0.2, 1, 0.5f)), c);
  ASSERT_EQ(got.size(), 3 * pass + 2 * gap);
  auto level_at = [&](size_t i) { return got[i]; };
  for (size_t p = 0; p < 3; ++p) {
    const size_t start = p * (pass + gap);
    EXPECT_NEAR(level_at(start), 0.5, 1e-3) << p;
    EXPECT_NEAR(level_at(start + pass - 1), 0.5, 1e-3) << p;
    if (p < 2) {
      EXPECT_EQ(level_at(start + pass), 0.0f);
      EXPECT_EQ(level_at(start + pass + gap - 1), 0.0f);
    }
  }
}

TEST_F(PlayerTest, VolumeDipsAndLoudnessGain) {
  const auto file = wav("level.wav", constant(0.5, 1, 0.25f));
  const float x = 8192.0f / 32768.0f * 0.99997f;
  struct Case {
    const char* name;
    double volume;
    std::optional<double> measured;
    std::vector<DuckWindow> ducks;
    double expected_mid;
  } cases[] = {
      {"plain", 1.0, std::nullopt, {}, x},
      {"half volume", 0.5, std::nullopt, {}, x * 0.5},
      {"normalised +6 dB", 1.0, -20.0, {}, x * 1.9952623149688795},
      // +46 dB asked for: +12 dB is the most normalisation adds.
      {"gain capped", 1.0, -60.0, {}, x * 3.9810717055349722},
      {"dip at the middle", 1.0, std::nullopt, {{0.25, 0.2, 0.5}}, x * 0.5},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(player->queue_command(SetVolume{k.volume}));
    AudioPlaybackConfig c;
    c.measured_lufs = k.measured;
    c.ducks = k.ducks;
    const auto got = play_through(file, c, -14);
    ASSERT_EQ(got.size(), static_cast<size_t>(0.5 * kRate)) << k.name;
    EXPECT_NEAR(got[kRate / 4], k.expected_mid, 1e-3) << k.name;
    for (float v : got) ASSERT_LE(std::fabs(v), 1.0f) << k.name;
  }
}

TEST_F(PlayerTest, SamplesBeyondFullScaleNeverReachTheDevice) {
  // A float file at 1.5, played plain, quieter, normalised down and through a fade.
  const auto file = wav("hot.wav", testing::sine(0.5, kRate, 1, 440, 1.5), 1, WavFormat::F32);
  AudioPlaybackConfig quieter;
  quieter.measured_lufs = -12;  // 2 dB down still leaves the peaks above 1
  AudioPlaybackConfig faded;
  faded.fade_out_secs = 0.1;
  for (const auto& [name, config] : {std::pair{"plain", AudioPlaybackConfig{}}, {"normalised down", quieter},
                                     {"fading out", faded}}) {
    const auto got = play_through(file, config, -14);
    ASSERT_EQ(got.size(), static_cast<size_t>(0.5 * kRate)) << name;
    float peak = 0;
    for (float v : got) peak = std::max(peak, std::fabs(v));
    EXPECT_EQ(peak, 1.0f) << name;
  }
}

TEST_F(PlayerTest, SampleFormatsIncludingEightBitPlayAlike) {
  const auto source = testing::sine(0.25, kRate, 2, 440, 0.5);
  const auto reference = play_through(wav("s16.wav", source, 2));
  ASSERT_EQ(reference.size(), source.size());
  for (auto [format, tolerance] : {std::pair{WavFormat::S24, 1e-4}, {WavFormat::S32, 1e-4}, {WavFormat::F32, 1e-4},
                                   {WavFormat::U8, 1.0 / 64}}) {
    const auto got = play_through(wav("f.wav", source, 2, format));
    ASSERT_EQ(got.size(), source.size()) << static_cast<int>(format);
    for (size_t i = 0; i < got.size(); i += 31) ASSERT_NEAR(got[i], reference[i], tolerance) << i;
  }
}

TEST_F(PlayerTest, DeviceChangePausesAndResumeMovesToTheNewDevice) {
  output->set_pace(1.0);
  const auto file = wav("long.wav", testing::sine(20, kRate, 1), 1);
  ASSERT_TRUE(play_file(*player, file, {}, -14));
  ASSERT_TRUE(eventually([&] { return state().is_playing; }));
  EXPECT_EQ(state().output_device, CaptureOutput::kDeviceName);

  output->set_default_device("Headphones");
  ASSERT_TRUE(eventually([&] { return !state().is_playing; }));
  EXPECT_EQ(state().output_device, "Headphones");
  // The warning is written just after the state it tells of is published.
  EXPECT_TRUE(eventually([&] { return !testing::LogCapture::instance().find("Device changed, auto-pausing").empty(); }));
  EXPECT_EQ(output->streams_opened(), 1);

  ASSERT_TRUE(player->queue_command(Resume{}));
  ASSERT_TRUE(eventually([&] { return state().is_playing; }));
  EXPECT_EQ(output->streams_opened(), 2);
  EXPECT_EQ(output->last_stream_device(), "Headphones");

  // A failed stream is replaced on the next Resume as well.
  output->raise_stream_error("device unplugged");
  ASSERT_TRUE(eventually([&] { return !testing::LogCapture::instance().find("Audio output stream error").empty(); }));
  ASSERT_TRUE(player->queue_command(Pause{}));
  ASSERT_TRUE(player->queue_command(Resume{}));
  ASSERT_TRUE(eventually([&] { return output->streams_opened() == 3; }));

  // A change seen while idle does not pause the next track.
  ASSERT_TRUE(player->queue_command(Stop{}));
  ASSERT_TRUE(eventually([&] { return !state().is_playing; }));
  output->set_default_device("Speakers");
  ASSERT_TRUE(play_file(*player, file, {}, -14));
  ASSERT_TRUE(eventually([&] { return state().is_playing && state().output_device == "Speakers"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(state().is_playing);
  ASSERT_TRUE(player->queue_command(Stop{}));
}

TEST_F(PlayerTest, CommandsStateAndAStalledDevice) {
  ASSERT_TRUE(eventually([&] { return !state().output_device.empty(); }));
  const AudioState fresh = state();
  EXPECT_FALSE(fresh.is_playing);
  EXPECT_EQ(fresh.volume, 1.0);
  EXPECT_EQ(fresh.instantaneous_lufs, -100.0);
  EXPECT_EQ(fresh.output_device, CaptureOutput::kDeviceName);

  EXPECT_EQ(play_file(*player, (dir / "missing.wav").string(), {}, -14).error(),
            AppError::file_not_found((dir / "missing.wav").string()));

  // A stalled device: packets wait, samples are dropped, the player still obeys.
  output->set_pace(0);
  const auto file = wav("stall.wav", testing::sine(5, kRate, 2), 2);
  AudioPlaybackConfig c;
  c.trim_start_secs = 1.0;
  ASSERT_TRUE(play_file(*player, file, c, -14));
  ASSERT_TRUE(eventually([&] { return state().is_playing; }));
  EXPECT_EQ(state().trim_start_secs, 1.0);
  EXPECT_EQ(state().duration_secs, 5.0);
  ASSERT_TRUE(player->queue_command(SetVolume{0.3}));
  ASSERT_TRUE(player->queue_command(Stop{}));
  ASSERT_TRUE(eventually([&] { return !state().is_playing && state().duration_secs == 0.0; }));
  EXPECT_EQ(state().position_secs, 0.0);

  // Resume after Stop plays the last file again, from its trim start.
  output->set_pace(CaptureOutput::kAsFastAsPossible);
  app->clear();
  ASSERT_TRUE(player->queue_command(Resume{}));
  ASSERT_TRUE(eventually([&] { return !app->payloads("track-finished").empty(); }));
}

// LAME puts 1105 samples of delay before the music (and padding after it), which the decoder
// drops: positions, trims and the length count from the first sample it hands out.
TEST_F(PlayerTest, Mp3TrimsAndLengthCountFromTheFirstDecodedSample) {
  constexpr uint32_t kMp3Rate = 44100;
  // Silence up to sample 88200 (2.0 s), a tone from there on, 10.0 s in all.
  std::vector<float> source(10 * kMp3Rate, 0.0f);
  for (size_t i = 2 * kMp3Rate; i < source.size(); ++i)
    source[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * static_cast<double>(i - 2 * kMp3Rate) / kMp3Rate));
  const auto path = (dir / "lame.mp3").string();
  if (!testing::write_mp3(path, source, kMp3Rate, 1)) GTEST_SKIP() << "libavcodec has no LAME encoder";

  auto track = LoadedTrack::open(path, {}, -14, 1, *output);
  ASSERT_TRUE(track) << track.error().display();
  EXPECT_EQ((*track)->duration_secs(), 10.0);
  track->reset();
  EXPECT_EQ(generate_fingerprint(path).value().duration_secs, 10.0);

  AudioPlaybackConfig c;
  c.trim_start_secs = 2.0;
  c.trim_end_secs = 4.0;
  const auto got = play_through(path, c);
  ASSERT_EQ(got.size(), 2u * kMp3Rate);
  // The tone starts at once, not after the encoder's delay.
  size_t onset = 0;
  while (onset < got.size() && std::fabs(got[onset]) < 0.2f) ++onset;
  EXPECT_LT(onset, 200u);
  EXPECT_GT(std::fabs(got[kMp3Rate]), 0.0f);
}

// Seconds far beyond any file, as a trim or a seek, end the pass instead of overflowing.
TEST(TrackOpenTest, TrimsAndSeeksFarBeyondTheEndFinishTheTrack) {
  TempDir dir;
  CaptureOutput output(CaptureOutput::kAsFastAsPossible);
  output.set_recording(true);
  const auto file = (dir / "tone.wav").string();
  testing::write_wav(file, testing::sine(0.5, kRate, 1), kRate, 1);
  auto run_out = [](LoadedTrack& t) {
    for (int i = 0; i < 100000 && !t.finished(); ++i) t.render_step();
    return t.finished();
  };
  for (double far : {1e300, std::numeric_limits<double>::infinity(), 1e19}) {
    AudioPlaybackConfig c;
    c.trim_start_secs = far;
    auto trimmed = LoadedTrack::open(file, c, -14, 1, output);
    ASSERT_TRUE(trimmed) << far;
    EXPECT_TRUE(run_out(**trimmed)) << far;
    EXPECT_EQ((*trimmed)->position(), 0.0) << far;

    auto sought = LoadedTrack::open(file, {}, -14, 1, output);
    ASSERT_TRUE(sought) << far;
    (*sought)->seek(far);
    EXPECT_TRUE(run_out(**sought)) << far;
    EXPECT_TRUE(std::isfinite((*sought)->position())) << far;
  }
}

TEST(TrackOpenTest, OpenFailures) {
  TempDir dir;
  CaptureOutput output;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  const std::string text = std::string(4096, 'x');
  const std::string missing = (dir / "nope.mp3").string();
  struct Case {
    std::string path;
    AppError expected;
  } cases[] = {
      {missing, AppError::file_not_found(missing)},
      {write("a.m4a", text), AppError::audio("Este archivo no se pudo reproducir. Prueba con formato MP3 o FLAC.")},
      {write("b.aac", text), AppError::audio("Este archivo no se pudo reproducir. Prueba con formato MP3 o FLAC.")},
  };
  for (const auto& k : cases) EXPECT_EQ(LoadedTrack::open(k.path, {}, -14, 1, output).error(), k.expected) << k.path;
  const auto upper = LoadedTrack::open(write("c.M4A", text), {}, -14, 1, output);
  ASSERT_FALSE(upper);
  EXPECT_TRUE(upper.error().message().starts_with("Cannot probe " + (dir / "c.M4A").string() + ": "))
      << upper.error().message();

  const auto good = (dir / "ok.wav").string();
  testing::write_wav(good, testing::sine(0.1, kRate, 1), kRate, 1);
  output.fail_next_open("busy");
  EXPECT_EQ(LoadedTrack::open(good, {}, -14, 1, output).error(), AppError::audio("Cannot create audio stream: busy"));
  output.set_default_device(std::nullopt);
  EXPECT_EQ(LoadedTrack::open(good, {}, -14, 1, output).error(), AppError::audio("No audio output device available"));
}

}  // namespace
}  // namespace marvolt::audio
