/*
 * Decodes a file once, feeding each buffer to the loudness meter and appending its mono mix to one
 * vector, then scores that vector. Tempo comes from the autocorrelation of energy rises, density
 * from band levels and level changes, energy from rises, tempo and loudness. The energy score
 * therefore needs tempo and loudness first. Density needs neither, so it runs on a thread of its
 * own while the other scores read the same samples, which nothing changes by then.
 */
#include "audio/analysis.hpp"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <system_error>
#include <numeric>

#include <fmt/format.h>

#include "audio/decoder.hpp"
#include "log/log.hpp"

namespace marvolt::audio {

namespace {

constexpr const char* kTarget = "marvolt_lib::audio::analysis";
constexpr double kPi = 3.141592653589793;


// Releases the meter on each return path of analyze; a null state from a failed init is left
// alone.
struct MeterGuard {
  ebur128_state* st;
  ~MeterGuard() {
    if (st) ebur128_destroy(&st);
  }
};

const char* ebur128_reason(int err) {
  switch (err) {
    case EBUR128_ERROR_NOMEM: return "NoMem";
    case EBUR128_ERROR_INVALID_MODE: return "InvalidMode";
    case EBUR128_ERROR_INVALID_CHANNEL_INDEX: return "InvalidChannelIndex";
    case EBUR128_ERROR_NO_CHANGE: return "NoChange";
    default: return "Unknown";
  }
}

// Energies of frames of 2048 samples starting every `hop` samples (a divisor of 2048),
// `count` of them, from the sums of consecutive hop-long blocks.
std::vector<double> frame_energies(const std::vector<float>& x, size_t hop, size_t count) {
  // With a hop of 512 a frame is 4 blocks, and `count` frames span count + 3 blocks. The caller
  // must supply at least that many blocks of samples, as nothing here checks the length of x.
  const size_t per_frame = 2048 / hop;
  const size_t blocks = count + per_frame - 1;
  std::vector<double> block(blocks, 0.0);
  for (size_t b = 0; b < blocks; ++b) {
    double sum = 0;
    const float* p = x.data() + b * hop;
    for (size_t i = 0; i < hop; ++i) sum += static_cast<double>(p[i]) * p[i];
    block[b] = sum;
  }
  std::vector<double> e(count, 0.0);
  // Overlapping frames share block sums, so each sample is squared once although several frames
  // contain it.
  for (size_t k = 0; k < count; ++k) {
    double sum = 0;
    for (size_t j = 0; j < per_frame; ++j) sum += block[k + j];
    e[k] = sum;
  }
  return e;
}

// Keeps the rises in energy between neighbouring frames and turns falls into 0. The result is one
// shorter than the input, and empty for fewer than two energies.
std::vector<double> onset_envelope(const std::vector<double>& e) {
  std::vector<double> env;
  if (e.size() < 2) return env;
  env.reserve(e.size() - 1);
  for (size_t k = 1; k < e.size(); ++k) env.push_back(std::max(e[k] - e[k - 1], 0.0));
  return env;
}

}  // namespace

std::array<uint8_t, 200> waveform_of(const std::vector<float>& mono) {
  std::array<uint8_t, 200> out{};
  const size_t n = mono.size();
  if (n == 0) return out;
  // 1050 samples give stretches of 5, which cover the first 1000; the last 50 are not looked at.
  // Below 200 samples each one gives its own point and the remaining points stay 0.
  const size_t b = n >= 200 ? n / 200 : 1;
  const size_t stretches = n >= 200 ? 200 : n;
  for (size_t k = 0; k < stretches; ++k) {
    float peak = 0.0f;
    for (size_t i = k * b; i < k * b + b; ++i) {
      const float a = std::fabs(mono[i]);
      if (a > peak) peak = a;  // NaN never compares greater
    }
    // The peak is capped at 1 so that the product fits a byte; the fraction is dropped, so 0.5
    // becomes 127.
    out[k] = static_cast<uint8_t>(std::min(peak, 1.0f) * 255.0f);
  }
  return out;
}

// Autocorrelates the energy rises over the lags of 40 to 180 beats per minute, picks the best with
// a preference for tempos near 100, then tests its triple, double or half. Input that is too
// short, too even or without a clear winner gives no tempo.
std::optional<double> tempo_of(const std::vector<float>& x, uint32_t sample_rate) {
  const double sr = sample_rate;
  const int64_t n = static_cast<int64_t>(x.size());
  // Needs 8 seconds and also 43008 samples; the second bound is the stricter one below 5376 Hz.
  if (static_cast<double>(n) < 8 * sr || n - 2048 < 40960) return std::nullopt;
  const size_t c = static_cast<size_t>((n - 2048) / 512);
  std::vector<double> env = onset_envelope(frame_energies(x, 512, c));
  const size_t l_count = env.size();
  if (l_count == 0) return std::nullopt;
  const double t = *std::max_element(env.begin(), env.end());
  const double m = std::accumulate(env.begin(), env.end(), 0.0) / static_cast<double>(l_count);
  if (t < 1e-10) return std::nullopt;
  // How far the strongest rise stands above the mean one. Below 2 the rises are too even to look
  // for a beat.
  const double p = m > 0 ? t / m : 0;
  if (p < 2) return std::nullopt;
  for (double& v : env) v /= t;

  // f is envelope steps per second, and r divided by a tempo is its lag in steps. At 44100 Hz r is
  // about 5168, so the lags run from 29 (180 bpm) to 129 (40 bpm).
  const double f = sr / 512.0;
  const double r = 60.0 * f;
  const int64_t g = static_cast<int64_t>(std::floor(r / 40.0));
  const int64_t i_min = static_cast<int64_t>(std::ceil(r / 180.0));
  // The longest lag stays below half the envelope, which keeps `limit` positive and leaves each
  // lag at least half the products to average.
  if (g >= static_cast<int64_t>(l_count / 2) || g < i_min) return std::nullopt;

  struct Lag {
    int64_t lag;
    double a;
    double weighted;
  };
  std::vector<Lag> lags;
  for (int64_t lag = i_min; lag <= g; ++lag) {
    double sum = 0;
    const size_t limit = l_count - static_cast<size_t>(lag);
    for (size_t i = 0; i < limit; ++i) sum += env[i] * env[i + static_cast<size_t>(lag)];
    // A mean and not a sum, since longer lags have fewer products.
    const double a = sum / static_cast<double>(limit);
    const double tempo = r / static_cast<double>(lag);
    // Bell-shaped preference: the factor is 1 at 100 bpm, about 0.61 at 180 and about 0.75 at 40.
    const double z = (tempo - 100.0) / 80.0;
    lags.push_back(Lag{lag, a, a * std::exp(-0.5 * z * z)});
  }
  std::vector<Lag> sorted = lags;
  // Among equal scores the stable sort keeps the shorter lag, the faster tempo, in front.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Lag& a, const Lag& b) { return a.weighted > b.weighted; });
  const double q = sorted.front().weighted;
  double s = 0;
  for (const Lag& l : lags) s += l.weighted;
  s /= static_cast<double>(lags.size());
  if (q < 1e-6) return std::nullopt;
  // The winner must stand out from the mean score: threefold where the rises are weakly marked,
  // twofold otherwise.
  if (p < 3.5 ? q < s * 3.0 : q < s * 2.0) return std::nullopt;

  const double tempo0 = r / static_cast<double>(sorted.front().lag);
  double cmax = 0;
  for (const Lag& l : lags) cmax = std::max(cmax, l.a);
  double tempo = tempo0;
  if (cmax >= 1e-10) {
    // The strongest unweighted correlation within 2 steps of the lag of tempo x. At 44100 Hz, 150
    // bpm is centred on lag 34, so lags 32 to 36 count.
    auto support = [&](double x) {
      const double centre = std::round(r / x);
      double best = 0;
      for (const Lag& l : lags)
        if (std::fabs(static_cast<double>(l.lag) - centre) <= 2.0) best = std::max(best, l.a);
      return best;
    };
    auto in_range = [](double v) { return v >= 40.0 && v <= 180.0; };
    // Triple is tried before double, so 50 bpm may become 150 before 100 is considered. Above 140
    // neither is in range and only the half remains.
    if (in_range(3 * tempo0) && support(3 * tempo0) > 0.55 * cmax) tempo = 3 * tempo0;
    else if (in_range(2 * tempo0) && support(2 * tempo0) > 0.4 * cmax) tempo = 2 * tempo0;
    else if (tempo0 > 140 && support(tempo0 / 2) > 0.3 * cmax) tempo = tempo0 / 2;
  }
  return std::round(tempo * 10.0) / 10.0;
}

// Adds 0.6 times the evenness of four frequency bands to 0.4 times the unevenness of level over
// time. Empty or nearly silent input gives 0.
double density_of(const std::vector<float>& x, uint32_t sample_rate) {
  const size_t n = x.size();
  if (n == 0) return 0;
  const double sr = sample_rate;
  double total = 0;
  for (float v : x) total += static_cast<double>(v) * v;
  const double p = total / static_cast<double>(n);
  if (p < 1e-12) return 0;

  // The three two-stage low-pass filters run side by side in one pass.
  double alpha[3];
  const double cutoffs[3] = {100, 400, 2000};
  for (int f = 0; f < 3; ++f) {
    const double rc = 1.0 / (2.0 * kPi * cutoffs[f]);
    const double dt = 1.0 / sr;
    // Weight of the new sample in a one-pole low-pass filter; 2000 Hz at a rate of 44100 gives
    // about 0.22.
    alpha[f] = dt / (rc + dt);
  }
  double y1[3] = {0, 0, 0}, y2[3] = {0, 0, 0}, sums[3] = {0, 0, 0};
  for (float v : x) {
    for (int f = 0; f < 3; ++f) {
      y1[f] = y1[f] * (1 - alpha[f]) + static_cast<double>(v) * alpha[f];
      y2[f] = y2[f] * (1 - alpha[f]) + y1[f] * alpha[f];
      sums[f] += y2[f] * y2[f];
    }
  }
  const double p100 = sums[0] / static_cast<double>(n), p400 = sums[1] / static_cast<double>(n),
               p2000 = sums[2] / static_cast<double>(n);
  // Subtracting the low-pass powers leaves rough bands up to 100, 400 and 2000 Hz and above; none
  // may fall below 0.
  const double b1 = p100, b2 = std::max(p400 - p100, 0.0), b3 = std::max(p2000 - p400, 0.0), b4 = std::max(p - p2000, 0.0);
  // Power per hertz of band width. The last width is 20050 Hz at a rate of 44100, and at least 1
  // so that low rates cannot make it zero or negative.
  const double d[4] = {b1 / 100.0, b2 / 300.0, b3 / 1600.0, b4 / std::max(sr / 2.0 - 2000.0, 1.0)};
  const double s = d[0] + d[1] + d[2] + d[3];
  if (s < 1e-15) return 0;
  double log_sum = 0;
  // -46 is close to the logarithm of 1e-20. It stands in for the minus infinity of an empty band,
  // which would pull the whole geometric mean to 0.
  for (double di : d) log_sum += di <= 1e-20 ? -46.0 : std::log(di);
  const double geo = std::exp(log_sum / 4.0);
  // Geometric over arithmetic mean: 1 when the four densities are equal, near 0 when one band
  // dominates.
  const double flatness = std::min(geo / (s / 4.0), 1.0) * 0.6;

  std::vector<double> windows;
  for (size_t start = 0; start < n; start += 4410) {
    const size_t len = std::min<size_t>(4410, n - start);
    // A last partial window counts from 2205 samples on, so that a tiny remainder does not weigh
    // as much as a full window.
    if (len < 4410 && len <= 2204) break;
    double sum = 0;
    for (size_t i = start; i < start + len; ++i) sum += static_cast<double>(x[i]) * x[i];
    windows.push_back(sum / static_cast<double>(len));
  }
  double v = 0;
  if (windows.size() >= 2) {
    const double mu = std::accumulate(windows.begin(), windows.end(), 0.0) / static_cast<double>(windows.size());
    if (mu >= 1e-10) {
      double var = 0;
      for (double w : windows) var += (w - mu) * (w - mu);
      const double sigma = std::sqrt(var / static_cast<double>(windows.size()));
      // Deviation relative to the mean level, full at three times the mean; 1.5 times gives 0.5.
      v = std::min(sigma / mu / 3.0, 1.0);
    }
  }
  return std::min(flatness + 0.4 * v, 1.0);
}

// Sums three shares: up to 0.45 for energy rises, 0.3 for tempo and 0.25 for loudness. Input too
// short for the first share still gets the other two.
double energy_of(const std::vector<float>& x, uint32_t sample_rate, std::optional<double> bpm, double lufs) {
  const int64_t n = static_cast<int64_t>(x.size());
  double o = 0;
  if (n >= static_cast<int64_t>(sample_rate) && n - 2048 >= 4096) {
    const size_t k = static_cast<size_t>(std::max<int64_t>((n - 2048) / 1024, 2));
    std::vector<double> env = onset_envelope(frame_energies(x, 1024, k));
    const double a = static_cast<double>(env.size());
    const double t = env.empty() ? 0 : *std::max_element(env.begin(), env.end());
    if (t >= 1e-10) {
      size_t h = 0;
      double sum = 0;
      for (double& v : env) {
        v /= t;
        // The rises now lie in 0 to 1, so this counts steps with more than 15% of the strongest
        // rise.
        if (v > 0.15) ++h;
        sum += v;
      }
      const double m = sum / a;
      o = 0.6 * static_cast<double>(h) / a;
      if (m > 1e-10) o += 0.4 * std::min(t / m, 30.0) / 30.0;
      o = std::min(o, 1.0);
    }
  }
  // A smooth step around 95 bpm, where it gives 0.15; 130 bpm gives about 0.22. An unknown tempo
  // gets a fixed 0.075.
  const double tempo_part = bpm ? 0.3 / (1.0 + std::exp((*bpm - 95.0) / -35.0)) : 0.075;
  // Linear from 0 at -30 LUFS to 0.25 at -5, so -14 gives 0.16. The minus infinity of silence gets
  // 0.075.
  const double loud_part = std::isfinite(lufs) ? 0.25 * std::min(std::max((lufs + 30.0) / 25.0, 0.0), 1.0) : 0.075;
  return std::clamp(0.45 * o + tempo_part + loud_part, 0.0, 1.0);
}

Result<AudioAnalysis> analyze(const std::string& path) {
  log::SpanGuard span(log::Level::Info, kTarget, "analyze", {log::kv("path", path)});
  auto opened = MediaReader::open(path);
  if (!opened) return fail(file_analysis_error(path, opened.error()));
  MediaReader& reader = **opened;
  const uint32_t rate = reader.sample_rate();
  const uint16_t channels = reader.channels();

  MeterGuard meter{ebur128_init(channels, rate, EBUR128_MODE_I)};
  if (!meter.st) return fail(AppError::audio("Cannot init LUFS meter: NoMem"));

  std::vector<float> mono;
  // The stated count just saves reallocations; the bound keeps an absurd one from requesting a
  // huge block.
  if (const auto frames = reader.frame_count(); frames && *frames < (uint64_t{1} << 32)) mono.reserve(*frames);
  std::vector<float> interleaved;
  while (true) {
    const MediaReader::Step step = reader.next();
    if (step == MediaReader::Step::End) break;
    if (step == MediaReader::Step::Skip) continue;
    const DecodedBuffer& b = reader.buffer();
    const size_t frames = static_cast<size_t>(std::max(b.frames, 0));
    if (interleaved.size() < frames * channels) interleaved.resize(frames * channels);
    // The conversion yields the channel count the meter was opened with, whatever the buffer has.
    // A buffer it cannot convert is left out of both the meter and the mono mix, so the two cover
    // the same samples.
    if (to_float_interleaved(b, channels, interleaved.data()) == 0) continue;
    ebur128_add_frames_float(meter.st, interleaved.data(), frames);
    const size_t at = mono.size();
    mono.resize(at + frames);
    to_mono(b, channels, mono.data() + at);
  }
  if (mono.empty()) return fail(AppError::audio(fmt::format("No audio data decoded from {}", path)));
  AudioAnalysis out;
  if (int err = ebur128_loudness_global(meter.st, &out.lufs); err != EBUR128_SUCCESS)
    return fail(AppError::audio(fmt::format("LUFS calculation failed: {}", ebur128_reason(err))));
  out.duration_secs = static_cast<double>(mono.size()) / rate;
  // The density filters are the longest pass; they run beside the other scores.
  std::future<double> density;
  try {
    // The task refers to `mono`, which is declared earlier and so outlives the future; the
    // future's destructor waits for a task started this way.
    density = std::async(std::launch::async, [&mono, rate] { return density_of(mono, rate); });
  } catch (const std::system_error&) {
    // Without a new thread the work is put off until density.get(), which then runs it on this
    // thread.
    density = std::async(std::launch::deferred, [&mono, rate] { return density_of(mono, rate); });
  }
  out.waveform_data = waveform_of(mono);
  out.bpm = tempo_of(mono, rate);
  out.energia = energy_of(mono, rate, out.bpm, out.lufs);
  out.densidad = density.get();
  return out;
}

}  // namespace marvolt::audio
