/*
 * Runs the session, device id and database key functions against in-memory keychain stores, and
 * the key tests against real encrypted database files in a temporary directory. The store in use
 * and the mark that the legacy move has run belong to the whole process, so the fixtures set both
 * up before a test and reset them after it. The fixtures build on one another: one store, then a
 * directory for a database, then two stores between which get_or_create_db_key must choose. Table
 * tests call SetUp again for each row, so a row never sees the items or failures of the one
 * before.
 */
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
#include "core/fs_util.hpp"

namespace marvolt::security {
namespace {

namespace fs = std::filesystem;
using platform::MemoryKeychainStore;
using testing::TokenKeys;

// Items are filed under service and account; the tests must use the application's own service name
// to plant and find what the tested functions read.
constexpr const char* kService = build::APP_IDENTIFIER;

// Every test gets an empty in-memory keychain and a process in which the legacy move has not
// run yet; tokens are signed with a key pair of the test.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<MemoryKeychainStore>();
    // The fixture keeps its own reference to the installed store, so a test can plant items,
    // inject failures and look at the result behind the functions' backs.
    platform::set_keychain_store(store);
    reset_legacy_session_migration();
  }
  void TearDown() override {
    // Takes the test's store out of the process-wide place, so that later tests cannot read its
    // items.
    platform::set_keychain_store(nullptr);
    reset_legacy_session_migration();
  }
  // A failed ASSERT here leaves only this helper, not the test that called it.
  void put(const char* account, const std::string& text) { ASSERT_TRUE(store->set(kService, account, text)); }
  // Looks into the store directly and gives nullopt for a missing item, so checks do not rest on
  // the functions under test.
  std::optional<std::string> item(const char* account) const { return store->peek(kService, account); }

  std::shared_ptr<MemoryKeychainStore> store;
  TokenKeys keys;
};

TEST_F(KeychainTest, NobodySignedIn) {
  auto token = get_access_token();
  // The result has two layers: the outer one says that the read worked, the inner one whether a
  // token is there. Nobody signed in is a successful read of nothing; only the require_ functions
  // turn it into an error.
  ASSERT_TRUE(token.has_value());
  EXPECT_FALSE(token->has_value());
  EXPECT_EQ(require_access_token().error(), AppError::unauthorized("Not authenticated"));
  EXPECT_EQ(require_session().error(), AppError::unauthorized("Not authenticated"));
  EXPECT_EQ(require_user_id().error(), AppError::unauthorized("Not authenticated"));
  EXPECT_EQ(user_id_from_session(), std::nullopt);
  // Clearing is no error when there is nothing to delete.
  EXPECT_TRUE(clear_session().has_value());
}

// An empty optional means that the item is absent, both when planting and when comparing.
struct LegacyCase {
  const char* name;
  std::optional<std::string> access, refresh, v2_access, v2_refresh;  // before
  std::optional<std::string> want_v2_access, want_v2_refresh;         // after
};

