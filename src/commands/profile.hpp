// The account, notification, profile, network and content-visibility commands of the signed-in
// facilitator (their bodies live in src/profile).
#pragma once

#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "profile/records.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

// The signed-in user's own live sessions, most recently changed first, then the top-level
// collections in their order.
Result<std::vector<profile::VisibilityItem>> get_visibility_items(db::DbPool& pool);
// One transaction: the flag, a collection's cascade to its live subcollections and their
// outbox records are kept together or not at all; the queue event follows the commit.
Result<void> set_content_visibility(db::DbPool& pool, profile::SetVisibilityRequest request);

void register_profile(dispatch::CommandTable& t);

}  // namespace marvolt::commands
