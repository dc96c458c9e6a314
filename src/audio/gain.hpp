// The gain pipeline every played sample passes through: loudness normalisation, the fade
// envelope of the pass, planned and live volume dips, the volume and a hard limit to -1..1.
// Fades are raised-cosine shapes on linear amplitude; dips ramp in decibels.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "audio/playback.hpp"

namespace marvolt::audio {

// The dip started by audio_duck_now, placed on the playback timeline.
struct LiveDip {
  double center_secs = 0;
  double duration_secs = 0;
  double depth = 0;
};

// Normalisation never raises a track by more than this (decibels): quiet or mismeasured
// files would otherwise be pushed far into clipping.
inline constexpr double kMaxNormalisationGainDb = 12.0;

// 10^((target - measured) / 20) when the measured loudness is finite and above -70 LUFS,
// capped at kMaxNormalisationGainDb; 1.0 otherwise.
double normalisation_gain(std::optional<double> measured_lufs, double target_lufs);

// The fade factor at a position of the pass (seconds from the trim start). After the end of
// the fade-out it stays 0.
double fade_factor(double position, double region_length, uint32_t pass, const AudioPlaybackConfig& config);

// The value of one dip (centre, total length, depth) at time u of the timeline.
double dip_value(double center, double duration, double depth, double u);

// The smallest of the planned dips (repeating when ducks_repeat_secs > 0) and the live dip.
double dip_factor(double elapsed, const AudioPlaybackConfig& config, const std::optional<LiveDip>& live);

// The dips of a track, ready to be read frame after frame: what each dip's shape needs (its
// start, ramp length and the logarithm of its depth) is worked out once. at() is dip_factor.
class DipCurve {
 public:
  DipCurve() = default;
  DipCurve(const AudioPlaybackConfig& config, const std::optional<LiveDip>& live);
  double at(double elapsed) const;
  // Whether at() is exactly 1 at every time from `from` to `to`; false when unsure.
  bool flat(double from, double to) const;

  // One dip; at() is dip_value.
  struct Dip {
    Dip(double center, double duration, double depth);
    double at(double u) const;
    double start, duration, ramp, ln_depth, depth;
  };

 private:
  std::vector<Dip> planned_;
  double repeat_secs_ = 0;  // above 0: the planned dips repeat with this period
  std::optional<Dip> live_;
};

// Where the frames of a pass sit in time: frame f is (f - trim_start_frame) / sample_rate
// seconds into the pass (0 before the trim start), loop_offset_secs later on the timeline of
// the dips.
struct PassTiming {
  uint64_t trim_start_frame = 0;
  uint32_t sample_rate = 1;
  double region_length = 0;
  double loop_offset_secs = 0;
  uint32_t pass = 1;

  double position(uint64_t frame) const {
    return frame < trim_start_frame ? 0.0 : static_cast<double>(frame - trim_start_frame) / sample_rate;
  }
};

// Sum and count of squared output samples, before the hard limit.
struct Meter {
  double sum = 0;
  uint64_t count = 0;
};

// The loudness multiplier of a track. A sample that the multiplier would push past full scale
// lowers it for the rest of the track, so normalisation itself never clips; it never goes
// below 1.0, so files that are already loud are left as the hard limit finds them.
struct NormalisationGain {
  double value = 1.0;
};

// Each limit is a min, then a max, so that the compiler makes them single instructions; a NaN
// passes through.
inline double limited(double x, double lo, double hi) {
  const double m = x > hi ? hi : x;
  return m < lo ? lo : m;
}

// The multiplier of one frame: the fade and dip factors, each held to 0..1, and the volume.
inline double frame_scale(double fade, double dip, double volume) {
  return limited(dip, 0.0, 1.0) * limited(fade, 0.0, 1.0) * volume;
}

// Processes samples with one multiplier. Without kMayLowerGain the check that lowers the
// normalisation gain is left out, for samples known not to pass full scale with it.
template <bool kMayLowerGain = true>
inline void apply_gain_scaled(const float* in, float* out, int count, double scale, NormalisationGain& gain,
                              Meter& meter) {
  // Four partial sums keep the meter off the critical path of the loop.
  double sums[4] = {0, 0, 0, 0};
  double norm = gain.value;
  for (int c = 0; c < count; ++c) {
    const double x = in[c];
    double a = x * norm;
    if (kMayLowerGain && norm > 1.0 && (a > 1.0 || a < -1.0)) {
      const double ax = x < 0 ? -x : x;
      norm = 1.0 / ax < 1.0 ? 1.0 : 1.0 / ax;
      a = x * norm;
    }
    const double v = a * scale;
    sums[c & 3] += v * v;
    out[c] = static_cast<float>(limited(v, -1.0, 1.0));
  }
  gain.value = norm;
  meter.sum += (sums[0] + sums[1]) + (sums[2] + sums[3]);
  meter.count += static_cast<uint64_t>(count);
}

// Processes samples with one fade and one dip factor: a frame, or a whole stretch where both
// stay the same. `out` may be `in`.
inline void apply_gain_frame(const float* in, float* out, int count, double fade, double dip,
                             NormalisationGain& gain, double volume, Meter& meter) {
  apply_gain_scaled(in, out, count, frame_scale(fade, dip, volume), gain, meter);
}
inline void apply_gain_frame(float* samples, int count, double fade, double dip, NormalisationGain& gain,
                             double volume, Meter& meter) {
  apply_gain_frame(samples, samples, count, fade, dip, gain, volume, meter);
}

// The same for a stretch where the fade and dip factors are both 1: the meter takes the
// stretch's energy scaled once, and the samples a single multiplication each, unless the
// normalisation gain would push the stretch past full scale. `out` may be `in`.
void apply_gain_block(const float* in, float* out, size_t count, NormalisationGain& gain, double volume, Meter& meter);
// Whether apply_gain_block scales the stretch as a whole by one multiplier (true) or takes it
// sample by sample through the path that may lower the normalisation gain. Pieces of a stretch
// given the whole's choice come out as the whole would.
bool block_is_uniform(const float* in, size_t count, const NormalisationGain& gain, double volume);
void apply_gain_block(const float* in, float* out, size_t count, NormalisationGain& gain, double volume, Meter& meter,
                      bool uniform);

// The same for a stretch whose factors change from frame to frame: each frame of
// [first_frame, first_frame + frames) with its own fade_factor and dip curve value. `out` may
// be `in`.
void apply_gain_curves(const float* in, float* out, size_t frames, int channels, uint64_t first_frame,
                       const PassTiming& timing, const AudioPlaybackConfig& config, const DipCurve& dips,
                       NormalisationGain& gain, double volume, Meter& meter);

// The level reading of the meter: 20 log10(sqrt(mean)) - 0.691, -100 when silent; the meter
// is reset after a reading (and left alone when it holds nothing).
double take_meter_reading(Meter& meter);

}  // namespace marvolt::audio
