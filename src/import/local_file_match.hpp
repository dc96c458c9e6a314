// The fingerprint catalogue and the rule that links a file to a catalogue song: the same
// fingerprint text, and no stored duration or one within 7.0 seconds of the file's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/queries/archivos_audio.hpp"

namespace marvolt::import {

// Fingerprint text -> the songs that carry it, in the order the catalogue query gave them.
// Loaded once per run (db::load_fingerprint_catalog) and shared read-only by its workers.
using FingerprintCatalog = std::unordered_map<std::string, std::vector<db::CatalogEntry>>;

inline constexpr double kMatchDurationTolerance = 7.0;

// The first entry under the exact text whose duration is unknown or close enough.
std::optional<std::string> find_catalog_match(const FingerprintCatalog& catalog, std::string_view fingerprint,
                                              double duration_secs);

}  // namespace marvolt::import
