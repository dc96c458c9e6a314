/*
 * Exposes the catalogue bundle queries as commands: each function borrows a pooled connection,
 * passes its arguments to one db function and returns that result as it is. A pool failure ends
 * the call before any query runs. The rules for installing and removing live in the db layer, and
 * this layer adds no checks or transaction of its own.
 */
#include "commands/catalog_bundles.hpp"

#include "dispatch/command_table.hpp"

namespace marvolt::commands {

Result<db::BundleImportResult> catalog_import_bundle(db::DbPool& pool, std::string bundle_id) {
  auto conn = MV_TRY(pool.get());
  return db::import_catalog_bundle(*conn, bundle_id);
}

// Takes the id of a set, as reinstall does, whereas import and preview take a bundle id; the two
// are not interchangeable.
Result<void> catalog_uninstall_bundle(db::DbPool& pool, std::string elenco_id) {
  auto conn = MV_TRY(pool.get());
  return db::uninstall_catalog_bundle(*conn, elenco_id);
}

Result<void> catalog_reinstall_bundle(db::DbPool& pool, std::string elenco_id) {
  auto conn = MV_TRY(pool.get());
  return db::reinstall_catalog_bundle(*conn, elenco_id);
}

Result<std::vector<db::AvailableBundle>> catalog_list_available_bundles(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  return db::list_available_bundles(*conn);
}

Result<db::BundlePreview> catalog_preview_bundle(db::DbPool& pool, std::string bundle_id) {
  auto conn = MV_TRY(pool.get());
  return db::preview_catalog_bundle(*conn, bundle_id);
}

Result<std::vector<db::ElencoRow>> catalog_list_installed_elencos(db::DbPool& pool,
                                                                  std::optional<std::string> tipo_filter) {
  auto conn = MV_TRY(pool.get());
  // An absent filter is passed on as absent, with no default tipo put in its place.
  return db::list_installed_elencos(*conn, tipo_filter);
}

// There are two layers of result: a failed Result means the lookup went wrong, while a successful
// but empty optional means it found no origin to report.
Result<std::optional<db::DanzaOrigin>> catalog_get_danza_origin(db::DbPool& pool, std::string danza_id) {
  auto conn = MV_TRY(pool.get());
  return db::get_danza_origin(*conn, danza_id);
}

void register_catalog_bundles(dispatch::CommandTable& t) {
  // Uninstall is the one command registered as sync; the others are async.
  t.family("marvolt_lib::commands::catalog_bundles")
      .async("catalog_import_bundle", catalog_import_bundle, {"bundleId"})
      .sync("catalog_uninstall_bundle", catalog_uninstall_bundle, {"elencoId"})
      .async("catalog_reinstall_bundle", catalog_reinstall_bundle, {"elencoId"})
      .async("catalog_list_available_bundles", catalog_list_available_bundles, {})
      .async("catalog_preview_bundle", catalog_preview_bundle, {"bundleId"})
      .async("catalog_list_installed_elencos", catalog_list_installed_elencos, {"tipoFilter"})
      .async("catalog_get_danza_origin", catalog_get_danza_origin, {"danzaId"});
}

}  // namespace marvolt::commands
