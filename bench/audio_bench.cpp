// Audio engine benchmarks on a 5-minute stereo MP3 made at start-up; the reference tools'
// floors need `ffmpeg` and `fpcalc` (from libchromaprint-tools). Their goals are in goals.tsv.
//   fingerprint   generate_fingerprint  vs  fpcalc on the same file
//   loudness      analyze               vs  ffmpeg -af ebur128
//   rendering     decode + gain + fades + dips into the capture output vs decoding alone (with
//                 the conversion to floats that rendering needs), CPU time of the rendering
//                 thread and of the track's feed, which decodes on a thread of its own; the
//                 same for a 5-minute FLAC of 4,608-frame packets, which hold more than half the
//                 player's buffer, with every sample delivered
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "audio/analysis.hpp"
#include "audio/decoder.hpp"
#include "audio/fingerprint.hpp"
#include "audio/track.hpp"
#include "platform/capture_output.hpp"
#include "platform/process.hpp"
#include "paired.hpp"
#include "support/audio_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace marvolt;

// Encoded through libavcodec with LAME, as the tests make theirs, so that only the reference
// tools' floors need the ffmpeg and fpcalc programs.
const fs::path& mp3_file() {
  static const fs::path path = [] {
    const fs::path dir = fs::temp_directory_path() / "marvolt-bench";
    fs::create_directories(dir);
    const fs::path mp3 = dir / "five-minutes.mp3";
    if (!fs::exists(mp3) && !testing::write_mp3(mp3, testing::tones(300, 44100, 2), 44100, 2))
      std::fprintf(stderr, "libavcodec has no LAME encoder: the audio benchmarks have no file\n");
    return mp3;
  }();
  return path;
}

// FLAC as ffmpeg writes it at 44.1 kHz: 4,608 frames, 104.5 ms, a packet.
const fs::path& flac_file() {
  static const fs::path path = [] {
    const fs::path dir = fs::temp_directory_path() / "marvolt-bench";
    fs::create_directories(dir);
    const fs::path flac = dir / "five-minutes-4608.flac";
    if (!fs::exists(flac) && !testing::write_encoded(flac, testing::tones(300, 44100, 2), 44100, 2, {"flac", "flac", 4608}))
      std::fprintf(stderr, "libavcodec could not write the FLAC benchmark file\n");
    return flac;
  }();
  return path;
}

// Made before any benchmark runs, so that no timing includes it.
const bool kFilePrepared = !mp3_file().empty() && !flac_file().empty();

// False, with the benchmark's error, when the file could not be made.
bool have_mp3_file(benchmark::State& state) {
  if (fs::exists(mp3_file())) return true;
  state.SkipWithError("no benchmark file: libavcodec has no LAME encoder");
  return false;
}

void run_tool(benchmark::State& state, const std::string& program, const std::vector<std::string>& args) {
  if (!have_mp3_file(state)) return;
  for (auto _ : state) {
    auto r = platform::run_child(program, args, std::chrono::minutes(5));
    if (!r || r->exit_code != 0) state.SkipWithError(("cannot run " + program).c_str());
  }
}

void BM_Fingerprint_Ours(benchmark::State& state) {
  if (!have_mp3_file(state)) return;
  for (auto _ : state) {
    auto fingerprint = audio::generate_fingerprint(mp3_file().string());
    if (bench::failed(state, fingerprint)) break;
    benchmark::DoNotOptimize(fingerprint);
  }
}
void BM_Fingerprint_Fpcalc(benchmark::State& state) { run_tool(state, "/usr/bin/fpcalc", {"-raw", mp3_file().string()}); }

void BM_Loudness_Analyze(benchmark::State& state) {
  if (!have_mp3_file(state)) return;
  for (auto _ : state) {
    auto loudness = audio::analyze(mp3_file().string());
    if (bench::failed(state, loudness)) break;
    benchmark::DoNotOptimize(loudness);
  }
}
void BM_Loudness_FfmpegEbur128(benchmark::State& state) {
  run_tool(state, "/usr/bin/ffmpeg",
           {"-nostats", "-loglevel", "error", "-i", mp3_file().string(), "-af", "ebur128", "-f", "null", "-"});
}

// An output stream that never has anything to play.
struct Silence final : platform::StreamCallbacks {
  size_t render(float*, size_t) noexcept override { return 0; }
  void stream_error(std::string_view) noexcept override {}
};

// The CPU time this thread has spent, in nanoseconds.
int64_t own_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The CPU time each tracks' feed thread ("marvolt-feed") has spent so far, in nanoseconds, by
// thread id.
std::map<std::string, int64_t> feed_cpu_ns() {
  std::map<std::string, int64_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    int64_t on_cpu = 0;
    if (name == "marvolt-feed" && std::ifstream(task.path() / "schedstat") >> on_cpu)
      out[task.path().filename().string()] = on_cpu;
  }
  return out;
}

