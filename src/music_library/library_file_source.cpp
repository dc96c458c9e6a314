#include "music_library/library_file_source.hpp"

#include <cctype>

#include <fmt/format.h>

namespace marvolt::music_library {

std::shared_ptr<MusicLibrarySource> library_file_source() { return nullptr; }

void use_library_file(const std::string&) {}

Result<void> validate_library_persistent_id(std::string_view id) {
  const bool ok = id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                  });
  if (!ok)
    return fail(AppError::validation(
        fmt::format("Invalid Music.app persistent ID: expected 16 hex chars, got {}", debug_quote(id))));
  return {};
}

}  // namespace marvolt::music_library
