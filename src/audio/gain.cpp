#include "audio/gain.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marvolt::audio {

namespace {

constexpr double kPi = 3.141592653589793;

// The largest magnitude a sample may have for a gain above 1 to keep it within full scale: the
// largest float t with t * gain <= 1 (a product of doubles), NaN when no sample can stay there.
// Rounding keeps the order of products, so comparing each magnitude with it is the same test
// as multiplying the stretch's peak by the gain.
float full_scale_limit(double gain) {
  if (!std::isfinite(gain)) return std::numeric_limits<float>::quiet_NaN();
  float t = static_cast<float>(1.0 / gain);
  while (t > 0 && static_cast<double>(t) * gain > 1.0) t = std::nextafter(t, 0.0f);
  for (float up = std::nextafter(t, 2.0f); static_cast<double>(up) * gain <= 1.0; up = std::nextafter(t, 2.0f)) t = up;
  return t;
}

#if defined(__x86_64__)
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// within_limit's steps, sixteen samples each, where the processor has AVX2; where they ended.
[[gnu::target("avx2")]] size_t within_limit_avx2(const float* in, size_t count, float limit, bool& over_limit) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 lv = _mm256_set1_ps(limit);
  __m256 over = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256 a = _mm256_and_ps(_mm256_loadu_ps(in + i), magnitude);
    const __m256 b = _mm256_and_ps(_mm256_loadu_ps(in + i + 8), magnitude);
    over = _mm256_or_ps(over, _mm256_or_ps(_mm256_cmp_ps(a, lv, _CMP_NLE_UQ), _mm256_cmp_ps(b, lv, _CMP_NLE_UQ)));
  }
  over_limit = _mm256_movemask_ps(over) != 0;
  return i;
}
#endif

// Whether every magnitude of the stretch is at most the limit (a NaN never is), eight or
// sixteen at a time.
bool within_limit(const float* in, size_t count, float limit) {
  size_t i = 0;
#if defined(__x86_64__)
  if (has_avx2()) {
    bool over = false;
    i = within_limit_avx2(in, count, limit, over);
    if (over) return false;
  }
#endif
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 lv = _mm_set1_ps(limit);
  __m128 over = _mm_setzero_ps();
  for (; i + 8 <= count; i += 8) {
    const __m128 a = _mm_and_ps(_mm_loadu_ps(in + i), magnitude);
    const __m128 b = _mm_and_ps(_mm_loadu_ps(in + i + 4), magnitude);
    over = _mm_or_ps(over, _mm_or_ps(_mm_cmpnle_ps(a, lv), _mm_cmpnle_ps(b, lv)));
  }
  if (_mm_movemask_ps(over) != 0) return false;
#endif
  for (; i < count; ++i)
    if (!(std::fabs(in[i]) <= limit)) return false;
  return true;
}

// Eight samples a step: each times k, limited to -1..1, and lane l's squares summed into
// sums[l] from samples i + l; returns where the steps ended. With the bound as the first
// operand, min and max hand on a NaN as the scalar limit does.
size_t scale_limit(const float* in, float* out, size_t count, float k, float* sums) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 kv = _mm_set1_ps(k), lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f);
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
  for (; i + 8 <= count; i += 8) {
    const __m128 v0 = _mm_mul_ps(_mm_loadu_ps(in + i), kv);
    const __m128 v1 = _mm_mul_ps(_mm_loadu_ps(in + i + 4), kv);
    _mm_storeu_ps(out + i, _mm_min_ps(hi, _mm_max_ps(lo, v0)));
    _mm_storeu_ps(out + i + 4, _mm_min_ps(hi, _mm_max_ps(lo, v1)));
    s0 = _mm_add_ps(s0, _mm_mul_ps(v0, v0));
    s1 = _mm_add_ps(s1, _mm_mul_ps(v1, v1));
  }
  _mm_storeu_ps(sums, s0);
  _mm_storeu_ps(sums + 4, s1);
#else
  for (; i + 8 <= count; i += 8) {
    for (int l = 0; l < 8; ++l) {
      const float v = in[i + l] * k;
      out[i + l] = std::clamp(v, -1.0f, 1.0f);
      sums[l] += v * v;
    }
  }
#endif
  return i;
}

#if defined(__x86_64__)
// The same in one vector of eight, where the processor has AVX2: the lanes, and so the sums,
// are the same, and without FMA every product is rounded as above.
[[gnu::target("avx2")]] size_t scale_limit_avx2(const float* in, float* out, size_t count, float k, float* sums) {
  const __m256 kv = _mm256_set1_ps(k), lo = _mm256_set1_ps(-1.0f), hi = _mm256_set1_ps(1.0f);
  __m256 s = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(in + i), kv);
    _mm256_storeu_ps(out + i, _mm256_min_ps(hi, _mm256_max_ps(lo, v)));
    s = _mm256_add_ps(s, _mm256_mul_ps(v, v));
  }
  _mm256_storeu_ps(sums, s);
  return i;
}
#endif

}  // namespace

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

