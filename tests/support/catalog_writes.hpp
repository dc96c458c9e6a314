// A catalogue database of its own per test, with U1 signed in, and the readers the write
// tests use: counts, single values and the outbox rows of one entity type.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/catalog_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {

struct QueuedChange {
  std::string entidad_id;
  std::string operacion;
  json datos;
};

// Each test has its own database directory and an in-memory keychain. The helpers borrow a
// connection for one call and give it back on return, so a test can mix them with code that uses
// the same pool.
class CatalogWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_catalog_db(dir_.path(), 2);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    // The store is set through a free function and not held by the fixture alone, so TearDown has
    // to unset it or the next test would inherit it.
    platform::set_keychain_store(keychain_);
    security::reset_legacy_session_migration();
    sign_in(CatalogIds::U1);
  }
  void TearDown() override {
    platform::set_keychain_store(nullptr);
    security::reset_legacy_session_migration();
  }

  db::DbPool& pool() { return *pool_; }
  std::shared_ptr<db::DbPool> shared_pool() { return pool_; }

  void sign_in(const std::string& user) {
    // The token expires an hour after the current time and is stored under the same two names that
    // sign_out erases.
    ASSERT_TRUE(keychain_->set(build::APP_IDENTIFIER, security::SESSION_ACCESS,
                               TokenKeys::rs256(TokenKeys::claims(user, unix_now_seconds() + 3600))));
    auto c = pool_->get().value();
    ASSERT_TRUE(sign_in_locally(*c, user));
  }
  void sign_out() { ASSERT_TRUE(keychain_->erase(build::APP_IDENTIFIER, security::SESSION_ACCESS)); }

  void exec(const std::string& sql) {
    auto c = pool_->get().value();
    auto r = c->exec(sql);
    ASSERT_TRUE(r) << r.error().display() << "\n" << sql;
  }
  int64_t count(const std::string& sql) {
    auto c = pool_->get().value();
    return db::query_scalar<int64_t>(*c, sql).value();
  }
  // A NULL column comes back as nullopt; count has no such case and needs a query that yields an
  // integer.
  std::optional<std::string> text(const std::string& sql) {
    auto c = pool_->get().value();
    return db::query_scalar<std::optional<std::string>>(*c, sql).value();
  }
  // Rows with the same created_at are ordered by rowid, which keeps the result stable when several
  // changes are queued within one timestamp.
  std::vector<QueuedChange> outbox(const std::string& entity_type) {
    auto c = pool_->get().value();
    return db::query(
               *c,
               "SELECT entidad_id, operacion, datos FROM cola_sincronizacion WHERE entidad_tipo = ?1 "
               "ORDER BY created_at, rowid",
               [](const db::Row& r) {
                 return QueuedChange{r.get<std::string>(0), r.get<std::string>(1), json::parse(r.get<std::string>(2))};
               },
               entity_type)
        .value();
  }

  // Members are destroyed in reverse order, so the fixture drops its pool reference before the
  // directory object goes.
  TempDir dir_;
  std::shared_ptr<db::DbPool> pool_;
  TokenKeys keys_;
  std::shared_ptr<platform::MemoryKeychainStore> keychain_ = std::make_shared<platform::MemoryKeychainStore>();
};

}  // namespace marvolt::testing
