// Audio files for the import tests: WAV files of distinct material with an ID3v2 tag, or with
// the RIFF INFO chunk that ffmpeg writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::testing {

struct WavTags {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::vector<uint8_t>> picture;  // stored as given; an INFO chunk holds none
  bool riff_info = false;                        // the texts in an INFO chunk, no ID3v2 tag
};

// `seconds` of music-like material (the seed picks which) in a 22.05 kHz mono WAV, tagged
// when any tag is given.
void write_tagged_wav(const std::filesystem::path& path, double seconds, uint32_t seed, const WavTags& tags = {});

}  // namespace marvolt::testing
