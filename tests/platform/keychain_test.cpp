/*
 * Runs a common set of checks against the memory and file stores, then tests what is particular to
 * each: injected failures, file modes, parallel writers, and a real Secret Service whose keyring
 * is locked, restarted or stopped. Reads are turned into one string first, so that values, absence
 * and error texts can be compared in the same way. The Secret Service tests share one daemon
 * object, which is started unlocked before each test and may be stopped and started again inside
 * it.
 */
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "build_config.hpp"
#include "platform/keychain.hpp"
#include "support/keyring_daemon.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kService = "app.marvolt.desktop";

// Keeps a missing item ("none") apart from a failed read ("error: ..."), a difference that the
// unreadable and locked item tests depend on.
std::string text_of(const Result<std::optional<SecretString>>& r) {
  if (!r) return "error: " + r.error().display();
  if (!*r) return "none";
  return std::string((*r)->view());
}

using testing::TempDir;

// The behaviour every store shares.
void exercise_store(KeychainStore& store) {
  // The store passed in must not hold "device_id" yet, since the first check expects it to be
  // absent.
  EXPECT_EQ(text_of(store.get(kService, "device_id")), "none");
  EXPECT_TRUE(store.erase(kService, "device_id").has_value()) << "a missing item counts as deleted";

  ASSERT_TRUE(store.set(kService, "device_id", "first").has_value());
  ASSERT_TRUE(store.set(kService, "device_id", "second").has_value());
  EXPECT_EQ(text_of(store.get(kService, "device_id")), "second");
  EXPECT_EQ(text_of(store.get("other.service", "device_id")), "none") << "items are per service";

  // The account has a parent directory step, a slash, a blank and a non-ASCII letter. A store that
  // used it unchanged as a file name would look outside its own directory.
  ASSERT_TRUE(store.set(kService, "../odd name/é", "x").has_value());
  EXPECT_EQ(text_of(store.get(kService, "../odd name/é")), "x");

  ASSERT_TRUE(store.erase(kService, "device_id").has_value());
  EXPECT_EQ(text_of(store.get(kService, "device_id")), "none");

  auto empty = store.set(kService, "", "x");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(), "Keychain error: Failed to create keyring entry for : empty account name");
}

TEST(KeychainStoreTest, MemoryStoreBehaviour) {
  MemoryKeychainStore store;
  exercise_store(store);
}

TEST(KeychainStoreTest, FileStoreBehaviour) {
  TempDir tmp;
  FileKeychainStore store(tmp.path() / "keyring");
  exercise_store(store);
}

TEST(KeychainStoreTest, InjectedFailuresGiveTheErrorTexts) {
  MemoryKeychainStore store;
  ASSERT_TRUE(store.set(kService, "session_access_v2", "t").has_value());
  // Failures are registered per operation and account, so the three for this account can differ
  // and do not touch "device_id".
  store.fail(MemoryKeychainStore::Op::Get, "session_access_v2", "locked");
  store.fail(MemoryKeychainStore::Op::Set, "session_access_v2", "read-only");
  store.fail(MemoryKeychainStore::Op::Erase, "session_access_v2", "denied");
  // With at_entry the failure is reported as one of creating the entry, not of reading it, as the
  // expected text for "device_id" shows below.
  store.fail(MemoryKeychainStore::Op::Get, "device_id", "no keyring", /*at_entry=*/true);

  EXPECT_EQ(store.get(kService, "session_access_v2").error().display(),
            "Keychain error: Failed to read session_access_v2: locked");
  EXPECT_EQ(store.set(kService, "session_access_v2", "u").error().display(),
            "Keychain error: Failed to store session_access_v2: read-only");
  EXPECT_EQ(store.erase(kService, "session_access_v2").error().display(),
            "Keychain error: Failed to delete session_access_v2: denied");
  EXPECT_EQ(store.get(kService, "device_id").error().display(),
            "Keychain error: Failed to create keyring entry for device_id: no keyring");
  // peek still answers while a get of this account is set to fail. The text is "t" and not "u", so
  // neither the failed set nor the failed erase had an effect.
  EXPECT_EQ(store.peek(kService, "session_access_v2"), "t") << "failed operations change nothing";

  store.clear_failures();
  EXPECT_EQ(text_of(store.get(kService, "session_access_v2")), "t");
}

