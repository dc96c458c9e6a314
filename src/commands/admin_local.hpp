// The administrator's local catalogue tools: folder scans, reading media files and a media index
// from a folder, the export of the local songs with their files, saving through the native
// dialog, the media export into a folder, the audio metadata extraction, the track analysis and
// the song-set document made from analysed tracks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "admin/media_export.hpp"
#include "admin/media_index.hpp"
#include "admin/track_analysis.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "import/scan_walk.hpp"
#include "shell/app_handle.hpp"
#include "shell/plugins/dialog_plugin.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands::admin_local {

inline constexpr const char* kLogTarget = "marvolt_lib::commands::admin";

Result<json> admin_scan_folder(shell::AppHandle& app, std::string path);
Result<std::string> admin_read_media_file(std::string folder_path, std::string relative_path);
// The local songs with their files as a pretty-printed document.
Result<std::string> admin_export_local_files(db::DbPool& pool);
Result<std::optional<std::string>> admin_save_with_dialog(std::string content, std::string suggested_filename,
                                                          std::vector<shell::plugins::DialogFilter> filters);
Result<admin::MediaIndex> admin_read_media_index(std::string folder_path);
Result<std::string> admin_generate_music_elenco(std::string elenco_nombre, std::optional<std::string> elenco_descripcion,
                                                std::vector<admin::AdminTrackAnalysis> tracks);

Result<void> admin_extract_audio_metadata(shell::AppHandle& app, std::string path);
Result<std::vector<admin::AdminTrackAnalysis>> admin_analyze_tracks(shell::AppHandle& app,
                                                                   std::vector<import::AudioFileInfo> files);
Result<admin::MediaExportResult> admin_export_media_to_folder(shell::AppHandle& app, std::string folder_path,
                                                              admin::MediaIndex index);

void register_admin_local(dispatch::CommandTable& t);

}  // namespace marvolt::commands::admin_local
