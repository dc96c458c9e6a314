#include "commands/admin_local.hpp"

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "admin/audio_tools.hpp"
#include "admin/local_gate.hpp"
#include "admin/music_elenco.hpp"
#include "core/digest.hpp"
#include "core/fs_util.hpp"
#include "db/connection.hpp"
#include "db/queries/catalog_local_files.hpp"
#include "dispatch/command_table.hpp"
#include "external/external_client.hpp"
#include "log/log.hpp"

namespace marvolt::commands::admin_local {

namespace fs = std::filesystem;

namespace {

// A text column: its text, null, or nothing for another kind.
std::optional<json> text_or_null(const db::Value& v) {
  if (std::holds_alternative<std::nullptr_t>(v.v)) return json(nullptr);
  if (const auto* s = std::get_if<std::string>(&v.v)) return json(*s);
  return std::nullopt;
}

// One row of the export, with its keys in byte order; none for a row that cannot be read.
std::optional<json> export_row(const db::LocalFileExportRow& row) {
  const auto code = text_or_null(row.code);
  const db::Value& titulo = row.titulo;
  const db::Value& duracion = row.duracion_segundos;
  const db::Value& ruta = row.ruta_local;
  const db::Value& tamano = row.tamano_bytes;
  const auto formato = text_or_null(row.formato);
  const auto fingerprint = text_or_null(row.fingerprint);
  const auto artistas = text_or_null(row.artistas);
  if (!code || !formato || !fingerprint || !artistas) return std::nullopt;
  if (!std::holds_alternative<std::string>(titulo.v) || !std::holds_alternative<std::string>(ruta.v))
    return std::nullopt;
  json seconds = nullptr;
  if (const auto* d = std::get_if<double>(&duracion.v)) {
    if (std::isfinite(*d)) seconds = *d;
  } else if (const auto* i = std::get_if<int64_t>(&duracion.v)) {
    seconds = static_cast<double>(*i);
  } else if (!std::holds_alternative<std::nullptr_t>(duracion.v)) {
    return std::nullopt;
  }
  json size = nullptr;
  if (const auto* i = std::get_if<int64_t>(&tamano.v)) size = *i;
  else if (!std::holds_alternative<std::nullptr_t>(tamano.v)) return std::nullopt;
  return json{{"artistas", *artistas},
              {"code", *code},
              {"duracion_segundos", std::move(seconds)},
              {"fingerprint", *fingerprint},
              {"formato", *formato},
              {"ruta_local", std::get<std::string>(ruta.v)},
              {"tamano_bytes", std::move(size)},
              {"titulo", std::get<std::string>(titulo.v)}};
}


}  // namespace

Result<json> admin_scan_folder(shell::AppHandle& app, std::string path) {
  if (!import::is_accessible_directory(path))
    return fail(AppError::validation(fmt::format("Path is not an accessible directory: {}", path)));
  const import::MusicFolderScanResult scan =
      MV_TRY(import::run_scan_phase(path, import::scan_progress_sink(app, "admin-scan-progress")));
  return import::serialize_scan_result(scan);
}

Result<std::string> admin_read_media_file(std::string folder_path, std::string relative_path) {
  MV_TRY(admin::require_local_admin("admin session required to read media files"));
  const fs::path candidate = fs::path(folder_path) / relative_path;
  const fs::path confined = MV_TRY(admin::confine_path(folder_path, candidate));
  // A link inside the folder is read at its target, opened with no further link followed.
  const fs::path target = MV_TRY(admin::resolve_confined(folder_path, confined));
  auto bytes = admin::read_file_nofollow(target);
  if (!bytes) return fail(AppError::io(fmt::format("No se pudo leer {}: {}", confined.string(), bytes.error().message())));
  return base64_encode(*bytes);
}

Result<std::string> admin_export_local_files(db::DbPool& pool) {
  std::vector<json> rows;
  {
    auto conn = MV_TRY(pool.get());
    // A step that fails ends the export with its error rather than with a shortened list.
    for (const auto& row : MV_TRY(db::list_local_file_export_rows(*conn)))
      if (auto r = export_row(row)) rows.push_back(std::move(*r));
  }
  json archivos = json::array();
  for (json& r : rows) archivos.push_back(std::move(r));
  const size_t total = archivos.size();
  const json document{{"archivos_locales", std::move(archivos)}, {"total", total}};
  try {
    return document.dump(2);
  } catch (const std::exception& e) {
    return fail(AppError::validation(fmt::format("JSON error: {}", e.what())));
  }
}

Result<std::optional<std::string>> admin_save_with_dialog(std::string content, std::string suggested_filename,
                                                          std::vector<shell::plugins::DialogFilter> filters) {
  MV_TRY(admin::require_local_admin("admin session required to save files"));
  const auto chosen = MV_TRY(shell::plugins::ask_save_path(std::move(filters), std::move(suggested_filename)));
  if (!chosen) return std::optional<std::string>();
  // Written beside the target and renamed over it: a failed write keeps the old file whole.
  if (auto written = write_file_atomically(*chosen, content); !written)
    return fail(AppError::io(fmt::format("Failed to write {}: {}", *chosen, written.error().message())));
  return chosen;
}

Result<admin::MediaIndex> admin_read_media_index(std::string folder_path) {
  if (!admin::readable_directory(folder_path))
    return fail(AppError::validation(fmt::format("Carpeta no accesible: {}", folder_path)));
  const fs::path file = fs::path(folder_path) / admin::kMediaIndexFile;
  auto text = read_file(file);
  if (!text) return fail(AppError::io(fmt::format("No se pudo leer {}: {}", file.string(), text.error().message())));
  auto index = admin::read_media_index(*text);
  if (!index) return fail(AppError::validation(fmt::format("media-index.json con formato inválido: {}", index.error().message())));
  return std::move(*index);
}

Result<std::string> admin_generate_music_elenco(std::string elenco_nombre, std::optional<std::string> elenco_descripcion,
                                                std::vector<admin::AdminTrackAnalysis> tracks) {
  log::SpanGuard span(log::Level::Info, kLogTarget, "admin_generate_music_elenco",
                      {log::kv("elenco_nombre", elenco_nombre),
                       log::kv("elenco_descripcion", elenco_descripcion ? json(*elenco_descripcion) : json(nullptr))});
  admin::MusicElencoCounts counts;
  std::string text = MV_TRY(admin::generate_music_elenco(elenco_nombre, elenco_descripcion, tracks, &counts));
  MV_INFO(kLogTarget, "Generated music elenco JSON", log::kv("canciones", counts.canciones),
          log::kv("artistas", counts.artistas));
  return text;
}

Result<void> admin_extract_audio_metadata(shell::AppHandle& app, std::string path) {
  log::SpanGuard span(log::Level::Info, kLogTarget, "admin_extract_audio_metadata", {log::kv("path", path)});
  // The background run keeps the application alive; a handle the host does not own is borrowed.
  std::shared_ptr<shell::AppHandle> handle;
  if (const auto* installed = shell::APP_HANDLE.get(); installed && installed->get() == &app) handle = *installed;
  else handle = std::shared_ptr<shell::AppHandle>(std::shared_ptr<void>(), &app);
  return admin::start_audio_metadata_extraction(std::move(handle), path);
}

Result<std::vector<admin::AdminTrackAnalysis>> admin_analyze_tracks(shell::AppHandle& app,
                                                                   std::vector<import::AudioFileInfo> files) {
  MV_TRY(admin::require_local_admin("admin session required to analyze tracks"));
  log::SpanGuard span(log::Level::Info, kLogTarget, "admin_analyze_tracks");
  return admin::analyze_tracks(app, files);
}

Result<admin::MediaExportResult> admin_export_media_to_folder(shell::AppHandle& app, std::string folder_path,
                                                              admin::MediaIndex index) {
  MV_TRY(admin::require_local_admin("admin session required to export media"));
  if (!admin::readable_directory(folder_path))
    return fail(AppError::validation(fmt::format("Carpeta no accesible: {}", folder_path)));
  const http::Client client = MV_TRY(external::build_external_api_client());
  return admin::export_media_to_folder(app, folder_path, index, client);
}

void register_admin_local(dispatch::CommandTable& t) {
  t.family(kLogTarget)
      .async("admin_scan_folder", admin_scan_folder, {"path"})
      .async("admin_extract_audio_metadata", admin_extract_audio_metadata, {"path"}, dispatch::SpanLevel::None)
      .async("admin_analyze_tracks", admin_analyze_tracks, {"files"}, dispatch::SpanLevel::None)
      .async("admin_export_media_to_folder", admin_export_media_to_folder, {"folderPath", "index"},
             dispatch::SpanLevel::None)
      .async("admin_read_media_file", admin_read_media_file, {"folderPath", "relativePath"})
      .async("admin_export_local_files", admin_export_local_files, {})
      .async("admin_save_with_dialog", admin_save_with_dialog, {"content", "suggestedFilename", "filters"},
             dispatch::SpanLevel::None)
      .async("admin_read_media_index", admin_read_media_index, {"folderPath"})
      .async("admin_generate_music_elenco", admin_generate_music_elenco,
             {"elencoNombre", "elencoDescripcion", "tracks"}, dispatch::SpanLevel::None);
}

}  // namespace marvolt::commands::admin_local
