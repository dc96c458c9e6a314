/*
 * Two separate process-wide locks are kept here: one orders whole account operations, the other
 * covers a check and deletion of the stored tokens. The deleting functions take the second lock
 * themselves, so a caller must not already hold it.
 */
#include "security/account_turn.hpp"

#include "runtime/runtime.hpp"
#include "security/keychain.hpp"

namespace marvolt::security {

namespace {

runtime::DeadlineMutex g_account_turn;
std::mutex g_session_writes;

Result<void> clear_session_and_admin() {
  auto session = clear_session();
  auto admin = clear_admin_session();
  return session ? admin : session;
}

}  // namespace

AccountTurn::AccountTurn() : lock_(g_account_turn, std::try_to_lock) {
  if (lock_.owns_lock()) return;
  // Reached only when the turn is taken; the scope ends with the constructor, so holding the turn
  // is not counted as waiting.
  const runtime::BlockingScope waiting;
  lock_.lock();
}

size_t account_turns_waiting() { return g_account_turn.waiting(); }

std::unique_lock<std::mutex> lock_session_writes() { return std::unique_lock(g_session_writes); }

Result<void> clear_stored_session() {
  const auto writing = lock_session_writes();
  return clear_session_and_admin();
}

Result<bool> end_stored_session_if(const StoredPairCheck& still_meant) {
  const auto writing = lock_session_writes();
  // Read under the lock that covers the deletion; a failed read returns with nothing deleted.
  const auto access = MV_TRY(get_access_token());
  const auto refresh = MV_TRY(keychain_get(SESSION_REFRESH));
  if (!access && !refresh) return true;
  if (!still_meant(access, refresh)) return false;
  MV_TRYV(clear_session_and_admin());
  return true;
}

Result<bool> end_stored_session_sent_with(std::string_view sent_with) {
  // The check runs before this call returns, so the captured view need not outlive it.
  return end_stored_session_if([sent_with](const std::optional<SecretString>& access, const std::optional<SecretString>&) {
    return !access || access->view() == sent_with;
  });
}

}  // namespace marvolt::security
