// The media prefetch that a sync cycle starts after it pulled covers or artists.
#pragma once

#include "db/pool.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::commands {

// Starts the download of the pulled covers' and artists' images in the background; returns at
// once. Does nothing yet: the prefetch itself lives with the catalogue media.
void start_media_prefetch_after_sync(shell::AppHandle& app, db::DbPool& pool);

}  // namespace marvolt::commands
