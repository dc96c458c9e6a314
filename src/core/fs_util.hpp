// Small file helpers.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace marvolt {

// Creates the parent directories, writes the bytes to a temporary file beside the target and
// renames it over the target; the file gets `mode` (less the umask). The error is the I/O
// error's text.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                       unsigned mode = 0644);

// The whole file, or the I/O error's text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace marvolt
