// Creating an item only when there is none, against other threads and other processes.
#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/fs_util.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/child_process.hpp"
#include "support/other_user.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* kCreateService = "app.marvolt.desktop";

// Folds the outcomes of a create into one string, so a single comparison covers them: a failure,
// an empty optional (the caller's text was stored) or the text that was already there. When it is
// given the result of a get, "created" means that no item was found.
std::string created_text(const Result<std::optional<SecretString>>& r) {
  if (!r) return "error: " + r.error().display();
  if (!*r) return "created";
  return std::string((*r)->view());
}

// Expects a store without "sqlcipher_key" and leaves "third" in it, which is why the races that
// follow use accounts of their own.
void exercise_create(KeychainStore& store) {
  EXPECT_EQ(created_text(store.create(kCreateService, "sqlcipher_key", "first")), "created");
  EXPECT_EQ(created_text(store.create(kCreateService, "sqlcipher_key", "second")), "first") << "the existing text, unchanged";
  EXPECT_EQ(created_text(store.get(kCreateService, "sqlcipher_key")), "first");
  ASSERT_TRUE(store.erase(kCreateService, "sqlcipher_key"));
  EXPECT_EQ(created_text(store.create(kCreateService, "sqlcipher_key", "third")), "created");
  EXPECT_EQ(created_text(store.get(kCreateService, "sqlcipher_key")), "third");
  // The error text has a gap before the second colon, where the account's name would stand.
  EXPECT_EQ(store.create(kCreateService, "", "x").error().display(),
            "Keychain error: Failed to create keyring entry for : empty account name");
}

// Threads racing to create one item: exactly one creates it, the others get its text.
void race_threads(KeychainStore& store, const std::string& account) {
  constexpr int kThreads = 12;
  // Sized before the threads start, and each thread writes just its own element, so the vector
  // needs no lock; join makes the writes visible to the checks.
  std::vector<std::string> seen(kThreads);
  // Holds the threads back until all have been started, so that their create calls overlap instead
  // of running one after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const std::string mine = "value-" + std::to_string(t);
      const std::string r = created_text(store.create(kCreateService, account, mine));
      // If thread 3 wins, seen[3] is "value-3" and the other eleven entries are "got value-3".
      seen[t] = r == "created" ? mine : "got " + r;
    });
  go = true;
  for (auto& th : threads) th.join();
  const std::string stored = created_text(store.get(kCreateService, account));
  int created = 0;
  for (const auto& s : seen) {
    if (s.starts_with("got ")) {
      EXPECT_EQ(s, "got " + stored);
    } else {
      // An entry without "got " is a thread that believes it created the item, so its own text
      // must be the stored one. A second such thread would push the count past 1.
      ++created;
      EXPECT_EQ(s, stored);
    }
  }
  EXPECT_EQ(created, 1);
}

TEST(KeychainCreateTest, MemoryStore) {
  MemoryKeychainStore store;
  exercise_create(store);
  race_threads(store, "raced");
  // A failure injected for Set also reaches create, which must report it as a failed store and
  // leave no item behind.
  store.fail(MemoryKeychainStore::Op::Set, "device_id", "read-only");
  EXPECT_EQ(created_text(store.create(kCreateService, "device_id", "x")), "error: Keychain error: Failed to store device_id: read-only");
  EXPECT_FALSE(store.contains(kCreateService, "device_id"));
}

TEST(KeychainCreateTest, FileStoreAgainstThreadsAndProcesses) {
  TempDir tmp;
  const fs::path dir = tmp / "keyring";
  FileKeychainStore store(dir);
  exercise_create(store);
  race_threads(store, "raced");

  // Processes of their own, each with its own store on the same directory.
  constexpr int kChildren = 8;
  // The pipe is the starting gate: every child blocks reading one byte until the parent writes one
  // for each of them.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it neither goes on with the remaining tests nor runs the
    // destructors of the objects it got from the parent.
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      (void)!::read(go[0], &byte, 1);
      FileKeychainStore own(dir);
      const std::string mine = "process-" + std::to_string(i);
      auto r = own.create(kCreateService, "between_processes", mine);
      // A failed expectation in a child would not reach the parent's test result, so the outcome
      // travels back as a line in a file.
      const std::string line = !r ? "error" : !*r ? "created " + mine : "got " + std::string((*r)->view());
      (void)write_file_atomically(tmp / ("child-" + std::to_string(i)), line, 0600);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ASSERT_EQ(::write(go[1], std::string(kChildren, 'g').data(), kChildren), kChildren);
  ::close(go[1]);
  // All children must have ended before their files are read, or a line could still be missing.
  for (pid_t pid : children) {
    int ws = 0;
    ::waitpid(pid, &ws, 0);
  }
  const std::string stored = created_text(store.get(kCreateService, "between_processes"));
  int created = 0;
  for (int i = 0; i < kChildren; ++i) {
    // A child that left no file gives "missing", and one whose create failed gives "error"; both
    // fail the comparison with "got " plus the stored text.
    const std::string line = read_file(tmp / ("child-" + std::to_string(i))).value_or("missing");
    if (line.starts_with("created ")) {
      ++created;
      EXPECT_EQ(line, "created " + stored);
    } else {
      EXPECT_EQ(line, "got " + stored);
    }
  }
  EXPECT_EQ(created, 1);
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos) << "left behind: " << e.path();
}

