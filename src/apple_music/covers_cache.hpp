// Playlist pictures waiting to become session covers. The server takes a session's cover only
// once sync has brought the session there, so imports write the picture to a private cache
// folder and queue it in `sesion_portada_pendiente`; the pending-cover upload sends it later.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::apple_music {

// "$XDG_CACHE_HOME/<application id>/music-import-covers" (XDG_CACHE_HOME defaulting to
// ~/.cache), made when missing, mode 0700. Io "cache dir: {}" when it cannot be had.
Result<std::filesystem::path> covers_cache_dir();

// "{sesion_id}.img" inside the folder, replacing an older file, mode 0600. The id must be a
// plain file name (Validation otherwise); Io "cover file: {}" when the write fails.
Result<std::filesystem::path> write_cover_file(const std::filesystem::path& dir, std::string_view sesion_id,
                                               std::string_view bytes);

// Queues the file as the session's cover; queuing a session again starts its attempts afresh.
Result<void> queue_session_cover(db::Connection& c, std::string_view sesion_id, const std::filesystem::path& file);

// The picture's kind ("jpg", "png" or "webp") when it may become a cover: Validation "Photo file
// is too large (max 5242880 bytes)" above that size, "Unknown image format" for other bytes.
Result<std::string_view> check_cover_bytes(std::string_view bytes);

}  // namespace marvolt::apple_music
