// The upload of the session covers that the music library import queued.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// How many queued covers this call uploaded; 0 at once while another call is at work.
Result<uint32_t> music_library_upload_pending_covers(shell::AppHandle& app, db::DbPool& pool);

void register_cover_uploads(dispatch::CommandTable& t);

}  // namespace marvolt::commands