DipCurve::Dip::Dip(double center, double duration, double depth)
    : start(center - duration / 2.0),
      duration(duration),
      ramp(std::min(duration / 2.0, std::clamp(0.3 * duration, 0.4, 2.0))),
      // The ramp is linear in decibels: 10^(20 log10(p) w / 20) = exp(w ln p).
      ln_depth(std::log(std::max(depth, 0.001))),
      depth(depth) {}

double DipCurve::Dip::at(double u) const {
  const double d = u - start;
  if (d <= 0 || d >= duration) return 1.0;
  if (d < ramp) return std::exp(ln_depth * (1.0 - std::cos(kPi * d / ramp)) / 2.0);
  if (duration - d < ramp) return std::exp(ln_depth * (1.0 - std::cos(kPi * (duration - d) / ramp)) / 2.0);
  return depth;
}

DipCurve::DipCurve(const AudioPlaybackConfig& config, const std::optional<LiveDip>& live) {
  planned_.reserve(config.ducks.size());
  for (const DuckWindow& w : config.ducks) planned_.emplace_back(w.center_secs, w.duration_secs, w.depth);
  if (config.ducks_repeat_secs && *config.ducks_repeat_secs > 0) repeat_secs_ = *config.ducks_repeat_secs;
  if (live) live_.emplace(live->center_secs, live->duration_secs, live->depth);
}

bool DipCurve::flat(double from, double to) const {
  // Each dip is 1 where u - start <= 0 or >= its length; u only grows over the span.
  auto outside = [](const Dip& d, double a, double b) { return b - d.start <= 0 || a - d.start >= d.duration; };
  if (live_ && !outside(*live_, from, to)) return false;
  if (planned_.empty()) return true;
  double a = from, b = to;
  if (repeat_secs_ > 0) {
    // Within one period the remainder grows with the time, and a span shorter than the period
    // that ends on a smaller remainder than it starts on wrapped round.
    if (!(to - from < repeat_secs_ / 2)) return false;
    a = std::fmod(from, repeat_secs_);
    b = std::fmod(to, repeat_secs_);
    if (!(a <= b)) return false;
  }
  for (const Dip& d : planned_)
    if (!outside(d, a, b)) return false;
  return true;
}

double DipCurve::at(double elapsed) const {
  const double u = repeat_secs_ > 0 ? std::fmod(elapsed, repeat_secs_) : elapsed;
  double g = 1.0;
  for (const Dip& dip : planned_) {
    const double v = dip.at(u);
    if (!std::isnan(v)) g = std::min(g, v);
  }
  if (live_) {
    const double v = live_->at(elapsed);
    if (!std::isnan(v)) g = std::min(g, v);
  }
  return g;
}

double dip_value(double center, double duration, double depth, double u) {
  return DipCurve::Dip(center, duration, depth).at(u);
}

double dip_factor(double elapsed, const AudioPlaybackConfig& config, const std::optional<LiveDip>& live) {
  return DipCurve(config, live).at(elapsed);
}

bool block_is_uniform(const float* in, size_t count, const NormalisationGain& gain, double volume) {
  // Only a gain above 1 can push the stretch past full scale: look at its peak first.
  return volume <= 1.0 && !(gain.value > 1.0 && !within_limit(in, count, full_scale_limit(gain.value)));
}

void apply_gain_block(const float* in, float* out, size_t count, NormalisationGain& gain, double volume, Meter& meter) {
  apply_gain_block(in, out, count, gain, volume, meter, block_is_uniform(in, count, gain, volume));
}

void apply_gain_block(const float* in, float* out, size_t count, NormalisationGain& gain, double volume, Meter& meter,
                      bool uniform) {
  if (!uniform) {
    apply_gain_frame(in, out, static_cast<int>(count), 1.0, 1.0, gain, volume, meter);
    return;
  }
  // A gain of at most 1 keeps samples within full scale only when they start there: float
  // files may hold values beyond it, so the limit applies here as well.
  const float k = static_cast<float>(gain.value * volume);
  float sums[8] = {0, 0, 0, 0, 0, 0, 0, 0};
#if defined(__x86_64__)
  size_t i = has_avx2() ? scale_limit_avx2(in, out, count, k, sums) : scale_limit(in, out, count, k, sums);
#else
  size_t i = scale_limit(in, out, count, k, sums);
#endif
  double tail = 0;
  for (; i < count; ++i) {
    const float v = in[i] * k;
    out[i] = std::clamp(v, -1.0f, 1.0f);
    tail += static_cast<double>(v) * v;
  }
  double total = tail;
  for (float s8 : sums) total += s8;
  meter.sum += total;
  meter.count += count;
}

