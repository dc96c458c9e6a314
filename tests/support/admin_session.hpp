// The owner item the program writes beside an administrator pair (admin/tokens.hpp), for the
// tests and benchmarks that put a pair in a keychain themselves.
#pragma once

#include "admin/tokens.hpp"
#include "build_config.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"

namespace marvolt::testing {

// Records the stored pair as made while `owner` was signed in (none: nobody was).
inline Result<void> record_admin_owner(platform::KeychainStore& store, const admin::AdminOwner& owner = std::nullopt) {
  return store.set(build::APP_IDENTIFIER, security::ADMIN_SESSION_OWNER, admin::owner_record(owner));
}

}  // namespace marvolt::testing