TEST(FileKeychainStoreTest, ItemsArePrivateAndSurviveReopening) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "keyring";
  {
    // The inner scope destroys this store before another is opened on the directory, so the text
    // read later has to come from disk.
    FileKeychainStore store(dir);
    ASSERT_TRUE(store.set(kService, "sqlcipher_key", std::string(64, 'a')).has_value());
  }
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  FileKeychainStore reopened(dir);
  ASSERT_EQ(::stat(reopened.item_path(kService, "sqlcipher_key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(text_of(reopened.get(kService, "sqlcipher_key")), std::string(64, 'a'));
}

TEST(FileKeychainStoreTest, LooseDirectoryIsTightened) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "keyring";
  // The directory exists before the store does, so creating it with the right mode is not enough.
  // The explicit chmod sets 0755 whatever the umask made of the new directory.
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  FileKeychainStore store(dir);
  ASSERT_TRUE(store.set(kService, "device_id", "d").has_value());
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FileKeychainStoreTest, UnreadableItemIsAFailureNotAMissingItem) {
  TempDir tmp;
  FileKeychainStore store(tmp.path() / "keyring");
  // Storing any item first makes the keyring directory, which create_directory needs as a parent
  // because it makes just the last level of a path.
  ASSERT_TRUE(store.set(kService, "x", "seed").has_value());
  // A directory where the item's file belongs cannot be read or deleted as a file.
  fs::create_directory(store.item_path(kService, "sqlcipher_key"));
  // If this came back as "none", a caller that creates absent items would take the key for missing
  // and try to write a new one.
  EXPECT_EQ(text_of(store.get(kService, "sqlcipher_key")), "error: Keychain error: Failed to read sqlcipher_key: Is a directory");
  EXPECT_EQ(store.erase(kService, "sqlcipher_key").error().display(),
            "Keychain error: Failed to delete sqlcipher_key: Is a directory");
}

TEST(FileKeychainStoreTest, ConcurrentWritersLeaveWholeValues) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "keyring";
  FileKeychainStore store(dir);
  constexpr int kThreads = 8, kRounds = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Length and letter both identify the writer: thread 3 stores 103 times "d". A reader takes
      // 100 from the length it sees, gets 3 and so knows which letter must fill the whole text. A
      // cut or mixed value breaks that match.
      const std::string mine(100 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kRounds; ++i) {
        // Threads add to an atomic counter, and the single expectation is made after they have
        // been joined.
        if (!store.set(kService, "shared", mine)) ++failures;
        if (!store.set(kService, "own-" + std::to_string(t), mine)) ++failures;
        // This thread has already stored "shared" and nothing erases it, so a missing item counts
        // as a failure here too.
        auto seen = store.get(kService, "shared");
        // A reader sees one writer's whole text, never a mix or a truncation.
        if (!seen || !*seen || (*seen)->size() < 100 || (*seen)->size() > 100 + kThreads ||
            std::string((*seen)->view()) != std::string((*seen)->size(), static_cast<char>('a' + (*seen)->size() - 100)))
          ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(text_of(store.get(kService, "own-" + std::to_string(t))), std::string(100 + t, static_cast<char>('a' + t)));
  // Eight "own-" items and the one shared item make nine files; a tenth would be a leftover of
  // some write.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, static_cast<size_t>(kThreads + 1)) << "no temporary files are left behind";
}

TEST(FileKeychainStoreTest, DefaultDirectoryIsBesideTheDataDirectoryAndWarnsOnce) {
  TempDir tmp;
  const char* old = std::getenv("XDG_DATA_HOME");
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  auto dir = FileKeychainStore::default_dir();
  // Restored before the first assertion, so a failure cannot leave the temporary path in the
  // environment of later tests. A variable that was unset is unset again, not left as an empty
  // string.
  if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, tmp.path() / fmt::format("{}-keyring", build::APP_IDENTIFIER));

  auto& logs = testing::LogCapture::instance();
  // Clearing drops what earlier tests in this process logged. Opening the store and then calling
  // it three times must add one warning in total.
  logs.clear();
  FileKeychainStore store(*dir);
  (void)store.get(kService, "a");
  (void)store.set(kService, "a", "b");
  (void)store.erase(kService, "a");
  EXPECT_EQ(logs.count(log::Level::Warn, "marvolt_lib::platform::keychain"), 1u);
}

