// The local store holds one user's data at a time ("last_user_id"). When a sign-in brings
// another user, the new session is stored first; then the previous user's unpushed outbox rows
// are saved to an orphan dump and every row that is not the new user's is deleted, in one
// transaction. A session whose user is not the store's recorded owner (a start stopped between
// the two) is handed the store at the next start, before anything else reads it.
#pragma once

#include <optional>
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
// cycle at work when the store changes hands, and refuses writes until it is the new user's.
Result<bool> apply_user_switch(db::DbPool& pool, std::string_view access_token);
// The whole hand-over to a new token pair, in the caller's account turn: the administrator's
// session ended unless the same user signs in again, the pair stored, the switch, then the new
// user's orphan dumps queued again. A pair the keychain refuses is the answer, with the store
// as it was; a switch that fails after the pair is stored puts the previous session back (or
// leaves nobody signed in when there was none, or it cannot be put back). While
// the store changes hands it waits for a sync cycle at work, holds pushes back and refuses
// writes (db::OutboxHold).
Result<bool> adopt_session_pair(const security::AccountTurn& turn, db::DbPool& pool, std::string_view access_token,
                                std::string_view refresh_token);
// The switch for the stored access token (false when none is stored), then the user's orphan
// dumps queued again; a failed switch signs the stored session out again.
Result<bool> switch_user_on_sign_in(db::DbPool& pool);
// At start-up, before any repair or replay: the user of the stored session, once the store is
// theirs. A session whose user is not the recorded owner runs the switch first (the owner's
// unsent rows dumped, the store wiped, the user recorded), and is signed out when it fails (a
// store with no recorded owner is left for the next sign-in to record, as before);
// none when no session is stored, its token does not decode, or it was signed out. A keychain
// that cannot be read is its error.
Result<std::optional<std::string>> take_store_for_stored_session(db::DbPool& pool);
// Deletes every row of the user-owned tables that `keep_user_id` neither owns nor takes part
// in, and the per-user settings; runs inside the caller's transaction. An empty id keeps
// nobody's rows.
Result<void> wipe_other_users_data(db::Connection& c, const std::string& keep_user_id);

}  // namespace marvolt::session
