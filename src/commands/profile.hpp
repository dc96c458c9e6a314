// The account, notification, profile, network and content-visibility commands of the signed-in
// facilitator (their bodies live in src/profile).
#pragma once

#include <string>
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

// The signed-in user's "already told about publishing" flag: another user's id is refused.
Result<bool> get_publicacion_avisada(db::DbPool& pool, std::string usuario_id);
Result<void> mark_publicacion_avisada(db::DbPool& pool, std::string usuario_id);

void register_profile(dispatch::CommandTable& t);

}  // namespace marvolt::commands
