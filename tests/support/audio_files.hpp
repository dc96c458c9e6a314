// Audio files the tests make themselves: WAV in the common sample formats, and the signals
// written into them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace marvolt::testing {

enum class WavFormat { U8, S16, S24, S32, F32 };

// One field of a RIFF INFO chunk: its four-letter id ("INAM", "IART", …) and its text.
struct RiffInfoField {
  std::string id;
  std::string text;
};

// Writes interleaved samples in -1..1 as a WAV file; INFO fields go in a LIST chunk between
// the format and the samples, where ffmpeg puts them.
void write_wav(const std::filesystem::path& path, const std::vector<float>& samples, uint32_t sample_rate,
               uint16_t channels, WavFormat format = WavFormat::S16, const std::vector<RiffInfoField>& info = {});
// The same as 32-bit floats in the extensible WAV format, whose channel mask (the WAVE speaker
// bits: 0x1 front left, 0x2 front right, 0x4 centre, 0x8 LFE, 0x10 back left, 0x20 back right,
// 0x100 back centre, 0x200 side left, 0x400 side right, …) names each channel's speaker.
void write_wav_with_speakers(const std::filesystem::path& path, const std::vector<float>& samples,
                             uint32_t sample_rate, uint16_t channels, uint32_t channel_mask);

// How write_encoded encodes: the libavcodec encoder and the container's muxer, and for
// encoders that let it be chosen the frames in each packet (0: the encoder's own choice).
struct Encoding {
  std::string encoder;  // "flac", "alac", "aac", "libmp3lame", "libvorbis", "libopus"
  std::string muxer;    // "flac", "ipod", "adts", "mp3", "ogg"
  int frame_size = 0;
  int64_t bit_rate = 0;  // 0: the encoder's default
};
// Encodes interleaved samples in -1..1 through libavcodec, with the usual layout for the
// channel count. False when this libavcodec lacks the encoder or it refuses the format.
bool write_encoded(const std::filesystem::path& path, const std::vector<float>& samples, uint32_t sample_rate,
                   uint16_t channels, const Encoding& encoding);
// Decodes the file as the player reads it: interleaved floats in -1..1, every frame the
// decoder hands out. Empty when it cannot be read.
std::vector<float> decode_all(const std::filesystem::path& path);

// Encodes interleaved samples in -1..1 as a 128 kbit/s MP3 with LAME, through libavcodec; the
// muxer writes the Xing/LAME frame that states the encoder's delay and padding. False when
// libavcodec has no LAME encoder.
bool write_mp3(const std::filesystem::path& path, const std::vector<float>& samples, uint32_t sample_rate,
               uint16_t channels);

// A sine of the given frequency and amplitude, the same on every channel.
std::vector<float> sine(double seconds, uint32_t sample_rate, uint16_t channels, double freq = 440.0,
                        double amplitude = 0.5);
// Sample i of every channel is (i % 1000) / 1000 * amplitude: a ramp whose value tells the
// frame it came from.
std::vector<float> frame_ramp(size_t frames, uint16_t channels, double amplitude = 0.5);
// Short bursts of noise at a steady tempo.
std::vector<float> click_track(double seconds, uint32_t sample_rate, double bpm);
// Pseudo-random music-like material: a few tones changing every half second.
std::vector<float> tones(double seconds, uint32_t sample_rate, uint16_t channels, uint32_t seed = 1);

}  // namespace marvolt::testing
