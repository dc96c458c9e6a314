// Small file helpers.
#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace marvolt {

// Whether writing a file may create the folders on its way.
enum class MissingFolders { create, refuse };

// Writes the bytes to an exclusively created temporary file beside the target and renames it
// over the target, so the target is either the old file or the whole new one; a failure
// removes the temporary file. The file gets `mode` (less the umask). With
// MissingFolders::create the parent directories are made first; with refuse a missing folder
// is an error and nothing is created. The error is an I/O error holding the system's text.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644,
                                   MissingFolders folders = MissingFolders::create);

// Test door: every later write_file_atomically stops after this many bytes of the temporary
// file, failing as a write with the system error `error` does (EIO, or ENOSPC for a full
// disk); none: writes run normally.
void set_write_failure_after_for_tests(std::optional<size_t> bytes, int error = EIO);

// The whole file, or an I/O error holding the system's text.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace marvolt
