#include "audio/fingerprint.hpp"

#include <chromaprint.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "audio/decoder.hpp"
#include "core/digest.hpp"
#include "log/log.hpp"

namespace marvolt::audio {

namespace {

constexpr const char* kTarget = "marvolt_lib::audio::fingerprint";

// The rate the fingerprint algorithm works at, in one channel.
constexpr int kFingerprintRate = 11025;

// Chromaprint brings other input to one channel at its own rate itself, and its resampler costs
// more than decoding the file does. This does the same work to the same sample, far cheaper, so
// the fingerprints stay bit for bit the ones the library makes from the file's own rate: the
// channels averaged as the library averages them, into blocks of 32,768 samples, each resampled
// when full (the last when the input ends) through the same polyphase filter (16 taps at the
// output rate, 256 phases, cutoff at 0.8 of the output's band, a Kaiser window of beta 9, 15-bit
// coefficients), stepping and rounding as it does.
class FingerprintResampler {
 public:
  explicit FingerprintResampler(int in_rate) {
    const double factor = std::min(kFingerprintRate * kCutoff / in_rate, 1.0);
    taps_ = std::max(static_cast<int>(std::ceil(kTapsAtOutput / factor)), 1);
    stride_ = (taps_ + 15) / 16 * 16;  // zero taps past the end, so the sums go 16 at a time
    bank_.assign(static_cast<size_t>(stride_) * kPhases, 0);
    std::vector<double> tab(static_cast<size_t>(taps_));
    const int center = (taps_ - 1) / 2;
    for (int ph = 0; ph < kPhases; ++ph) {
      double norm = 0;
      for (int i = 0; i < taps_; ++i) {
        const double x = M_PI * (static_cast<double>(i - center) - static_cast<double>(ph) / kPhases) * factor;
        double y = x == 0 ? 1.0 : std::sin(x) / x;
        const double w = 2.0 * x / (factor * taps_ * M_PI);
        y *= bessel_i0(kKaiserBeta * std::sqrt(std::max(1 - w * w, 0.0)));
        tab[static_cast<size_t>(i)] = y;
        norm += y;
      }
      int16_t* filter = bank_.data() + static_cast<size_t>(ph) * stride_;
      for (int i = 0; i < taps_; ++i) {
        const long v = lrintf(static_cast<float>(tab[static_cast<size_t>(i)] * (1 << kShift) / norm));
        filter[i] = static_cast<int16_t>(std::clamp<long>(v, INT16_MIN, INT16_MAX));
      }
    }
    src_incr_ = kFingerprintRate;
    step_ = in_rate * kPhases / src_incr_;
    step_frac_ = in_rate * kPhases % src_incr_;
    index_ = -kPhases * ((taps_ - 1) / 2);
    block_.assign(kBlock + 16, 0);  // the zero taps read past the samples
    out_.resize(kBlock);
  }

  // The buffer's frames, brought to one channel straight from the decoder's samples; the
  // frames taken (none for a sample format that has no 16-bit form).
  int feed(ChromaprintContext* ctx, const DecodedBuffer& b, int channels) {
    int first = 0;
    while (first < b.frames) {
      const int n = to_s16_mono(b, channels, first, std::min(b.frames - first, kBlock - filled_), block_.data() + filled_);
      if (n <= 0) break;
      first += n;
      filled_ += n;
      if (filled_ == kBlock) resample_block(ctx);
    }
    return first;
  }

  void finish(ChromaprintContext* ctx) {
    if (filled_ > 0) resample_block(ctx);
  }

 private:
  static constexpr int kBlock = 32 * 1024;
  static constexpr int kPhaseShift = 8;
  static constexpr int kPhases = 1 << kPhaseShift;
  static constexpr int kTapsAtOutput = 16;
  static constexpr double kCutoff = 0.8;
  static constexpr double kKaiserBeta = 9;
  static constexpr int kShift = 15;

  // The modified Bessel function of the first kind, order 0, summed until it no longer moves.
  static double bessel_i0(double x) {
    double v = 1, last = 0, t = 1;
    x = x * x / 4;
    for (int i = 1; v != last; ++i) {
      last = v;
      t *= x / (i * i);
      v += t;
    }
    return v;
  }

