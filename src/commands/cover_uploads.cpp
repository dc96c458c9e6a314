#include "commands/cover_uploads.hpp"

#include "dispatch/command_table.hpp"
#include "import/session_covers.hpp"

namespace marvolt::commands {

Result<uint32_t> music_library_upload_pending_covers(shell::AppHandle& app, db::DbPool& pool) {
  return import::upload_pending_session_covers(app, pool);
}

void register_cover_uploads(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::music_library")
      .async("music_library_upload_pending_covers", music_library_upload_pending_covers, {});
}

}  // namespace marvolt::commands
