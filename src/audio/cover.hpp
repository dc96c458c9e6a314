// Covers in the one form the catalogue stores: any JPEG or PNG picture fitted into 500 x 500.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.hpp"

namespace marvolt::audio {

// Decodes a JPEG (RGB, grey or CMYK) or PNG picture, fits it into 500 x 500 with its aspect
// kept (Lanczos3; each side rounded, at least 1 pixel; a 500 x 500 picture keeps its size),
// lays any transparency over white and encodes it as an RGB baseline JPEG of quality 75.
// Pictures whose header states more than kMaxCoverPixels are refused before any decoding.
Result<std::vector<uint8_t>> resize_cover(const std::vector<uint8_t>& image);

// The same for any square bound and JPEG quality (smaller pictures are enlarged to it).
Result<std::vector<uint8_t>> fit_cover_jpeg(const std::vector<uint8_t>& image, int side, int quality);

inline constexpr uint64_t kMaxCoverPixels = 64ull * 1024 * 1024;

}  // namespace marvolt::audio
