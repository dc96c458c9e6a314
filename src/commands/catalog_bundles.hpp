// The optional catalogue sets on this device: install from the stored bundle, uninstall,
// reinstall, and the listings and preview around them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/catalog_bundles.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

Result<db::BundleImportResult> catalog_import_bundle(db::DbPool& pool, std::string bundle_id);
Result<void> catalog_uninstall_bundle(db::DbPool& pool, std::string elenco_id);
Result<void> catalog_reinstall_bundle(db::DbPool& pool, std::string elenco_id);

Result<std::vector<db::AvailableBundle>> catalog_list_available_bundles(db::DbPool& pool);
Result<db::BundlePreview> catalog_preview_bundle(db::DbPool& pool, std::string bundle_id);
Result<std::vector<db::ElencoRow>> catalog_list_installed_elencos(db::DbPool& pool,
                                                                  std::optional<std::string> tipo_filter);
Result<std::optional<db::DanzaOrigin>> catalog_get_danza_origin(db::DbPool& pool, std::string danza_id);

void register_catalog_bundles(dispatch::CommandTable& t);

}  // namespace marvolt::commands
