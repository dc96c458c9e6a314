/*
 * Opens an audio file with FFmpeg through read and seek callbacks on its own descriptor, decodes
 * the first usable audio track, and converts decoded buffers to float or 16-bit samples,
 * interleaved or mixed to mono. A reader is first opened, then stepped with next until End; seek
 * moves it and lets next go on, even after End. The buffer points into the decoder's current
 * frame, so it has to be converted before the following call of next. The conversions keep no
 * state and write into memory the caller provides.
 */
#include "audio/decoder.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "audio/mp3_gapless.hpp"

namespace marvolt::audio {

namespace {

constexpr int kReadBuffer = 64 * 1024;

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// Read callback for FFmpeg. It may return fewer bytes than asked, but the end of the file has to
// be AVERROR_EOF, not 0.
int read_fd(void* opaque, uint8_t* buf, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    const ssize_t n = ::read(fd, buf, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    // A read interrupted by a signal is simply tried again.
    if (errno != EINTR) return AVERROR(errno);
  }
}

// Seek callback for FFmpeg, which also uses it to ask for the file size.
int64_t seek_fd(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence == AVSEEK_SIZE) {
    // A size query must not move the reading position, so it is noted here and put back after the
    // end has been measured.
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, here, SEEK_SET);
    return end < 0 ? AVERROR(errno) : end;
  }
  // AVSEEK_FORCE is a flag of FFmpeg's own that lseek does not know, so it is masked off.
  const off_t r = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : r;
}

// Maps FFmpeg's channel names to the platform's speakers. The left and right of a stereo downmix
// count as the front pair, and a place without a counterpart becomes Other, so that each channel
// still has an entry.
platform::Speaker speaker_of(AVChannel c) {
  using platform::Speaker;
  switch (c) {
    case AV_CHAN_FRONT_LEFT:
    case AV_CHAN_STEREO_LEFT: return Speaker::FrontLeft;
    case AV_CHAN_FRONT_RIGHT:
    case AV_CHAN_STEREO_RIGHT: return Speaker::FrontRight;
    case AV_CHAN_FRONT_CENTER: return Speaker::FrontCenter;
    case AV_CHAN_LOW_FREQUENCY: return Speaker::LowFrequency;
    case AV_CHAN_BACK_LEFT: return Speaker::BackLeft;
    case AV_CHAN_BACK_RIGHT: return Speaker::BackRight;
    case AV_CHAN_FRONT_LEFT_OF_CENTER: return Speaker::FrontLeftOfCenter;
    case AV_CHAN_FRONT_RIGHT_OF_CENTER: return Speaker::FrontRightOfCenter;
    case AV_CHAN_BACK_CENTER: return Speaker::BackCenter;
    case AV_CHAN_SIDE_LEFT: return Speaker::SideLeft;
    case AV_CHAN_SIDE_RIGHT: return Speaker::SideRight;
    case AV_CHAN_TOP_CENTER: return Speaker::TopCenter;
    case AV_CHAN_TOP_FRONT_LEFT: return Speaker::TopFrontLeft;
    case AV_CHAN_TOP_FRONT_CENTER: return Speaker::TopFrontCenter;
    case AV_CHAN_TOP_FRONT_RIGHT: return Speaker::TopFrontRight;
    case AV_CHAN_TOP_BACK_LEFT: return Speaker::TopBackLeft;
    case AV_CHAN_TOP_BACK_CENTER: return Speaker::TopBackCenter;
    case AV_CHAN_TOP_BACK_RIGHT: return Speaker::TopBackRight;
    default: return Speaker::Other;
  }
}

// The speakers of a layout in channel order. One channel is mono, whichever place it names,
// so that it is heard from every speaker.
std::vector<platform::Speaker> speakers_of(const AVChannelLayout& stated) {
  std::vector<platform::Speaker> out;
  if (stated.nb_channels <= 0) return out;
  if (stated.nb_channels == 1) return {platform::Speaker::Mono};
  AVChannelLayout layout{};
  // A layout that states just a count gets FFmpeg's usual order for it, so two channels become
  // left and right.
  if (stated.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&layout, stated.nb_channels);
  else if (av_channel_layout_copy(&layout, &stated) < 0) return out;
  for (int i = 0; i < layout.nb_channels; ++i)
    out.push_back(speaker_of(av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i))));
  // Frees the local copy; the caller's layout is untouched.
  av_channel_layout_uninit(&layout);
  return out;
}

}  // namespace

