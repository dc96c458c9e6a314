// Repairing push rows the server refused as "forbidden" because it does not yet know their
// parent (a session, song set, collection or group) as the user's: an owned parent is queued
// again and the child moved behind it; a child whose parent is not the user's can never
// succeed, so its outbox rows go.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/push.hpp"

namespace marvolt::sync {

struct RepairResult {
  int64_t parents_requeued = 0;
  int64_t entries_evicted = 0;
};

// Runs in the caller's transaction.
Result<RepairResult> repair_forbidden_rejections(db::Connection& conn, std::string_view user_id,
                                                 const std::vector<RejectedPush>& rejected);

// The push phase's side: finds the device's user, runs the repair in one transaction and logs;
// never fails.
void repair_forbidden_rejections(db::Connection& conn, const std::vector<RejectedPush>& rejected);

}  // namespace marvolt::sync
