// The import of an exchange package: every entry named "….biodanza" (any folder, exact ending)
// that reads as a session document becomes a new session of the user; other documents, song
// sets included, are passed over. On request the collections and subcollections of the
// package's "index.json" are created again and the imported sessions put back into them.
//
// The whole package is one transaction: a limit passed, an entry that cannot be read or a
// session that fails leaves nothing written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "import/exchange_import.hpp"
#include "import/package_reader.hpp"

namespace marvolt::import {

struct PackageImportResult {
  std::vector<SessionImportResult> sessions;
  uint32_t total_imported = 0;
  uint32_t collections_created = 0;  // collections and subcollections
};

Result<PackageImportResult> import_exchange_package(db::DbPool& pool, std::string_view usuario_id,
                                                    const std::string& file_path, bool recreate_collections,
                                                    const PackageLimits& limits = {});

// The exported session id → the id of the session made from it.
using SessionMap = std::unordered_map<std::string, std::string>;

// Creates the index's collections (name "Importada" when it has none), their subcollections and
// the links of the imported sessions; answers how many collections it created.
Result<uint32_t> recreate_collections_from_index(db::Connection& c, std::string_view usuario_id, const json& index,
                                                 const SessionMap& sessions);

}  // namespace marvolt::import

MV_RECORD(marvolt::import::PackageImportResult, sessions, total_imported, collections_created);
