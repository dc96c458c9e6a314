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
  const runtime::BlockingScope waiting;
  lock_.lock();
}

size_t account_turns_waiting() { return g_account_turn.waiting(); }

std::unique_lock<std::mutex> lock_session_writes() { return std::unique_lock(g_session_writes); }

Result<void> clear_stored_session() {
  const auto writing = lock_session_writes();
  return clear_session_and_admin();
}

}  // namespace marvolt::security
