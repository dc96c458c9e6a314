// The library source of this desktop: the Music app's exported library file, read through the
// same cached records as the playlist commands, so the file is parsed once while it stays as it is.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "music_library/library.hpp"

namespace marvolt::music_library {

// The source over the library file the playlist commands read.
std::shared_ptr<MusicLibrarySource> library_file_source(std::shared_ptr<db::DbPool> pool);

// Points the library file reader (and so every library command) at another file.
void use_library_file(const std::string& path);

// Validation "Invalid Music.app persistent ID: expected 16 hex chars, got {}" unless the id is
// 16 bytes of hexadecimal digits.
Result<void> validate_library_persistent_id(std::string_view id);

}  // namespace marvolt::music_library
