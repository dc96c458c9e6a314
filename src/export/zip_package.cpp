/*
 * Wraps a libzip archive that writes to a memory source. Adding an entry only registers its bytes;
 * libzip reads and compresses them when finish closes the archive, so the package holds them until
 * then. The finished archive is read back from the same source, which outlives it through a
 * reference of the package's own.
 */
#include "export/zip_package.hpp"

#include <zip.h>

namespace marvolt::exports {

namespace {

// DOS dates pack years since 1980 times 512, month times 32 and day: 0 + 32 + 1 = 33, or 0x21.
constexpr zip_uint16_t kDosDate1980 = 0x0021;  // 1980-01-01
constexpr zip_uint16_t kDosTimeMidnight = 0;
constexpr zip_uint32_t kRegularFile0644 = 0100644u << 16;  // Unix mode in the high half
constexpr zip_uint32_t kDeflateLevel = 6;

std::string archive_error(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

}  // namespace

ZipPackage::ZipPackage() {
  zip_error_t error;
  zip_error_init(&error);
  source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (source_ != nullptr) {
    // The opened archive takes over one reference and drops it on closing; this extra one keeps
    // the written buffer readable in finish.
    zip_source_keep(source_);
    archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
  }
  // The text belongs to the error object, so it is copied before that is released.
  if (archive_ == nullptr) open_error_ = zip_error_strerror(&error);
  zip_error_fini(&error);
}

ZipPackage::~ZipPackage() {
  if (archive_ != nullptr) zip_discard(archive_);
  if (source_ != nullptr) zip_source_free(source_);
}

std::expected<void, ZipEntryFailure> ZipPackage::add(const std::string& name, std::string bytes) {
  using Stage = ZipEntryFailure::Stage;
  if (archive_ == nullptr)
    return std::unexpected(ZipEntryFailure{Stage::entry, open_error_.empty() ? "archive closed" : open_error_});
  if (names_.contains(name))
    return std::unexpected(ZipEntryFailure{Stage::entry, "invalid Zip archive: Duplicate filename"});
  // libzip gets a pointer here, not a copy. A deque leaves earlier strings in place as it grows,
  // whereas a vector could move short ones together with their characters.
  const std::string& kept = contents_.emplace_back(std::move(bytes));
  zip_source_t* src = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
  if (src == nullptr) {
    contents_.pop_back();
    return std::unexpected(ZipEntryFailure{Stage::write, archive_error(archive_)});
  }
  const zip_int64_t index = zip_file_add(archive_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // A failed add leaves the source with the caller; after a successful one the archive owns it.
    zip_source_free(src);
    return std::unexpected(ZipEntryFailure{Stage::entry, archive_error(archive_)});
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive_, i, ZIP_CM_DEFLATE, kDeflateLevel) < 0 ||
      zip_file_set_dostime(archive_, i, kDosTimeMidnight, kDosDate1980, 0) < 0 ||
      zip_file_set_external_attributes(archive_, i, 0, ZIP_OPSYS_UNIX, kRegularFile0644) < 0)
    return std::unexpected(ZipEntryFailure{Stage::entry, archive_error(archive_)});
  names_.insert(name);
  return {};
}

Result<std::string> ZipPackage::finish() {
  if (archive_ == nullptr) return fail(AppError::io(open_error_.empty() ? "archive closed" : open_error_));
  if (names_.empty()) {
    // libzip writes nothing for an archive without entries; a reader still wants the end
    // record: signature, then zero counts, sizes, offset and comment length.
    zip_discard(archive_);
    archive_ = nullptr;
    // The 18 bytes after the signature are zero by initialisation.
    static constexpr char kEndRecord[22] = {'P', 'K', '\x05', '\x06'};
    return std::string(kEndRecord, sizeof kEndRecord);
  }
  if (zip_close(archive_) < 0) return fail(AppError::io(archive_error(archive_)));
  archive_ = nullptr;
  // Only now may the contents go, since zip_close was still reading them.
  contents_.clear();
  if (zip_source_open(source_) < 0) return fail(AppError::io(zip_error_strerror(zip_source_error(source_))));
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(source_, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) out.reserve(st.size);
  char buf[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_source_read(source_, buf, sizeof buf);
    if (n < 0) {
      std::string err = zip_error_strerror(zip_source_error(source_));
      zip_source_close(source_);
      return fail(AppError::io(std::move(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  zip_source_close(source_);
  return out;
}

}  // namespace marvolt::exports