// The real Secret Service: a GNOME keyring daemon on a bus of the suite's own, which the test
// process uses while it lives. GLib keeps one session bus connection per process, so the bus
// outlives the tests and only the daemon is started anew for each.
class SecretServiceStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a usable daemon the pointer stays null, and SetUp skips each test before it would
    // use it.
    if (testing::KeyringDaemon::unavailable().empty()) keyring = std::make_unique<testing::KeyringDaemon>();
  }
  static void TearDownTestSuite() { keyring.reset(); }
  void SetUp() override {
    // This check has to come before keyring is used, because the pointer is null in just this
    // case. Skipping here also keeps the test's body from running.
    if (const std::string why = testing::KeyringDaemon::unavailable(); !why.empty())
      GTEST_SKIP() << "no keyring daemon to test against: " << why;
    if (!keyring->start_unlocked()) GTEST_SKIP() << "the keyring daemon could not be started: " << keyring->error();
  }
  // Uses EXPECT because a fatal assertion cannot return from a function with a result. The store
  // may therefore be null, and callers assert it again before they use it.
  std::shared_ptr<KeychainStore> connect() {
    std::string why;
    auto store = connect_secret_service(&why);
    EXPECT_TRUE(store) << why;
    return store;
  }

  // The ".test" ending keeps these items apart from any stored under the plain application
  // identifier.
  const std::string service = fmt::format("{}.test", build::APP_IDENTIFIER);
  static inline std::unique_ptr<testing::KeyringDaemon> keyring;
};

TEST_F(SecretServiceStoreTest, RoundTripWhenAServiceAnswers) {
  auto store = connect();
  ASSERT_TRUE(store);
  // Wrapped in a std::string so that the texts are compared and not the addresses of two character
  // arrays.
  EXPECT_EQ(store->kind(), std::string("secret-service"));
  ASSERT_TRUE(store->set(service, "probe", "secret text").has_value());
  EXPECT_EQ(text_of(store->get(service, "probe")), "secret text");
  ASSERT_TRUE(store->set(service, "probe", "other text").has_value());
  EXPECT_EQ(text_of(store->get(service, "probe")), "other text") << "replaced, not added";
  ASSERT_TRUE(store->erase(service, "probe").has_value());
  EXPECT_EQ(text_of(store->get(service, "probe")), "none");
  EXPECT_TRUE(store->erase(service, "probe").has_value());
}

// libsecret answers an item of a keyring it could not unlock as no item at all.
TEST_F(SecretServiceStoreTest, AnItemOfALockedKeyringIsNotAMissingOne) {
  auto store = connect();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set(service, "probe", "secret text").has_value());
  // Started again without its password, and no prompt to ask for it.
  keyring->stop();
  ASSERT_TRUE(keyring->start_locked()) << keyring->error();
  store = connect();
  ASSERT_TRUE(store);

  // find reports the lock beside the text: a locked item is a successful answer with locked set
  // and no text, while an absent one has neither. get has no place for that difference and turns
  // the locked case into an error.
  auto found = store->find(service, "probe");
  ASSERT_TRUE(found.has_value()) << found.error().display();
  EXPECT_TRUE(found->locked);
  EXPECT_FALSE(found->text);
  EXPECT_EQ(text_of(store->get(service, "probe")),
            "error: Keychain error: Failed to read probe: the keyring that holds it is locked");
  auto missing = store->find(service, "absent");
  ASSERT_TRUE(missing.has_value()) << missing.error().display();
  EXPECT_FALSE(missing->locked);
  EXPECT_FALSE(missing->text);
  EXPECT_FALSE(store->set(service, "other", "x").has_value()) << "nothing can be stored while it is locked";
}

// A keyring restarted under a store that stays open (after a crash, or KeePassXC closed and
// opened again) serves its next call; one that stays away is told as not running, in our words.
TEST_F(SecretServiceStoreTest, ARestartedKeyringIsFoundAgainAndOneThatStaysAwayIsNotRunning) {
  auto store = connect();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set(service, "probe", "before").has_value());
  // The store is deliberately not connected again after this, so the same object has to find the
  // new daemon by itself. Reading "before" also shows that the item outlived the old one.
  keyring->stop();
  ASSERT_TRUE(keyring->start_unlocked()) << keyring->error();
  EXPECT_EQ(text_of(store->get(service, "probe")), "before");
  ASSERT_TRUE(store->set(service, "probe", "after").has_value());
  EXPECT_EQ(text_of(store->get(service, "probe")), "after");

  keyring->stop();
  // The three operations share this ending; just the verb before the account differs.
  const std::string why = ": the keyring (gnome-keyring-daemon) is not running: start it again, then retry";
  EXPECT_EQ(text_of(store->get(service, "probe")), "error: Keychain error: Failed to read probe" + why);
  EXPECT_EQ(store->set(service, "probe", "x").error().display(), "Keychain error: Failed to store probe" + why);
  EXPECT_EQ(store->erase(service, "probe").error().display(), "Keychain error: Failed to delete probe" + why);

  ASSERT_TRUE(keyring->start_unlocked()) << keyring->error();
  // Still "after", so the set of "x" and the erase that failed while the daemon was away were not
  // carried out later.
  EXPECT_EQ(text_of(store->get(service, "probe")), "after");
  EXPECT_TRUE(store->erase(service, "probe").has_value());
}

}  // namespace
}  // namespace marvolt::platform
