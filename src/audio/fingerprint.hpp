// Acoustic fingerprints of audio files by the Chromaprint algorithm (its default
// configuration), from the first 120 seconds of audio.
#pragma once

#include <string>

#include "core/error.hpp"

namespace marvolt::audio {

struct FingerprintResult {
  std::string fingerprint;             // sub-fingerprints as little-endian bytes, standard base64
  std::string fingerprint_compressed;  // Chromaprint's compressed form, URL-safe base64 unpadded
  double duration_secs = 0;
};

Result<FingerprintResult> generate_fingerprint(const std::string& path);

}  // namespace marvolt::audio
