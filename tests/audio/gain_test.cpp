#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/gain.hpp"

namespace marvolt::audio {
namespace {

TEST(GainTest, NormalisationGainIsCappedAndIgnoresImplausibleMeasurements) {
  EXPECT_DOUBLE_EQ(normalisation_gain(-20.0, -14.0), 1.9952623149688795);
  EXPECT_DOUBLE_EQ(normalisation_gain(-8.0, -14.0), std::pow(10.0, -6.0 / 20.0));
  // +26 dB asked for; +12 dB is the most normalisation adds.
  EXPECT_NEAR(normalisation_gain(-40.0, -14.0), std::pow(10.0, 12.0 / 20.0), 1e-12);
  for (auto m : {std::optional<double>{}, std::optional<double>{-70.0}, std::optional<double>{-INFINITY},
                 std::optional<double>{NAN}})
    EXPECT_EQ(normalisation_gain(m, -14.0), 1.0);
}

TEST(GainTest, FadeShapesAndClamping) {
  AudioPlaybackConfig c;
  c.fade_in_secs = 2;
  c.fade_out_secs = 4;
  const double region = 10;
  struct Case {
    double position;
    double expected;
  } cases[] = {
      {0.0, 0.0}, {1.0, 0.5}, {2.0, 1.0}, {5.0, 1.0}, {8.0, 0.5},
      // Past the region's end the fade-out stays silent instead of rising again.
      {10.0, 0.0}, {11.0, 0.0}, {13.0, 0.0},
  };
  for (const auto& k : cases) EXPECT_NEAR(fade_factor(k.position, region, 1, c), k.expected, 1e-12) << k.position;

  // A fade-out longer than the region already attenuates its first sample.
  AudioPlaybackConfig longer;
  longer.fade_out_secs = 20;
  EXPECT_LT(fade_factor(0.0, region, 1, longer), 1.0);

  // Between passes: at least 0.5 s from the second pass on, multiplied with the fade-in.
  AudioPlaybackConfig loop;
  loop.loop_active = true;
  loop.loop_fades_between = true;
  EXPECT_EQ(fade_factor(0.0, region, 1, loop), 1.0);
  EXPECT_NEAR(fade_factor(0.25, region, 2, loop), 0.5, 1e-12);
  loop.fade_in_secs = 1;
  EXPECT_NEAR(fade_factor(0.5, region, 2, loop), 0.25, 1e-12);
}

TEST(GainTest, DipRampsDepthsAndCombination) {
  // Ramp lengths 0.25, 0.4, 0.9 and 2.0 s: halfway up the ramp a depth of 0.5 reads 0.7071.
  for (auto [duration, ramp] : {std::pair{0.5, 0.25}, {1.0, 0.4}, {3.0, 0.9}, {10.0, 2.0}}) {
    const double start = 10 - duration / 2;
    EXPECT_NEAR(dip_value(10, duration, 0.5, start + ramp / 2), std::sqrt(0.5), 1e-9) << duration;
    EXPECT_NEAR(dip_value(10, duration, 0.5, start + duration - ramp / 2), std::sqrt(0.5), 1e-9) << duration;
  }
  EXPECT_EQ(dip_value(10, 4, 0.5, 10), 0.5);
  EXPECT_EQ(dip_value(10, 4, 0.5, 8), 1.0);
  EXPECT_EQ(dip_value(10, 4, 0.5, 12), 1.0);
  EXPECT_EQ(dip_value(10, 4, 0.0, 10), 0.0);
  EXPECT_NEAR(dip_value(10, 4, 0.0, 8.6), std::pow(10.0, -1.5), 1e-12);  // halfway down to -60 dB

  AudioPlaybackConfig c;
  c.ducks = {{10, 4, 0.5}, {11, 4, 0.25}, {30, 2, 1.5}};
  EXPECT_EQ(dip_factor(11, c, std::nullopt), 0.25);  // the deeper wins, no product
  EXPECT_EQ(dip_factor(30, c, std::nullopt), 1.0);   // a depth above 1 never amplifies
  c.ducks = {{10, 4, 0.5}};
  c.ducks_repeat_secs = 60;
  EXPECT_EQ(dip_factor(70, c, std::nullopt), 0.5);
  EXPECT_EQ(dip_factor(67.9, c, std::nullopt), 1.0);
  // The live dip never repeats.
  const LiveDip live{101.5, 3, 0.2};
  EXPECT_EQ(dip_factor(101.5, c, live), 0.2);
  EXPECT_EQ(dip_factor(41.5, c, live), 1.0);
}

TEST(GainTest, PipelineOrderLimitAndMeter) {
  Meter meter;
  NormalisationGain gain{1.0};
  float frame[2] = {0.8f, -0.8f};
  apply_gain_frame(frame, 2, 0.5, 0.5, gain, 0.5, meter);
  EXPECT_FLOAT_EQ(frame[0], 0.1f);
  EXPECT_FLOAT_EQ(frame[1], -0.1f);
  EXPECT_EQ(meter.count, 2u);

  // A normalisation gain that would push past full scale comes down instead of clipping.
  NormalisationGain boost{4.0};
  float loud[1] = {0.5f};
  apply_gain_frame(loud, 1, 1.0, 1.0, boost, 1.0, meter);
  EXPECT_FLOAT_EQ(loud[0], 1.0f);
  EXPECT_DOUBLE_EQ(boost.value, 2.0);
  float later[1] = {0.25f};
  apply_gain_frame(later, 1, 1.0, 1.0, boost, 1.0, meter);
  EXPECT_FLOAT_EQ(later[0], 0.5f);

  // A full-scale sine reads -3.701.
  Meter sine_meter;
  NormalisationGain unity{1.0};
  for (int i = 0; i < 48000; ++i) {
    float s[1] = {static_cast<float>(std::sin(2 * M_PI * 1000 * i / 48000.0))};
    apply_gain_frame(s, 1, 1, 1, unity, 1, sine_meter);
  }
  EXPECT_NEAR(take_meter_reading(sine_meter), -3.701, 1e-3);
  EXPECT_EQ(sine_meter.count, 0u);
  EXPECT_EQ(take_meter_reading(sine_meter), -100.0);
}

// Interleaved test material: a sine, with a few loud samples in frame 300 and after that the
// normalisation gain has to come down for.
std::vector<float> material(size_t frames, size_t channels) {
  std::vector<float> s(frames * channels);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(0.4 * std::sin(0.05 * static_cast<double>(i)));
  for (size_t i = 300 * channels; i < 300 * channels + 5; ++i) s[i] = 0.9f - 0.01f * static_cast<float>(i % 7);
  return s;
}

TEST(GainTest, CurvesMatchTheFrameByFramePipelineExactly) {
  AudioPlaybackConfig loop;
  loop.fade_in_secs = 0.2;
  loop.fade_out_secs = 0.25;
  loop.loop_active = true;
  loop.loop_fades_between = true;
  loop.ducks = {{0.35, 0.3, 0.4}, {0.1, 2, 0.8}};
  loop.ducks_repeat_secs = 0.5;
  // Short dips at a higher rate, so that fades and dips leave whole chunks alone.
  AudioPlaybackConfig sparse = loop;
  sparse.ducks = {{0.02, 0.03, 0.4}};
  struct Case {
    const AudioPlaybackConfig* config;
    LiveDip live;
    // Frames before the trim start sit at position 0; the frames span several chunks.
    PassTiming timing;
  } cases[] = {
      {&loop, {0.6, 0.2, 0.1}, {50, 1000, 0.7, 0.3, 2}},
      {&sparse, {0.55, 0.04, 0.1}, {400, 8000, 0.7, 0.3, 1}},
  };
  const uint64_t first = 20;
  const double volume = 0.9;
  for (const auto& k : cases) {
    const AudioPlaybackConfig& c = *k.config;
    const PassTiming& timing = k.timing;
    const size_t frames = static_cast<size_t>(0.7 * timing.sample_rate);
    for (int channels : {1, 2, 3}) {
      const std::vector<float> in = material(frames, static_cast<size_t>(channels));
      std::vector<float> expected = in;
      NormalisationGain expected_gain{1.6};
      Meter expected_meter;
      for (size_t f = 0; f < frames; ++f) {
        const uint64_t at = first + f;
        const double position =
            at < timing.trim_start_frame ? 0.0 : static_cast<double>(at - timing.trim_start_frame) / timing.sample_rate;
        apply_gain_frame(expected.data() + f * channels, channels, fade_factor(position, timing.region_length, timing.pass, c),
                         dip_factor(timing.loop_offset_secs + position, c, k.live), expected_gain, volume, expected_meter);
      }
      std::vector<float> out(in.size());
      NormalisationGain gain{1.6};
      Meter meter;
      apply_gain_curves(in.data(), out.data(), frames, channels, first, timing, c, DipCurve(c, k.live), gain, volume, meter);
      const std::string name = std::to_string(timing.sample_rate) + " Hz, " + std::to_string(channels) + " channels";
      EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0) << name;
      EXPECT_EQ(gain.value, expected_gain.value) << name;
      EXPECT_LT(gain.value, 1.6) << name;
      EXPECT_EQ(meter.sum, expected_meter.sum) << name;
      EXPECT_EQ(meter.count, expected_meter.count) << name;
    }
  }
}

TEST(GainTest, BlocksAreShapedFromTheirSourceIntoTheirDestinationWholeOrInPieces) {
  struct Case {
    const char* name;
    double gain;
    double volume;
    float loud;  // one sample of the stretch
  } cases[] = {
      {"unity", 1.0, 0.8, 0.9f},
      {"gain without clipping", 2.0, 1.0, 0.45f},
      {"gain that must come down", 2.0, 1.0, 0.9f},
      {"volume above 1", 1.0, 1.5, 0.9f},
  };
  for (const auto& k : cases) {
    std::vector<float> in(1003);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(i)));
    in[500] = k.loud;
    const std::vector<float> source = in;
    std::vector<float> in_place = in;
    NormalisationGain g1{k.gain}, g2{k.gain};
    Meter m1, m2;
    apply_gain_block(in_place.data(), in_place.data(), in_place.size(), g1, k.volume, m1);
    std::vector<float> out(in.size(), -7.0f);
    apply_gain_block(in.data(), out.data(), in.size(), g2, k.volume, m2);
    EXPECT_EQ(in, source) << k.name;
    EXPECT_EQ(out, in_place) << k.name;
    EXPECT_EQ(g2.value, g1.value) << k.name;
    EXPECT_EQ(m2.sum, m1.sum) << k.name;
    // In pieces, each given the whole stretch's choice of path, it comes out as the whole does.
    std::vector<float> pieces(in.size());
    NormalisationGain g3{k.gain};
    Meter m3;
    const bool uniform = block_is_uniform(in.data(), in.size(), g3, k.volume);
    for (size_t at = 0; at < in.size();) {
      const size_t n = std::min<size_t>(in.size() - at, at < 490 ? 7 : 301);
      apply_gain_block(in.data() + at, pieces.data() + at, n, g3, k.volume, m3, uniform);
      at += n;
    }
    EXPECT_EQ(pieces, out) << k.name;
    EXPECT_EQ(g3.value, g1.value) << k.name;
    EXPECT_EQ(m3.count, m1.count) << k.name;
  }
}

