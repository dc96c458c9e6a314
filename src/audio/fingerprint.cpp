#include "audio/fingerprint.hpp"

#include <chromaprint.h>

#include <vector>

#include <fmt/format.h>

#include "audio/decoder.hpp"
#include "core/digest.hpp"
#include "log/log.hpp"

namespace marvolt::audio {

namespace {

constexpr const char* kTarget = "marvolt_lib::audio::fingerprint";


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
  if (!guard.ctx || !chromaprint_start(guard.ctx, static_cast<int>(rate), channels))
    return fail(AppError::audio("Chromaprint start failed: CannotResample(the resampler refused the input format)"));

  const uint64_t budget = static_cast<uint64_t>(rate) * channels * 120;
  uint64_t fed = 0;
  std::vector<int16_t> samples;
  while (fed < budget) {
    const MediaReader::Step step = reader.next();
    if (step == MediaReader::Step::End) break;
    if (step == MediaReader::Step::Skip) continue;
    const DecodedBuffer& b = reader.buffer();
    const size_t n = static_cast<size_t>(b.frames) * channels;
    if (samples.size() < n) samples.resize(n);
    const int frames = to_s16_interleaved(b, channels, samples.data());
    if (frames <= 0) continue;
    const size_t count = static_cast<size_t>(frames) * channels;
    chromaprint_feed(guard.ctx, samples.data(), static_cast<int>(count));
    fed += count;
  }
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