// Owns the descriptor and the FFmpeg objects. Fields start out empty and the destructor checks
// each, so open can return at any step and what was built so far is released.
struct MediaReader::Impl {
  int fd = -1;
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  AVRational time_base{1, 1};
  // The timestamp of the first decoded sample, which frame 0 stands for. MP3 files, for one,
  // start after the encoder's delay, which the decoder drops.
  int64_t origin_ts = 0;
  // How far before a seek target reading starts again, so that the decoder has settled when
  // the target comes: MP3 frames lean on the bits of the frames before them.
  double preroll_secs = 0;
  bool draining = false;  // the stream ended; the decoder hands out what it still holds
  // No more frames come until a seek clears this.
  bool ended = false;

  // The order matters: the container is closed while the I/O context it reads through still
  // exists, and the descriptor under both goes last.
  ~Impl() {
    if (frame) av_frame_free(&frame);
    if (packet) av_packet_free(&packet);
    if (codec) avcodec_free_context(&codec);
    if (fmt) avformat_close_input(&fmt);
    if (io) {
      // FFmpeg may have replaced the buffer given to it in open, so the one to free is the
      // context's current one.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
  }
};

// Looks at the last path component alone: "/m.d/song.flac" gives "flac" and "/m.d/song" nothing. A
// name that merely starts with a dot, like ".mp3", has no extension, while "song." gives an empty
// one.
std::optional<std::string> extension_hint(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

// Words a failed open as an audio error with the path. The detail is shown for the kinds that
// carry one; a missing file and one that cannot be opened read alike.
AppError file_analysis_error(const std::string& path, const OpenError& e) {
  switch (e.kind) {
    case OpenFailure::Missing:
    case OpenFailure::Open: return AppError::audio(fmt::format("Cannot open {}: {}", path, e.detail));
    case OpenFailure::Probe: return AppError::audio(fmt::format("Cannot probe {}: {}", path, e.detail));
    case OpenFailure::NoTrack: return AppError::audio(fmt::format("No audio track in {}", path));
    case OpenFailure::NoSampleRate: return AppError::audio(fmt::format("Unknown sample rate in {}", path));
    case OpenFailure::NoDecoder: return AppError::audio(fmt::format("Cannot create decoder for {}: {}", path, e.detail));
  }
  return AppError::audio(path);
}

// Opens the file, probes it, picks the track, works out its length and opens the decoder, in that
// order. The error kind tells which step failed. On success no packet has been decoded through
// next yet, and buffer() is filled by its first Frames step.
std::expected<std::unique_ptr<MediaReader>, OpenError> MediaReader::open(const std::string& path) {
  std::unique_ptr<MediaReader> r(new MediaReader());
  r->impl_ = std::make_unique<Impl>();
  Impl& m = *r->impl_;

  m.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m.fd < 0) {
    const int e = errno;
    // These errors mean that the path leads to no reachable file; others, such as too many open
    // descriptors, count as a failure to open.
    if (e == ENOENT || e == EACCES || e == ENOTDIR || e == ELOOP)
      return std::unexpected(OpenError{OpenFailure::Missing, std::strerror(e)});
    return std::unexpected(OpenError{OpenFailure::Open, std::strerror(e)});
  }
  // A directory can be opened for reading and fails only when read. Checking here reports it as an
  // open failure and not as an unknown format.
  struct stat st {};
  if (::fstat(m.fd, &st) == 0 && S_ISDIR(st.st_mode))
    return std::unexpected(OpenError{OpenFailure::Open, std::strerror(EISDIR)});

  auto* buffer = static_cast<uint8_t*>(av_malloc(kReadBuffer));
  // The callbacks receive the address of fd. It stays valid because Impl lives on the heap and
  // does not move when the reader's pointer is handed on. The zero makes the context read-only.
  m.io = avio_alloc_context(buffer, kReadBuffer, 0, &m.fd, read_fd, nullptr, seek_fd);
  if (!m.io) {
    // Without a context nothing else owns the buffer.
    av_free(buffer);
    return std::unexpected(OpenError{OpenFailure::Open, "out of memory"});
  }
  m.fmt = avformat_alloc_context();
  m.fmt->pb = m.io;
  // Marks the I/O context as the caller's, so closing the container leaves it for ~Impl to free.
  m.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The prober sees only the extension of the name, as a hint.
  const auto hint = extension_hint(path);
  const std::string url = hint ? "input." + *hint : std::string();
  if (int err = avformat_open_input(&m.fmt, url.c_str(), nullptr, nullptr); err < 0) {
    m.fmt = nullptr;  // freed by avformat_open_input
    return std::unexpected(OpenError{OpenFailure::Probe, av_text(err)});
  }
  if (int err = avformat_find_stream_info(m.fmt, nullptr); err < 0)
    return std::unexpected(OpenError{OpenFailure::Probe, av_text(err)});

  AVStream* stream = nullptr;
  for (unsigned i = 0; i < m.fmt->nb_streams; ++i) {
    AVStream* s = m.fmt->streams[i];
    // Takes the first audio stream whose codec was recognised. Embedded cover pictures appear as
    // video streams and are passed over.
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->codecpar->codec_id != AV_CODEC_ID_NONE) {
      stream = s;
      break;
    }
  }
  if (!stream) return std::unexpected(OpenError{OpenFailure::NoTrack, {}});
  const AVCodecParameters* par = stream->codecpar;
  if (par->sample_rate <= 0) return std::unexpected(OpenError{OpenFailure::NoSampleRate, {}});
  r->sample_rate_ = static_cast<uint32_t>(par->sample_rate);
  // Two channels are assumed when the header states none. Buffers carry their own count, and the
  // conversions bring the two together.
  r->channels_ = par->ch_layout.nb_channels > 0 ? static_cast<uint16_t>(par->ch_layout.nb_channels) : 2;
  r->stream_index_ = stream->index;
  m.time_base = stream->time_base;
  // Without a stated start the origin stays 0.
  if (stream->start_time != AV_NOPTS_VALUE) m.origin_ts = stream->start_time;

