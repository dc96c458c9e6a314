// Small file helpers.
#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/durable.hpp"
#include "core/error.hpp"

namespace marvolt {

// A file the program keeps, replaced whole: durable::replace_file (core/durable.hpp), so the
// target is either the old file or the whole new one, and the new one lasts once this answers.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644,
                                   MissingFolders folders = MissingFolders::create);

// The whole file, or an I/O error holding the system's text.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace marvolt
