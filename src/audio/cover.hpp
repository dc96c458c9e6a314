// Covers in the one form the catalogue stores: any JPEG or PNG picture fitted into 500 x 500.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace marvolt::audio {

// Decodes a JPEG (RGB, grey or CMYK) or PNG picture, fits it into 500 x 500 with its aspect
// kept (Lanczos3; each side rounded, at least 1 pixel; a 500 x 500 picture keeps its size),
// lays any transparency over white and encodes it as an RGB baseline JPEG of quality 75.
// Pictures whose header states more than kMaxCoverPixels are refused before any decoding.
// Whether a PNG's chunks run whole from the signature to its end chunk. The decoder's own check
// of a cut-off file depends on how its threads meet the missing rows, so a truncated file is
// recognised by this, before decoding, the same way every time.
bool png_is_whole(std::string_view bytes);

Result<std::vector<uint8_t>> resize_cover(const std::vector<uint8_t>& image);

// The same for any square bound and JPEG quality (smaller pictures are enlarged to it).
Result<std::vector<uint8_t>> fit_cover_jpeg(const std::vector<uint8_t>& image, int side, int quality);

inline constexpr uint64_t kMaxCoverPixels = 64ull * 1024 * 1024;

}  // namespace marvolt::audio