  // A length estimated from the bit rate is no stated length. The stated length runs from
  // timestamp 0, so a delay before the first decoded sample is no part of the track.
  if (m.fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    const AVRational frames{1, par->sample_rate};
    // The delay in sample frames: with a time base of 1/14112000, a start of 353600 is 1105 frames
    // at 44100 Hz.
    const int64_t delay = m.origin_ts > 0 ? av_rescale_q(m.origin_ts, stream->time_base, frames) : 0;
    std::optional<int64_t> stated;
    // The stream's own length is preferred; the container's, used otherwise, is in microseconds
    // and not in the stream's time base.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      stated = av_rescale_q(stream->duration, stream->time_base, frames);
    } else if (m.fmt->duration != AV_NOPTS_VALUE && m.fmt->duration > 0) {
      stated = av_rescale(m.fmt->duration, par->sample_rate, AV_TIME_BASE);
    }
    // A length no greater than the delay leaves the count unset, where the unsigned subtraction
    // would otherwise wrap to a huge number.
    if (stated && *stated > delay) r->frame_count_ = static_cast<uint64_t>(*stated - delay);
  }
  // The frame counts above include the padding the encoder put after the music; an MP3 says
  // how much, as it says how long its delay is.
  if (par->codec_id == AV_CODEC_ID_MP3)
    if (const auto gapless = mp3_gapless_frames(m.fd)) r->frame_count_ = *gapless;

  // The codec states its settling time in samples: 3840 at 48000 Hz is 0.08 seconds.
  if (par->seek_preroll > 0) {
    m.preroll_secs = static_cast<double>(par->seek_preroll) / par->sample_rate;
  } else if (par->codec_id == AV_CODEC_ID_MP3 || par->codec_id == AV_CODEC_ID_MP2 || par->codec_id == AV_CODEC_ID_MP1) {
    // At 44100 Hz this is nearly four MP3 frames of 1152 samples.
    m.preroll_secs = 0.1;
  }

  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return std::unexpected(OpenError{OpenFailure::NoDecoder, "unsupported codec"});
  m.codec = avcodec_alloc_context3(codec);
  if (!m.codec) return std::unexpected(OpenError{OpenFailure::NoDecoder, "out of memory"});
  if (int err = avcodec_parameters_to_context(m.codec, par); err < 0)
    return std::unexpected(OpenError{OpenFailure::NoDecoder, av_text(err)});
  // Gives the decoder the unit of the packet timestamps, which it needs to shift them when it
  // drops samples at the start.
  m.codec->pkt_timebase = stream->time_base;
  if (int err = avcodec_open2(m.codec, codec, nullptr); err < 0)
    return std::unexpected(OpenError{OpenFailure::NoDecoder, av_text(err)});
  if (par->ch_layout.nb_channels > 0) {
    // The opened decoder may know the layout better than the header, so its version is used when
    // the channel counts agree.
    r->speakers_ = speakers_of(m.codec->ch_layout.nb_channels == par->ch_layout.nb_channels ? m.codec->ch_layout : par->ch_layout);
    // A list that does not match the channels one to one is dropped; empty means that the speakers
    // are unknown.
    if (r->speakers_.size() != r->channels_) r->speakers_.clear();
  }
  m.packet = av_packet_alloc();
  m.frame = av_frame_alloc();
  // Other tracks are never read.
  for (unsigned i = 0; i < m.fmt->nb_streams; ++i)
    if (static_cast<int>(i) != stream->index) m.fmt->streams[i]->discard = AVDISCARD_ALL;
  return r;
}

