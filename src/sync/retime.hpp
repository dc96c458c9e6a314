// Re-timing a dependent entity's outbox rows behind its parent's waiting row, and the probe of a
// song's local state that the rejection reports print.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::sync {

// Moves the child's waiting or failed rows queued no later than the parent's waiting row to
// one second after it; answers how many rows moved (0 without a waiting parent row).
Result<int64_t> retime_children_after_parent(db::Connection& conn, std::string_view parent_type,
                                             std::string_view parent_id, std::string_view child_type,
                                             std::string_view child_id);

struct SongState {
  bool exists = false;
  bool pending_reconciliation = false;
};

// Never fails: a failure reads as a missing song.
SongState is_pending_reconciliation(db::Connection& conn, std::string_view cancion_id);

}  // namespace marvolt::sync
