// Reading audio files: the container, its first audio track and that track's decoder, over
// FFmpeg. Player, fingerprints and analysis share it and word their own error texts from the
// failure kinds below.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/audio_output.hpp"

namespace marvolt::audio {

enum class OpenFailure {
  Missing,       // no such file, or access denied
  Open,          // any other failure to open the file
  Probe,         // no container format recognised
  NoTrack,       // no track with a known codec
  NoSampleRate,  // the track does not state its sample rate
  NoDecoder,     // no decoder for the codec
};

struct OpenError {
  OpenFailure kind;
  std::string detail;  // the system's or the library's text; empty where there is none
};

// The sample formats a decoder hands out. Unsigned 8-bit is centred on 128.
enum class SampleKind { U8, S16, S32, F32, F64, Other };

// One decoded buffer, valid until the next call to MediaReader::next.
struct DecodedBuffer {
  SampleKind kind = SampleKind::Other;
  bool planar = false;
  int frames = 0;
  int channels = 0;                       // channels the buffer holds
  const uint8_t* const* planes = nullptr; // one plane per channel when planar, else one
  std::optional<uint64_t> start_frame;    // where the buffer sits in the track, when known
};

// The extension used as a format hint: the text after the last dot of the file name, when that
// dot is not the name's first character.
std::optional<std::string> extension_hint(std::string_view path);

// The wording of an open failure for the fingerprint and the analysis of a file.
AppError file_analysis_error(const std::string& path, const OpenError& e);

class MediaReader {
 public:
  static std::expected<std::unique_ptr<MediaReader>, OpenError> open(const std::string& path);
  ~MediaReader();
  MediaReader(const MediaReader&) = delete;
  MediaReader& operator=(const MediaReader&) = delete;

  uint32_t sample_rate() const { return sample_rate_; }
  // The channel count the track states; 2 when it states none.
  uint16_t channels() const { return channels_; }
  // The speaker of each channel, as the track's layout names them (a layout it does not name
  // is the usual one for the count: front left and right, centre, LFE, back, side); empty when
  // the track states no channels at all.
  const std::vector<platform::Speaker>& speakers() const { return speakers_; }
  // The frame count the container states (estimates from the bit rate do not count), without
  // the encoder's delay and padding where the file states them.
  std::optional<uint64_t> frame_count() const { return frame_count_; }
  int track_id() const { return stream_index_; }

  enum class Step {
    Frames,  // buffer() holds decoded samples
    Skip,    // a packet of another track, or one that did not decode
    End,     // the stream ended or could not be read further
  };
  // Reads and decodes the next packet (or hands out the next buffer of one already decoded).
  Step next();
  const DecodedBuffer& buffer() const { return buffer_; }

  // A coarse seek to the time on the chosen track (seconds from the first decoded sample);
  // the decoder is reset. It lands early, far enough before the time for the decoder to give
  // exact samples there. The error is the library's text. Where the reader landed shows in
  // the next buffer's start_frame.
  Result<void> seek(double seconds);

  struct Impl;

 private:
  MediaReader() = default;
  std::unique_ptr<Impl> impl_;
  uint32_t sample_rate_ = 0;
  uint16_t channels_ = 2;
  std::vector<platform::Speaker> speakers_;
  std::optional<uint64_t> frame_count_;
  int stream_index_ = -1;
  DecodedBuffer buffer_;
};

// Conversions of a decoded buffer, frame by frame and channel by channel for `channels`
// output channels; channels the buffer lacks read as 0. They return the frames written, 0 for
// a format they do not handle.
//
// To floats in -1..1: 16-bit x 2^-15, 32-bit x 2^-31, unsigned 8-bit (x - 128) x 2^-7.
int to_float_interleaved(const DecodedBuffer& b, int channels, float* out);
// To signed 16-bit: 32-bit takes its upper 16 bits; floats are clamped, scaled by 32767 and
// truncated; unsigned 8-bit is re-centred and shifted up.
int to_s16_interleaved(const DecodedBuffer& b, int channels, int16_t* out);
// The mean of the `channels` 16-bit samples of each frame (as to_s16_interleaved makes them,
// channels the buffer lacks reading as 0), truncated toward zero, for `frames` frames from
// frame `first`: the one channel the fingerprint algorithm hears.
int to_s16_mono(const DecodedBuffer& b, int channels, int first, int frames, int16_t* out);
// The mean of the channels the buffer holds (at most `channels`), in -1..1.
int to_mono(const DecodedBuffer& b, int channels, float* out);

}  // namespace marvolt::audio