namespace {

// Whether fade_factor is 1 at every position from `from` to `to` (positions only grow).
bool fade_is_flat(double from, double to, const PassTiming& timing, const AudioPlaybackConfig& c) {
  if (c.fade_in_secs > 0 && from < c.fade_in_secs) return false;
  if (c.fade_out_secs > 0 && to > timing.region_length - c.fade_out_secs) return false;
  return !(c.loop_active && c.loop_fades_between && timing.pass >= 2 && from < std::max(c.fade_in_secs, 0.5));
}

// apply_gain_scaled<false> frame after frame, each with its multiplier, with the gain and the
// meter held in registers meanwhile. A stereo frame's two samples go side by side, with the
// same products, limits (the bound first, so that a NaN passes) and rounding to float, and its
// energy summed as the scalar pipeline sums it: v0 * v0 + v1 * v1, added to the meter.
template <int kChannels>
void scale_frames(const float* in, float* out, size_t frames, int count, const double* scales, double norm,
                  Meter& meter) {
  Meter m = meter;
#if defined(__SSE2__)
  if constexpr (kChannels == 2) {
    const __m128d nv = _mm_set1_pd(norm), lo = _mm_set1_pd(-1.0), hi = _mm_set1_pd(1.0);
    for (size_t k = 0; k < frames; ++k) {
      const __m128 x = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * k)));
      const __m128d v = _mm_mul_pd(_mm_mul_pd(_mm_cvtps_pd(x), nv), _mm_set1_pd(scales[k]));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * k), _mm_castps_si128(_mm_cvtpd_ps(_mm_max_pd(lo, _mm_min_pd(hi, v)))));
      const __m128d squares = _mm_mul_pd(v, v);
      m.sum += _mm_cvtsd_f64(_mm_add_sd(squares, _mm_unpackhi_pd(squares, squares)));
    }
    m.count += 2 * frames;
    meter = m;
    return;
  }
#endif
  NormalisationGain gain{norm};
  for (size_t k = 0; k < frames; ++k) apply_gain_scaled<false>(in + k * count, out + k * count, count, scales[k], gain, m);
  meter = m;
}

// The frame loop of apply_gain_curves, flattened so that the fade, the dips and the per-frame
// pipeline are inlined into it. kChannels above 0 fixes the channel count, which lets the
// compiler unroll the work of a frame; 0 takes `channels`.
template <int kChannels>
[[gnu::flatten]] void gain_curves(const float* in, float* out, size_t frames, int channels, uint64_t first_frame,
                                  const PassTiming& timing, const AudioPlaybackConfig& config, const DipCurve& dips,
                                  NormalisationGain& gain, double volume, Meter& meter) {
  const size_t count = kChannels > 0 ? kChannels : static_cast<size_t>(channels);
  // A chunk of frames at a time: first the multipliers of its frames, then its samples, which
  // skip the check that lowers the normalisation gain when the chunk's peak cannot need it.
  constexpr size_t kChunk = 256;
  double scales[kChunk];
  double limit_gain = 0;  // the gain `limit` was worked out for
  float limit = 0;
  for (size_t done = 0; done < frames; done += kChunk) {
    const size_t n = std::min(kChunk, frames - done);
    // Where the fades or the dips leave the chunk alone, their factor is 1 for every frame.
    const double from = timing.position(first_frame + done), to = timing.position(first_frame + done + n - 1);
    const bool fade_flat = fade_is_flat(from, to, timing, config);
    const bool dips_flat = dips.flat(timing.loop_offset_secs + from, timing.loop_offset_secs + to);
    for (size_t k = 0; k < n; ++k) {
      const double position = timing.position(first_frame + done + k);
      const double fade = fade_flat ? 1.0 : fade_factor(position, timing.region_length, timing.pass, config);
      scales[k] = frame_scale(fade, dips_flat ? 1.0 : dips.at(timing.loop_offset_secs + position), volume);
    }
    const float* src = in + done * count;
    float* dst = out + done * count;
    const int c = static_cast<int>(count);
    if (gain.value > 1.0 && gain.value != limit_gain) limit = full_scale_limit(limit_gain = gain.value);
    if (gain.value > 1.0 && !within_limit(src, n * count, limit)) {
      for (size_t k = 0; k < n; ++k) apply_gain_scaled<true>(src + k * count, dst + k * count, c, scales[k], gain, meter);
    } else {
      scale_frames<kChannels>(src, dst, n, c, scales, gain.value, meter);
    }
  }
}

}  // namespace

void apply_gain_curves(const float* in, float* out, size_t frames, int channels, uint64_t first_frame,
                       const PassTiming& timing, const AudioPlaybackConfig& config, const DipCurve& dips,
                       NormalisationGain& gain, double volume, Meter& meter) {
  switch (channels) {
    case 1: return gain_curves<1>(in, out, frames, 1, first_frame, timing, config, dips, gain, volume, meter);
    case 2: return gain_curves<2>(in, out, frames, 2, first_frame, timing, config, dips, gain, volume, meter);
    default: return gain_curves<0>(in, out, frames, channels, first_frame, timing, config, dips, gain, volume, meter);
  }
}

double take_meter_reading(Meter& meter) {
  if (meter.count == 0) return -100.0;
  const double mean = meter.sum / static_cast<double>(meter.count);
  meter = Meter{};
  if (mean > 0) return 20.0 * std::log10(std::sqrt(mean)) - 0.691;
  return -100.0;
}

}  // namespace marvolt::audio