TEST_F(KeychainTest, LegacyTokensMoveOnceAtTheFirstSessionRead) {
  // The legacy tokens move only as a pair: a lone one is deleted and leaves nobody signed in.
  // Tokens already under the present names win, and the legacy ones are then just removed.
  const std::vector<LegacyCase> cases = {
      {"both legacy items", "old-a", "old-r", {}, {}, "old-a", "old-r"},
      {"present items already", "old-a", "old-r", "new-a", "new-r", "new-a", "new-r"},
      {"access token only", "old-a", {}, {}, {}, {}, {}},
      {"refresh token only", {}, "old-r", {}, {}, {}, {}},
      {"nothing stored", {}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the row an empty store and lets the move run again; without the reset only the first
    // row would exercise it.
    SetUp();
    if (c.access) put(LEGACY_ACCESS_TOKEN, *c.access);
    if (c.refresh) put(LEGACY_REFRESH_TOKEN, *c.refresh);
    if (c.v2_access) put(SESSION_ACCESS, *c.v2_access);
    if (c.v2_refresh) put(SESSION_REFRESH, *c.v2_refresh);

    auto token = get_access_token();
    ASSERT_TRUE(token.has_value());
    // Unwraps the secret into a plain optional string, so "no token" and a wrong token are both
    // caught by one comparison.
    EXPECT_EQ(token->has_value() ? std::optional<std::string>((*token)->view()) : std::nullopt, c.want_v2_access);
    EXPECT_EQ(item(SESSION_ACCESS), c.want_v2_access);
    EXPECT_EQ(item(SESSION_REFRESH), c.want_v2_refresh);
    EXPECT_FALSE(item(LEGACY_ACCESS_TOKEN));
    EXPECT_FALSE(item(LEGACY_REFRESH_TOKEN));

    // Later reads of the same process leave legacy items alone.
    put(LEGACY_ACCESS_TOKEN, "later");
    // This read must ignore the newly planted legacy item, as the move has already had its one run
    // in this process.
    ASSERT_TRUE(get_access_token().has_value());
    EXPECT_EQ(item(LEGACY_ACCESS_TOKEN), "later");
  }
}

TEST_F(KeychainTest, InterruptedLegacyMoveIsLoggedAndCompletedNextTime) {
  auto& logs = testing::LogCapture::instance();
  logs.clear();
  put(LEGACY_ACCESS_TOKEN, "old-a");
  put(LEGACY_REFRESH_TOKEN, "old-r");
  // The very first write of the move fails, before anything has been copied.
  store->fail(MemoryKeychainStore::Op::Set, SESSION_ACCESS, "keyring locked");

  auto token = get_access_token();
  ASSERT_TRUE(token.has_value()) << "the reader goes on with its own read";
  // With the legacy token not copied, the reader finds nothing under the present name and reports
  // nobody signed in, without an error.
  EXPECT_FALSE(token->has_value());
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].target, "marvolt_lib::security::keychain");
  EXPECT_EQ(events[0].message,
            "legacy session migration failed: Keychain error: Failed to store session_access_v2: keyring locked");
  // The copies have to be stored before the originals are deleted; the other way round, this
  // failure would lose the session.
  EXPECT_EQ(item(LEGACY_ACCESS_TOKEN), "old-a") << "nothing is deleted after the failure";
  EXPECT_EQ(item(LEGACY_REFRESH_TOKEN), "old-r");

  // The next start finds the legacy pair still in place and moves it.
  store->clear_failures();
  // Stands in for a restart: the failed attempt also counts as this process's one run.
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
  // The full session check accepts the expired token as well, so expiry is not enforced by any of
  // these readers.
  auto claims = require_session();
  ASSERT_TRUE(claims.has_value()) << claims.error().display();
  EXPECT_EQ(claims->email, "ana@example.org");

  // Signed by another key pair: require_user_id answers with a fixed message, while
  // require_session passes on the reason.
  put(SESSION_ACCESS, TokenKeys::sign({{"alg", "RS256"}}, TokenKeys::claims("u-7", now + 600), /*foreign_key=*/true));
  EXPECT_EQ(require_user_id().error(), AppError::unauthorized("Invalid session token"));
  EXPECT_EQ(require_session().error(), AppError::unauthorized("Token validation failed: invalid signature"));
  EXPECT_EQ(user_id_from_session(), std::nullopt);

  store->fail(MemoryKeychainStore::Op::Get, SESSION_ACCESS, "bus gone");
  // A store that cannot be read is reported as a keychain error and not as "Not authenticated".
  // user_id_from_session has no room for a reason and gives nullopt for both.
  EXPECT_EQ(require_user_id().error(), AppError::keychain("Failed to read session_access_v2: bus gone"));
  EXPECT_EQ(user_id_from_session(), std::nullopt);
}

