#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <fstream>
#include <limits>
#include <thread>

#include "audio/fingerprint.hpp"
#include "audio/player.hpp"
#include "audio/track.hpp"
#include "platform/capture_output.hpp"
#include "support/audio_files.hpp"
#include "support/log_capture.hpp"
#include "support/recording_app.hpp"
#include "support/stoppable_folder.hpp"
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
    testing::LogCapture::instance().clear();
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

  // A stream that fails pauses playback, and the next Resume replaces it.
  output->raise_stream_error("device unplugged");
  ASSERT_TRUE(eventually([&] { return !state().is_playing; }));
  const auto errors = testing::LogCapture::instance().find("Audio output stream error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].fields["err"], "device unplugged");
  EXPECT_EQ(testing::LogCapture::instance().find("Device changed, auto-pausing").size(), 2u);
  ASSERT_TRUE(player->queue_command(Resume{}));
  ASSERT_TRUE(eventually([&] { return output->streams_opened() == 3 && state().is_playing; }));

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

// The texts of the "Audio playback error" lines logged so far.
std::vector<std::string> playback_errors() {
  std::vector<std::string> out;
  const std::vector<testing::CapturedEvent> found = testing::LogCapture::instance().find("Audio playback error");
  for (const auto& e : found) out.push_back(e.fields.at("err").get<std::string>());
  return out;
}

// A track whose file stops answering while it plays holds none of the player's commands: they
// are applied, in order, while its read hangs. A track left waiting for its file longer than the
// player waits for a file system is given up as a file that does not answer (the first one may
// be too, if the pause comes late), and the next one plays.
TEST_F(PlayerTest, ATrackWhoseFileStopsAnsweringHoldsNoCommandAndIsGivenUp) {
  testing::StoppableFuseFolder share(dir / "share");
  if (!share.unusable().empty()) GTEST_SKIP() << share.unusable();
  testing::ResumedAtTheEnd resumed{share};
  output->set_pace(1.0);
  // The first read of their second half stops the share's daemon (tests/support/fuse_folder).
  const auto hung = (share.path() / "stall-read.wav").string();
  const auto given_up = (share.path() / "stall-read-again.wav").string();
  for (const auto& path : {hung, given_up}) testing::write_wav(path, testing::sine(6, 44100, 2), 44100, 2);
  const auto tone = wav("tone.wav", testing::sine(0.3, kRate, 1));

  ASSERT_TRUE(play_file(*player, hung, {}, -14));
  ASSERT_TRUE(eventually([&] { return state().is_playing; }));
  ASSERT_TRUE(share.wait_stopped());
  ASSERT_TRUE(player->queue_command(Pause{}));
  EXPECT_TRUE(eventually([&] { return !state().is_playing; })) << "the pause waits for the file";
  ASSERT_TRUE(player->queue_command(Stop{}));
  EXPECT_TRUE(eventually([&] { return state().duration_secs == 0.0; })) << "the stop waits for the file";
  app->clear();
  ASSERT_TRUE(play_file(*player, tone, {}, -14));
  EXPECT_TRUE(eventually([&] { return !app->payloads("track-finished").empty(); })) << "the next play waits";
  EXPECT_TRUE(share.is_stopped());

  // Whether or not the track was given up before the pause came, the next one is.
  share.resume();
  testing::LogCapture::instance().clear();
  ASSERT_TRUE(play_file(*player, given_up, {}, -14));
  ASSERT_TRUE(share.wait_stopped());
  ASSERT_TRUE(eventually([&] { return !playback_errors().empty(); }));
  EXPECT_EQ(playback_errors(), (std::vector<std::string>{AppError::io(given_up + " did not answer within 2 s").display()}));
  EXPECT_FALSE(state().is_playing);
  app->clear();
  ASSERT_TRUE(play_file(*player, tone, {}, -14));
  EXPECT_TRUE(eventually([&] { return !app->payloads("track-finished").empty(); }));
}

// A Resume that plays the last track again, whose folder has stopped answering since, holds the
// commands behind it only so long: the replay is given up as a file that does not answer, and
// the next play plays.
TEST_F(PlayerTest, AReplayOfAFileWhoseFolderStoppedAnsweringIsGivenUp) {
  testing::StoppableFuseFolder share(dir / "share");
  if (!share.unusable().empty()) GTEST_SKIP() << share.unusable();
  testing::ResumedAtTheEnd resumed{share};
  const auto song = (share.path() / "song.wav").string();
  testing::write_wav(song, testing::sine(0.3, kRate, 1), kRate, 1);
  const auto tone = wav("tone.wav", testing::sine(0.3, kRate, 1));
  play_through(song);

  share.stop();
  app->clear();
  ASSERT_TRUE(player->queue_command(Resume{}));
  ASSERT_TRUE(play_file(*player, tone, {}, -14));
  EXPECT_TRUE(eventually([&] { return !app->payloads("track-finished").empty(); })) << "the play waits for the replay";
  EXPECT_EQ(playback_errors(), (std::vector<std::string>{AppError::io(song + " did not answer within 2 s").display()}));
  EXPECT_TRUE(share.is_stopped());
}

// Pause, resume and seek are heard as short fades, not as the cuts that click: the largest
// second difference of what the listener hears stays near the steady tone's. Silences the
// output played because a loaded machine left it without samples are no edge of the player's
// and are passed over; the pause's silence (the longest) is not.
TEST_F(PlayerTest, PauseResumeAndSeekFadeInsteadOfClicking) {
  output->set_pace(1.0);
  output->set_recording(true, /*with_silence=*/true);
  const auto source = testing::sine(3.0, kRate, 1, 440, 0.5);
  AudioPlaybackConfig c;
  c.fade_out_secs = 0.05;  // the file's own end is no edge of the player's
  ASSERT_TRUE(play_file(*player, wav("tone.wav", source), c, -14));
  ASSERT_TRUE(eventually([&] { return state().position_secs >= 0.5; }));
  ASSERT_TRUE(player->queue_command(Pause{}));
  ASSERT_TRUE(eventually([&] { return !state().is_playing; }));
  // The output has played what it held once the recording ends in a long silence.
  auto trailing_silence = [&] {
    const auto got = output->recorded();
    size_t n = 0;
    while (n < got.size() && got[got.size() - 1 - n] == 0.0f) ++n;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return trailing_silence() > kRate / 4; }));
  ASSERT_TRUE(player->queue_command(Resume{}));
  ASSERT_TRUE(eventually([&] { return state().position_secs >= 1.3; }));
  ASSERT_TRUE(player->queue_command(Seek{2.2}));
  ASSERT_TRUE(eventually([&] { return !app->payloads("track-finished").empty(); }));
  const auto got = output->recorded();

  // Silences: [start, end) runs of zeros.
  std::vector<std::pair<size_t, size_t>> silences;
  for (size_t i = 0; i < got.size();) {
    if (got[i] != 0.0f) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < got.size() && got[j] == 0.0f) ++j;
    silences.emplace_back(i, j);
    i = j;
  }
  const auto pause = std::max_element(silences.begin(), silences.end(), [](auto a, auto b) {
    return a.second - a.first < b.second - b.first;
  });
  ASSERT_NE(pause, silences.end());
  auto near_other_silence = [&](size_t i) {
    for (auto s = silences.begin(); s != silences.end(); ++s)
      if (s != pause && i + 2 >= s->first && i <= s->second + 1) return true;
    return false;
  };
  double sum = 0, worst = 0;
  size_t counted = 0, worst_at = 0;
  for (size_t i = 1; i + 1 < got.size(); ++i) {
    sum += static_cast<double>(got[i]) * got[i];
    if (near_other_silence(i)) continue;
    ++counted;
    const double d2 = std::fabs(static_cast<double>(got[i + 1]) - 2.0 * got[i] + got[i - 1]);
    if (d2 > worst) worst = d2, worst_at = i;
  }
  ASSERT_GT(counted, static_cast<size_t>(2 * kRate));
  const double rms = std::sqrt(sum / static_cast<double>(got.size()));
  // The steady tone's own is 0.022 of its RMS; a cut is 0.2 to 3.
  EXPECT_LT(worst / rms, 0.06) << "at sample " << worst_at << " of " << got.size() << ", the pause's silence at "
                               << pause->first << ".." << pause->second;
}