// Float files can hold samples beyond full scale; whichever path a stretch takes, what leaves
// the pipeline stays within -1..1 while the meter sees the unlimited values.
TEST(GainTest, EveryPathLimitsSamplesBeyondFullScale) {
  AudioPlaybackConfig fading;
  fading.fade_in_secs = 10;
  struct Case {
    const char* name;
    double gain;
    double volume;
    bool curves;
  } cases[] = {
      {"block, unity", 1.0, 1.0, false},
      {"block, gain below 1", 0.8, 1.0, false},
      {"block, volume below 1", 1.0, 0.9, false},
      {"block, gain above 1", 2.0, 1.0, false},
      {"curves, unity", 1.0, 1.0, true},
      {"curves, gain above 1", 2.0, 0.9, true},
  };
  for (const auto& k : cases) {
    std::vector<float> in(1001);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(1.5 * std::sin(0.02 * static_cast<double>(i)));
    std::vector<float> out(in.size());
    NormalisationGain gain{k.gain};
    Meter meter;
    if (k.curves) {
      // Late in a long fade-in, so the factors are close to 1 but not constant.
      const PassTiming late{0, 1000, 100, 0, 1};
      apply_gain_curves(in.data(), out.data(), in.size(), 1, 9990, late, fading, DipCurve(fading, std::nullopt), gain,
                        k.volume, meter);
    } else {
      apply_gain_block(in.data(), out.data(), in.size(), gain, k.volume, meter);
    }
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 1.0f) << k.name;
    EXPECT_EQ(peak, 1.0f) << k.name;
    EXPECT_GT(meter.sum / static_cast<double>(meter.count), 0.5) << k.name;
  }
}

// The block takes the path that lowers the normalisation gain exactly when one of its samples
// times the gain passes full scale, down to the last bit of the sample.
TEST(GainTest, BlocksLowerTheGainExactlyWhenASamplePassesFullScale) {
  for (const double g : {2.0, 1.5848931924611136, 3.9810717055349722, 1.0000001}) {
    float x = static_cast<float>(1.0 / g);
    for (int i = 0; i < 3; ++i) x = std::nextafter(x, 0.0f);
    for (int step = 0; step < 6; ++step, x = std::nextafter(x, 2.0f)) {
      std::vector<float> in(203, 0.1f);
      in[150] = -x;
      std::vector<float> out(in.size());
      NormalisationGain gain{g};
      Meter meter;
      apply_gain_block(in.data(), out.data(), in.size(), gain, 1.0, meter);
      const bool passes = static_cast<double>(x) * g > 1.0;
      EXPECT_EQ(gain.value < g, passes) << g << " " << x;
      if (!passes) {
        EXPECT_EQ(out[150], std::max(-1.0f, -x * static_cast<float>(g))) << g << " " << x;
      }
    }
  }
}

}  // namespace
}  // namespace marvolt::audio
