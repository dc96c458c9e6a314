// The sync cycle and the sync commands: `trigger_sync` runs one cycle, `get_sync_status` and
// `get_sync_conflicts` show what waits, `dismiss_sync_conflict` acknowledges a conflict.
//
// One cycle runs at a time in the process. A call that arrives while a cycle runs waits for it
// and then runs one more cycle, which every caller that arrived meanwhile shares (they all get
// its answer), so a change made during a cycle is still sent by the call that follows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "shell/app_handle.hpp"
#include "sync/server_copy.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

struct SyncCycleResult {
  uint64_t pushed = 0;
  uint64_t pulled = 0;
  uint64_t conflicts = 0;
  uint64_t errors = 0;
};

struct SyncStatusSummary {
  std::string indicator;
  uint64_t pending_count = 0;
  uint64_t unnotified_conflicts = 0;
  std::optional<std::string> last_error;
};

inline constexpr const char* SYNC_STATUS_EVENT = "sync-status";
inline constexpr const char* SYNC_APPLIED_EVENT = "sync-applied";

// The whole cycle; waits for a cycle already running, then runs (or shares) the next one.
Result<SyncCycleResult> run_sync_cycle(shell::AppHandle& app, db::DbPool& pool);

void emit_sync_status(shell::AppHandle& app, std::string_view status, std::optional<std::string> error);

// Rows waiting for the server (failed ones included: the next cycle retries them), the
// conflicts not yet dismissed, and the pulled rows that could not be applied: indicator "error"
// with their count and the oldest one's failure as `last_error` while any is set aside.
Result<SyncStatusSummary> get_sync_status(db::DbPool& pool);
Result<std::vector<sync::SyncConflict>> get_sync_conflicts(db::DbPool& pool);
Result<void> dismiss_sync_conflict(db::DbPool& pool, std::string conflict_id);

Result<SyncCycleResult> trigger_sync(shell::AppHandle& app, db::DbPool& pool);

void register_sync(dispatch::CommandTable& t);

}  // namespace marvolt::commands

MV_RECORD(marvolt::commands::SyncCycleResult, pushed, pulled, conflicts, errors);
MV_RECORD(marvolt::commands::SyncStatusSummary, indicator, pending_count, unnotified_conflicts, last_error);
