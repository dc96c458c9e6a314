#include "support/audio_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

namespace marvolt::testing {

namespace {
void put16(std::string& s, uint16_t v) { s.append({static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}); }
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
}  // namespace

void write_wav(const std::filesystem::path& path, const std::vector<float>& samples, uint32_t sample_rate,
               uint16_t channels, WavFormat format) {
  const uint16_t bytes = format == WavFormat::U8 ? 1 : format == WavFormat::S16 ? 2 : format == WavFormat::S24 ? 3 : 4;
  std::string data;
  data.reserve(samples.size() * bytes);
  for (float f : samples) {
    const double x = std::clamp(static_cast<double>(f), -1.0, 1.0);
    switch (format) {
      case WavFormat::U8: data.push_back(static_cast<char>(static_cast<uint8_t>(std::lround(x * 127.0) + 128))); break;
      case WavFormat::S16: put16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32767.0)))); break;
      case WavFormat::S24: {
        const int32_t v = static_cast<int32_t>(std::lround(x * 8388607.0));
        for (int i = 0; i < 3; ++i) data.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        break;
      }
      case WavFormat::S32: put32(data, static_cast<uint32_t>(static_cast<int32_t>(std::llround(x * 2147483647.0)))); break;
      case WavFormat::F32: {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put32(data, u);
        break;
      }
    }
  }
  std::string h = "RIFF";
  put32(h, static_cast<uint32_t>(36 + data.size()));
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, format == WavFormat::F32 ? 3 : 1);
  put16(h, channels);
  put32(h, sample_rate);
  put32(h, sample_rate * channels * bytes);
  put16(h, static_cast<uint16_t>(channels * bytes));
  put16(h, static_cast<uint16_t>(bytes * 8));
  h += "data";
  put32(h, static_cast<uint32_t>(data.size()));
  std::ofstream out(path, std::ios::binary);
  out << h << data;
}

std::vector<float> sine(double seconds, uint32_t sample_rate, uint16_t channels, double freq, double amplitude) {
  const size_t frames = static_cast<size_t>(seconds * sample_rate);
  std::vector<float> out(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const float v = static_cast<float>(amplitude * std::sin(2 * M_PI * freq * static_cast<double>(i) / sample_rate));
    for (uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

std::vector<float> frame_ramp(size_t frames, uint16_t channels, double amplitude) {
  std::vector<float> out(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (uint16_t c = 0; c < channels; ++c)
      out[i * channels + c] = static_cast<float>(static_cast<double>(i % 1000) / 1000.0 * amplitude);
  return out;
}

std::vector<float> click_track(double seconds, uint32_t sample_rate, double bpm) {
  const size_t frames = static_cast<size_t>(seconds * sample_rate);
  std::vector<float> out(frames, 0.0f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.8f, 0.8f);
  const double period = 60.0 / bpm * sample_rate;
  for (double start = 0; start < static_cast<double>(frames); start += period)
    for (size_t i = static_cast<size_t>(start); i < std::min(frames, static_cast<size_t>(start) + 441); ++i) out[i] = noise(rng);
  return out;
}

std::vector<float> tones(double seconds, uint32_t sample_rate, uint16_t channels, uint32_t seed) {
  const size_t frames = static_cast<size_t>(seconds * sample_rate);
  std::vector<float> out(frames * channels);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> pitch(110.0, 880.0);
  double f1 = pitch(rng), f2 = pitch(rng);
  for (size_t i = 0; i < frames; ++i) {
    if (i % (sample_rate / 2) == 0) f1 = pitch(rng), f2 = pitch(rng);
    const double t = static_cast<double>(i) / sample_rate;
    const float v = static_cast<float>(0.3 * std::sin(2 * M_PI * f1 * t) + 0.2 * std::sin(2 * M_PI * f2 * t));
    for (uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

}  // namespace marvolt::testing
