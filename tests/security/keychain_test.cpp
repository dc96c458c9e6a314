#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "build_config.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/log_capture.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::security {
namespace {

namespace fs = std::filesystem;
using platform::MemoryKeychainStore;
using testing::TokenKeys;

constexpr const char* kService = build::APP_IDENTIFIER;

// Every test gets an empty in-memory keychain and a process in which the legacy move has not
// run yet; tokens are signed with a key pair of the test.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<MemoryKeychainStore>();
    platform::set_keychain_store(store);
    reset_legacy_session_migration();
  }
  void TearDown() override {
    platform::set_keychain_store(nullptr);
    reset_legacy_session_migration();
  }
  void put(const char* account, const std::string& text) { ASSERT_TRUE(store->set(kService, account, text)); }
  std::optional<std::string> item(const char* account) const { return store->peek(kService, account); }

  std::shared_ptr<MemoryKeychainStore> store;
  TokenKeys keys;
};

TEST_F(KeychainTest, NobodySignedIn) {
  auto token = get_access_token();
  ASSERT_TRUE(token.has_value());
  EXPECT_FALSE(token->has_value());
  EXPECT_EQ(require_access_token().error(), AppError::unauthorized("Not authenticated"));
  EXPECT_EQ(require_session().error(), AppError::unauthorized("Not authenticated"));
  EXPECT_EQ(require_user_id().error(), AppError::unauthorized("Not authenticated"));
  EXPECT_EQ(user_id_from_session(), std::nullopt);
  EXPECT_TRUE(clear_session().has_value());
}

struct LegacyCase {
  const char* name;
  std::optional<std::string> access, refresh, v2_access, v2_refresh;  // before
  std::optional<std::string> want_v2_access, want_v2_refresh;         // after
};

TEST_F(KeychainTest, LegacyTokensMoveOnceAtTheFirstSessionRead) {
  const std::vector<LegacyCase> cases = {
      {"both legacy items", "old-a", "old-r", {}, {}, "old-a", "old-r"},
      {"present items already", "old-a", "old-r", "new-a", "new-r", "new-a", "new-r"},
      {"access token only", "old-a", {}, {}, {}, {}, {}},
      {"refresh token only", {}, "old-r", {}, {}, {}, {}},
      {"nothing stored", {}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.access) put(LEGACY_ACCESS_TOKEN, *c.access);
    if (c.refresh) put(LEGACY_REFRESH_TOKEN, *c.refresh);
    if (c.v2_access) put(SESSION_ACCESS, *c.v2_access);
    if (c.v2_refresh) put(SESSION_REFRESH, *c.v2_refresh);

    auto token = get_access_token();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->has_value() ? std::optional<std::string>((*token)->view()) : std::nullopt, c.want_v2_access);
    EXPECT_EQ(item(SESSION_ACCESS), c.want_v2_access);
    EXPECT_EQ(item(SESSION_REFRESH), c.want_v2_refresh);
    EXPECT_FALSE(item(LEGACY_ACCESS_TOKEN));
    EXPECT_FALSE(item(LEGACY_REFRESH_TOKEN));

    // Later reads of the same process leave legacy items alone.
    put(LEGACY_ACCESS_TOKEN, "later");
    ASSERT_TRUE(get_access_token().has_value());
    EXPECT_EQ(item(LEGACY_ACCESS_TOKEN), "later");
  }
}

