/*
 * Checks the fingerprints and the measurements made from audio files that the tests generate
 * themselves. generate_fingerprint is held against a reference computed here by feeding
 * Chromaprint directly, and to_s16_mono against the mean of what to_s16_interleaved writes for the
 * same buffer. The analysis tests use clicks, sines, silence and a tiny ramp, whose tempo,
 * loudness and waveform can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <chromaprint.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "audio/analysis.hpp"
#include "audio/decoder.hpp"
#include "audio/fingerprint.hpp"
#include "core/digest.hpp"
#include "support/audio_files.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::audio {
namespace {

using testing::TempDir;
using testing::WavFormat;

// Returns the path as text, ready to be passed to generate_fingerprint or analyze.
std::string wav(const TempDir& dir, const std::string& name, const std::vector<float>& s, uint32_t rate,
                uint16_t channels, WavFormat f = WavFormat::S16) {
  testing::write_wav(dir / name, s, rate, channels, f);
  return (dir / name).string();
}

TEST(FingerprintTest, StableTextsInBothFormsAndTheStatedDuration) {
  TempDir dir;
  const auto music = testing::tones(30, 44100, 2);
  const auto path = wav(dir, "tones.wav", music, 44100, 2);
  auto a = generate_fingerprint(path);
  ASSERT_TRUE(a) << a.error().display();
  auto b = generate_fingerprint(path);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->fingerprint, b->fingerprint);
  EXPECT_EQ(a->fingerprint_compressed, b->fingerprint_compressed);
  EXPECT_DOUBLE_EQ(a->duration_secs, 30.0);

  const auto plain = base64_decode(a->fingerprint).value();
  // The plain form is base64 over raw sub-fingerprints of four bytes each, so its length must
  // divide by four.
  ASSERT_EQ(plain.size() % 4, 0u);
  const auto packed = base64url_decode(a->fingerprint_compressed).value();
  ASSERT_GE(packed.size(), 4u);
  // The compressed form opens with the algorithm's number, 1 for CHROMAPRINT_ALGORITHM_TEST2,
  // followed by the number of sub-fingerprints in three bytes.
  EXPECT_EQ(static_cast<uint8_t>(packed[0]), 1);
  // Highest byte first: bytes 0, 1, 2 read as 258. Without the casts to uint8_t, a byte of 0x80 or
  // more could be negative as a char and fill the upper bits with ones.
  const uint32_t count = (static_cast<uint8_t>(packed[1]) << 16) | (static_cast<uint8_t>(packed[2]) << 8) |
                         static_cast<uint8_t>(packed[3]);
  EXPECT_EQ(count, plain.size() / 4);
  EXPECT_GT(count, 100u);

  // The same content at 8 bits fingerprints too (it used to decode to nothing).
  auto eight = generate_fingerprint(wav(dir, "tones8.wav", music, 44100, 2, WavFormat::U8));
  ASSERT_TRUE(eight) << eight.error().display();
  // Only the lengths are compared, since rounding to 8 bits may change single bits of the
  // fingerprint.
  EXPECT_EQ(base64_decode(eight->fingerprint)->size(), plain.size());
}

// The fingerprint the library makes when fed the file's own samples at the file's rate, its
// first 120 seconds, as raw sub-fingerprints in the form generate_fingerprint answers.
std::string library_fingerprint(const std::string& path) {
  auto reader = std::move(MediaReader::open(path).value());
  const int rate = static_cast<int>(reader->sample_rate());
  const int channels = reader->channels();
  ChromaprintContext* ctx = chromaprint_new(CHROMAPRINT_ALGORITHM_TEST2);
  EXPECT_TRUE(chromaprint_start(ctx, rate, channels));
  std::vector<int16_t> samples;
  // The limit counts samples over all channels, not frames: 960000 for 8000 Hz mono. It is tested
  // before each buffer, so the buffer that reaches it is still fed whole.
  for (uint64_t fed = 0; fed < static_cast<uint64_t>(rate) * channels * 120;) {
    const auto step = reader->next();
    if (step == MediaReader::Step::End) break;
    if (step == MediaReader::Step::Skip) continue;
    samples.resize(static_cast<size_t>(reader->buffer().frames) * channels);
    const int frames = to_s16_interleaved(reader->buffer(), channels, samples.data());
    // chromaprint_feed takes the number of samples over all channels, hence the product.
    chromaprint_feed(ctx, samples.data(), frames * channels);
    fed += static_cast<uint64_t>(frames) * channels;
  }
  // Processes the audio the library still holds back; the raw fingerprint may be read only after
  // this.
  chromaprint_finish(ctx);
  uint32_t* raw = nullptr;
  int size = 0;
  EXPECT_TRUE(chromaprint_get_raw_fingerprint(ctx, &raw, &size));
  std::string bytes;
  for (int i = 0; i < size; ++i)
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>((raw[i] >> (8 * k)) & 0xff);
  // The library allocated this array, so it must also free it.
  chromaprint_dealloc(raw);
  chromaprint_free(ctx);
  return base64_encode(bytes);
}

// Stored fingerprints are matched by equality, so bringing the audio to the algorithm's rate
// ourselves must give the library's own fingerprint bit for bit: up and down, at rates with and
// without a whole ratio, with clipped peaks, one to six channels, past the 120-second cut.
TEST(FingerprintTest, TheLibrarysOwnFingerprintAtEveryRate) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
    double seconds;
    float gain;
  };
  // Chromaprint works at 11025 Hz: 8000 has to go up, 22050 and 44100 come down by 2 and 4, 48000
  // and 96000 have no whole ratio, and 11025 needs no change. The first case lasts 125 seconds to
  // pass the cut, and the gain of 1.8 makes the third clip.
  const Case cases[] = {{8000, 1, 125, 1.0f}, {22050, 2, 5, 1.0f}, {44100, 2, 6, 1.8f},
                        {48000, 6, 3, 1.0f},  {96000, 2, 3, 1.0f}, {11025, 2, 4, 1.0f}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    auto samples = testing::tones(c.seconds, c.rate, c.channels, c.rate);
    // With a gain of 1.8, a sample of 0.9 would reach 1.62 and is held at 1.0.
    for (float& s : samples) s = std::clamp(s * c.gain, -1.0f, 1.0f);
    const auto path = wav(dir, std::to_string(c.rate) + ".wav", samples, c.rate, c.channels);
    auto ours = generate_fingerprint(path);
    ASSERT_TRUE(ours) << ours.error().display();
    EXPECT_EQ(ours->fingerprint, library_fingerprint(path));
  }
}

// Decoders that hand out planar floats (MP3 here, loud enough that decoded peaks pass full
// scale) go through the one-channel conversion's fast path: still the library's fingerprint.
TEST(FingerprintTest, TheLibrarysOwnFingerprintOfPlanarFloats) {
  TempDir dir;
  for (const uint16_t channels : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << channels << " channels");
    auto samples = testing::tones(6, 44100, channels, 7);
    for (float& s : samples) s = std::clamp(s * 1.8f, -1.0f, 1.0f);
    const auto path = (dir / (std::to_string(channels) + ".mp3")).string();
    // The skip leaves the whole test, not just this channel count.
    if (!testing::write_mp3(path, samples, 44100, channels)) GTEST_SKIP() << "libavcodec has no LAME encoder";
    auto ours = generate_fingerprint(path);
    ASSERT_TRUE(ours) << ours.error().display();
    EXPECT_EQ(ours->fingerprint, library_fingerprint(path));
  }
}

// The one channel is the mean of the 16-bit samples to_s16_interleaved makes, truncated, in
// every sample format, planar or not, whatever part of the buffer and whatever the buffer lacks
// or holds beyond the channels asked; floats at the edges of the 16-bit steps, past full scale,
// infinite and NaN.
TEST(FingerprintTest, OneChannelIsTheMeanOfTheSixteenBitSamples) {
  constexpr int kFrames = 45;
  std::vector<double> values;
  // Takes each 16-bit step as a float together with its nearest neighbour on either side, where a
  // conversion that rounds slightly differently would land on another step.
  for (const int k : {0, 1, 2, 3, 100, 16383, 16384, 32766, 32767}) {
    for (const int sign : {1, -1}) {
      const float at = static_cast<float>(sign * k / 32767.0);
      values.insert(values.end(), {at, std::nextafter(at, 2.0f), std::nextafter(at, -2.0f)});
    }
  }
  // Negative zero is listed by itself because sign * k is an integer product and loses the sign of
  // zero.
  values.insert(values.end(), {-0.0, 1.5, -1.5, 1e30, -1e30, INFINITY, -INFINITY, NAN, 1e-40, 0.25, -0.75});
  uint32_t seed = 12345;
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same sequence on
  // every run. The fill below maps it to the range from -1 up to but not including 1.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  while (values.size() < 3 * kFrames) values.push_back(static_cast<double>(static_cast<int32_t>(next())) / 2147483648.0);

  struct Kind {
    SampleKind kind;
    size_t bytes;
  };
  for (const Kind k : {Kind{SampleKind::U8, 1}, Kind{SampleKind::S16, 2}, Kind{SampleKind::S32, 4},
                       Kind{SampleKind::F32, 4}, Kind{SampleKind::F64, 8}}) {
    for (const bool planar : {true, false}) {
      for (const int held : {1, 2, 3}) {
        // Planar buffers get one plane per channel, packed ones a single plane for all: three
        // channels of S16 take three planes of 90 bytes, or one of 270.
        std::vector<std::vector<uint8_t>> planes(planar ? held : 1, std::vector<uint8_t>(kFrames * k.bytes * (planar ? 1 : held)));
        for (int f = 0; f < kFrames; ++f) {
          for (int c = 0; c < held; ++c) {
            // The offset of 7 gives the channels of a frame different entries: with two held,
            // frame 1 reads entries 2 and 9. With one held, only entries 0 to 44 are reached, so
            // the infinities and NaN, at 59 to 61, are covered by the runs with two and three.
            const double v = values[(static_cast<size_t>(f) * held + c * 7) % values.size()];
            uint8_t* to = planes[planar ? c : 0].data() + (planar ? f : f * held + c) * k.bytes;
            const uint32_t bits = next();
            // Integer formats take random bits, since every pattern is a valid sample; the float
            // formats take the chosen values. memcpy writes them into byte storage without an
            // aliasing cast.
            switch (k.kind) {
              case SampleKind::U8: *to = static_cast<uint8_t>(bits); break;
              case SampleKind::S16: std::memcpy(to, &bits, 2); break;
              case SampleKind::S32: std::memcpy(to, &bits, 4); break;
              case SampleKind::F32: { const float x = static_cast<float>(v); std::memcpy(to, &x, 4); break; }
              default: std::memcpy(to, &v, 8); break;
            }
          }
        }
        std::vector<const uint8_t*> pointers;
        for (const auto& p : planes) pointers.push_back(p.data());
        // The buffer is given the address of the pointer list, so pointers and planes must stay in
        // place while b is used.
        const DecodedBuffer b{k.kind, planar, kFrames, held, pointers.data(), std::nullopt};
        for (const int channels : {1, 2, 3}) {
          std::vector<int16_t> all(static_cast<size_t>(kFrames) * channels);
          ASSERT_EQ(to_s16_interleaved(b, channels, all.data()), kFrames);
          // The ranges cover the whole buffer, a stretch inside it, one that ends exactly at frame
          // 45, and the last frame alone.
          for (const auto& [first, frames] : {std::pair{0, kFrames}, std::pair{3, 17}, std::pair{8, 37}, std::pair{44, 1}}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(k.kind) << (planar ? " planar, " : " packed, ") << held
                                              << " held, " << channels << " asked, from " << first);
            // The filler makes a sample that to_s16_mono leaves unwritten stand out.
            std::vector<int16_t> mono(static_cast<size_t>(frames), 12345);
            ASSERT_EQ(to_s16_mono(b, channels, first, frames, mono.data()), frames);
            for (int f = 0; f < frames; ++f) {
              int32_t sum = 0;
              for (int c = 0; c < channels; ++c) sum += all[static_cast<size_t>(first + f) * channels + c];
              // Integer division truncates towards zero: samples -1 and -2 sum to -3 and give -1,
              // where a right shift would give -2.
              ASSERT_EQ(mono[static_cast<size_t>(f)], sum / channels) << "frame " << first + f;
            }
          }
        }
      }
    }
  }
}

TEST(FingerprintTest, Failures) {
  TempDir dir;
  // Half a second is too short to yield a single sub-fingerprint, which must be an error and not
  // an empty text.
  const auto short_file = wav(dir, "short.wav", testing::tones(0.5, 44100, 1), 44100, 1);
  EXPECT_EQ(generate_fingerprint(short_file).error(),
            AppError::audio("Empty fingerprint for " + short_file + " — file may be too short or silent"));
  std::ofstream(dir / "text.wav") << std::string(5000, 't');
  const auto text = (dir / "text.wav").string();
  // A file that exists but holds no audio fails at probing, a missing one already at opening. Only
  // the start of each message is compared.
  EXPECT_TRUE(generate_fingerprint(text).error().message().starts_with("Cannot probe " + text + ": "));
  const auto missing = (dir / "none.flac").string();
  EXPECT_TRUE(generate_fingerprint(missing).error().message().starts_with("Cannot open " + missing + ": "));
}

TEST(AnalysisTest, TempoLoudnessAndScores) {
  TempDir dir;
  // Whole-frame lags: 120 BPM at 44.1 kHz is found at lag 43 and reads 120.2.
  auto clicks = analyze(wav(dir, "clicks.wav", testing::click_track(20, 44100, 120), 44100, 1));
  ASSERT_TRUE(clicks) << clicks.error().display();
  ASSERT_TRUE(clicks->bpm);
  EXPECT_DOUBLE_EQ(*clicks->bpm, 120.2);
  EXPECT_DOUBLE_EQ(clicks->duration_secs, 20.0);

  // A 1 kHz sine at half scale measures about -9 LUFS; two identical channels 3 LU more.
  const auto mono = testing::sine(10, 48000, 1, 1000, 0.5);
  auto m = analyze(wav(dir, "sine.wav", mono, 48000, 1));
  ASSERT_TRUE(m);
  // A sine of amplitude 0.5 has a mean square of 0.125, and 10 * log10(0.125) is -9.03.
  EXPECT_NEAR(m->lufs, -9.03, 0.1);
  auto st = analyze(wav(dir, "sine2.wav", testing::sine(10, 48000, 2, 1000, 0.5), 48000, 2));
  ASSERT_TRUE(st);
  // Loudness adds up the power of the channels, so a second identical one doubles it: 10 *
  // log10(2) is 3.01. Waveform and densidad must not change with the channel count.
  EXPECT_NEAR(st->lufs - m->lufs, 3.01, 0.05);
  EXPECT_EQ(st->waveform_data, m->waveform_data);
  EXPECT_EQ(st->densidad, m->densidad);
  // 0.5 * 255 is 127.5, which the cast cuts to 127.
  EXPECT_EQ(m->waveform_data[100], static_cast<uint8_t>(0.5f * 255));
  for (const auto* a : {&*clicks, &*m, &*st}) {
    EXPECT_GE(a->energia, 0.0);
    EXPECT_LE(a->energia, 1.0);
    EXPECT_GE(a->densidad, 0.0);
    EXPECT_LE(a->densidad, 1.0);
  }

  // Eight-bit files are analysed like the others.
  auto eight = analyze(wav(dir, "sine8.wav", mono, 48000, 1, WavFormat::U8));
  ASSERT_TRUE(eight) << eight.error().display();
  EXPECT_NEAR(eight->lufs, m->lufs, 0.1);
}

TEST(AnalysisTest, SilenceAndTinyFiles) {
  TempDir dir;
  auto silent = analyze(wav(dir, "silence.wav", std::vector<float>(44100 * 10, 0.0f), 44100, 1));
  ASSERT_TRUE(silent);
  // Silence has no finite loudness; the sign is tested too, since isinf also accepts positive
  // infinity.
  EXPECT_TRUE(std::isinf(silent->lufs) && silent->lufs < 0);
  EXPECT_FALSE(silent->bpm);
  // Silence still scores 0.15, the same sum as the tiny file below, which also has neither a tempo
  // nor a measured loudness.
  EXPECT_DOUBLE_EQ(silent->energia, 0.15);
  EXPECT_EQ(silent->densidad, 0.0);
  EXPECT_EQ(silent->waveform_data, (std::array<uint8_t, 200>{}));

  std::vector<float> tiny(150);
  // A ramp with alternating signs, so the waveform must come from magnitudes: sample 75 is -0.5
  // and reads 127. It is written as F32 to spare the values 16-bit rounding.
  for (size_t i = 0; i < tiny.size(); ++i) tiny[i] = (i % 2 ? -1.0f : 1.0f) * static_cast<float>(i) / 150.0f;
  auto t = analyze(wav(dir, "tiny.wav", tiny, 8000, 1, WavFormat::F32));
  ASSERT_TRUE(t);
  // With 150 samples for 200 places, each sample fills its own place and the last 50 stay zero.
  for (size_t i = 0; i < 150; ++i) ASSERT_EQ(t->waveform_data[i], static_cast<uint8_t>(static_cast<float>(i) / 150.0f * 255.0f)) << i;
  for (size_t i = 150; i < 200; ++i) ASSERT_EQ(t->waveform_data[i], 0);
  EXPECT_FALSE(t->bpm);
  EXPECT_DOUBLE_EQ(t->energia, 0.075 + 0.075);  // no tempo, and no loudness block passes the gate

  // Creates a file of zero bytes, which must give an error and not an analysis full of zeros.
  std::ofstream(dir / "empty.wav", std::ios::binary);
  EXPECT_FALSE(analyze((dir / "empty.wav").string()));
}

}  // namespace
}  // namespace marvolt::audio