TEST_F(KeychainTest, ClearSessionAttemptsEveryDeletion) {
  // Fills all eight accounts, four of the session and four that must survive signing out, each
  // with a value of its own.
  for (const char* a : {SESSION_ACCESS, SESSION_REFRESH, LEGACY_ACCESS_TOKEN, LEGACY_REFRESH_TOKEN,
                        ADMIN_ACCESS_TOKEN, ADMIN_REFRESH_TOKEN, DEVICE_ID, SQLCIPHER_KEY})
    put(a, std::string("v-") + a);
  // Two deletions fail, with different texts, so the test can tell which of the errors is
  // returned: the first.
  store->fail(MemoryKeychainStore::Op::Erase, SESSION_ACCESS, "denied");
  store->fail(MemoryKeychainStore::Op::Erase, LEGACY_REFRESH_TOKEN, "also denied");

  EXPECT_EQ(clear_session().error(), AppError::keychain("Failed to delete session_access_v2: denied"));
  // The refresh token is gone although an earlier deletion failed.
  EXPECT_FALSE(item(SESSION_REFRESH));
  EXPECT_FALSE(item(LEGACY_ACCESS_TOKEN));
  // The two items whose deletion was refused are still there, and the second attempt further down
  // removes them.
  EXPECT_TRUE(item(SESSION_ACCESS));
  EXPECT_TRUE(item(LEGACY_REFRESH_TOKEN));
  // Admin tokens, the device id and the database key do not belong to the session. Deleting the
  // last of these would leave the database without its key.
  for (const char* kept : {ADMIN_ACCESS_TOKEN, ADMIN_REFRESH_TOKEN, DEVICE_ID, SQLCIPHER_KEY}) EXPECT_TRUE(item(kept)) << kept;

  store->clear_failures();
  EXPECT_TRUE(clear_session().has_value());
  // Eight items were stored and the four of the session are gone.
  EXPECT_EQ(store->size(), 4u);
}

