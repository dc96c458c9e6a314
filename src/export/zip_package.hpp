// A ZIP package assembled in memory and handed over as bytes, so that the caller writes the
// whole file in one step or nothing at all. Every entry is a regular file (no folder entries)
// stored with deflate at level 6, the modification time 1980-01-01 00:00:00, Unix mode 0644,
// no ZIP64 extension and no encryption; a name may appear once.
#pragma once

#include <deque>
#include <expected>
#include <set>
#include <string>

#include "core/error.hpp"

struct zip;
struct zip_source;

namespace marvolt::exports {

// Where adding an entry failed: naming it or taking its bytes.
struct ZipEntryFailure {
  enum class Stage { entry, write } stage;
  std::string message;
};

class ZipPackage {
 public:
  ZipPackage();
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // Adds the entry after the earlier ones; a name given twice is refused with "invalid Zip
  // archive: Duplicate filename".
  std::expected<void, ZipEntryFailure> add(const std::string& name, std::string bytes);

  // The archive's bytes (an archive without entries is its 22-byte end record); the package
  // takes no more entries afterwards.
  // Io with libzip's text when the archive cannot be written.
  Result<std::string> finish();

 private:
  zip_source* source_ = nullptr;
  zip* archive_ = nullptr;
  std::string open_error_;
  std::deque<std::string> contents_;  // kept alive until the archive is closed
  std::set<std::string> names_;
};

}  // namespace marvolt::exports
