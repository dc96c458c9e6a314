// Sign-in, sign-out, the user switch, the account deletion and the administrator's own session
// decide whose session and whose data the device holds. They take turns: one at a time in the
// process, each from its first change of the session or the store to its answer, so that one
// never meets another halfway (a sign-out still pushing while a sign-in hands the store to
// another user, an administrator sign-in answered after its user has signed out).
//
// The end of a session the server refused runs outside the turns (a sync cycle or a command
// meets the refusal); it ends the stored session only while that is still the one refused.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/secret_string.hpp"
#include "runtime/deadline_mutex.hpp"

namespace marvolt::security {

// The turn, held for the object's life. The wait for it is declared to the runtime: the holder
// may be waiting on the server. Functions that must run inside a turn take one as a parameter.
class AccountTurn {
 public:
  AccountTurn();
  AccountTurn(const AccountTurn&) = delete;
  AccountTurn& operator=(const AccountTurn&) = delete;

 private:
  std::unique_lock<runtime::DeadlineMutex> lock_;
};

// How many operations wait for their turn right now (tests watch a wait begin with it).
size_t account_turns_waiting();

// Held only around each write of the stored token pairs (and the check before it), never across
// a request: a token refresh, which runs outside the turns, stores its new pair only while the
// session it renewed is still the stored one.
[[nodiscard]] std::unique_lock<std::mutex> lock_session_writes();

// Deletes the stored session (clear_session) and the administrator's session, which belongs to
// the user signed in when it was made (clear_admin_session), under that lock. Every deletion is
// attempted; the first failure is answered.
Result<void> clear_stored_session();

// The stored pair as the check of end_stored_session_if sees it.
using StoredPairCheck =
    std::function<bool(const std::optional<SecretString>& access, const std::optional<SecretString>& refresh)>;

// Ends the stored session (as clear_stored_session) when `still_meant` says it is still the
// one the caller was refused for; one stored since (another user's sign-in) stays. True when no
// session is left: this one ended now, or nothing was stored any more.
Result<bool> end_stored_session_if(const StoredPairCheck& still_meant);

// The same for a session given up with the access token `sent_with`: it ends while that is still
// the stored access token (or no access token is left beside its refresh token).
Result<bool> end_stored_session_sent_with(std::string_view sent_with);

}  // namespace marvolt::security
