// The pictures the product server takes (session covers, group images, profile photos): their
// largest size and their kind, told by the first bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace marvolt {

inline constexpr size_t MAX_PHOTO_BYTES = 5'242'880;

// "jpg", "png" or "webp" by the picture's signature, or none.
inline std::optional<std::string_view> photo_format(std::string_view b) {
  if (b.size() < 3) return std::nullopt;
  if (b.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (b.size() >= 4 && b.starts_with("\x89PNG")) return "png";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

// The kind of picture the bytes hold: "jpg", "png" or "webp"; Validation "Unknown image format"
// otherwise.
inline Result<std::string_view> detect_image_extension(std::string_view bytes) {
  const auto format = photo_format(bytes);
  if (!format) return fail(AppError::validation("Unknown image format"));
  return *format;
}

}  // namespace marvolt
