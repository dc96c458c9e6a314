// What sign-out and account deletion ask of the sync engine before the session ends: the
// number of pending outbox rows and a forced push of them within a time limit.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/error.hpp"
#include "db/pool.hpp"

namespace marvolt::commands::auth {

inline constexpr std::chrono::seconds SIGN_OUT_FLUSH_LIMIT{5};

Result<uint64_t> pending_outbox_count(db::DbPool& pool);
// Pushes until nothing is pending: Sync "force_flush timed out with {} pending rows" past the
// limit, Unauthorized "force_flush requires auth" without an access token.
Result<void> flush_outbox(db::DbPool& pool, std::chrono::milliseconds limit);

// Counts the pending rows and, when there are any, pushes them; a failed push is
// PendingChanges with the count and the push error's display text.
Result<void> push_pending_before_sign_out(db::DbPool& pool);

}  // namespace marvolt::commands::auth
