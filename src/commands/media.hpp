// Cover and artist images: the background prefetch that stores them, and the read-only queries
// over what is stored.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/media.hpp"
#include "shell/app_handle.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// One prefetch run: downloads every cover and artist photo that has an address and no stored
// bytes, fits it into the stored cover form and stores it. Bytes that do not decode as an image
// are not stored: the item counts as failed and the next run tries it again. Reports progress
// as "media-prefetch-progress" and its outcome in the log only.
void prefetch_media_task(shell::AppHandle& app, db::DbPool& pool);

// Starts one run on the runtime and returns at once; the starters (the pool add, the sync cycle,
// the catalogue pull, the command) never wait for it.
void spawn_media_prefetch(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<db::DbPool> pool);

void emit_media_prefetch_progress(shell::AppHandle& app, std::string_view phase, uint64_t total, uint64_t done,
                                  uint64_t failed);

Result<void> prefetch_media(shell::AppHandle& app, db::DbPool& pool);
Result<db::AvailableMedia> list_available_media(db::DbPool& pool);
Result<std::optional<std::string>> get_portada_url(db::DbPool& pool, std::string id);
Result<std::optional<db::Blob>> get_portada(db::DbPool& pool, std::string id);

void register_media(dispatch::CommandTable& t);

}  // namespace marvolt::commands
