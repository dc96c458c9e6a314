// Queued session covers (sesion_portada_pendiente, filled by the music library import) reach
// the server once their session has: each picture is turned into a JPEG of quality 85 within
// 1200 x 1200, sent as the session's image, stored on the session row, and forgotten with its
// file. A session whose changes still wait in the outbox is passed over without losing an
// attempt; a failure counts one attempt and keeps its text on the row, and a row with 12
// attempts is no longer tried; the server's rate limit ends the run, leaving the rest as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::import {

inline constexpr int64_t kMaxCoverAttempts = 12;
inline constexpr int kCoverSide = 1200;
inline constexpr uint64_t kMaxSessionCoverPixels = 64ull * 1024 * 1024;

// The picture file (JPEG, PNG, WebP or TIFF by its first bytes; nothing else is decoded) as a
// baseline JPEG of quality 85 whose sides do not pass 1200 pixels (never enlarged). Io "read: {}"
// when the file cannot be read; Validation "cover could not be converted: {}" otherwise.
Result<std::string> convert_session_cover(const std::filesystem::path& source);

// Sends the picture as the session's image and answers the address the server gives it; no row
// is touched. Validation before any request when it is over 5 MiB or of no known kind.
Result<std::string> upload_sesion_imagen_bytes(shell::AppHandle& app, db::DbPool& pool, std::string_view sesion_id,
                                               std::string_view bytes);

// One run over the queue; answers how many covers were uploaded. While a run is under way,
// another call answers 0 at once.
Result<uint32_t> upload_pending_session_covers(shell::AppHandle& app, db::DbPool& pool);

}  // namespace marvolt::import
