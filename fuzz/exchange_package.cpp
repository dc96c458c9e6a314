// Exchange packages: ZIP archives from outside, read within the import's limits.
#include "fuzz/fuzz_support.hpp"

#include <algorithm>

#include "import/exchange_documents.hpp"
#include "import/package_reader.hpp"
#include "fuzz/seed_documents.hpp"

namespace import = marvolt::import;

void marvolt_fuzz_one(std::string_view bytes) {
  marvolt::fuzz::MemoryFile file(bytes);
  // Limits small enough that every kind of breach is within reach of the fuzzer.
  import::PackageLimits limits;
  limits.max_archive_bytes = 1 << 20;
  limits.max_entries = 64;
  limits.max_entry_bytes = 256 << 10;
  limits.max_total_bytes = 1 << 20;
  auto package = import::ExchangePackage::open(file.path(), limits);
  if (!package) return;
  for (uint64_t i = 0; i < package->entry_count(); ++i) {
    auto name = package->entry_name(i);
    if (!name) continue;
    if (!import::is_hostile_entry_name(*name)) {
      // A name taken as harmless neither starts at a root nor climbs with a ".." component.
      MV_FUZZ_CHECK(!name->starts_with('/') && !name->starts_with('\\'), "{} starts at a root", *name);
      size_t from = 0;
      while (from <= name->size()) {
        const size_t end = std::min(name->find_first_of("/\\", from), name->size());
        MV_FUZZ_CHECK(std::string_view(*name).substr(from, end - from) != "..", "{} climbs", *name);
        from = end + 1;
      }
    }
    auto entry = package->read(i);
    if (entry && name->ends_with(".biodanza")) (void)import::parse_session_document(*entry);
  }
}

void marvolt_fuzz_seeds(marvolt::fuzz::Seeds& out) {
  const std::string doc = marvolt::fuzz::sample_session_text();
  out.add("package.zip", marvolt::fuzz::package_of({{"index.json", R"({"format_version":"1.0","sesiones":["clase.biodanza"]})"},
                                                    {"clase.biodanza", doc}}));
  out.add("climbing.zip", marvolt::fuzz::package_of({{"../outside.biodanza", doc}, {"/abs.biodanza", doc}}));
}