// A packet that holds more than the output plays in one wait (FLAC as ffmpeg writes it, ALAC,
// high rates) is handed over across turns and never cut; every codec the player meets, at
// rates from 8 to 192 kHz and from mono to 5.1, comes out of an output that keeps real time
// sample for sample as it decodes.
TEST(PlayerPacketsTest, EveryDecodedSampleReachesAnOutputThatKeepsRealTime) {
  struct Case {
    const char* name;
    testing::Encoding encoding;
    uint32_t rate;
    uint16_t channels;
    const char* extension;
  } cases[] = {
      {"FLAC 44.1 kHz stereo, 4608-frame packets", {"flac", "flac", 4608}, 44100, 2, "flac"},
      {"FLAC 22.05 kHz mono, 4096-frame packets", {"flac", "flac", 4096}, 22050, 1, "flac"},
      {"FLAC 96 kHz 5.1, 16384-frame packets", {"flac", "flac", 16384}, 96000, 6, "flac"},
      {"FLAC 192 kHz stereo, 16384-frame packets", {"flac", "flac", 16384}, 192000, 2, "flac"},
      {"ALAC 32 kHz stereo", {"alac", "ipod"}, 32000, 2, "m4a"},
      {"ALAC 8 kHz mono", {"alac", "ipod"}, 8000, 1, "m4a"},
      {"MP3 48 kHz stereo", {"libmp3lame", "mp3", 0, 192000}, 48000, 2, "mp3"},
      {"AAC 44.1 kHz 5.1", {"aac", "ipod", 0, 384000}, 44100, 6, "m4a"},
      {"Vorbis 44.1 kHz stereo", {"libvorbis", "ogg"}, 44100, 2, "ogg"},
      {"Opus 48 kHz stereo", {"libopus", "ogg", 0, 128000}, 48000, 2, "opus"},
  };
  TempDir dir;
  struct Run {
    const Case* c;
    std::vector<float> expected;
    std::shared_ptr<CaptureOutput> output;
    std::shared_ptr<RecordingApp> app;
    std::shared_ptr<AudioPlayerHandle> player;
  };
  std::vector<Run> runs;
  for (const Case& c : cases) {
    const auto path = dir / (std::to_string(runs.size()) + "." + c.extension);
    if (!testing::write_encoded(path, testing::tones(0.8, c.rate, c.channels), c.rate, c.channels, c.encoding)) {
      const bool native = c.encoding.encoder == "flac" || c.encoding.encoder == "alac" || c.encoding.encoder == "aac";
      EXPECT_FALSE(native) << c.name << ": libavcodec's own encoder failed";
      std::cerr << "skipped " << c.name << ": libavcodec has no " << c.encoding.encoder << " encoder\n";
      continue;
    }
    Run r{&c, testing::decode_all(path), std::make_shared<CaptureOutput>(1.0), std::make_shared<RecordingApp>(), nullptr};
    ASSERT_FALSE(r.expected.empty()) << c.name;
    for (float& v : r.expected) v = std::clamp(v, -1.0f, 1.0f);
    r.output->set_recording(true);
    r.player = spawn_audio_player(r.app, r.output).value();
    ASSERT_TRUE(play_file(*r.player, path.string(), {}, -14)) << c.name;
    runs.push_back(std::move(r));
  }
  // They play side by side, each into its own output.
  for (Run& r : runs) {
    ASSERT_TRUE(eventually([&] { return !r.app->payloads("track-finished").empty(); }, std::chrono::seconds(60)))
        << r.c->name;
    const auto got = r.output->recorded();
    EXPECT_EQ(got.size(), r.expected.size()) << r.c->name;
    if (got.size() != r.expected.size()) continue;
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); ++i) differ += got[i] != r.expected[i];
    EXPECT_EQ(differ, 0u) << r.c->name;
  }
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

