// A signed-in user for the benchmarks whose commands act for the session's user: a token signed
// with the tests' key pair, in a keychain of its own. The keychain and the session key are
// process-wide and other benchmarks install their own, so a benchmark installs this one when it
// starts.
#pragma once

#include <memory>
#include <string>

#include "build_config.hpp"
#include "platform/keychain.hpp"
#include "security/jwt.hpp"
#include "security/keychain.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::bench {

class SignedInUser {
 public:
  explicit SignedInUser(const std::string& user) {
    const std::string token =
        testing::TokenKeys::rs256(testing::TokenKeys::claims(user, testing::unix_now_seconds() + 86400 * 365));
    stored_ = keychain_->set(build::APP_IDENTIFIER, security::SESSION_ACCESS, token).has_value();
  }
  // Makes this user the signed-in one; false when the token could not be stored.
  bool install() const {
    security::set_session_public_key_pem(testing::TokenKeys::public_pem());
    platform::set_keychain_store(keychain_);
    return stored_;
  }

 private:
  std::shared_ptr<platform::MemoryKeychainStore> keychain_ = std::make_shared<platform::MemoryKeychainStore>();
  bool stored_ = false;
};

}  // namespace marvolt::bench
