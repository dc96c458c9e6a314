// The export of the central catalogue's artist photos and album covers into a folder: the listed
// images downloaded a few at a time into "artistas", then "portadas", then "media-index.json" listing
// what was stored. An entry that cannot be stored is counted and skipped; only the folder, its
// subfolders and the final index end a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "admin/media_index.hpp"
#include "core/error.hpp"
#include "core/event_emitter.hpp"
#include "core/json_codec.hpp"
#include "http/transport.hpp"

namespace marvolt::admin {

inline constexpr const char* kMediaExportProgress = "admin/media-export/progress";
// No image of the catalogue comes near this; a larger body is not kept.
inline constexpr uint64_t kMaxMediaBytes = 64ull << 20;
// How many images are downloaded at once.
inline constexpr size_t kMediaFetchSlots = 6;

struct MediaExportProgress {
  std::string kind;
  uint32_t current = 0;
  uint32_t total = 0;
};

struct MediaExportResult {
  uint32_t artistas_written = 0;
  uint32_t portadas_written = 0;
  uint32_t artistas_failed = 0;
  uint32_t portadas_failed = 0;
  std::string index_path;
};

// Downloads one image into the file; Io "HTTP GET {}: {}", "HTTP {} from {}", "read body of {}:
// {}" or "write {}: {}". Only http and https addresses are fetched, redirects included.
Result<void> fetch_media_to_file(const http::Client& client, const std::string& url, const std::string& target);

// The run on the caller's client (the command builds it for the public web).
Result<MediaExportResult> export_media_to_folder(EventEmitter& app, const std::string& folder_path,
                                                 const MediaIndex& index, const http::Client& client);

}  // namespace marvolt::admin

MV_RECORD(marvolt::admin::MediaExportProgress, kind, current, total);

MV_RECORD_CAMEL(marvolt::admin::MediaExportResult, artistas_written, portadas_written, artistas_failed, portadas_failed,
                index_path);
