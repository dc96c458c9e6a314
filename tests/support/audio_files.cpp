/*
 * Synthesises test signals as interleaved floats, stores them as audio files and reads such files
 * back. The WAV writers assemble the RIFF bytes by hand in memory, while write_mp3 is a preset of
 * write_encoded, which drives libavcodec and libavformat and fills its frames through put_sample.
 * decode_all goes the other way, through the program's own MediaReader. Throughout, a frame is one
 * sample per channel, and sample c of frame i sits at i * channels + c. The generators use fixed
 * or given seeds, so a test can ask for the same signal again.
 */
#include "support/audio_files.hpp"

#include "audio/decoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

namespace marvolt::testing {

namespace {
// RIFF numbers are little-endian, so the low byte goes first whatever the host's order: 0x1234 is
// stored as 34 12.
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
    // Clamping comes before scaling so that a sample beyond full scale saturates instead of
    // wrapping in the integer formats. The F32 case writes f itself, so there such a value
    // survives unchanged.
    const double x = std::clamp(static_cast<double>(f), -1.0, 1.0);
    switch (format) {
      // 8-bit WAV is unsigned with silence at 128: -1 becomes 1, 0 becomes 128 and 1 becomes 255.
      case WavFormat::U8: data.push_back(static_cast<char>(static_cast<uint8_t>(std::lround(x * 127.0) + 128))); break;
      // The scale is symmetric: 1 gives 32767 and -1 gives -32767, so -32768 does not occur.
      case WavFormat::S16: put16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32767.0)))); break;
      case WavFormat::S24: {
        const int32_t v = static_cast<int32_t>(std::lround(x * 8388607.0));
        for (int i = 0; i < 3; ++i) data.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        break;
      }
      case WavFormat::S32: put32(data, static_cast<uint32_t>(static_cast<int32_t>(std::llround(x * 2147483647.0)))); break;
      case WavFormat::F32: {
        uint32_t u;
        // The bit pattern is copied, not the value converted, because the file holds the IEEE
        // float as it is.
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
      // The stated size counts the closing NUL but not the pad byte. "ab" is stated as 3 and takes
      // 4 bytes; "abc" is stated as 4 and needs no padding.
      put32(list, static_cast<uint32_t>(f.text.size() + 1));
      list += f.text;
      list.push_back('\0');
      if ((f.text.size() + 1) % 2) list.push_back('\0');
    }
    // The fields are built first because the LIST header needs their total size, which includes
    // the four letters INFO.
    const std::string body = std::move(list);
    list = "LIST";
    put32(list, static_cast<uint32_t>(body.size()));
    list += body;
  }
  std::string h = "RIFF";
  // The RIFF size leaves out its own 8-byte header. The 36 is 4 for "WAVE", 24 for the format
  // chunk with its header and 8 for the data header; list already carries its own header. One
  // second of mono S16 at 44100 Hz without INFO gives 36 + 88200 = 88236.
  put32(h, static_cast<uint32_t>(36 + list.size() + data.size()));
  h += "WAVEfmt ";
  put32(h, 16);
  // Format tag 3 means IEEE float and 1 means integer PCM; a reader needs it to tell F32 from S32,
  // as both have 32 bits.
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

