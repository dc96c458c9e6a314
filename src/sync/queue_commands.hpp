// Direct writes to the outbox on behalf of the front end: a change recorded exactly as sent,
// and the soft deletion of one row of a syncable table with its deletion record.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"

namespace marvolt::sync {

// "crear", "actualizar" or "eliminar", exactly; Sync "Invalid sync operation: {}" otherwise.
Result<db::SyncOperation> parse_sync_operation(std::string_view text);

// Marks the row `entity_id` of the syncable table deleted (`eliminado_at` and `updated_at` =
// now) and queues its deletion {"eliminado": true, "eliminado_at": now}, both in one
// transaction: the row is never left deleted without its record. A type outside the syncable
// list is refused before any statement is built; an id that matches no row still queues.
Result<void> soft_delete(db::Connection& conn, std::string_view entity_type, std::string_view entity_id);

}  // namespace marvolt::sync