// A store without a creation of its own: the shared one, a read and a write under a lock.
class PlainStore final : public KeychainStore {
 public:
  const char* kind() const override { return "plain"; }
  std::string place() const override { return "the plain store"; }

 protected:
  Outcome<std::optional<SecretString>> do_get(std::string_view service, std::string_view account) override {
    // The pause comes before the mutex is taken, so several creators can be inside a read at once.
    // Without a lock around the read and the write together, they could all find nothing and all
    // store their own text.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a slow service widens the gap
    // This mutex protects the map during a single call. It does not join a read to the write that
    // follows it.
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::string(service) + "/" + std::string(account));
    if (it == items_.end()) return std::optional<SecretString>{};
    return std::optional<SecretString>(SecretString(it->second));
  }
  Outcome<void> do_set(std::string_view service, std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    items_[std::string(service) + "/" + std::string(account)] = std::string(secret);
    return {};
  }
  Outcome<bool> do_erase(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    return items_.erase(std::string(service) + "/" + std::string(account)) > 0;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

TEST(KeychainCreateTest, AStoreWithoutItsOwnCreationIsSerialised) {
  PlainStore store;
  exercise_create(store);
  race_threads(store, "raced");
}

// With no XDG_RUNTIME_DIR, another user who plants "marvolt-<uid>" in the shared temporary
// folder (open to all) and holds the creation lock in it hangs no first start: the lock is
// taken in a folder of the user's own.
TEST(KeychainCreateTest, ALockAnotherUserPlantedHoldsUpNoCreation) {
  std::string why;
  // The lock has to belong to a different user, so the test is skipped with the reason where there
  // is none to run as.
  const auto other = testing::other_user(&why);
  if (!other) GTEST_SKIP() << why;
  testing::SharedTempDir tmp;
  TempDir data;
  testing::ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  testing::ScopedEnv data_home("XDG_DATA_HOME", data.path().c_str());
  // Uses the effective user id of this process, so the planted folder bears the name described
  // above for this user and not for the one who plants it.
  const fs::path planted = fs::path(tmp.path()) / ("marvolt-" + std::to_string(::geteuid()));
  const fs::path lock = planted / (std::string(kCreateService) + ".keychain-create.lock");
  // The modes are set again after creation because the umask would narrow them. "holding" is
  // printed once the lock is taken, and the read of standard input keeps the process, and with it
  // the lock, until that input is closed.
  constexpr const char* kHolder = R"py(
import fcntl, os, sys
os.mkdir(sys.argv[1]); os.chmod(sys.argv[1], 0o777)
fd = os.open(sys.argv[2], os.O_CREAT | os.O_RDWR, 0o666); os.fchmod(fd, 0o666)
fcntl.flock(fd, fcntl.LOCK_EX)
print("holding", flush=True)
sys.stdin.read()
)py";
  testing::ChildProcess holder(
      testing::as_user(*other, {"/usr/bin/python3", "-I", "-S", "-c", kHolder, planted.string(), lock.string()}), {},
      true);
  // Creation must not start before the lock is really held, or it could succeed without ever
  // meeting it.
  ASSERT_TRUE(holder.wait_line([](const std::string& l) { return l == "holding"; }, std::chrono::seconds(60)))
      << holder.err();

  PlainStore store;
  std::promise<std::string> created;
  // Runs in a thread of its own so that a blocked creation shows up as a timeout here instead of
  // hanging the test.
  std::thread creator([&] { created.set_value(created_text(store.create(kCreateService, "sqlcipher_key", "k"))); });
  auto f = created.get_future();
  const bool in_time = f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  holder.close_input();  // lets a creation that waited on the planted lock go on, so the thread ends
  creator.join();
  EXPECT_TRUE(in_time) << "the creation waited on the other user's lock";
  EXPECT_EQ(f.get(), "created");
}

// Two starts at once on a fresh installation agree on one database passphrase.
TEST(KeychainCreateTest, ConcurrentFirstStartsShareOneDatabaseKey) {
  auto store = std::make_shared<MemoryKeychainStore>();
  // get_or_create_db_key is given just a path and finds the store through this process-wide
  // setting. It is reset after the joins, when no thread can still need it.
  set_keychain_store(store);
  TempDir dir;
  constexpr int kThreads = 8;
  std::vector<std::string> keys(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      auto k = security::get_or_create_db_key(dir / "marvolt.db");
      keys[t] = k ? std::string(k->view()) : "error: " + k.error().display();
    });
  go = true;
  for (auto& th : threads) th.join();
  set_keychain_store(nullptr);
  // An error text in place of a key would most likely fail this length check, and is printed with
  // it.
  EXPECT_EQ(keys[0].size(), 64u) << keys[0];
  // Equal strings collapse in a set, so a size of 1 means that the eight threads got the same key.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
  EXPECT_EQ(store->peek(kCreateService, security::SQLCIPHER_KEY), keys[0]);
}

}  // namespace
}  // namespace marvolt::platform
