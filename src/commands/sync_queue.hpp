// The front end's direct outbox commands: enqueue_sync and sync_soft_delete.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// Records the change as sent (merging into a waiting change of the same entity). An empty
// entity id is refused: Validation "entityId is required".
Result<void> enqueue_sync(db::DbPool& pool, std::string entity_type, std::string entity_id, std::string operation,
                          json data);

// Soft-deletes the row and records its deletion.
Result<void> sync_soft_delete(db::DbPool& pool, std::string entity_type, std::string entity_id);

void register_sync_queue(dispatch::CommandTable& t);

}  // namespace marvolt::commands
