#include "sync/queue_commands.hpp"

#include <string>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "log/log.hpp"
#include "sync/backfill_rows.hpp"

namespace marvolt::sync {

Result<db::SyncOperation> parse_sync_operation(std::string_view text) {
  for (db::SyncOperation op : {db::SyncOperation::Create, db::SyncOperation::Update, db::SyncOperation::Delete})
    if (codec::enum_text(op) == text) return op;
  return fail(AppError::sync(fmt::format("Invalid sync operation: {}", text)));
}

Result<void> soft_delete(db::Connection& conn, std::string_view entity_type, std::string_view entity_id) {
  // The type names the table of the statement, so only the syncable list may reach it.
  if (!db::is_syncable(entity_type))
    return fail(AppError::sync(fmt::format("Entity type '{}' is not syncable", entity_type)));
  log::SpanGuard span(log::Level::Debug, db::kSyncEngineTarget, "soft_delete",
                      {log::kv("entity_type", std::string(entity_type)), log::kv("entity_id", std::string(entity_id))});
  const std::string now = utc_now_iso();
  return db::in_transaction(conn, [&]() -> Result<void> {
    MV_TRYV(db::soft_delete_synced_row(conn, entity_type, entity_id, now));
    // The deletion carries the row as it stands (its whole row as the backfill sends one), so
    // that every device holds its last values deleted; this device's version of it is no part
    // of the row's content. An id that names no row sends the deletion alone.
    json row = json::object();
    MV_TRYV(db::visit_row_by_id(conn, entity_type, entity_id, [&](const db::Row& r) -> Result<void> {
      row = MV_TRY(backfill::deleted_row_record(r, backfill::column_names(r)));
      return {};
    }));
    MV_TRY(db::enqueue(conn, entity_type, entity_id, db::SyncOperation::Delete, db::deleted_row_payload(std::move(row), now)));
    return {};
  });
}

}  // namespace marvolt::sync
