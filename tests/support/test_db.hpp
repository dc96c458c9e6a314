// A migrated database on disk for one test, and a signed-in user for the code that needs one.
#pragma once

#include <memory>
#include <string>

#include "db/pool.hpp"
#include "platform/keychain.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {

// A database key for tests: 64 characters, all `c`.
inline SecretString pool_key(char c = 'a') { return SecretString(std::string(64, c)); }

// Pool options that fail fast when a connection is not given back, yet leave a loaded machine
// time to key and open new connections.
inline db::PoolOptions quick_pool_options() {
  db::PoolOptions o;
  o.checkout_timeout = std::chrono::milliseconds(1500);
  o.create_timeout = std::chrono::seconds(60);
  return o;
}

class TestDb {
 public:
  TestDb();  // a real SQLCipher pool on a temporary folder, migrated and seeded
  db::DbPool& pool() { return *pool_; }
  std::shared_ptr<db::DbPool> shared_pool() { return pool_; }
  db::PooledConnection conn();
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
};

// An in-memory keychain holding a session token for the user, whose `usuario` row exists.
// Restores the process's keychain when it goes.
class SignedInUser {
 public:
  explicit SignedInUser(TestDb& db, std::string user_id = "11111111-1111-4111-8111-111111111111",
                        std::string email = "facilitadora@example.com");
  ~SignedInUser();
  const std::string& id() const { return id_; }
  platform::MemoryKeychainStore& keychain() { return *store_; }
  // Leaves the keychain empty: nobody is signed in.
  void sign_out();

 private:
  std::string id_;
  std::shared_ptr<platform::MemoryKeychainStore> store_;
  TokenKeys keys_;
};

}  // namespace marvolt::testing
