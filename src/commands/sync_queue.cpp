#include "commands/sync_queue.hpp"

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "dispatch/command_table.hpp"
#include "sync/queue_commands.hpp"

namespace marvolt::commands {

Result<void> enqueue_sync(db::DbPool& pool, std::string entity_type, std::string entity_id, std::string operation,
                          json data) {
  // A change without an entity names nothing the server could apply it to.
  if (entity_id.empty()) return fail(AppError::validation("entityId is required"));
  auto conn = MV_TRY(pool.get());
  const db::SyncOperation op = MV_TRY(sync::parse_sync_operation(operation));
  // Stored with every object's keys in byte order, as every other change is. The change is made
  // now: a time the caller's record carries is the page's to say, not the change's.
  MV_TRY(db::enqueue_changed_at(*conn, entity_type, entity_id, op, db::sorted_payload(data), utc_now_iso()));
  return {};
}

Result<void> sync_soft_delete(db::DbPool& pool, std::string entity_type, std::string entity_id) {
  if (entity_id.empty()) return fail(AppError::validation("entityId is required"));
  auto conn = MV_TRY(pool.get());
  return sync::soft_delete(*conn, entity_type, entity_id);
}

void register_sync_queue(dispatch::CommandTable& t) {
  t.family("marvolt_lib::commands::sync")
      .sync("enqueue_sync", enqueue_sync, {"entityType", "entityId", "operation", "data"})
      .sync("sync_soft_delete", sync_soft_delete, {"entityType", "entityId"});
}

}  // namespace marvolt::commands
