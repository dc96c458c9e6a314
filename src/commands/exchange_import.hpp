// Opening ".biodanza" exchange files and packages written by another installation: a session
// document becomes a new session of the signed-in user, a song-set document a new personal
// song set, a package every session it holds (and, on request, the collections of its index).
//
// Each document, and each package as a whole, is written in one transaction: a file that
// fails part-way leaves no row and no outbox record behind.
#pragma once

#include <functional>
#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "import/package_import.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// Reads only a regular file of at most the package's per-entry bound (64 MiB); anything else
// (a pipe, a device, a folder, a larger file) is Validation and is never waited on.
// {"type": "Session", "sesion_id", "sesion_titulo", "matched_count", "unmatched_count"} or
// {"type": "Elenco", "elenco_id", "elenco_nombre", "danzas_imported", "canciones_linked"}.
Result<json> import_biodanza_file(db::DbPool& pool, std::string usuario_id, std::string file_path);

Result<import::PackageImportResult> import_biodanza_zip(db::DbPool& pool, std::string usuario_id,
                                                        std::string file_path, bool recreate_collections);

void register_exchange_import(dispatch::CommandTable& t);

// A step every package import passes once the user is checked and before the package is read;
// none is installed unless a test build's entry installs one to hold imports where they stand.
// Set before the first command runs.
void set_package_import_gate(std::function<void()> gate);

}  // namespace marvolt::commands