MediaReader::~MediaReader() = default;

// Does at most one packet's worth of work per call. Frames means that the buffer holds new
// samples, Skip that the call gave none but the stream goes on, and End is repeated until a seek.
MediaReader::Step MediaReader::next() {
  Impl& m = *impl_;
  if (m.ended) return Step::End;
  // Moves the decoder's next frame into buffer_. False covers both a decoder that wants more input
  // and one that reports an error.
  auto take_frame = [&]() -> bool {
    if (avcodec_receive_frame(m.codec, m.frame) != 0) return false;
    DecodedBuffer& b = buffer_;
    b.frames = m.frame->nb_samples;
    b.channels = m.frame->ch_layout.nb_channels;
    // extended_data lists all planes, also for planar audio with more channels than the frame's
    // fixed array holds. The memory belongs to the frame, which the next receive call overwrites.
    b.planes = m.frame->extended_data;
    const auto fmt = static_cast<AVSampleFormat>(m.frame->format);
    b.planar = av_sample_fmt_is_planar(fmt) != 0;
    // Reducing to the packed format lets one kind stand for both arrangements; `planar` keeps the
    // difference.
    switch (av_get_packed_sample_fmt(fmt)) {
      case AV_SAMPLE_FMT_U8: b.kind = SampleKind::U8; break;
      case AV_SAMPLE_FMT_S16: b.kind = SampleKind::S16; break;
      case AV_SAMPLE_FMT_S32: b.kind = SampleKind::S32; break;
      case AV_SAMPLE_FMT_FLT: b.kind = SampleKind::F32; break;
      case AV_SAMPLE_FMT_DBL: b.kind = SampleKind::F64; break;
      default: b.kind = SampleKind::Other; break;
    }
    const int64_t ts = m.frame->best_effort_timestamp;
    if (ts != AV_NOPTS_VALUE) {
      // Turns the timestamp into frames after the origin. With a time base of 1/14112000 and an
      // origin of 353600, 722240 is frame 1152 at 44100 Hz. Earlier timestamps are held at 0, as
      // the count is unsigned.
      const int64_t f = av_rescale_q(ts - m.origin_ts, m.time_base, AVRational{1, static_cast<int>(sample_rate_)});
      b.start_frame = static_cast<uint64_t>(std::max<int64_t>(f, 0));
    } else {
      b.start_frame.reset();
    }
    return true;
  };

  // One packet can hold several frames, so the decoder is emptied before another packet is read.
  if (take_frame()) return Step::Frames;
  // The end was already signalled to the decoder, so having no frame left now means the track is
  // over.
  if (m.draining) {
    m.ended = true;
    return Step::End;
  }
  for (;;) {
    const int err = av_read_frame(m.fmt, m.packet);
    // A read error finishes the stream in the same way as the end of the file.
    if (err < 0) {
      // The decoder may still hold frames of the last packets.
      m.draining = true;
      // A null packet tells the decoder that no more input comes and makes it release the frames
      // it held back.
      avcodec_send_packet(m.codec, nullptr);
      if (take_frame()) return Step::Frames;
      m.ended = true;
      return Step::End;
    }
    if (m.packet->stream_index != stream_index_) {
      av_packet_unref(m.packet);
      return Step::Skip;
    }
    const int sent = avcodec_send_packet(m.codec, m.packet);
    // The decoder keeps its own reference to the data, so the packet can be released whatever the
    // result was.
    av_packet_unref(m.packet);
    // A packet that the decoder rejects is passed over, and the next call reads on after it.
    if (sent < 0 && sent != AVERROR(EAGAIN)) return Step::Skip;
    return take_frame() ? Step::Frames : Step::Skip;
  }
}

