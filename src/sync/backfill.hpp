// The one-time start-up backfill of the outbox: every never-synced row of the user's data goes
// into the outbox once (live rows as creations, soft-deleted ones as deletions), in an order
// where each table follows the tables its rows refer to. A complete run records the marker
// "backfill_sync_queue_v1" in the same transaction; later calls do nothing.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::sync::backfill {

inline constexpr const char* kMarker = "backfill_sync_queue_v1";

// Answers the number of outbox records written (0 once the marker is present). On failure
// nothing of the run remains and the next start-up tries again.
Result<uint64_t> run(db::Connection& conn);

}  // namespace marvolt::sync::backfill