  // The sums wrap at 32 bits, as the library's do; `n` is a multiple of 16.
  static uint32_t dot(const int16_t* s, const int16_t* f, int n) {
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (int i = 0; i < n; i += 8)
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i))));
    return sum_lanes(acc);
#else
    uint32_t acc = 0;
    for (int i = 0; i < n; ++i) acc += static_cast<uint32_t>(int32_t{s[i]} * int32_t{f[i]});
    return acc;
#endif
  }

#if defined(__SSE2__)
  static uint32_t sum_lanes(__m128i acc) {
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
  }
#endif

#if defined(__x86_64__)
  // The same sixteen at a time, where the processor has AVX2.
  [[gnu::target("avx2")]] static uint32_t dot_avx2(const int16_t* s, const int16_t* f, int n) {
    __m256i acc = _mm256_setzero_si256();
    for (int i = 0; i < n; i += 16)
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + i))));
    return sum_lanes(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
  }

  [[gnu::target("avx2")]] int outputs_avx2(int size) { return outputs<dot_avx2>(size); }

  static bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
  }
#endif

  // The outputs the block's samples give, into out_.
  template <uint32_t (*Dot)(const int16_t*, const int16_t*, int)>
  [[gnu::always_inline]] int outputs(int size) {
    const int16_t* src = block_.data();
    // A whole ratio (44.1 kHz, 22.05 kHz, …) keeps every output on the same phase: once past
    // the reflected start, only the sums are left to do.
    const bool whole = step_frac_ == 0 && (step_ & (kPhases - 1)) == 0;
    int made = 0;
    for (; made < kBlock && !(whole && index_ >= 0); ++made) {
      const int16_t* filter = bank_.data() + static_cast<size_t>(stride_) * (index_ & (kPhases - 1));
      const int at = index_ >> kPhaseShift;
      uint32_t acc = 0;
      if (at < 0) {
        // The first outputs reach before the first sample: the library reflects them inside.
        for (int i = 0; i < taps_; ++i) acc += static_cast<uint32_t>(src[std::abs(at + i) % size] * int32_t{filter[i]});
      } else if (at + taps_ > size) {
        return made;
      } else {
        acc = Dot(src + at, filter, stride_);
      }
      out_[static_cast<size_t>(made)] = narrow(acc);
      frac_ += step_frac_;
      index_ += step_;
      if (frac_ >= src_incr_) {
        frac_ -= src_incr_;
        ++index_;
      }
    }
    if (whole) {
      const int16_t* filter = bank_.data() + static_cast<size_t>(stride_) * (index_ & (kPhases - 1));
      const int hop = step_ >> kPhaseShift;
      int at = index_ >> kPhaseShift;
      for (; made < kBlock && at + taps_ <= size; ++made, at += hop) out_[static_cast<size_t>(made)] = narrow(Dot(src + at, filter, stride_));
      index_ = (at << kPhaseShift) | (index_ & (kPhases - 1));
    }
    return made;
  }

  // A sum rounded back to 16 bits, saturated.
  static int16_t narrow(uint32_t acc) {
    const int32_t v = static_cast<int32_t>(acc + (1u << (kShift - 1))) >> kShift;
    return static_cast<unsigned>(v + 32768) > 65535 ? static_cast<int16_t>((v >> 31) ^ 32767) : static_cast<int16_t>(v);
  }

  void resample_block(ChromaprintContext* ctx) {
    const int size = filled_;
#if defined(__x86_64__)
    const int made = has_avx2() ? outputs_avx2(size) : outputs<dot>(size);
#else
    const int made = outputs<dot>(size);
#endif
    const int consumed = std::max(index_, 0) >> kPhaseShift;
    if (index_ >= 0) index_ &= kPhases - 1;
    if (made > 0) chromaprint_feed(ctx, out_.data(), made);
    const int rest = std::max(size - consumed, 0);
    if (rest > 0) std::memmove(block_.data(), block_.data() + consumed, static_cast<size_t>(rest) * sizeof(int16_t));
    filled_ = rest;
  }

  int taps_ = 0;
  int stride_ = 0;
  std::vector<int16_t> bank_;
  int src_incr_ = 0;
  int step_ = 0;
  int step_frac_ = 0;
  int index_ = 0;
  int frac_ = 0;
  std::vector<int16_t> block_;
  std::vector<int16_t> out_;
  int filled_ = 0;
};


