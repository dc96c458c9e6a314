#include "support/audio_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace marvolt::testing {

namespace {
void put16(std::string& s, uint16_t v) { s.append({static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}); }
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
}  // namespace

void write_wav(const std::filesystem::path& path, const std::vector<float>& samples, uint32_t sample_rate,
               uint16_t channels, WavFormat format, const std::vector<RiffInfoField>& info) {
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
  // Each field's text ends in a NUL and is padded to an even length.
  std::string list;
  if (!info.empty()) {
    list = "INFO";
    for (const RiffInfoField& f : info) {
      list += f.id;
      put32(list, static_cast<uint32_t>(f.text.size() + 1));
      list += f.text;
      list.push_back('\0');
      if ((f.text.size() + 1) % 2) list.push_back('\0');
    }
    const std::string body = std::move(list);
    list = "LIST";
    put32(list, static_cast<uint32_t>(body.size()));
    list += body;
  }
  std::string h = "RIFF";
  put32(h, static_cast<uint32_t>(36 + list.size() + data.size()));
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, format == WavFormat::F32 ? 3 : 1);
  put16(h, channels);
  put32(h, sample_rate);
  put32(h, sample_rate * channels * bytes);
  put16(h, static_cast<uint16_t>(channels * bytes));
  put16(h, static_cast<uint16_t>(bytes * 8));
  h += list;
  h += "data";
  put32(h, static_cast<uint32_t>(data.size()));
  std::ofstream out(path, std::ios::binary);
  out << h << data;
}

bool write_mp3(const std::filesystem::path& path, const std::vector<float>& samples, uint32_t sample_rate,
               uint16_t channels) {
  const AVCodec* lame = avcodec_find_encoder_by_name("libmp3lame");
  if (!lame) return false;
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "mp3", path.c_str()) < 0) return false;
  AVStream* stream = avformat_new_stream(out, nullptr);
  AVCodecContext* enc = avcodec_alloc_context3(lame);
  enc->sample_rate = static_cast<int>(sample_rate);
  enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  enc->bit_rate = 128000;
  enc->time_base = AVRational{1, static_cast<int>(sample_rate)};
  av_channel_layout_default(&enc->ch_layout, channels);
  bool ok = avcodec_open2(enc, lame, nullptr) == 0 && avcodec_parameters_from_context(stream->codecpar, enc) >= 0 &&
            avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
  stream->time_base = enc->time_base;
  ok = ok && avformat_write_header(out, nullptr) >= 0;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  const size_t frames = samples.size() / channels;
  for (size_t done = 0; ok;) {
    if (done < frames) {
      const size_t n = std::min(frames - done, static_cast<size_t>(enc->frame_size));
      frame->nb_samples = static_cast<int>(n);
      frame->format = enc->sample_fmt;
      av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
      ok = av_frame_get_buffer(frame, 0) == 0;
      for (uint16_t c = 0; ok && c < channels; ++c) {
        auto* plane = reinterpret_cast<float*>(frame->data[c]);
        for (size_t i = 0; i < n; ++i) plane[i] = samples[(done + i) * channels + c];
      }
      frame->pts = static_cast<int64_t>(done);
      done += n;
      ok = ok && avcodec_send_frame(enc, frame) == 0;
      av_frame_unref(frame);
    } else {
      avcodec_send_frame(enc, nullptr);
    }
    int got;
    while ((got = avcodec_receive_packet(enc, packet)) == 0) {
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      ok = ok && av_interleaved_write_frame(out, packet) == 0;
    }
    if (got == AVERROR_EOF) break;
  }
  ok = ok && av_write_trailer(out) == 0;
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
  avio_closep(&out->pb);
  avformat_free_context(out);
  return ok;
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
