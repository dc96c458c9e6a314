#include "audio/cover.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <vips/vips.h>

#include "log/log.hpp"

namespace marvolt::audio {

namespace {

// libvips warns about damaged pictures on its own; those go to the log, not to the console.
void log_vips_message(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  MV_DEBUG("marvolt_lib::audio::cover", "libvips", log::text("message", message ? message : ""));
}

// libvips is started once per process. Its operation cache is turned off: it would keep
// images that point into buffers of earlier calls.
bool start_vips() {
  static const bool started = [] {
    if (VIPS_INIT("marvolt") != 0) return false;
    vips_cache_set_max(0);
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                      log_vips_message, nullptr);
    return true;
  }();
  return started;
}

// The text libvips left for the failure, cleared for the next one.
std::string take_vips_error() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "damaged or unsupported image" : text;
}

// Owns one reference to an image.
struct ImageRef {
  VipsImage* image = nullptr;
  ImageRef() = default;
  ImageRef(const ImageRef&) = delete;
  ImageRef& operator=(const ImageRef&) = delete;
  ~ImageRef() {
    if (image) g_object_unref(image);
  }
  // Takes the result of an operation on this image in its place.
  template <class Op>
  bool step(Op op) {
    VipsImage* out = nullptr;
    if (op(image, &out) != 0) return false;
    g_object_unref(image);
    image = out;
    return true;
  }
};

enum class Format { Jpeg, Png, Unknown };

Format sniff(const std::vector<uint8_t>& b) {
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
  if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return Format::Png;
  return Format::Unknown;
}

AppError decode_error(const std::string& reason) {
  return AppError::audio(fmt::format("Cannot decode cover image: {}", reason));
}

}  // namespace

bool png_is_whole(std::string_view b) {
  const auto byte = [&](size_t i) { return uint32_t{static_cast<unsigned char>(b[i])}; };
  size_t at = 8;
  while (b.size() >= at + 12) {
    const uint32_t length = (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
    const bool end = b.substr(at + 4, 4) == "IEND";
    if (length > b.size() - at - 12) return false;
    at += 12 + size_t{length};
    if (end) return true;
  }
  return false;
}

Result<std::vector<uint8_t>> resize_cover(const std::vector<uint8_t>& bytes) { return fit_cover_jpeg(bytes, 500, 75); }

Result<std::vector<uint8_t>> fit_cover_jpeg(const std::vector<uint8_t>& bytes, int side, int quality) {
  // Only the two formats covers come in are read, whatever else libvips could load.
  const Format format = sniff(bytes);
  if (format == Format::Unknown) return fail(decode_error("the image format could not be determined"));
  if (format == Format::Png &&
      !png_is_whole(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) return fail(decode_error("the PNG file is cut off"));
  if (!start_vips()) return fail(decode_error(take_vips_error()));

  // Loading reads the header only; pixels are decoded when the result is written, so the
  // stated size is checked before anything of that size is allocated.
  ImageRef img;
  void* data = const_cast<uint8_t*>(bytes.data());
  const int loaded = format == Format::Jpeg
                         ? vips_jpegload_buffer(data, bytes.size(), &img.image, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                                                nullptr)
                         : vips_pngload_buffer(data, bytes.size(), &img.image, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                                               nullptr);
  if (loaded != 0) return fail(decode_error(take_vips_error()));
  const int width = vips_image_get_width(img.image), height = vips_image_get_height(img.image);
  if (width <= 0 || height <= 0) return fail(decode_error("empty image"));
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxCoverPixels)
    return fail(decode_error(fmt::format("the image is too large ({} x {})", width, height)));

  // To 8-bit sRGB, CMYK and grey included; transparency laid over white.
  bool ok = img.step([](VipsImage* in, VipsImage** out) {
    return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (ok && vips_image_hasalpha(img.image)) {
    // sRGB from vips_colourspace is 8-bit, so full opacity and white are 255.
    ok = img.step([](VipsImage* in, VipsImage** out) {
      VipsArrayDouble* white = vips_array_double_newv(3, 255.0, 255.0, 255.0);
      const int r = vips_flatten(in, out, "background", white, "max_alpha", 255.0, nullptr);
      vips_area_unref(VIPS_AREA(white));
      return r;
    });
  }
  if (ok) ok = img.step([](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  if (ok && vips_image_get_bands(img.image) > 3)
    ok = img.step([](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 3, nullptr); });

  if (ok && (width != side || height != side)) {
    const double ratio = std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
    const int w = std::max(1, static_cast<int>(std::lround(width * ratio)));
    const int h = std::max(1, static_cast<int>(std::lround(height * ratio)));
    // Each axis scaled by its own factor, so both sides come out exactly as rounded above.
    const double hscale = static_cast<double>(w) / width, vscale = static_cast<double>(h) / height;
    ok = img.step([&](VipsImage* in, VipsImage** out) {
      return vips_resize(in, out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr);
    });
  }
  // The pixels are decoded here, into the small result, so that a damaged picture fails as
  // such and not while it is encoded.
  if (ok) ok = img.step([](VipsImage* in, VipsImage** out) { return (*out = vips_image_copy_memory(in)) ? 0 : -1; });
  if (!ok) return fail(decode_error(take_vips_error()));

  void* out = nullptr;
  size_t size = 0;
  if (vips_jpegsave_buffer(img.image, &out, &size, "Q", quality, "interlace", FALSE, "optimize_coding", FALSE, "strip",
                           TRUE, nullptr) != 0)
    return fail(AppError::audio(fmt::format("Cannot encode cover image: {}", take_vips_error())));
  std::vector<uint8_t> jpeg(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
  g_free(out);
  return jpeg;
}

}  // namespace marvolt::audio
