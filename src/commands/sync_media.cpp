/*
 * Supplies an empty prefetch hook, so the sync cycle's call changes nothing.
 */
#include "commands/sync_media.hpp"

namespace marvolt::commands {

void start_media_prefetch_after_sync(shell::AppHandle&, db::DbPool&) {}

}  // namespace marvolt::commands
