// A data home for the benchmarks that drive the real program's headless host as a signed-in user:
// made by a first start of the host (the database and its key), with a session of the user in
// its keychain, and its database opened for the rows the benchmark writes beforehand.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "build_config.hpp"
#include "db/pool.hpp"
#include "headless_host.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::bench {

// Makes the home; answers its database, to be closed before the benchmark's host starts.
inline std::shared_ptr<db::DbPool> open_signed_in_home(const std::filesystem::path& home, const std::string& user) {
  // The host is started with this process's environment: it trusts the tests' session key.
  setenv("MARVOLT_TEST_SESSION_PUBLIC_KEY", testing::TokenKeys::public_pem().c_str(), 1);
  { Host first(home); }  // creates the database and its key, then ends
  platform::FileKeychainStore keyring(home / (std::string(build::APP_IDENTIFIER) + "-keyring"));
  const std::string token =
      testing::TokenKeys::rs256(testing::TokenKeys::claims(user, testing::unix_now_seconds() + 86400));
  if (!keyring.set(build::APP_IDENTIFIER, security::SESSION_ACCESS, token)) throw std::runtime_error("no session stored");
  auto key = keyring.get(build::APP_IDENTIFIER, security::SQLCIPHER_KEY);
  if (!key || !*key) throw std::runtime_error("no database key");
  auto pool = db::DbPool::open(home / build::APP_IDENTIFIER / "marvolt.db", std::string((**key).view()), db::PoolOptions{});
  if (!pool) throw std::runtime_error(pool.error().display());
  return std::move(*pool);
}

}  // namespace marvolt::bench
