// What sign-out and account deletion ask of the sync engine before the session ends: the
// pending outbox rows pushed within a time limit, and none left that the server has not taken.
#pragma once

#include <chrono>

#include "core/error.hpp"
#include "db/pool.hpp"

namespace marvolt::session {

inline constexpr std::chrono::seconds SIGN_OUT_FLUSH_LIMIT{5};

// Counts the pending rows and, when there are any, pushes them; a failed push is
// PendingChanges with the count and the push error's display text. Failed rows superseded by a
// newer change the server has taken go then, pushed or not. Rows the server has not
// accepted after that (refused, set aside, failed in an earlier cycle) are PendingChanges too,
// with their number and a text naming each; rows parked because this server version does not
// serve their type are named with them, but alone they let the session end.
Result<void> push_pending_before_sign_out(db::DbPool& pool);

}  // namespace marvolt::session
