/*
 * Opens a ZIP archive from a copy in memory through libzip and inflates its entries one at a time
 * under the given limits. Opening checks the file's size before and after reading it, then the
 * entry count, and hands out an object that owns both the bytes and the libzip handle. Callers
 * find an entry by index or name and inflate it by index; the reads share one running total, so
 * the package's budget is spent across calls. The name check at the end stands apart and looks at
 * the text alone.
 */
#include "import/package_reader.hpp"

#include <zip.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/fs_util.hpp"
#include "core/text.hpp"

namespace marvolt::import {

namespace {

constexpr size_t kChunk = 64 * 1024;

AppError entry_error(std::string_view text) { return AppError::io(fmt::format("ZIP entry read error: {}", text)); }

}  // namespace

Result<ExchangePackage> ExchangePackage::open(const std::string& path, const PackageLimits& limits) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail(AppError::io(fmt::format("Failed to read ZIP: {}", ec.message())));
  if (size > limits.max_archive_bytes)
    return fail(AppError::validation(fmt::format("ZIP file is too large (max {} bytes)", limits.max_archive_bytes)));
  auto bytes = read_file(path);
  if (!bytes) return fail(AppError::io(fmt::format("Failed to read ZIP: {}", bytes.error().message())));
  // A file that grew between the two looks is held to the same limit.
  if (bytes->size() > limits.max_archive_bytes)
    return fail(AppError::validation(fmt::format("ZIP file is too large (max {} bytes)", limits.max_archive_bytes)));

  auto held = std::make_unique<std::string>(std::move(*bytes));
  zip_error_t error;
  zip_error_init(&error);
  // The 0 keeps the buffer ours: libzip reads from it but does not free it, so it has to outlive
  // the archive.
  zip_source_t* source = zip_source_buffer_create(held->data(), held->size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    // A failed open does not take over the source, so it is freed here; after a successful one the
    // archive owns it.
    if (source) zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(AppError::validation(fmt::format("Invalid ZIP file: {}", text)));
  }
  zip_error_fini(&error);
  ExchangePackage package(std::move(held), archive, limits);
  // The package already owns the handle, so this early return closes the archive through the
  // destructor.
  if (package.entry_count() > limits.max_entries)
    return fail(AppError::validation(fmt::format("ZIP file has too many entries (max {})", limits.max_entries)));
  return package;
}

ExchangePackage::ExchangePackage(std::unique_ptr<std::string> bytes, zip* archive, const PackageLimits& limits)
    : bytes_(std::move(bytes)), archive_(archive), limits_(limits) {}

// Moving the unique_ptr leaves the string object at its address, so the pointers libzip holds stay
// good. The old handle is cleared so that it is discarded just once.
ExchangePackage::ExchangePackage(ExchangePackage&& other) noexcept
    : bytes_(std::move(other.bytes_)), archive_(other.archive_), limits_(other.limits_), inflated_(other.inflated_) {
  other.archive_ = nullptr;
}

ExchangePackage::~ExchangePackage() {
  if (archive_) zip_discard(archive_);
}

uint64_t ExchangePackage::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

std::optional<std::string> ExchangePackage::entry_name(uint64_t index) const {
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
  if (!name) return std::nullopt;
  return std::string(name);
}

std::optional<uint64_t> ExchangePackage::find(std::string_view name) const {
  const zip_int64_t at = zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_ENC_RAW);
  if (at < 0) return std::nullopt;
  return static_cast<uint64_t>(at);
}

// Inflates in 64 KiB chunks and tests both limits before a chunk is appended, so the result cannot
// outgrow the entry limit. An entry of exactly the limit passes; one byte more fails.
Result<std::string> ExchangePackage::read(uint64_t index) {
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (!file) return fail(entry_error(zip_error_strerror(zip_get_error(archive_))));
  // The stated size only sizes the first allocation, never beyond the limit.
  zip_stat_t st;
  zip_stat_init(&st);
  std::string out;
  if (zip_stat_index(archive_, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
    out.reserve(static_cast<size_t>(std::min<uint64_t>(st.size, limits_.max_entry_bytes)));
  char chunk[kChunk];
  for (;;) {
    const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
    if (n < 0) {
      std::string text = zip_file_strerror(file);
      zip_fclose(file);
      return fail(entry_error(text));
    }
    if (n == 0) break;
    // Counted before the checks and not given back on failure; an entry read twice counts twice
    // towards the package total.
    inflated_ += static_cast<uint64_t>(n);
    if (out.size() + static_cast<uint64_t>(n) > limits_.max_entry_bytes) {
      zip_fclose(file);
      return fail(AppError::validation(
          fmt::format("ZIP entry inflates beyond {} bytes", limits_.max_entry_bytes)));
    }
    if (inflated_ > limits_.max_total_bytes) {
      zip_fclose(file);
      return fail(AppError::validation(fmt::format("ZIP file inflates beyond {} bytes", limits_.max_total_bytes)));
    }
    out.append(chunk, static_cast<size_t>(n));
  }
  if (zip_fclose(file) != 0) return fail(entry_error("cannot close entry"));
  return out;
}

// Compares whole components: "a/../b" splits into "a" and then "..", which is hostile, while
// "a..b" is a single component and passes.
bool is_hostile_entry_name(std::string_view name) {
  if (name.starts_with('/') || name.starts_with('\\')) return true;
  if (name.size() >= 2 && name[1] == ':' && is_ascii_alpha(name[0])) return true;
  size_t start = 0;
  while (start <= name.size()) {
    // Without a further separator npos is cut to the size, so the last component is tested too;
    // start then becomes size + 1 and ends the loop.
    const size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace marvolt::import
