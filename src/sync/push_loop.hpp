// The push phase of a sync cycle: the outbox read once, pushed chunk by chunk (one replay after
// an expired token), stopping at the first chunk that fails as a whole; a chunk the server
// refuses as too large is halved instead, until the row too large stands alone and is set aside
// with an error naming it. Then the reports of what the server refused, the songs behind refused
// links marked for reconciliation, and the repair of rows refused for a parent the server does
// not know is the user's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/cycle_state.hpp"

namespace marvolt::sync {

// Only a failure to read the outbox (or to take a connection for it) is an error.
Result<void> push_outbox(CycleState& state);

// After the pull, when applying the server's copies queued changes (the author row a session
// made live again records, the rows that went with a pulled deletion, a child that followed its
// deleted parent): pushes the waiting rows but those the push read and left waiting unchanged,
// so that a cycle ends with nothing of its own making left to send, and a quiet round is idle.
// Nothing is sent when a push or the pull failed as a whole: the server is not taking changes
// now, and the next cycle sends them. Only a failure to read the outbox is an error.
Result<void> push_what_the_cycle_queued(CycleState& state);

// The `local_probe` text of the rejection summary, for the types that have one.
std::optional<std::string> probe_rejected_sample(db::Connection& conn, const RejectedPush& sample);

// Marks the user songs behind 'invalid' link rejections for reconciliation; never fails.
int64_t flag_fk_rejected_canciones(db::Connection& conn, const std::vector<RejectedPush>& rejected);

}  // namespace marvolt::sync