TEST_F(KeychainTest, InterruptedLegacyMoveIsLoggedAndCompletedNextTime) {
  auto& logs = testing::LogCapture::instance();
  logs.clear();
  put(LEGACY_ACCESS_TOKEN, "old-a");
  put(LEGACY_REFRESH_TOKEN, "old-r");
  store->fail(MemoryKeychainStore::Op::Set, SESSION_ACCESS, "keyring locked");

  auto token = get_access_token();
  ASSERT_TRUE(token.has_value()) << "the reader goes on with its own read";
  EXPECT_FALSE(token->has_value());
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].target, "marvolt_lib::security::keychain");
  EXPECT_EQ(events[0].message,
            "legacy session migration failed: Keychain error: Failed to store session_access_v2: keyring locked");
  EXPECT_EQ(item(LEGACY_ACCESS_TOKEN), "old-a") << "nothing is deleted after the failure";
  EXPECT_EQ(item(LEGACY_REFRESH_TOKEN), "old-r");

  // The next start finds the legacy pair still in place and moves it.
  store->clear_failures();
  reset_legacy_session_migration();
  token = get_access_token();
  ASSERT_TRUE(token.has_value() && token->has_value());
  EXPECT_EQ((*token)->view(), "old-a");
  EXPECT_EQ(item(SESSION_REFRESH), "old-r");
  EXPECT_FALSE(item(LEGACY_ACCESS_TOKEN));
}

TEST_F(KeychainTest, SessionReadersOnStoredTokens) {
  const uint64_t now = testing::unix_now_seconds();
  // A token that expired long ago still names who is signed in.
  put(SESSION_ACCESS, TokenKeys::rs256(TokenKeys::claims("u-7", now - 86400)));
  EXPECT_EQ(require_user_id(), "u-7");
  EXPECT_EQ(user_id_from_session(), "u-7");
  auto claims = require_session();
  ASSERT_TRUE(claims.has_value()) << claims.error().display();
  EXPECT_EQ(claims->email, "ana@example.org");

  put(SESSION_ACCESS, TokenKeys::sign({{"alg", "RS256"}}, TokenKeys::claims("u-7", now + 600), /*foreign_key=*/true));
  EXPECT_EQ(require_user_id().error(), AppError::unauthorized("Invalid session token"));
  EXPECT_EQ(require_session().error(), AppError::unauthorized("Token validation failed: invalid signature"));
  EXPECT_EQ(user_id_from_session(), std::nullopt);

  store->fail(MemoryKeychainStore::Op::Get, SESSION_ACCESS, "bus gone");
  EXPECT_EQ(require_user_id().error(), AppError::keychain("Failed to read session_access_v2: bus gone"));
  EXPECT_EQ(user_id_from_session(), std::nullopt);
}

TEST_F(KeychainTest, ClearSessionAttemptsEveryDeletion) {
  for (const char* a : {SESSION_ACCESS, SESSION_REFRESH, LEGACY_ACCESS_TOKEN, LEGACY_REFRESH_TOKEN,
                        ADMIN_ACCESS_TOKEN, ADMIN_REFRESH_TOKEN, DEVICE_ID, SQLCIPHER_KEY})
    put(a, std::string("v-") + a);
  store->fail(MemoryKeychainStore::Op::Erase, SESSION_ACCESS, "denied");
  store->fail(MemoryKeychainStore::Op::Erase, LEGACY_REFRESH_TOKEN, "also denied");

  EXPECT_EQ(clear_session().error(), AppError::keychain("Failed to delete session_access_v2: denied"));
  // The refresh token is gone although an earlier deletion failed.
  EXPECT_FALSE(item(SESSION_REFRESH));
  EXPECT_FALSE(item(LEGACY_ACCESS_TOKEN));
  EXPECT_TRUE(item(SESSION_ACCESS));
  EXPECT_TRUE(item(LEGACY_REFRESH_TOKEN));
  for (const char* kept : {ADMIN_ACCESS_TOKEN, ADMIN_REFRESH_TOKEN, DEVICE_ID, SQLCIPHER_KEY}) EXPECT_TRUE(item(kept)) << kept;

  store->clear_failures();
  EXPECT_TRUE(clear_session().has_value());
  EXPECT_EQ(store->size(), 4u);
}

