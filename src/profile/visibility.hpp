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
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "profile/records.hpp"

namespace marvolt::profile {

// The user's own live sessions, most recently changed first, then the top-level collections
// in their order.
Result<std::vector<VisibilityItem>> list_own_visibility_items(db::Connection& c, const std::string& me);
// The flag of one of the user's own items, with a collection's cascade to its live
// subcollections and their outbox records, on the caller's connection and transaction.
Result<void> apply_visibility(db::Connection& c, const std::string& me, const SetVisibilityRequest& request);
Result<bool> get_publicacion_avisada(db::DbPool& pool, std::string usuario_id);
Result<void> mark_publicacion_avisada(db::DbPool& pool, std::string usuario_id);

}  // namespace marvolt::profile
