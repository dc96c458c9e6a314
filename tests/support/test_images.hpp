// Small pictures the image tests make themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marvolt::testing {

// An RGB (or RGBA) PNG of the size, with a pattern so it is not trivially compressible.
std::vector<uint8_t> png_bytes(int width, int height, bool alpha = false);
// The same picture as a baseline JPEG.
std::vector<uint8_t> jpeg_bytes(int width, int height);

inline std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace marvolt::testing