// Moves to a point at or before the target less the preroll, so the first buffers usually begin
// earlier than asked; their start_frame tells where. If the container refuses, the decoder and the
// end flags stay as they were.
Result<void> MediaReader::seek(double seconds) {
  Impl& m = *impl_;
  // Far beyond any file, and small enough that no timestamp computed from it overflows.
  constexpr double kFurthest = 1e9;
  seconds -= m.preroll_secs;
  // Written as a negation so that NaN also becomes 0, along with targets inside the preroll.
  if (!(seconds >= 0)) seconds = 0;
  if (seconds > kFurthest) seconds = kFurthest;
  const double whole = std::floor(seconds);
  // Whole seconds and the fraction are converted apart, so a large position does not cost the
  // fraction precision: 12.5 gives 12000000 + 500000.
  const int64_t micros = static_cast<int64_t>(whole) * AV_TIME_BASE +
                         static_cast<int64_t>(std::llround((seconds - whole) * AV_TIME_BASE));
  // Frame 0 lies at origin_ts and not at timestamp 0, so the origin is added back.
  const int64_t ts = m.origin_ts + av_rescale_q(micros, AVRational{1, AV_TIME_BASE}, m.time_base);
  if (int err = av_seek_frame(m.fmt, stream_index_, ts, AVSEEK_FLAG_BACKWARD); err < 0) return fail(AppError::audio(av_text(err)));
  // Drops frames left from the old position. It also takes the decoder out of its end-of-stream
  // state, without which it would refuse new packets after the track had ended.
  avcodec_flush_buffers(m.codec);
  m.draining = false;
  m.ended = false;
  return {};
}

// ---- conversions ---------------------------------------------------------------------------

namespace {

// Writes `channels` interleaved values per frame, passing each sample through conv. Extra source
// channels are dropped and missing ones become zero, so out must hold b.frames * channels values.
template <class S, class Conv>
int convert(const DecodedBuffer& b, int channels, Conv conv, auto* out) {
  const int have = std::min(b.channels, channels);
  const int frames = b.frames;
  using O = std::remove_pointer_t<decltype(out)>;
  if (b.planar) {
    for (int c = 0; c < channels; ++c) {
      if (c >= have) {
        for (int f = 0; f < frames; ++f) out[f * channels + c] = O{};
        continue;
      }
      // Planar audio keeps one array per channel, so the work goes channel by channel with strided
      // writes.
      const S* src = reinterpret_cast<const S*>(b.planes[c]);
      for (int f = 0; f < frames; ++f) out[f * channels + c] = conv(src[f]);
    }
  } else {
    const S* src = reinterpret_cast<const S*>(b.planes[0]);
    const int stride = b.channels;
    // With equal channel counts the layout is already right, and the samples form one flat run.
    if (stride == channels) {
      const int n = frames * channels;
      for (int i = 0; i < n; ++i) out[i] = conv(src[i]);
    } else {
      for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) out[f * channels + c] = c < have ? conv(src[f * stride + c]) : O{};
    }
  }
  return frames;
}

}  // namespace