// Renders the track as the player thread does, to the end of what the output plays; once the
// last pass is rendered it only waits for the output, as the thread does between turns. The
// iteration's time is the CPU time of the rendering and of the feed that decoded for it since
// `feeds_before`, taken while the feed still lives.
void play_through(benchmark::State& state, audio::LoadedTrack& track, int64_t own_before,
                  const std::map<std::string, int64_t>& feeds_before) {
  for (;;) {
    track.render_step();
    if (track.played_out()) break;
    if (track.finished()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  int64_t spent = own_cpu_ns() - own_before;
  for (const auto& [id, on_cpu] : feed_cpu_ns()) {
    const auto before = feeds_before.find(id);
    spent += on_cpu - (before == feeds_before.end() ? 0 : before->second);
  }
  state.SetIterationTime(static_cast<double>(spent) / 1e9);
}

// Decoding alone, with the conversion to floats; the samples it decoded.
uint64_t decode_only(benchmark::State& state, const fs::path& file) {
  // Rendering always runs beside the output's thread, and once a process has a second thread
  // malloc takes locks, which the decoder's many allocations feel: decoding alone runs beside
  // an idle output stream, so that both sides pay the same.
  platform::CaptureOutput output(platform::CaptureOutput::kAsFastAsPossible);
  Silence silence;
  auto stream = output.open_stream(*output.default_device(), {44100, 2, {}}, &silence).value();
  if (!stream->start()) state.SkipWithError("cannot start the capture output");
  std::vector<float> buf;
  uint64_t samples = 0;
  for (auto _ : state) {
    const int64_t before = own_cpu_ns();
    samples = 0;
    auto opened = audio::MediaReader::open(file.string());
    if (!opened) {
      state.SkipWithError(audio::file_analysis_error(file.string(), opened.error()).display().c_str());
      break;
    }
    auto& reader = *opened;
    for (;;) {
      const auto step = reader->next();
      if (step == audio::MediaReader::Step::End) break;
      if (step == audio::MediaReader::Step::Skip) continue;
      const auto& b = reader->buffer();
      buf.resize(static_cast<size_t>(b.frames) * reader->channels());
      samples += static_cast<uint64_t>(audio::to_float_interleaved(b, reader->channels(), buf.data())) * reader->channels();
      benchmark::DoNotOptimize(buf.data());
    }
    state.SetIterationTime(static_cast<double>(own_cpu_ns() - before) / 1e9);
  }
  return samples;
}

void BM_Decode_Only(benchmark::State& state) {
  if (have_mp3_file(state)) decode_only(state, mp3_file());
}

void BM_Decode_Flac4608_Only(benchmark::State& state) {
  if (!fs::exists(flac_file())) state.SkipWithError("no FLAC benchmark file");
  else decode_only(state, flac_file());
}

// The whole file through the player's rendering (plain: no fades or dips) into an output that
// takes samples as fast as they come; every sample must get there.
void BM_Render_Flac4608_ThroughCapture(benchmark::State& state) {
  if (!fs::exists(flac_file())) return state.SkipWithError("no FLAC benchmark file");
  platform::CaptureOutput output(platform::CaptureOutput::kAsFastAsPossible);
  uint64_t expected = 0;
  {
    auto reader = audio::MediaReader::open(flac_file().string());
    if (reader && (*reader)->frame_count()) expected = *(*reader)->frame_count() * (*reader)->channels();
  }
  for (auto _ : state) {
    const uint64_t before = output.consumed();
    {
      const int64_t own_before = own_cpu_ns();
      const auto feeds_before = feed_cpu_ns();
      auto track = audio::LoadedTrack::open(flac_file().string(), {}, -14, 1.0, output);
      if (bench::failed(state, track)) break;
      play_through(state, **track, own_before, feeds_before);
    }
    if (output.consumed() - before != expected) {
      state.SkipWithError(("samples lost: " + std::to_string(expected - (output.consumed() - before)) + " of " +
                           std::to_string(expected)).c_str());
      break;
    }
  }
}

void BM_Render_ThroughCapture(benchmark::State& state) {
  if (!have_mp3_file(state)) return;
  platform::CaptureOutput output(platform::CaptureOutput::kAsFastAsPossible);
  audio::AudioPlaybackConfig config;
  config.fade_in_secs = 5;
  config.fade_out_secs = 10;
  config.measured_lufs = -18;
  config.ducks = {{60, 4, 0.5}, {120, 8, 0.3}};
  for (auto _ : state) {
    const int64_t own_before = own_cpu_ns();
    const auto feeds_before = feed_cpu_ns();
    auto track = audio::LoadedTrack::open(mp3_file().string(), config, -14, 0.8, output);
    if (bench::failed(state, track)) break;
    play_through(state, **track, own_before, feeds_before);
  }
}

}  // namespace

BENCHMARK(BM_Fingerprint_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fingerprint_Fpcalc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Loudness_Analyze)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Loudness_FfmpegEbur128)->Unit(benchmark::kMillisecond)->UseRealTime();
// The time reported is CPU time, of the decoding thread, or of the rendering thread and the
// track's feed together: the wall time is set by the capture output's pace.
BENCHMARK(BM_Decode_Only)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Render_ThroughCapture)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Decode_Flac4608_Only)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Render_Flac4608_ThroughCapture)->Unit(benchmark::kMillisecond)->UseManualTime();

