#include "import/local_file_match.hpp"

#include <cmath>

namespace marvolt::import {

std::optional<std::string> find_catalog_match(const FingerprintCatalog& catalog, std::string_view fingerprint,
                                              double duration_secs) {
  const auto it = catalog.find(std::string(fingerprint));
  if (it == catalog.end()) return std::nullopt;
  for (const db::CatalogEntry& entry : it->second) {
    // A NaN on either side fails the comparison, as it should.
    if (!entry.duracion_segundos || std::fabs(duration_secs - *entry.duracion_segundos) <= kMatchDurationTolerance)
      return entry.cancion_id;
  }
  return std::nullopt;
}

}  // namespace marvolt::import