// Gives full scale as -1 to 1 and returns the frames written; 0 means an unsupported sample kind
// or no channels, with nothing written to out.
int to_float_interleaved(const DecodedBuffer& b, int channels, float* out) {
  if (channels <= 0 || b.channels <= 0) return 0;
  switch (b.kind) {
    case SampleKind::U8:
      // Unsigned 8-bit audio has its silence at 128, so 0 becomes -1 and 255 about 0.992.
      return convert<uint8_t>(b, channels, [](uint8_t x) { return (static_cast<float>(x) - 128.0f) * (1.0f / 128.0f); }, out);
    case SampleKind::S16:
      return convert<int16_t>(b, channels, [](int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); }, out);
    case SampleKind::S32:
      return convert<int32_t>(b, channels, [](int32_t x) { return static_cast<float>(static_cast<double>(x) * (1.0 / 2147483648.0)); }, out);
    case SampleKind::F32:
      // Float samples pass unchanged, so values beyond -1 to 1 stay as they are.
      return convert<float>(b, channels, [](float x) { return x; }, out);
    case SampleKind::F64:
      return convert<double>(b, channels, [](double x) { return static_cast<float>(x); }, out);
    case SampleKind::Other:
      return 0;
  }
  return 0;
}

namespace {

// Scales by 32767 on both sides: -1 gives -32767, and 0.5 gives 16383 after truncation. NaN
// becomes 0. s16_of_f32x4 follows the same rule four samples at a time, so the two have to change
// together.
inline int16_t float_to_s16(double x) {
  // NaN fails the comparison as well, so it enters this branch and is told apart there.
  if (!(x >= -1.0)) x = std::isnan(x) ? 0.0 : -1.0;
  if (x > 1.0) x = 1.0;
  const double v = std::clamp(x * 32767.0, -32768.0, 32767.0);
  return static_cast<int16_t>(v);  // truncation toward zero
}

// The conversions to 16 bits of each sample format, which every conversion below shares.
constexpr auto s16_of_u8 = [](uint8_t x) { return static_cast<int16_t>((static_cast<int>(x) - 128) * 256); };
constexpr auto s16_of_s16 = [](int16_t x) { return x; };
// Keeps the upper 16 bits, which rounds down: -1 stays -1.
constexpr auto s16_of_s32 = [](int32_t x) { return static_cast<int16_t>(x >> 16); };
constexpr auto s16_of_f32 = [](float x) { return float_to_s16(x); };
constexpr auto s16_of_f64 = [](double x) { return float_to_s16(x); };

// The mean of the channels' 16-bit samples, frame by frame; `count` is the divisor, a constant
// for the usual counts, so that no frame pays a division.
template <class S, class Conv, class Count>
int mono_s16_by(const DecodedBuffer& b, Count count, Count have, int first, int frames, Conv conv, int16_t* out) {
  if (b.planar) {
    for (int f = 0; f < frames; ++f) {
      // Samples are reduced to 16 bits before they are added, so a 32-bit sum has ample room.
      int32_t sum = 0;
      for (int c = 0; c < have; ++c) sum += conv(reinterpret_cast<const S*>(b.planes[c])[first + f]);
      // Division truncates toward zero: 3 and -6 give -1. half_toward_zero exists to match this.
      out[f] = static_cast<int16_t>(sum / count);
    }
  } else {
    // `first` counts frames, so it is multiplied by the channels the buffer really has, not by
    // those asked for.
    const S* src = reinterpret_cast<const S*>(b.planes[0]) + static_cast<size_t>(first) * b.channels;
    for (int f = 0; f < frames; ++f, src += b.channels) {
      int32_t sum = 0;
      for (int c = 0; c < have; ++c) sum += conv(src[c]);
      out[f] = static_cast<int16_t>(sum / count);
    }
  }
  return frames;
}

template <class S, class Conv>
int mono_s16(const DecodedBuffer& b, int channels, int first, int frames, Conv conv, int16_t* out) {
  using One = std::integral_constant<int, 1>;
  using Two = std::integral_constant<int, 2>;
  if (b.channels == channels && channels == 1) return mono_s16_by<S>(b, One{}, One{}, first, frames, conv, out);
  if (b.channels == channels && channels == 2) return mono_s16_by<S>(b, Two{}, Two{}, first, frames, conv, out);
  // The divisor is the count asked for: one channel of 1000 mixed as two gives 500, since the
  // missing channel counts as silence.
  return mono_s16_by<S>(b, channels, std::min(b.channels, channels), first, frames, conv, out);
}

#if defined(__SSE2__)
// float_to_s16 of four samples: NaN to 0, clamped to -1..1, scaled in doubles (where the
// product is exact) and truncated.
inline __m128i s16_of_f32x4(__m128 x) {
  // A NaN is not ordered even with itself, so its mask is zero and clears it. This has to precede
  // the clamp, whose min and max would turn NaN into a limit.
  x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
  x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
  const __m128d scale = _mm_set1_pd(32767.0);
  const __m128i lo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(x), scale));
  // A register holds two doubles, so the upper pair is moved down and converted by itself.
  const __m128i hi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale));
  return _mm_unpacklo_epi64(lo, hi);
}

