// Pushing the outbox right away, outside the sync cycle: sign-out and account deletion call it
// so that no local change is lost with the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/sync_queue.hpp"
#include "runtime/deadline_mutex.hpp"

namespace marvolt::sync {

// One outbox push at a time in the process: the sync cycle and the forced flush take it for
// their whole run, so a row is never sent twice by two pushes at once.
runtime::DeadlineMutex& push_run_lock();
// Takes the push lock, waiting as long as the push at work takes; the wait is declared to the
// runtime, since the holder waits on the server.
[[nodiscard]] std::unique_lock<runtime::DeadlineMutex> wait_for_push_turn();

// The outbox rows still waiting for the server ('pendiente').
Result<int64_t> pending_queue_count(db::DbPool& pool);

// The outbox rows the server has not taken, in queue order: those still waiting and those that
// failed (refused, set aside as too large, left by a failed request, or parked).
Result<std::vector<db::UnacceptedQueueRow>> unaccepted_rows(db::DbPool& pool);
// Deletes the failed rows a newer change of their entity, which the server has taken,
// supersedes (db::drop_superseded_failed_queue_rows); answers how many went.
Result<int64_t> drop_superseded_failures(db::DbPool& pool);
// Whether a failed row is parked: this server version does not serve its type, so no push of it
// can succeed until the server changes.
bool is_parked(const db::UnacceptedQueueRow& row);

// Pushes until nothing is pending; after each pass, a failed row superseded by a newer change
// the server has taken goes (drop_superseded_failures). The limit is checked at the start of each pass (after the
// count), and it also bounds the wait for a sync cycle already pushing. Sync "force_flush timed
// out with {} pending rows" when it runs out; Unauthorized "force_flush requires auth" without
// a session; the first push failure otherwise (a 401 is not refreshed here).
Result<void> force_flush(db::DbPool& pool, std::chrono::nanoseconds limit);

}  // namespace marvolt::sync
