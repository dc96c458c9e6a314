#include "support/test_images.hpp"

#include <cstring>

#include <png.h>

#include "audio/cover.hpp"

namespace marvolt::testing {

std::vector<uint8_t> png_bytes(int width, int height, bool alpha) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(width);
  img.height = static_cast<png_uint_32>(height);
  img.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

std::vector<uint8_t> jpeg_bytes(int width, int height) { return audio::resize_cover(png_bytes(width, height)).value(); }

}  // namespace marvolt::testing