// Half of a sum of two channels, truncated toward zero as integer division is.
inline __m128i half_toward_zero(__m128i sum) { return _mm_srai_epi32(_mm_add_epi32(sum, _mm_srli_epi32(sum, 31)), 1); }
#endif

// Planar floats in one or two channels, the decoders' usual output, eight frames at a time;
// the frames done.
int mono_s16_planar_f32(const DecodedBuffer& b, int first, int frames, int16_t* out) {
  int f = 0;
#if defined(__SSE2__)
  // planes[0] is taken as a float array of one channel; the caller has checked for planar floats
  // in one or two channels.
  const float* l = reinterpret_cast<const float*>(b.planes[0]) + first;
  if (b.channels == 1) {
    for (; f + 8 <= frames; f += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f),
                       _mm_packs_epi32(s16_of_f32x4(_mm_loadu_ps(l + f)), s16_of_f32x4(_mm_loadu_ps(l + f + 4))));
  } else {
    const float* r = reinterpret_cast<const float*>(b.planes[1]) + first;
    auto four = [&](int at) {
      return half_toward_zero(_mm_add_epi32(s16_of_f32x4(_mm_loadu_ps(l + at)), s16_of_f32x4(_mm_loadu_ps(r + at))));
    };
    // The halved sums fit 16 bits, so the saturation of the pack does not alter them. The loop
    // stops while fewer than eight frames remain.
    for (; f + 8 <= frames; f += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f), _mm_packs_epi32(four(f), four(f + 4)));
  }
#endif
  // The remaining frames, up to seven or all of them without SSE2, take the scalar path, which
  // gives the same values.
  return f + mono_s16<float>(b, b.channels, first + f, frames - f, s16_of_f32, out + f);
}

// Interleaved 16-bit pairs, as WAV and FLAC files give them, eight frames at a time; the frames
// done.
int mono_s16_packed_stereo(const DecodedBuffer& b, int first, int frames, int16_t* out) {
  int f = 0;
#if defined(__SSE2__)
  const int16_t* in = reinterpret_cast<const int16_t*>(b.planes[0]) + static_cast<size_t>(first) * 2;
  const __m128i ones = _mm_set1_epi16(1);
  auto four = [&](int at) {
    // Multiplying by one and adding neighbours sums left and right in 32 bits, so -32768 twice
    // gives -65536 without overflow.
    return half_toward_zero(_mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * at)), ones));
  };
  for (; f + 8 <= frames; f += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f), _mm_packs_epi32(four(f), four(f + 4)));
#endif
  // The rest goes through the scalar mix, with both positions moved on by the frames already done.
  return f + mono_s16<int16_t>(b, 2, first + f, frames - f, s16_of_s16, out + f);
}

}  // namespace

