// Reads a zip archive back for the tests: each entry's name, method, DOS date and time,
// external attributes (from the central directory as written) and inflated bytes (libzip).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marvolt::testing {

struct ZipEntry {
  std::string name;
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t external_attributes = 0;
  std::string content;
};

struct ZipArchive {
  std::vector<ZipEntry> entries;
  bool has_comment = false;
  std::vector<std::string> names() const;
  // The content of the entry of that name; empty when there is none.
  std::string content(const std::string& name) const;
};

// Throws std::runtime_error when the bytes are not a readable archive.
ZipArchive read_zip(const std::string& bytes);

}  // namespace marvolt::testing
