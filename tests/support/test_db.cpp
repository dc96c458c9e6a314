#include "support/test_db.hpp"

#include "build_config.hpp"
#include "db/migrations.hpp"
#include "security/keychain.hpp"

namespace marvolt::testing {

TestDb::TestDb() {
  db::PoolOptions options;
  options.create_timeout = std::chrono::seconds(60);
  pool_ = db::DbPool::open(dir_ / "marvolt.db", std::string(64, 'k'), options).value();
  auto c = pool_->get().value();
  db::run_migrations(*c).value();
  db::seed_unknown_artist(*c).value();
}

db::PooledConnection TestDb::conn() { return pool_->get().value(); }

SignedInUser::SignedInUser(TestDb& db, std::string user_id, std::string email)
    : id_(std::move(user_id)), store_(std::make_shared<platform::MemoryKeychainStore>()) {
  platform::set_keychain_store(store_);
  security::reset_legacy_session_migration();
  const std::string token = TokenKeys::rs256(TokenKeys::claims(id_, unix_now_seconds() + 3600));
  (void)store_->set(build::APP_IDENTIFIER, security::SESSION_ACCESS, token);
  auto c = db.conn();
  (void)db::execute(*c,
                    "INSERT OR IGNORE INTO usuario (id, email, nombre, created_at, updated_at) "
                    "VALUES (?1, ?2, ?2, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')",
                    id_, email);
}

SignedInUser::~SignedInUser() {
  platform::set_keychain_store(nullptr);
  security::reset_legacy_session_migration();
}

void SignedInUser::sign_out() { (void)store_->erase(build::APP_IDENTIFIER, security::SESSION_ACCESS); }

}  // namespace marvolt::testing