void write_wav_with_speakers(const std::filesystem::path& path, const std::vector<float>& samples,
                             uint32_t sample_rate, uint16_t channels, uint32_t channel_mask) {
  std::string h = "RIFF";
  // Here the constant is 60 because the extensible format chunk has 40 bytes of content instead of
  // 16: 4 + 48 + 8.
  put32(h, static_cast<uint32_t>(60 + samples.size() * 4));
  h += "WAVEfmt ";
  put32(h, 40);
  put16(h, 0xFFFE);  // WAVE_FORMAT_EXTENSIBLE
  put16(h, channels);
  put32(h, sample_rate);
  put32(h, sample_rate * channels * 4);
  put16(h, static_cast<uint16_t>(channels * 4));
  put16(h, 32);
  put16(h, 22);  // the extension's size
  put16(h, 32);  // valid bits
  put32(h, channel_mask);
  // The IEEE float subformat GUID: 00000003-0000-0010-8000-00aa00389b71.
  const unsigned char guid[16] = {0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
  h.append(reinterpret_cast<const char*>(guid), sizeof guid);
  h += "data";
  put32(h, static_cast<uint32_t>(samples.size() * 4));
  std::ofstream out(path, std::ios::binary);
  out << h;
  // The floats go out straight from memory, without clamping and in the host's byte order, which
  // has to be little-endian for the file to be valid.
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
}

bool write_mp3(const std::filesystem::path& path, const std::vector<float>& samples, uint32_t sample_rate,
               uint16_t channels) {
  return write_encoded(path, samples, sample_rate, channels, Encoding{"libmp3lame", "mp3", 0, 128000});
}

namespace {
// Sample i of channel c of a frame in the encoder's format.
void put_sample(AVFrame* frame, AVSampleFormat format, int channels, size_t i, int c, float v) {
  // Planar formats keep each channel in its own plane, indexed by frame alone; packed ones share
  // plane 0. In packed stereo, frame 3 of channel 1 is element 3 * 2 + 1 = 7.
  const bool planar = av_sample_fmt_is_planar(format);
  const size_t at = planar ? i : i * static_cast<size_t>(channels) + static_cast<size_t>(c);
  uint8_t* base = frame->data[planar ? c : 0];
  // Mapping to the packed equivalent lets one case serve both layouts, since base and at already
  // account for the difference.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(base)[at] = v; break;
    case AV_SAMPLE_FMT_S16:
      reinterpret_cast<int16_t*>(base)[at] = static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0));
      break;
    case AV_SAMPLE_FMT_S32:
      reinterpret_cast<int32_t*>(base)[at] =
          static_cast<int32_t>(std::llround(std::clamp(static_cast<double>(v), -1.0, 1.0) * 2147483647.0));
      break;
    default: break;
  }
}
}  // namespace

bool write_encoded(const std::filesystem::path& path, const std::vector<float>& samples, uint32_t sample_rate,
                   uint16_t channels, const Encoding& encoding) {
  const AVCodec* codec = avcodec_find_encoder_by_name(encoding.encoder.c_str());
  if (!codec || !codec->sample_fmts) return false;
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, encoding.muxer.c_str(), path.c_str()) < 0) return false;
  AVStream* stream = avformat_new_stream(out, nullptr);
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  enc->sample_rate = static_cast<int>(sample_rate);
  // Floats where the encoder takes them, so that nothing is rounded on the way in.
  enc->sample_fmt = codec->sample_fmts[0];
  // The encoder's first format is the fallback; among several float formats the last one listed
  // wins.
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT) enc->sample_fmt = *f;
  if (encoding.bit_rate > 0) enc->bit_rate = encoding.bit_rate;
  if (encoding.frame_size > 0) enc->frame_size = encoding.frame_size;
  // One tick is one frame, which is why the timestamps below can simply be the count of frames
  // sent so far.
  enc->time_base = AVRational{1, static_cast<int>(sample_rate)};
  // Containers with a global header want the codec's setup data there and not in the packets. The
  // flag has to be set before the encoder is opened to have an effect.
  if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_channel_layout_default(&enc->ch_layout, channels);
  // The order matters: opening the encoder settles its parameters and setup data, which are then
  // copied to the stream for the muxer to write. From here on failures only clear ok, so that the
  // cleanup at the end still runs.
  bool ok = avcodec_open2(enc, codec, nullptr) == 0 && avcodec_parameters_from_context(stream->codecpar, enc) >= 0 &&
            avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
  // This is a request; the muxer may choose another time base while writing the header, hence the
  // rescaling of each packet below.
  stream->time_base = enc->time_base;
  ok = ok && avformat_write_header(out, nullptr) >= 0;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  const size_t frames = samples.size() / channels;
  // Encoders that take any number of frames get packets of the size asked for, if any.
  const size_t packet_frames = enc->frame_size > 0                ? static_cast<size_t>(enc->frame_size)
                               : encoding.frame_size > 0 ? static_cast<size_t>(encoding.frame_size)
                                                         : 1024;
  // Each pass sends one frame, or the end signal, and then drains the packets that are ready. With
  // 2500 frames and packets of 1024 the passes send 1024, 1024 and 452 frames, then the flush. The
  // loop ends at the encoder's end of stream or when ok turns false.
  for (size_t done = 0; ok;) {
    if (done < frames) {
      const size_t n = std::min(frames - done, packet_frames);
      frame->nb_samples = static_cast<int>(n);
      frame->format = enc->sample_fmt;
      frame->sample_rate = enc->sample_rate;
      av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
      // The buffer is sized from the count, format and layout set just above. A new one is taken
      // each time because the encoder may still hold a reference to the last, and the unref below
      // gives up this side's.
      ok = av_frame_get_buffer(frame, 0) == 0;
      for (uint16_t c = 0; ok && c < channels; ++c)
        for (size_t i = 0; i < n; ++i) put_sample(frame, enc->sample_fmt, channels, i, c, samples[(done + i) * channels + c]);
      frame->pts = static_cast<int64_t>(done);
      done += n;
      ok = ok && avcodec_send_frame(enc, frame) == 0;
      av_frame_unref(frame);
    } else {
      // A null frame tells the encoder that the input is over, so it releases what it has held
      // back and then reports AVERROR_EOF.
      avcodec_send_frame(enc, nullptr);
    }
    int got;
    // A result of AVERROR(EAGAIN) just means that more input is needed, so the outer loop goes on.
    while ((got = avcodec_receive_packet(enc, packet)) == 0) {
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The muxer takes over the packet's reference and leaves the packet blank, ready for the
      // next receive.
      ok = ok && av_interleaved_write_frame(out, packet) == 0;
    }
    if (got == AVERROR_EOF) break;
  }
  // The trailer is where a muxer completes the file, so it is written only after everything before
  // it succeeded.
  ok = ok && av_write_trailer(out) == 0;
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
  avio_closep(&out->pb);
  avformat_free_context(out);
  return ok;
}