bool is_uuid_v4(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

TEST_F(KeychainTest, DeviceIdIsCreatedOnceAndReused) {
  store->fail(MemoryKeychainStore::Op::Set, DEVICE_ID, "read-only");
  EXPECT_EQ(get_or_create_device_id().error(), AppError::keychain("Failed to store device_id: read-only"));
  EXPECT_FALSE(item(DEVICE_ID));
  store->clear_failures();

  // Concurrent first uses agree on one identifier.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = get_or_create_device_id().value_or("error"); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(is_uuid_v4(seen[0])) << seen[0];
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(item(DEVICE_ID), seen[0]);

  put(DEVICE_ID, "not-a-uuid");
  EXPECT_EQ(get_or_create_device_id(), "not-a-uuid") << "a stored identifier is used as it is";
}

// A real encrypted database file made with `key`; returns its bytes.
std::string make_database(const fs::path& path, const std::string& key) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql = "PRAGMA key = '" + key + "'; CREATE TABLE t(x); INSERT INTO t VALUES (1);";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool is_lower_hex_64(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

class DbKeyTest : public KeychainTest {
 protected:
  void SetUp() override {
    KeychainTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "mv-dbkey-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    db = dir / "marvolt.db";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
    KeychainTest::TearDown();
  }
  fs::path dir, db;
};

TEST_F(DbKeyTest, FirstLaunchCreatesAndStoresAKey) {
  auto key = get_or_create_db_key(db);
  ASSERT_TRUE(key.has_value()) << key.error().display();
  EXPECT_TRUE(is_lower_hex_64(key->view())) << key->view();
  EXPECT_EQ(item(SQLCIPHER_KEY), std::string(key->view()));
  EXPECT_FALSE(fs::exists(db));

  auto again = get_or_create_db_key(db);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->view(), key->view());
}

TEST_F(DbKeyTest, ExistingDatabaseWithoutItsKeyIsRefusedAndUntouched) {
  const std::string before = make_database(db, std::string(64, 'b'));
  auto key = get_or_create_db_key(db);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().kind(), AppError::Kind::Security);
  EXPECT_NE(key.error().message().find("missing from the keychain"), std::string::npos) << key.error().message();
  EXPECT_NE(key.error().message().find(db.string()), std::string::npos);
  EXPECT_FALSE(item(SQLCIPHER_KEY)) << "no replacement key is stored";
  EXPECT_EQ(file_bytes(db), before);
}

TEST_F(DbKeyTest, StoredValuesAndFailures) {
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    bool database;
    std::optional<MemoryKeychainStore::Op> failing;
    const char* want;  // "new": a fresh key; "error: …": that error's display; else the value
  };
  const std::string odd64(64, 'Z');
  const std::vector<Row> rows = {
      {"64 characters, not hex, used as they are", odd64, true, {}, "odd"},
      {"other length beside a database is tried as it is", "short", true, {}, "short"},
      {"other length without a database is replaced", "short", false, {}, "new"},
      {"read failure", {}, false, MemoryKeychainStore::Op::Get, "error: Keychain error: Failed to read sqlcipher_key: x"},
      {"store failure", {}, false, MemoryKeychainStore::Op::Set, "error: Keychain error: Failed to store sqlcipher_key: x"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    if (r.stored) put(SQLCIPHER_KEY, *r.stored);
    if (r.database) make_database(db, r.stored.value_or("k"));
    if (r.failing) store->fail(*r.failing, SQLCIPHER_KEY, "x");
    auto key = get_or_create_db_key(db);
    const std::string want = r.want == std::string("odd") ? odd64 : r.want;
    if (want.starts_with("error: ")) {
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ("error: " + key.error().display(), want);
    } else if (want == "new") {
      ASSERT_TRUE(key.has_value()) << key.error().display();
      EXPECT_TRUE(is_lower_hex_64(key->view()));
      EXPECT_EQ(item(SQLCIPHER_KEY), std::string(key->view()));
    } else {
      ASSERT_TRUE(key.has_value()) << key.error().display();
      EXPECT_EQ(key->view(), want);
      EXPECT_EQ(item(SQLCIPHER_KEY), want);
    }
  }
}

}  // namespace
}  // namespace marvolt::security