// Accepts the lower-case text form only: 36 characters, with dashes at 8, 13, 18 and 23 and hex
// digits elsewhere.
bool is_uuid_v4(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Catches both a missing dash and one in the wrong place.
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  // Index 14 holds the version digit, which is 4, and index 19 the variant, which is one of 8, 9,
  // a and b.
  return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

TEST_F(KeychainTest, DeviceIdIsCreatedOnceAndReused) {
  store->fail(MemoryKeychainStore::Op::Set, DEVICE_ID, "read-only");
  // An identifier that could not be stored must not be handed out, since the next call would make
  // a different one.
  EXPECT_EQ(get_or_create_device_id().error(), AppError::keychain("Failed to store device_id: read-only"));
  EXPECT_FALSE(item(DEVICE_ID));
  store->clear_failures();

  // Concurrent first uses agree on one identifier.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector that already has its full size, so the
  // references stay valid and no lock is needed. A failed call leaves "error", which the checks
  // below would catch.
  for (auto& s : seen) threads.emplace_back([&s] { s = get_or_create_device_id().value_or("error"); });
  // All threads must have ended before their results are read.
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
  // Few key-derivation rounds: the tests only need a file that this key alone opens.
  const std::string sql = "PRAGMA key = '" + key + "'; PRAGMA kdf_iter = 1000; CREATE TABLE t(x); INSERT INTO t VALUES (1);";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // Closed before the file is read back, so the bytes are those of a finished database.
  sqlite3_close(db);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Gives an empty string for a file that cannot be opened.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Upper-case digits do not count; a freshly made key is expected in exactly this form.
bool is_lower_hex_64(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

class DbKeyTest : public KeychainTest {
 protected:
  void SetUp() override {
    KeychainTest::SetUp();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable string and not
    // a literal.
    std::string tmpl = (fs::temp_directory_path() / "mv-dbkey-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    // Only a path so far. Whether a file exists there decides between a first launch and a
    // database whose key must be found, so tests create it when they need it.
    db = dir / "marvolt.db";
  }
  void TearDown() override {
    std::error_code ec;
    // The error code form does not throw, so a failed clean-up cannot keep the base class from
    // resetting the shared state.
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
  // Making the key must not create the database: on the next launch a file without a matching key
  // would be refused.
  EXPECT_FALSE(fs::exists(db));

  // The second call has to return the stored key and not make another.
  auto again = get_or_create_db_key(db);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->view(), key->view());
}

TEST_F(DbKeyTest, ExistingDatabaseWithoutItsKeyIsRefusedAndUntouched) {
  // Keeps the file's bytes, to show afterwards that the refusal changed nothing in it.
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
  // One table for stored values and injected failures; an empty failing field means that the store
  // works.
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    bool database;
    std::optional<MemoryKeychainStore::Op> failing;
    const char* want;  // "new": a fresh key; "error: …": the start of that error's display; else the value
  };
  // Has the right length but is not hex, which shows that a stored key is judged by its length and
  // not by its characters.
  const std::string odd64(64, 'Z');
  // A value of the wrong length is replaced only while there is no database. Beside one it is
  // refused and kept, because a new key could never open that file.
  const std::vector<Row> rows = {
      {"64 characters, not hex, used as they are", odd64, true, {}, "odd"},
      {"other length beside a database is refused", "short", true, {},
       "error: Security error: the database key \"sqlcipher_key\" in the memory store has 5 characters where 64 are "
       "expected, so it cannot be the key of the database "},
      {"an empty value beside a database is refused", "", true, {},
       "error: Security error: the database key \"sqlcipher_key\" in the memory store is empty, so it cannot be the "
       "key of the database "},
      {"other length without a database is replaced", "short", false, {}, "new"},
      {"read failure", {}, false, MemoryKeychainStore::Op::Get, "error: Keychain error: Failed to read sqlcipher_key: x"},
      {"store failure", {}, false, MemoryKeychainStore::Op::Set, "error: Keychain error: Failed to store sqlcipher_key: x"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    if (r.stored) put(SQLCIPHER_KEY, *r.stored);
    // The "short" row's database is really made with "short", so the refusal comes from the length
    // alone. An empty stored value gets a file made with "k" instead.
    if (r.database) make_database(db, r.stored && !r.stored->empty() ? *r.stored : "k");
    if (r.failing) store->fail(*r.failing, SQLCIPHER_KEY, "x");
    auto key = get_or_create_db_key(db);
    const std::string want = r.want == std::string("odd") ? odd64 : r.want;
    // Only the beginning is compared, because the messages go on with the path of the temporary
    // database, which changes from run to run.
    if (want.starts_with("error: ")) {
      ASSERT_FALSE(key.has_value());
      EXPECT_TRUE(("error: " + key.error().display()).starts_with(want)) << key.error().display();
      EXPECT_EQ(item(SQLCIPHER_KEY), r.stored) << "the stored value is left as it was";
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

// A data directory's items may be in the Secret Service or in the file store beside it. The
// database key is looked for in both; the process then keeps to the store of the key that
// opened the database, and the data directory remembers which one it was.
class TwoStoreKeyTest : public DbKeyTest {
 protected:
  void SetUp() override {
    DbKeyTest::SetUp();
    // The names given to the stores appear in the error texts that the table expects.
    secret = std::make_shared<MemoryKeychainStore>("the Secret Service");
    files = std::make_shared<MemoryKeychainStore>("the file store");
    // Takes the place of the single store installed by the base class, so put() and item() no
    // longer reach the store in use; these tests go through secret and files.
    platform::set_keychain_stores(secret, files);
  }
  std::shared_ptr<MemoryKeychainStore> secret, files;
};

// Opens the real database file with the key, as start-up's pool does: none, or the engine's
// refusal.
Result<std::optional<std::string>> try_database(const fs::path& path, const SecretString& key) {
  sqlite3* handle = nullptr;
  // Opening alone does not test the key. The count over sqlite_master is the first real read, and
  // it fails if the key is wrong.
  sqlite3_open(path.c_str(), &handle);
  const std::string sql =
      "PRAGMA key = '" + std::string(key.view()) + "'; PRAGMA kdf_iter = 1000; SELECT count(*) FROM sqlite_master;";
  const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr);
  std::optional<std::string> refusal;
  // The message belongs to the connection, so it is copied before the handle is closed.
  if (rc != SQLITE_OK) refusal = sqlite3_errmsg(handle);
  sqlite3_close(handle);
  // A refused key is a successful answer that carries the reason, which lets the caller go on and
  // try the other store's key.
  return refusal;
}

TEST_F(TwoStoreKeyTest, TheKeyIsLookedForInBothStores) {
  // Each key is one letter repeated 64 times, so the table can name the database's key by that
  // letter alone.
  const std::string s(64, 'a'), f(64, 'b'), x(64, 'c');
  // Absent means that no Secret Service is registered at all. Locked means that it is there but
  // cannot be read, so it may hold the key that is missing.
  enum class Service { Answers, Absent, Locked };
  struct Case {
    const char* name;
    std::optional<std::string> in_secret, in_files;
    const char* record;          // the data directory's record, or null
    const char* database;        // the key the database was made with, or null for no database
    Service service;
    const char* want;            // "secret" or "files": whose key (and store) is taken; else the error's start
    std::vector<std::string> says = {};  // more parts of the error
  };
  // With a database present, the key that opens it decides, whatever the record says. Without a
  // match, the error depends on what is known of each store: a locked or absent one that may hold
  // the key is named, so the user can bring it back. Only a sole key that fails gives "wrong key
  // or damaged file". With no database, a new key goes to the Secret Service if it answers,
  // otherwise to the file store.
  const std::vector<Case> cases = {
      {"a file store key while the Secret Service holds another data directory's", s, f, nullptr, "b", Service::Answers,
       "files"},
      {"a file store key while the Secret Service holds none", {}, f, nullptr, "b", Service::Answers, "files"},
      {"a Secret Service key", s, {}, nullptr, "a", Service::Answers, "secret"},
      {"the recorded store first", s, f, "secret-service", "a", Service::Answers, "secret"},
      {"the recorded store's key does not open it, the other's does", s, f, "secret-service", "b", Service::Answers,
       "files"},
      {"an empty key file while the Secret Service holds the key", s, "", nullptr, "a", Service::Answers, "secret"},
      {"a locked Secret Service while the file store holds the key", s, f, "secret-service", "b", Service::Locked,
       "files"},
      {"neither key opens it", s, f, nullptr, "c", Service::Answers,
       "Security error: no stored key opens the database ",
       {"the key in the file store does not open it (file is not a database); the key in the Secret Service does not "
        "open it (file is not a database). It was left untouched, as were the keys"}},
      {"no key anywhere", {}, {}, nullptr, "c", Service::Answers,
       "Security error: the database key \"sqlcipher_key\" is missing from the keychain (the file store holds no key; "
       "the Secret Service holds no key), but the database "},
      {"a locked Secret Service and no other key", s, {}, "secret-service", "a", Service::Locked,
       "Security error: the keyring that holds the database key \"sqlcipher_key\" is locked: unlock it (a desktop "
       "session shows the keyring's own prompt for it) and start Marvolt again. The database ",
       {"was left untouched (the file store holds no key)"}},
      {"the Secret Service holds the key and is not running", {}, {}, "secret-service", "a", Service::Absent,
       "Security error: the database key \"sqlcipher_key\" is kept in the Secret Service, which is not running (no "
       "session bus): start the desktop's keyring, or Marvolt in the desktop session that has it."},
      {"no Secret Service and no key in the file store", {}, {}, nullptr, "a", Service::Absent,
       "Security error: the database key \"sqlcipher_key\" is missing from the keychain (the file store holds no key; "
       "no Secret Service answers (no session bus)), but the database ",
       {"if Marvolt ran in a desktop session before, its key may be in that session's keyring"}},
      {"the only key is of the wrong length", {}, f + "\n", "file", "b", Service::Answers,
       "Security error: the database key \"sqlcipher_key\" in the file store has 65 characters where 64 are expected"},
      {"the only key does not open it", {}, x, "file", "b", Service::Absent,
       "Database error: the database could not be opened with its key: wrong key or damaged file ("},
      {"a first start", {}, {}, nullptr, nullptr, Service::Answers, "secret"},
      {"a first start with a locked Secret Service", {}, {}, nullptr, nullptr, Service::Locked, "files"},
      {"a first start reuses the file store's key", s, f, nullptr, nullptr, Service::Answers, "files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.service == Service::Absent) platform::set_keychain_stores(nullptr, files);
    if (c.in_secret) {
      ASSERT_TRUE(secret->set(kService, SQLCIPHER_KEY, *c.in_secret));
    }
    if (c.in_files) {
      ASSERT_TRUE(files->set(kService, SQLCIPHER_KEY, *c.in_files));
    }
    // Each store also holds a session and a device id of its own.
    ASSERT_TRUE(secret->set(kService, SESSION_ACCESS, "secret-session"));
    ASSERT_TRUE(files->set(kService, SESSION_ACCESS, "files-session"));
    ASSERT_TRUE(secret->set(kService, DEVICE_ID, "secret-device"));
    ASSERT_TRUE(files->set(kService, DEVICE_ID, "files-device"));
    // Locked only now, after its items have been planted.
    if (c.service == Service::Locked) secret->set_locked(true);
    if (c.record) std::ofstream(dir / KEYCHAIN_STORE_RECORD) << c.record << "\n";
    // Turns the row's letter into the full key: "b" becomes 64 times b, which equals f.
    const std::string made_with = c.database ? std::string(64, c.database[0]) : "";
    const std::string before = c.database ? make_database(db, made_with) : "";

    // The callback tries a candidate key on the real file, so the choice between the stores rests
    // on what opens it.
    auto key = get_or_create_db_key(db, [&](const SecretString& k) { return try_database(db, k); });
    const std::string want = c.want;
    if (want == "secret" || want == "files") {
      ASSERT_TRUE(key.has_value()) << key.error().display();
      const auto& chosen = want == "secret" ? secret : files;
      // With a database the right key is known in advance. On a first start it may be new, so it
      // is compared with what the chosen store now holds.
      if (c.database) {
        EXPECT_EQ(key->view(), made_with);
      } else {
        EXPECT_EQ(chosen->peek(kService, SQLCIPHER_KEY), std::string(key->view()));
      }
      EXPECT_EQ(platform::keychain_store(), chosen);
      // The record is written even when the row began with none or with the other store's name, so
      // the next start knows where the key was found.
      EXPECT_EQ(read_file(dir / KEYCHAIN_STORE_RECORD).value_or(""), want == "secret" ? "secret-service\n" : "file\n");
      // The session and the device id come from the same store.
      secret->set_locked(false);
      auto token = get_access_token();
      ASSERT_TRUE(token.has_value() && token->has_value());
      // The expected texts are "secret-session" or "files-session", built from the name of the
      // wanted store.
      EXPECT_EQ((*token)->view(), want + "-session");
      EXPECT_EQ(get_or_create_device_id(), want + "-device");
    } else {
      ASSERT_FALSE(key.has_value());
      EXPECT_TRUE(key.error().display().starts_with(want)) << key.error().display();
      // Only a key with no other key anywhere may be a damaged file's.
      if (!want.starts_with("Database error")) {
        EXPECT_EQ(key.error().display().find("damaged"), std::string::npos);
      }
      for (const auto& part : c.says) EXPECT_NE(key.error().display().find(part), std::string::npos) << key.error().display();
      EXPECT_NE(key.error().display().find(db.string()), std::string::npos) << "names the database";
      EXPECT_EQ(read_file(db).value_or(""), before) << "the database is left as it was";
      // Unlocked again so that the stored keys can be inspected.
      secret->set_locked(false);
      EXPECT_EQ(secret->peek(kService, SQLCIPHER_KEY), c.in_secret) << "the keys are left as they were";
      EXPECT_EQ(files->peek(kService, SQLCIPHER_KEY), c.in_files);
    }
  }
}

// A keyring that cannot store (no default collection, a prompt dismissed) does not stop the
// first start: the key goes to the file store, with a warning, and stays there.
TEST_F(TwoStoreKeyTest, AFirstStartFallsBackToTheFileStoreWhenTheSecretServiceCannotStore) {
  auto& logs = testing::LogCapture::instance();
  logs.clear();
  // The Secret Service answers reads but refuses to store the key, which differs from being locked
  // or absent.
  secret->fail(MemoryKeychainStore::Op::Set, SQLCIPHER_KEY, "Object does not exist at path /collection/login");
  auto key = get_or_create_db_key(db, [&](const SecretString& k) { return try_database(db, k); });
  ASSERT_TRUE(key.has_value()) << key.error().display();
  EXPECT_EQ(files->peek(kService, SQLCIPHER_KEY), std::string(key->view()));
  // The key must end up in one store only, or a later start could find two.
  EXPECT_FALSE(secret->contains(kService, SQLCIPHER_KEY));
  EXPECT_EQ(platform::keychain_store(), files);
  EXPECT_EQ(read_file(dir / KEYCHAIN_STORE_RECORD).value_or(""), "file\n");
  // Falling back is not an error, but it must leave exactly one warning.
  EXPECT_EQ(logs.count(log::Level::Warn, "marvolt_lib::security::keychain"), 1u);

  // The next start, the keyring still answering, finds the key where it went.
  make_database(db, std::string(key->view()));
  secret->clear_failures();
  // Registers both stores again, which undoes the choice made by the first call, as a restart
  // would. The Secret Service could now store a key, so only the existing one keeps the process
  // with the file store.
  platform::set_keychain_stores(secret, files);
  auto again = get_or_create_db_key(db, [&](const SecretString& k) { return try_database(db, k); });
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(again->view(), key->view());
  EXPECT_EQ(platform::keychain_store(), files);
  // The key is not copied to the Secret Service once that works again.
  EXPECT_FALSE(secret->contains(kService, SQLCIPHER_KEY));
}

}  // namespace
}  // namespace marvolt::security
