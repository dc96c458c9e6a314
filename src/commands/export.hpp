// The export commands: a session or a personal song set as an exchange file, packages of many
// sessions (exchange files or playlists), a session's playlist, the personal-data package and
// the session sheet. Each file is written whole beside its target and renamed over it, so a
// failure leaves the earlier file as it was and creates nothing.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "export/package_lists.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

Result<void> export_sesion_biodanza(db::DbPool& pool, std::string sesion_id, std::string output_path,
                                    bool include_usage_history);
Result<void> export_elenco_biodanza(db::DbPool& pool, std::string elenco_id, std::string output_path);
// The bulk exports and the personal data export answer for the signed-in user alone:
// Unauthorized "Not the signed-in user: {}" for anyone else.
Result<exports::BulkExportResult> export_bulk_biodanza(db::DbPool& pool, std::string usuario_id,
                                                       std::string output_path,
                                                       std::optional<std::string> coleccion_id);
Result<void> export_sesion_m3u(db::DbPool& pool, std::string sesion_id, std::string output_path);
Result<exports::BulkExportResult> export_bulk_playlists(db::DbPool& pool, std::string usuario_id,
                                                        std::string output_path,
                                                        std::optional<std::string> coleccion_id);
Result<void> export_gdpr_data(db::DbPool& pool, std::string usuario_id, std::string output_path);
Result<void> export_sesion_pdf(db::DbPool& pool, std::string sesion_id, std::string output_path);

void register_export(dispatch::CommandTable& t);

}  // namespace marvolt::commands