struct ContextGuard {
  ChromaprintContext* ctx;
  ~ContextGuard() { chromaprint_free(ctx); }
};

}  // namespace

Result<FingerprintResult> generate_fingerprint(const std::string& path) {
  log::SpanGuard span(log::Level::Info, kTarget, "generate_fingerprint", {log::kv("path", path)});
  auto opened = MediaReader::open(path);
  if (!opened) return fail(file_analysis_error(path, opened.error()));
  MediaReader& reader = **opened;
  const uint32_t rate = reader.sample_rate();
  const uint16_t channels = reader.channels();

  if (rate <= 1000) return fail(AppError::audio("Chromaprint start failed: SampleRateTooLow"));
  if (channels == 0) return fail(AppError::audio("Chromaprint start failed: NoChannels"));
  ContextGuard guard{chromaprint_new(CHROMAPRINT_ALGORITHM_TEST2)};
  // At the algorithm's own rate the library only averages the channels, which costs little.
  std::optional<FingerprintResampler> resampler;
  if (rate != kFingerprintRate) resampler.emplace(static_cast<int>(rate));
  const int fed_rate = resampler ? kFingerprintRate : static_cast<int>(rate);
  const int fed_channels = resampler ? 1 : channels;
  if (!guard.ctx || !chromaprint_start(guard.ctx, fed_rate, fed_channels))
    return fail(AppError::audio("Chromaprint start failed: CannotResample(the resampler refused the input format)"));

  const uint64_t budget = static_cast<uint64_t>(rate) * channels * 120;
  uint64_t fed = 0;
  std::vector<int16_t> samples;
  while (fed < budget) {
    const MediaReader::Step step = reader.next();
    if (step == MediaReader::Step::End) break;
    if (step == MediaReader::Step::Skip) continue;
    const DecodedBuffer& b = reader.buffer();
    int frames = 0;
    if (resampler) {
      frames = resampler->feed(guard.ctx, b, channels);
    } else {
      const size_t n = static_cast<size_t>(b.frames) * channels;
      if (samples.size() < n) samples.resize(n);
      frames = to_s16_interleaved(b, channels, samples.data());
      if (frames > 0) chromaprint_feed(guard.ctx, samples.data(), frames * channels);
    }
    if (frames > 0) fed += static_cast<uint64_t>(frames) * channels;
  }
  if (resampler) resampler->finish(guard.ctx);
  chromaprint_finish(guard.ctx);

  uint32_t* raw = nullptr;
  int size = 0;
  if (!chromaprint_get_raw_fingerprint(guard.ctx, &raw, &size) || size <= 0) {
    if (raw) chromaprint_dealloc(raw);
    return fail(AppError::audio(fmt::format("Empty fingerprint for {} — file may be too short or silent", path)));
  }
  std::string bytes(static_cast<size_t>(size) * 4, '\0');
  for (int i = 0; i < size; ++i) {
    const uint32_t v = raw[i];
    for (int k = 0; k < 4; ++k) bytes[static_cast<size_t>(i) * 4 + k] = static_cast<char>((v >> (8 * k)) & 0xff);
  }
  char* encoded = nullptr;
  int encoded_size = 0;
  const int ok = chromaprint_encode_fingerprint(raw, size, CHROMAPRINT_ALGORITHM_TEST2, &encoded, &encoded_size, 1);
  chromaprint_dealloc(raw);
  if (!ok || !encoded) return fail(AppError::audio(fmt::format("Empty fingerprint for {} — file may be too short or silent", path)));
  FingerprintResult result;
  result.fingerprint = base64_encode(bytes);
  result.fingerprint_compressed.assign(encoded, static_cast<size_t>(encoded_size));
  chromaprint_dealloc(encoded);
  const auto frames = reader.frame_count();
  result.duration_secs = frames ? static_cast<double>(*frames) / rate
                                : static_cast<double>(fed) / (static_cast<double>(rate) * channels);
  return result;
}

}  // namespace marvolt::audio
