// What audio files carry in their tags: title, artist, album, track, year and the embedded
// picture, read with TagLib.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace marvolt::audio {

struct AudioTags {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::vector<uint8_t>> picture;
  std::optional<uint32_t> track;
  std::optional<uint32_t> year;
};

// The tag of the container's own kind (ID3v2 for MPEG, WAV and AIFF; Vorbis comments for
// FLAC, Ogg Vorbis, Opus and Speex; the MP4 item list; APE for Monkey's Audio, Musepack and
// WavPack), else the first tag the file carries (for a WAV file, its RIFF INFO chunk).
Result<AudioTags> read_tags(const std::string& path);

}  // namespace marvolt::audio
