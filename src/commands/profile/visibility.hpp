// Which of the user's own sessions, collections and song sets are public, and the user's
// one-time confirmation of the publication notice. Local rows only: a change is recorded in
// the outbox and reaches the server with the next sync cycle.
//
// Every change acts for the signed-in user on that user's own content; the token is read for
// who it names (its signature and audience), not for its freshness, since nothing is sent.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "commands/profile/records.hpp"

namespace marvolt::commands::profile {

// The user's own live sessions, most recently changed first, then the top-level collections
// in their order.
Result<std::vector<VisibilityItem>> get_visibility_items(db::DbPool& pool);
// One transaction: the flag, a collection's cascade to its live subcollections and their
// outbox records are kept together or not at all; the queue event follows the commit.
Result<void> set_content_visibility(db::DbPool& pool, SetVisibilityRequest request);
Result<bool> get_publicacion_avisada(db::DbPool& pool, std::string usuario_id);
Result<void> mark_publicacion_avisada(db::DbPool& pool, std::string usuario_id);

}  // namespace marvolt::commands::profile
