#include "commands/sync_media.hpp"

#include "commands/media.hpp"

namespace marvolt::commands {

void start_media_prefetch_after_sync(shell::AppHandle& app, db::DbPool&) {
  // The run outlives the cycle, so it holds the shared handles rather than the cycle's references.
  const auto* shared_app = shell::APP_HANDLE.get();
  auto pool = app.state().get<db::DbPool>();
  if (shared_app == nullptr || !pool) return;
  spawn_media_prefetch(*shared_app, std::move(pool));
}

}  // namespace marvolt::commands