std::vector<float> decode_all(const std::filesystem::path& path) {
  auto reader = audio::MediaReader::open(path.string());
  if (!reader) return {};
  const int channels = (*reader)->channels();
  std::vector<float> out, buf;
  for (;;) {
    const auto step = (*reader)->next();
    if (step == audio::MediaReader::Step::End) break;
    if (step == audio::MediaReader::Step::Skip) continue;
    const audio::DecodedBuffer& b = (*reader)->buffer();
    // A negative frame count is treated as zero. The buffer is sized for the whole block, but only
    // the frames that the conversion reports are appended, so leftovers of an earlier block never
    // reach the result.
    buf.resize(static_cast<size_t>(std::max(b.frames, 0)) * static_cast<size_t>(channels));
    const int frames = audio::to_float_interleaved(b, channels, buf.data());
    out.insert(out.end(), buf.begin(), buf.begin() + frames * channels);
  }
  return out;
}

std::vector<float> sine(double seconds, uint32_t sample_rate, uint16_t channels, double freq, double amplitude) {
  const size_t frames = static_cast<size_t>(seconds * sample_rate);
  std::vector<float> out(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    // The phase is computed from the frame number rather than accumulated, so rounding errors do
    // not build up over a long signal.
    const float v = static_cast<float>(amplitude * std::sin(2 * M_PI * freq * static_cast<double>(i) / sample_rate));
    for (uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

std::vector<float> frame_ramp(size_t frames, uint16_t channels, double amplitude) {
  std::vector<float> out(frames * channels);
  // With the default amplitude, frame 250 holds 0.125. The ramp restarts every 1000 frames, so
  // frame 1250 holds the same value and a position is known only modulo 1000.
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
  // At 120 bpm and 44100 Hz this is 22050 frames. It stays a double, so a tempo with a fractional
  // period does not drift; each start is cut to a whole frame separately.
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
    // Frame 0 meets this condition too, so the first pair of pitches is replaced before it sounds.
    // Those draws still advance the generator, and removing them would change the signal of every
    // seed.
    if (i % (sample_rate / 2) == 0) f1 = pitch(rng), f2 = pitch(rng);
    const double t = static_cast<double>(i) / sample_rate;
    // The two amplitudes add up to 0.5 at most, which keeps the sum clear of clipping.
    const float v = static_cast<float>(0.3 * std::sin(2 * M_PI * f1 * t) + 0.2 * std::sin(2 * M_PI * f2 * t));
    for (uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

}  // namespace marvolt::testing
