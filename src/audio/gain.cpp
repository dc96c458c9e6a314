#include "audio/gain.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marvolt::audio {

namespace {
constexpr double kPi = 3.141592653589793;
}

double normalisation_gain(std::optional<double> measured_lufs, double target_lufs) {
  if (!measured_lufs || !std::isfinite(*measured_lufs) || !(*measured_lufs > -70.0)) return 1.0;
  const double db = std::min(target_lufs - *measured_lufs, kMaxNormalisationGainDb);
  const double g = std::pow(10.0, db / 20.0);
  return std::isfinite(g) ? g : 1.0;
}

double fade_factor(double position, double region_length, uint32_t pass, const AudioPlaybackConfig& config) {
  double f = 1.0;
  if (config.fade_in_secs > 0 && position < config.fade_in_secs)
    f = (1.0 - std::cos(kPi * position / config.fade_in_secs)) / 2.0;
  const double s = region_length - config.fade_out_secs;
  if (config.fade_out_secs > 0 && position > s) {
    // Past its end the fade-out stays silent instead of rising again.
    const double into = position - s;
    f *= into >= config.fade_out_secs ? 0.0 : (1.0 + std::cos(kPi * into / config.fade_out_secs)) / 2.0;
  }
  const double r = std::max(config.fade_in_secs, 0.5);
  if (config.loop_active && config.loop_fades_between && pass >= 2 && position < r)
    f *= (1.0 - std::cos(kPi * position / r)) / 2.0;
  return f;
}

double dip_value(double center, double duration, double depth, double u) {
  const double d = u - (center - duration / 2.0);
  if (d <= 0 || d >= duration) return 1.0;
  const double q = std::min(duration / 2.0, std::clamp(0.3 * duration, 0.4, 2.0));
  // The ramp is linear in decibels: 10^(20 log10(p) w / 20) = exp(w ln p).
  const double ln_depth = std::log(std::max(depth, 0.001));
  if (d < q) return std::exp(ln_depth * (1.0 - std::cos(kPi * d / q)) / 2.0);
  if (duration - d < q) return std::exp(ln_depth * (1.0 - std::cos(kPi * (duration - d) / q)) / 2.0);
  return depth;
}

double dip_factor(double elapsed, const AudioPlaybackConfig& config, const std::optional<LiveDip>& live) {
  double u = elapsed;
  if (config.ducks_repeat_secs && *config.ducks_repeat_secs > 0) u = std::fmod(elapsed, *config.ducks_repeat_secs);
  double g = 1.0;
  for (const DuckWindow& w : config.ducks) {
    const double v = dip_value(w.center_secs, w.duration_secs, w.depth, u);
    if (!std::isnan(v)) g = std::min(g, v);
  }
  if (live) {
    const double v = dip_value(live->center_secs, live->duration_secs, live->depth, elapsed);
    if (!std::isnan(v)) g = std::min(g, v);
  }
  return g;
}

void apply_gain_block(float* samples, size_t count, NormalisationGain& gain, double volume, Meter& meter) {
  if (gain.value > 1.0 || !(volume <= 1.0)) {
    // Only a gain above 1 can push the stretch past full scale: look at its peak first.
    // Magnitudes compared as integers (their order is the same), which the compiler turns into
    // vector code.
    uint32_t peak_bits = 0;
    for (size_t i = 0; i < count; ++i) {
      uint32_t b;
      std::memcpy(&b, samples + i, sizeof b);
      b &= 0x7fffffffu;
      peak_bits = b > peak_bits ? b : peak_bits;
    }
    float peak;
    std::memcpy(&peak, &peak_bits, sizeof peak);
    if (!(peak * gain.value <= 1.0) || !(volume <= 1.0)) {
      apply_gain_frame(samples, static_cast<int>(count), 1.0, 1.0, gain, volume, meter);
      return;
    }
  }
  const float k = static_cast<float>(gain.value * volume);
  float sums[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    for (int l = 0; l < 8; ++l) {
      const float v = samples[i + l] * k;
      samples[i + l] = v;
      sums[l] += v * v;
    }
  }
  double tail = 0;
  for (; i < count; ++i) {
    const float v = samples[i] * k;
    samples[i] = v;
    tail += static_cast<double>(v) * v;
  }
  double total = tail;
  for (float s8 : sums) total += s8;
  meter.sum += total;
  meter.count += count;
}

double take_meter_reading(Meter& meter) {
  if (meter.count == 0) return -100.0;
  const double mean = meter.sum / static_cast<double>(meter.count);
  meter = Meter{};
  if (mean > 0) return 20.0 * std::log10(std::sqrt(mean)) - 0.691;
  return -100.0;
}

}  // namespace marvolt::audio
