// Read-only access to an exchange package (a ZIP archive held in memory) within fixed limits,
// so that no archive can make the import hold or inflate more than it allows: the archive's
// size, its number of entries, and the bytes really inflated per entry and in all (counted as
// they come out of the decompressor, whatever the headers claim). A breach is Validation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

struct zip;

namespace marvolt::import {

struct PackageLimits {
  uint64_t max_archive_bytes = 256ull << 20;
  uint64_t max_entries = 10'000;
  // A session document with a cover written as one number per byte stays well below this.
  uint64_t max_entry_bytes = 64ull << 20;
  uint64_t max_total_bytes = 1ull << 30;
};

class ExchangePackage {
 public:
  // Reads the file whole: Io "Failed to read ZIP: {}", Validation "Invalid ZIP file: {}", or
  // Validation when a size or count limit is passed.
  static Result<ExchangePackage> open(const std::string& path, const PackageLimits& limits);
  ExchangePackage(ExchangePackage&&) noexcept;
  ~ExchangePackage();

  uint64_t entry_count() const;
  // The stored name bytes, none when the entry cannot be looked at.
  std::optional<std::string> entry_name(uint64_t index) const;
  std::optional<uint64_t> find(std::string_view name) const;
  // The entry inflated and checked (CRC). Io "ZIP entry read error: {}" when it cannot be read;
  // Validation when it would pass a limit.
  Result<std::string> read(uint64_t index);

 private:
  ExchangePackage(std::unique_ptr<std::string> bytes, zip* archive, const PackageLimits& limits);
  std::unique_ptr<std::string> bytes_;  // the archive reads from these; they must not move
  zip* archive_;
  PackageLimits limits_;
  uint64_t inflated_ = 0;
};

// An entry name that could climb out of a folder if used as a path: absolute (also with a
// drive letter) or with a ".." component, with either separator.
bool is_hostile_entry_name(std::string_view name);

}  // namespace marvolt::import