// The 16-bit counterpart of to_float_interleaved, with the same rules for extra and missing
// channels and the same meaning of 0.
int to_s16_interleaved(const DecodedBuffer& b, int channels, int16_t* out) {
  if (channels <= 0 || b.channels <= 0) return 0;
  switch (b.kind) {
    case SampleKind::U8: return convert<uint8_t>(b, channels, s16_of_u8, out);
    case SampleKind::S16: return convert<int16_t>(b, channels, s16_of_s16, out);
    case SampleKind::S32: return convert<int32_t>(b, channels, s16_of_s32, out);
    case SampleKind::F32: return convert<float>(b, channels, s16_of_f32, out);
    case SampleKind::F64: return convert<double>(b, channels, s16_of_f64, out);
    case SampleKind::Other: return 0;
  }
  return 0;
}

// Mixes the frames from `first` to first + frames to one channel. A range that is empty or reaches
// outside the buffer gives 0 and leaves out untouched; otherwise out receives `frames` samples.
int to_s16_mono(const DecodedBuffer& b, int channels, int first, int frames, int16_t* out) {
  if (channels <= 0 || b.channels <= 0 || first < 0 || frames <= 0 || first + frames > b.frames) return 0;
  switch (b.kind) {
    case SampleKind::U8: return mono_s16<uint8_t>(b, channels, first, frames, s16_of_u8, out);
    case SampleKind::S16:
      // One 16-bit channel is already the result, and planar or not it lies in the first plane, so
      // it is copied.
      if (channels == 1 && b.channels == 1) {
        std::memcpy(out, reinterpret_cast<const int16_t*>(b.planes[0]) + first, static_cast<size_t>(frames) * sizeof(int16_t));
        return frames;
      }
      if (channels == 2 && b.channels == 2 && !b.planar) return mono_s16_packed_stereo(b, first, frames, out);
      return mono_s16<int16_t>(b, channels, first, frames, s16_of_s16, out);
    case SampleKind::S32: return mono_s16<int32_t>(b, channels, first, frames, s16_of_s32, out);
    case SampleKind::F32:
      // The vector path reads one plane per channel, so it needs planar data whose channel count
      // is the one asked for, at most two.
      if (b.planar && b.channels == channels && channels <= 2) return mono_s16_planar_f32(b, first, frames, out);
      return mono_s16<float>(b, channels, first, frames, s16_of_f32, out);
    case SampleKind::F64: return mono_s16<double>(b, channels, first, frames, s16_of_f64, out);
    case SampleKind::Other: return 0;
  }
  return 0;
}

// Mixes the whole buffer to float, one value per frame, on the scale of to_float_interleaved. It
// returns the frames written, or 0 when there is no channel or the kind is unsupported.
int to_mono(const DecodedBuffer& b, int channels, float* out) {
  const int have = std::min(b.channels, channels);
  if (have <= 0) return 0;
  auto mix = [&]<class S>(auto conv) {
    // Divides by the channels actually mixed, so one channel asked for as two keeps its level,
    // unlike in to_s16_mono.
    const float scale = 1.0f / static_cast<float>(have);
    for (int f = 0; f < b.frames; ++f) {
      float sum = 0.0f;
      for (int c = 0; c < have; ++c) {
        // Planar samples of a channel are neighbours; interleaved ones lie b.channels apart, also
        // when fewer channels are mixed.
        const S* src = b.planar ? reinterpret_cast<const S*>(b.planes[c]) + f
                                : reinterpret_cast<const S*>(b.planes[0]) + f * b.channels + c;
        sum += conv(*src);
      }
      out[f] = sum * scale;
    }
    return b.frames;
  };
  switch (b.kind) {
    case SampleKind::U8:
      // The stored type cannot be deduced from the arguments, so it is named through operator().
      return mix.operator()<uint8_t>([](uint8_t x) { return (static_cast<float>(x) - 128.0f) * (1.0f / 128.0f); });
    case SampleKind::S16:
      return mix.operator()<int16_t>([](int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); });
    case SampleKind::S32:
      return mix.operator()<int32_t>([](int32_t x) { return static_cast<float>(static_cast<double>(x) * (1.0 / 2147483648.0)); });
    case SampleKind::F32:
      return mix.operator()<float>([](float x) { return x; });
    case SampleKind::F64:
      return mix.operator()<double>([](double x) { return static_cast<float>(x); });
    case SampleKind::Other:
      return 0;
  }
  return 0;
}

}  // namespace marvolt::audio