// Every packet is shaped once, when it is decoded, whatever the output then takes of it at a
// time: an output that takes samples as fast as they come and one that keeps a pace, which
// gets packets longer than half the ring (FLAC's 4,608 frames) in several pieces across turns,
// receive the same samples bit for bit, through every path of the gain pipeline.
TEST(TrackOpenTest, RenderedSamplesDoNotDependOnHowTheOutputTakesThem) {
  TempDir dir;
  const auto flac = dir / "tones.flac";
  ASSERT_TRUE(testing::write_encoded(flac, testing::tones(2.5, 44100, 2), 44100, 2, {"flac", "flac", 4608}));
  const auto wav = (dir / "tones.wav").string();
  testing::write_wav(wav, testing::tones(1.5, kRate, 1), kRate, 1);
  AudioPlaybackConfig raised;  // 1.5 times, which the tones' peak of 0.5 bears
  raised.measured_lufs = -14 - 20 * std::log10(1.5);
  AudioPlaybackConfig clipping;  // 4 times, which comes down at the first loud sample
  clipping.measured_lufs = -40;
  AudioPlaybackConfig shaped = raised;
  shaped.fade_in_secs = 0.8;
  shaped.fade_out_secs = 0.7;
  shaped.ducks = {{1.2, 0.6, 0.3}, {1.25, 0.2, 0.05}};
  AudioPlaybackConfig looped = clipping;
  looped.trim_start_secs = 0.37;
  looped.trim_end_secs = 1.41;
  looped.fade_in_secs = 0.3;
  looped.loop_active = true;
  looped.loop_count = 2;
  looped.loop_fades_between = true;
  looped.loop_demora_between_secs = 0.05;
  looped.ducks = {{0.5, 0.4, 0.2}};
  looped.ducks_repeat_secs = 0.7;
  struct Case {
    const char* name;
    std::string file;
    AudioPlaybackConfig config;
    double volume;
  } cases[] = {
      {"as it is", flac.string(), {}, 1.0},
      {"raised", flac.string(), raised, 0.8},
      {"raised until it clips", flac.string(), clipping, 1.0},
      {"volume above 1", flac.string(), {}, 1.7},
      {"fades and dips", flac.string(), shaped, 0.9},
      {"trimmed, looped, dipped", flac.string(), looped, 1.0},
      {"fades and dips, mono", wav, shaped, 1.0},
  };
  auto render = [](const Case& k, double pace) {
    CaptureOutput output(pace);
    output.set_recording(true);
    auto track = LoadedTrack::open(k.file, k.config, -14, k.volume, output);
    EXPECT_TRUE(track) << k.name;
    if (!track) return std::vector<float>{};
    while (!(*track)->played_out()) {
      (*track)->render_step();
      if ((*track)->finished()) std::this_thread::yield();
    }
    track->reset();  // the output's thread has recorded all it took once the stream is gone
    return output.recorded();
  };
  for (const auto& k : cases) {
    const auto fast = render(k, CaptureOutput::kAsFastAsPossible);
    const auto paced = render(k, 8.0);
    ASSERT_FALSE(fast.empty()) << k.name;
    EXPECT_EQ(fast.size(), paced.size()) << k.name;
    EXPECT_EQ(std::memcmp(fast.data(), paced.data(), std::min(fast.size(), paced.size()) * sizeof(float)), 0) << k.name;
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
