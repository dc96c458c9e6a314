/*
 * Writes sessions, song sets and personal data to a given path as exchange documents, playlists,
 * packages or a PDF. Each command settles who may read before it builds anything, makes the whole
 * content in memory and hands the bytes over in one write. As that write comes last, a failed
 * check or build leaves the target path untouched.
 */
#include "commands/export.hpp"

#include <fmt/format.h>

#include "commands/acting_user.hpp"
#include "core/fs_util.hpp"
#include "db/queries/elencos.hpp"
#include "dispatch/command_table.hpp"
#include "export/exchange_documents.hpp"
#include "export/m3u.hpp"
#include "export/packages.hpp"
#include "export/session_pdf.hpp"
#include "log/log.hpp"
#include "security/keychain.hpp"

namespace marvolt::commands {

namespace {

namespace fs = std::filesystem;

// Whole or not at all, into an existing folder, and lasting once answered; new files get 0666
// less the umask. A failure is also logged once, with the file's name and the system's reason.
Result<void> write_export_file(const std::string& path, std::string_view bytes) {
  auto written = write_file_atomically(path, bytes, 0666, MissingFolders::refuse);
  // Only the last part of the path goes into the file field: for /tmp/out/baile.m3u it holds
  // baile.m3u.
  if (!written)
    MV_WARN(exports::kExportLog, "export write failed", log::kv("file", fs::path(path).filename().string()),
            log::text("error", written.error().message()));
  return written;
}

// Puts the command's own prefix before the reason, once write_export_file has logged it. A bulk
// export into a missing folder thus answers "Failed to write ZIP: " followed by the cause, as an
// io error whatever kind the cause had.
Result<void> write_export(const std::string& path, std::string_view bytes, std::string_view failure_prefix) {
  if (auto written = write_export_file(path, bytes); !written)
    return fail(AppError::io(fmt::format("{}: {}", failure_prefix, written.error().message())));
  return {};
}

}  // namespace

Result<void> export_sesion_biodanza(db::DbPool& pool, std::string sesion_id, std::string output_path,
                                    bool include_usage_history) {
  // Called for its refusal alone. It is given the pool and not a connection, so it runs before
  // this function takes a connection and holds it.
  MV_TRY(require_sesion_reader(pool, sesion_id));
  auto conn = MV_TRY(pool.get());
  exports::BiodanzaExportData doc = MV_TRY(exports::build_biodanza_export_data(*conn, sesion_id));
  if (!include_usage_history) {
    // Clears the two timestamps in the document about to be written; the stored session keeps its
    // own.
    doc.sesion.created_at.clear();
    doc.sesion.updated_at.clear();
  }
  // doc is moved from here and must not be read afterwards.
  auto bytes = exports::serialize_biodanza_document(std::move(doc));
  if (!bytes) return fail(AppError::io(fmt::format("JSON serialization failed: {}", bytes.error().message())));
  return write_export(output_path, *bytes, "Failed to write file");
}

// A catalogue set may be exported by anyone; another user's personal set is as good as missing.
Result<void> export_elenco_biodanza(db::DbPool& pool, std::string elenco_id, std::string output_path) {
  auto conn = MV_TRY(pool.get());
  // With nobody signed in, a fallback id takes the user's place, so that catalogue sets can still
  // be exported. A failed session lookup ends the command instead.
  if (MV_TRY(db::elenco_is_other_users(*conn, elenco_id, MV_TRY(security::session_user_id()).value_or(""))))
    return fail(AppError::not_found(fmt::format("Elenco not found: {}", elenco_id)));
  const exports::ElencoExportData doc = MV_TRY(exports::build_elenco_export_data(*conn, elenco_id));
  const std::string bytes = MV_TRY(exports::serialize_export_json(codec::write(doc)));
  return write_export(output_path, bytes, "Failed to write file");
}

Result<exports::BulkExportResult> export_bulk_biodanza(db::DbPool& pool, std::string usuario_id,
                                                       std::string output_path,
                                                       std::optional<std::string> coleccion_id) {
  const std::string me = MV_TRY(require_acting_user(usuario_id));
  auto conn = MV_TRY(pool.get());
  // The package is built for the checked id, not for the claimed one. It carries the file's bytes
  // together with the result that describes them.
  const exports::BuiltPackage package = MV_TRY(exports::build_bulk_biodanza_package(*conn, me, coleccion_id));
  MV_TRYV(write_export(output_path, package.bytes, "Failed to write ZIP"));
  // Returned only after the write succeeded, so the answer never describes a file that could not
  // be written.
  return package.result;
}

Result<void> export_sesion_m3u(db::DbPool& pool, std::string sesion_id, std::string output_path) {
  MV_TRY(require_sesion_reader(pool, sesion_id));
  auto conn = MV_TRY(pool.get());
  const exports::M3uPlaylist playlist = MV_TRY(exports::query_m3u_tracks(*conn, sesion_id));
  // The rendered text is a temporary that lives until write_export returns, which is as long as
  // the view of it is needed.
  return write_export(output_path, exports::render_m3u(playlist.titulo, playlist.tracks), "Failed to write m3u");
}

Result<exports::BulkExportResult> export_bulk_playlists(db::DbPool& pool, std::string usuario_id,
                                                        std::string output_path,
                                                        std::optional<std::string> coleccion_id) {
  const std::string me = MV_TRY(require_acting_user(usuario_id));
  auto conn = MV_TRY(pool.get());
  const exports::BuiltPackage package = MV_TRY(exports::build_bulk_playlist_package(*conn, me, coleccion_id));
  MV_TRYV(write_export(output_path, package.bytes, "Failed to write ZIP"));
  return package.result;
}

// A copy of a user's sessions or personal data goes to that user alone.
Result<void> export_gdpr_data(db::DbPool& pool, std::string usuario_id, std::string output_path) {
  const std::string me = MV_TRY(require_acting_user(usuario_id));
  auto conn = MV_TRY(pool.get());
  // All data is gathered into one byte string first, so an error while building it ends the
  // command before the output path is touched.
  const std::string bytes = MV_TRY(exports::build_personal_data_package(*conn, me));
  return write_export(output_path, bytes, "Failed to write GDPR ZIP");
}

Result<void> export_sesion_pdf(db::DbPool& pool, std::string sesion_id, std::string output_path) {
  MV_TRY(require_sesion_reader(pool, sesion_id));
  auto conn = MV_TRY(pool.get());
  // The write below goes to write_export_file directly, because this message names the output path
  // as well, which write_export's prefix form does not. The failure is still logged once.
  const std::string bytes = MV_TRY(exports::render_sesion_pdf(*conn, sesion_id));
  // The system's reason (a full disk, a missing folder) follows the creation message.
  if (auto written = write_export_file(output_path, bytes); !written)
    return fail(AppError::io(
        fmt::format("PDF render failed: Could not create file {}: {}", output_path, written.error().message())));
  return {};
}

void register_export(dispatch::CommandTable& t) {
  // The family name is also the target of the write warnings above, so changing kExportLog moves
  // both. The lists leave out the pool and follow the order of the remaining parameters.
  t.family(std::string(exports::kExportLog))
      .async("export_sesion_biodanza", export_sesion_biodanza, {"sesionId", "outputPath", "includeUsageHistory"})
      .async("export_elenco_biodanza", export_elenco_biodanza, {"elencoId", "outputPath"})
      .async("export_bulk_biodanza", export_bulk_biodanza, {"usuarioId", "outputPath", "coleccionId"})
      .async("export_sesion_m3u", export_sesion_m3u, {"sesionId", "outputPath"})
      .async("export_bulk_playlists", export_bulk_playlists, {"usuarioId", "outputPath", "coleccionId"})
      .async("export_gdpr_data", export_gdpr_data, {"usuarioId", "outputPath"})
      .async("export_sesion_pdf", export_sesion_pdf, {"sesionId", "outputPath"});
}

}  // namespace marvolt::commands
