// The local store holds one user's data at a time ("last_user_id"). When a sign-in brings
// another user, the previous user's unpushed outbox rows are saved to an orphan dump and every
// row that is not the new user's is deleted, in one transaction, before the new session is
// stored.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "security/account_turn.hpp"

namespace marvolt::session {

inline constexpr const char* LAST_USER_ID_KEY = "last_user_id";

// True when another user's data was on the device and has been handed over. A dump that
// cannot be written stops the switch with its error, and nothing is wiped. Waits for a sync
// cycle at work when the store changes hands.
Result<bool> apply_user_switch(db::DbPool& pool, std::string_view access_token);
// The whole hand-over to a new token pair, in the caller's account turn: the administrator's
// session ended unless the same user signs in again, the switch, the pair stored, then the new
// user's orphan dumps queued again. While the store changes hands it waits
// for a sync cycle at work and holds pushes back until the new pair is stored.
Result<bool> adopt_session_pair(const security::AccountTurn& turn, db::DbPool& pool, std::string_view access_token,
                                std::string_view refresh_token);
// The switch for the stored access token (false when none is stored), then the user's orphan
// dumps queued again; a failed switch signs the stored session out again.
Result<bool> switch_user_on_sign_in(db::DbPool& pool);
// Deletes every row of the user-owned tables that `keep_user_id` neither owns nor takes part
// in, and the per-user settings; runs inside the caller's transaction. An empty id keeps
// nobody's rows.
Result<void> wipe_other_users_data(db::Connection& c, const std::string& keep_user_id);

}  // namespace marvolt::session
