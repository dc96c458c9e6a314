// The data directory as the program leaves it: one process at a time, private files, and a
// database file that holds everything once the program has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "build_config.hpp"
#include "core/fs_util.hpp"
#include "db/migration_scripts.hpp"
#include "db/pool.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/fake_server.hpp"
#include "support/file_modes.hpp"
#include "support/headless.hpp"
#include "support/keyring_daemon.hpp"
#include "support/running_host.hpp"

namespace marvolt::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The version a database this build made or upgraded carries: one per migration script.
const int64_t kSchemaVersion = static_cast<int64_t>(db::migration_scripts().size());

fs::path data_dir_of(const fs::path& home) { return home / build::APP_IDENTIFIER; }

// The database of a data home, opened with the key the program stored; null when it does not
// open.
std::shared_ptr<db::DbPool> open_with_stored_key(const fs::path& home, const fs::path& db_file) {
  platform::FileKeychainStore keyring(home / (std::string(build::APP_IDENTIFIER) + "-keyring"));
  auto key = keyring.get(build::APP_IDENTIFIER, security::SQLCIPHER_KEY);
  if (!key || !*key) return nullptr;
  db::PoolOptions options;
  options.size = 1;
  options.create_timeout = std::chrono::seconds(10);
  auto pool = db::DbPool::open(db_file, std::move(**key), options);
  return pool ? *pool : nullptr;
}

// Every directory and file the data directory and its logs hold, with a mode that is not
// the user's alone.
std::vector<std::string> loose_entries(const fs::path& data_dir) {
  std::vector<std::string> loose;
  const auto check = [&](const fs::path& p, unsigned want) {
    if (mode_of(p) != want) loose.push_back(fmt::format("{} {:o}", p.string(), mode_of(p)));
  };
  check(data_dir, 0700);
  check(data_dir / "logs", 0700);
  for (const fs::path& dir : {data_dir, data_dir / "logs"}) {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) check(e.path(), 0600);
  }
  return loose;
}

TEST(DataDirectoryTest, TwoHostsStartedTogetherOnAFreshDirectoryLeaveOneThatOpens) {
  // Each round costs two starts, one of them on a fresh directory, and a key derivation to
  // open what the winner left: twenty rounds, five at a time, stay quick on a busy machine.
  constexpr int kRounds = 20, kAtOnce = 5;
  for (int batch = 0; batch < kRounds / kAtOnce; ++batch) {
    struct Round {
      TempDir home, outputs;
      std::unique_ptr<RunningHost> a, b;
    };
    std::vector<std::unique_ptr<Round>> rounds;
    for (int i = 0; i < kAtOnce; ++i) {
      auto r = std::make_unique<Round>();
      int go[2];
      ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
      r->a = std::make_unique<RunningHost>(r->home.path(), r->outputs / "a", go[0]);
      r->b = std::make_unique<RunningHost>(r->home.path(), r->outputs / "b", go[0]);
      ::close(go[0]);
      ASSERT_EQ(::write(go[1], "gg", 2), 2);  // both at once
      ::close(go[1]);
      rounds.push_back(std::move(r));
    }
    for (size_t i = 0; i < rounds.size(); ++i) {
      Round& r = *rounds[i];
      SCOPED_TRACE(fmt::format("round {}", batch * kAtOnce + static_cast<int>(i) + 1));
      // Both keep their input open, so both run at once: one of them has to give way.
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      while (!r.a->exited() && !r.b->exited() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      RunningHost& loser = r.a->exited() ? *r.a : *r.b;
      RunningHost& winner = r.a->exited() ? *r.b : *r.a;
      ASSERT_TRUE(loser.exited()) << "neither host ended";
      EXPECT_NE(*loser.exited(), 0);
      EXPECT_NE(loser.err().find("Failed to setup app: the data directory is in use: " +
                                 data_dir_of(r.home.path()).string() + " is held by another Marvolt process"),
                std::string::npos)
          << loser.err();
      EXPECT_FALSE(winner.exited()) << winner.err();
      winner.send(request(1, "get_current_environment"));
      const auto reply = winner.wait_reply(1, std::chrono::seconds(60));
      ASSERT_TRUE(reply) << winner.err();
      EXPECT_EQ((*reply)["ok"], "production");
      winner.close_input();
      ASSERT_EQ(winner.wait_exit(std::chrono::seconds(60)), 0) << winner.err();

      auto pool = open_with_stored_key(r.home.path(), data_dir_of(r.home.path()) / "marvolt.db");
      ASSERT_TRUE(pool) << "the directory does not open";
      auto c = pool->get();
      ASSERT_TRUE(c) << c.error().display();
      EXPECT_EQ(db::query_scalar<int64_t>(**c, "PRAGMA user_version").value(), kSchemaVersion);
      EXPECT_EQ(db::query_scalar<int64_t>(**c, "SELECT count(*) FROM artista WHERE es_desconocido = 1").value(), 1);
    }
  }
}

TEST(DataDirectoryTest, AStartAfterTheFirstHasEndedUsesTheDirectory) {
  HeadlessApp app;
  EXPECT_EQ(app.run({}).process.exit_status, 0);
  auto again = app.run({request(1, "get_current_environment")});
  EXPECT_EQ(again.process.exit_status, 0) << again.process.err;
  EXPECT_EQ(again.reply(1)["ok"], "production");
}

TEST(DataDirectoryTest, ACleanExitLeavesTheDataInTheDatabaseFileAlone) {
  HeadlessApp app;
  auto run = app.run({request(1, "set_config", {{"clave", "probe"}, {"valor", "kept in marvolt.db"}})});
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  ASSERT_EQ(run.reply(1).dump(), R"({"id":1,"ok":null})");
  const fs::path wal = app.data_dir() / "marvolt.db-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << fs::file_size(wal);

  // A copy of the database file alone, as a backup of it would be.
  TempDir copy;
  fs::copy_file(app.data_dir() / "marvolt.db", copy / "marvolt.db");
  auto pool = open_with_stored_key(app.data_home(), copy / "marvolt.db");
  ASSERT_TRUE(pool);
  auto c = pool->get().value();
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "PRAGMA user_version").value(), kSchemaVersion);
  EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT valor FROM configuracion_local WHERE clave = 'probe'").value(),
            "kept in marvolt.db");
}

bool wal_is_empty(const fs::path& data_dir) {
  std::error_code ec;
  return !fs::exists(data_dir / "marvolt.db-wal") || fs::file_size(data_dir / "marvolt.db-wal", ec) == 0;
}

constexpr const char* kStopLine = "stop signal received; ending as at the end of input";

// A stop signal with the input still open ends the host as the end of input does: status 0,
// the database checkpointed into its file, the log written out, the directory free again.
TEST(DataDirectoryTest, AStopSignalEndsTheHostAsTheEndOfInputDoes) {
  for (const auto& [sig, name] :
       {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    HeadlessApp app;
    TempDir outputs;
    RunningHost host(app.data_home(), outputs / "host");
    host.send(request(1, "set_config", {{"clave", "probe"}, {"valor", name}}));
    ASSERT_TRUE(host.wait_reply(1, std::chrono::seconds(60))) << host.err();
    host.send_signal(sig);
    ASSERT_EQ(host.wait_exit(std::chrono::seconds(60)), 0) << host.err();
    EXPECT_NE(host.err().find(std::string(kStopLine) + " signal=" + name), std::string::npos) << host.err();
    const auto messages = logged_messages(app.data_dir());
    EXPECT_NE(std::find(messages.begin(), messages.end(), kStopLine), messages.end());
    EXPECT_TRUE(wal_is_empty(app.data_dir()));

    auto again = app.run({request(1, "get_config", {{"clave", "probe"}})});
    EXPECT_EQ(again.process.exit_status, 0) << again.process.err;
    EXPECT_EQ(again.reply(1)["ok"], name);
  }
}

// A stop signal while two commands wait on a server that never answers: their requests end,
// both answer "interrupted", and the host ends as at the end of input, without waiting out
// the requests' time-outs or its own grace.
TEST(DataDirectoryTest, AStopSignalInterruptsTheRequestsInFlight) {
  FakeServer server;
  auto never = std::make_shared<Gate>();
  server.route("POST", "/api/auth/login", {Reply::json(401, R"({"error":"no"})").held_by(never)});
  server.route("POST", "/api/auth/forgot-password", {Reply::json(200, "{}").held_by(never)});
  HeadlessApp app;
  TempDir outputs;
  RunningHost host(app.data_home(), outputs / "host", -1, {{"MARVOLT_TEST_SERVER_URL", server.origin()}});
  host.send(request(1, "login", {{"request", {{"email", "a@example.org"}, {"password", "pw"}}}}));
  host.send(request(2, "forgot_password", {{"request", {{"email", "a@example.org"}}}}));
  never->await_waiting(2);
  host.send_signal(SIGTERM);
  ASSERT_EQ(host.wait_exit(std::chrono::seconds(60)), 0) << host.err();
  for (int id : {1, 2}) {
    const auto reply = host.wait_reply(id, std::chrono::seconds(0));
    ASSERT_TRUE(reply) << host.out();
    EXPECT_EQ(reply->dump(), fmt::format(R"({{"id":{},"error":{{"type":"Network","message":"interrupted"}}}})", id));
  }
  EXPECT_TRUE(wal_is_empty(app.data_dir()));
}

// A stop signal ends the host while a command holds its main thread at work on the database:
// the command's write rolls back, also when the command commits whatever its read answered,
// its reply is written, the database is checkpointed and the directory is free again at once.
// A command that waits outside the database, never to return, holds the host only for the
// grace, and the process then ends as the signal would have ended it.
TEST(DataDirectoryTest, AStopSignalEndsTheHostWhileACommandHoldsItsMainThread) {
  struct Case {
    const char* mode;  // of the test build's "test_hold_database"
    int sig;
    int exit_status;
    bool replied_and_checkpointed;
  };
  const Case cases[] = {
      {"fails", SIGTERM, 0, true},
      {"commits_anyway", SIGINT, 0, true},
      {"ignores_interruption", SIGHUP, 128 + SIGHUP, false},
  };
  if (!MARVOLT_TEST_HOOKS_ON) GTEST_SKIP() << "built without MARVOLT_TEST_HOOKS";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    HeadlessApp app;
    TempDir outputs;
    RunningHost host(app.data_home(), outputs / "host");
    host.send(request(1, "test_hold_database", {{"mode", c.mode}}));
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (host.err().find("test door: holding the database") == std::string::npos && !host.exited() &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(host.exited()) << host.err();
    host.send_signal(c.sig);
    ASSERT_EQ(host.wait_exit(std::chrono::seconds(60)), c.exit_status) << host.err();
    const auto reply = host.wait_reply(1, std::chrono::seconds(0));
    if (c.replied_and_checkpointed) {
      ASSERT_TRUE(reply) << host.out();
      EXPECT_EQ(reply->dump(), R"({"id":1,"error":{"type":"Database","message":"interrupted"}})");
      EXPECT_TRUE(wal_is_empty(app.data_dir()));
    } else {
      EXPECT_FALSE(reply) << reply->dump();
    }

    auto again = app.run({request(1, "get_config", {{"clave", "test-hold"}})});
    ASSERT_EQ(again.process.exit_status, 0) << again.process.err;
    EXPECT_EQ(again.reply(1).dump(), R"({"id":1,"ok":null})");
  }
}

TEST(DataDirectoryTest, TheDirectoryItsLogsAndTheirFilesAreTheUsersAloneUnderUmask022) {
  const ScopedUmask loose(022);
  TempDir home, outputs;
  const fs::path data = data_dir_of(home.path());
  // What an older version left behind, world-readable.
  fs::create_directories(data / "logs");
  fs::permissions(data, fs::perms(0755));
  fs::permissions(data / "logs", fs::perms(0755));
  std::ofstream(data / "config.json") << "{\n  \"environment\": \"production\"\n}";
  std::ofstream(data / "logs" / "marvolt.log.2020-01-01") << "{}\n";
  fs::permissions(data / "config.json", fs::perms(0644));
  fs::permissions(data / "logs" / "marvolt.log.2020-01-01", fs::perms(0644));

  RunningHost host(home.path(), outputs / "host");
  host.send(request(1, "set_config", {{"clave", "k"}, {"valor", "v"}}));
  ASSERT_TRUE(host.wait_reply(1, std::chrono::seconds(60))) << host.err();
  // While it runs: the database, its log and index, the lock, today's log.
  for (const char* name : {"marvolt.db", "marvolt.db-wal", "marvolt.db-shm", "marvolt.lock"})
    EXPECT_TRUE(fs::exists(data / name)) << name;
  EXPECT_EQ(loose_entries(data), std::vector<std::string>{});
  host.close_input();
  ASSERT_EQ(host.wait_exit(std::chrono::seconds(60)), 0) << host.err();
  EXPECT_EQ(loose_entries(data), std::vector<std::string>{});

  // A first start on nothing at all.
  HeadlessApp app;
  ASSERT_EQ(app.run({}).process.exit_status, 0);
  EXPECT_EQ(loose_entries(app.data_dir()), std::vector<std::string>{});
}

TEST(DataDirectoryTest, ADatabaseOfANewerBuildOpensWithOneWarning) {
  const int64_t kNewer = kSchemaVersion + 1;
  HeadlessApp app;
  ASSERT_EQ(app.run({}).process.exit_status, 0);
  {
    auto pool = app.open_database();
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->get().value()->exec(fmt::format("PRAGMA user_version = {}", kNewer)));
  }
  auto run = app.run({request(1, "get_current_environment")});
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply(1)["ok"], "production");
  const std::string warning =
      fmt::format("database version {} is newer than this build's {}; no migrations run", kNewer, kSchemaVersion);
  const auto first = run.process.err.find(warning);
  EXPECT_NE(first, std::string::npos) << run.process.err;
  EXPECT_EQ(run.process.err.find(warning, first + 1), std::string::npos) << "one warning";
  EXPECT_NE(run.process.err.find("WARN"), std::string::npos);
  auto pool = app.open_database();
  ASSERT_TRUE(pool);
  EXPECT_EQ(db::query_scalar<int64_t>(*pool->get().value(), "PRAGMA user_version").value(), kNewer);
}

// A database that cannot open stops start-up at once with the engine's reason and is left as it
// was; an empty file (a library lost before) opens as a new store, with a warning naming it.
TEST(DataDirectoryTest, ADatabaseThatCannotOpenIsToldAtOnceAndAnEmptyOneIsWarnedAbout) {
  struct Case {
    const char* name;
    std::function<void(HeadlessApp&, const fs::path&)> spoil;
    int exit_status;
    std::string says;  // with the file's path in place of {}
  };
  const std::string key_failure =
      "Failed to setup app: Database error: the database could not be opened with its key: wrong key or damaged file "
      "({}: file is not a database)";
  const Case cases[] = {
      {"a wrong key",
       [](HeadlessApp& app, const fs::path&) {
         ASSERT_TRUE(app.keyring().set(build::APP_IDENTIFIER, security::SQLCIPHER_KEY, std::string(64, 'b')));
       },
       101, key_failure},
      {"a truncated file", [](HeadlessApp&, const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2); }, 101,
       "Failed to setup app: Database error: the database file is damaged and could not be opened "
       "({}: database disk image is malformed)"},
      {"a file that is no database",
       [](HeadlessApp&, const fs::path& db) {
         std::ofstream(db, std::ios::binary | std::ios::trunc) << std::string(8192, 'z');
       },
       101, key_failure},
      {"an empty file", [](HeadlessApp&, const fs::path& db) { fs::resize_file(db, 0); }, 0,
       "the database file is empty; starting with an empty library path={}"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HeadlessApp app;
    ASSERT_EQ(app.run({}).process.exit_status, 0);
    const fs::path db = app.data_dir() / "marvolt.db";
    k.spoil(app, db);
    const auto before = read_file(db).value();
    const auto run = app.run({request(1, "get_current_environment")}, {{"NO_COLOR", "1"}});
    EXPECT_EQ(run.process.exit_status, k.exit_status) << run.process.err;
    EXPECT_NE(run.process.err.find(fmt::format(fmt::runtime(k.says), db.string())), std::string::npos)
        << run.process.err;
    EXPECT_EQ(run.process.err.find("timed out"), std::string::npos) << run.process.err;
    if (k.exit_status != 0) {
      EXPECT_TRUE(run.reply(1).is_null());
      EXPECT_EQ(read_file(db).value(), before) << "the file is left as it was";
    } else {
      EXPECT_EQ(run.reply(1)["ok"], "production");
    }
  }
}

// The engine's own log reaches the daily file: after a crash, the next start finds committed
// changes only in the write-ahead log and says it recovered them.
TEST(DataDirectoryTest, TheEnginesOwnMessagesReachTheDailyLogFile) {
  HeadlessApp app;
  TempDir outputs;
  {
    RunningHost host(app.data_home(), outputs / "crashed");
    host.send(request(1, "set_config", {{"clave", "k"}, {"valor", "v"}}));
    ASSERT_TRUE(host.wait_reply(1, std::chrono::seconds(60))) << host.err();
    host.kill_now();
  }
  auto run = app.run({request(1, "get_config", {{"clave", "k"}})});
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply(1)["ok"], "v");

  std::vector<json> engine_lines;
  for (const auto& e : fs::directory_iterator(app.data_dir() / "logs")) {
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      auto j = json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("target", "") == "sqlite") engine_lines.push_back(j);
    }
  }
  ASSERT_FALSE(engine_lines.empty()) << run.process.err;
  const json& line = engine_lines.front();
  EXPECT_EQ(line["level"], "INFO");
  EXPECT_NE(line["fields"]["message"].get<std::string>().find("recovered"), std::string::npos) << line.dump();
  EXPECT_TRUE(line["fields"]["code"].is_number_integer());
}

// ---- where start-up finds the database key ---------------------------------------------------
// Against a real GNOME keyring on a bus of the test's own and the file store under the test's
// data home: a key in either store opens the database, a keyring that cannot store never stops
// a first start, and every refusal says what is wrong and leaves the database and the keys as
// they were.

std::map<std::string, std::string> keyring_bus_env(const KeyringDaemon& keyring) {
  return {{"DBUS_SESSION_BUS_ADDRESS", keyring.bus_address()}};
}

std::optional<std::string> stored_file_key(const HeadlessApp& app) {
  auto key = app.keyring().get(build::APP_IDENTIFIER, security::SQLCIPHER_KEY);
  if (!key || !*key) return std::nullopt;
  return std::string((*key)->view());
}

std::string store_record(const HeadlessApp& app) {
  return read_file(app.data_dir() / security::KEYCHAIN_STORE_RECORD).value_or("none");
}

// "get_preferencias" answers only for a signed-in user.
bool answers_signed_in(const HeadlessRun& run, const json& id) { return run.reply(id).contains("ok"); }

TEST(DataDirectoryKeyTest, AKeyInTheFileStoreOpensTheDatabaseOnceAKeyringAnswers) {
  KeyringDaemon keyring;
  START_KEYRING_OR_SKIP(keyring, start_unlocked);

  // Made without a Secret Service (over ssh, in a terminal): key and session in the file store.
  HeadlessApp first;
  first.sign_in("u-1");
  ASSERT_TRUE(stored_file_key(first));
  auto run = first.run({request(1, "get_preferencias")}, keyring_bus_env(keyring));
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_TRUE(answers_signed_in(run, 1)) << "the session in the file store is found: " << run.reply(1).dump();
  EXPECT_EQ(store_record(first), "file\n");

  // Another data directory made under the keyring: the Secret Service's one "sqlcipher_key",
  // shared by every data directory of the user, is now its key and not the first one's.
  HeadlessApp other;
  ASSERT_EQ(other.run({}, keyring_bus_env(keyring)).process.exit_status, 0);
  EXPECT_FALSE(stored_file_key(other));
  EXPECT_EQ(store_record(other), "secret-service\n");

  run = first.run({request(1, "get_preferencias")}, keyring_bus_env(keyring));
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_TRUE(answers_signed_in(run, 1)) << run.reply(1).dump();
  EXPECT_EQ(run.process.err.find("damaged"), std::string::npos) << run.process.err;
  ASSERT_EQ(other.run({}, keyring_bus_env(keyring)).process.exit_status, 0) << "the other one still opens with its key";

  // The reverse stays refused, and says where the key is: made under the keyring, started with
  // no bus at all.
  run = other.run({});
  EXPECT_EQ(run.process.exit_status, 101);
  EXPECT_NE(run.process.err.find("Failed to setup app: Security error: the database key \"sqlcipher_key\" is kept in "
                                 "the Secret Service, which is not running (no session bus)"),
            std::string::npos)
      << run.process.err;
}

TEST(DataDirectoryKeyTest, AKeyringThatCannotStoreLeavesAFirstStartToTheFileStore) {
  // Started by the bus with no password, as on a headless host: no login keyring, no default
  // collection, no prompt.
  KeyringDaemon keyring(/*bus_started=*/true);
  if (const std::string why = KeyringDaemon::unavailable(); !why.empty())
    GTEST_SKIP() << "no keyring daemon to test against: " << why;

  HeadlessApp app;
  auto run = app.run({request(1, "get_current_environment")}, keyring_bus_env(keyring));
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply(1)["ok"], "production");
  EXPECT_NE(run.process.err.find("the Secret Service could not store the database key"), std::string::npos)
      << run.process.err;
  EXPECT_NE(run.process.err.find("keychain items are protected by file permissions only"), std::string::npos)
      << run.process.err;
  const auto key = stored_file_key(app);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 64u);
  EXPECT_EQ(store_record(app), "file\n");

  // The next starts, the keyring answering again, keep to it, the session with it.
  app.sign_in("u-2");
  run = app.run({request(1, "get_preferencias")}, keyring_bus_env(keyring));
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_TRUE(answers_signed_in(run, 1)) << run.reply(1).dump();
  EXPECT_EQ(stored_file_key(app), key);
}

TEST(DataDirectoryKeyTest, ALockedOrStoppedKeyringIsToldApartFromAMissingKey) {
  KeyringDaemon keyring;
  START_KEYRING_OR_SKIP(keyring, start_unlocked);
  HeadlessApp app;
  ASSERT_EQ(app.run({}, keyring_bus_env(keyring)).process.exit_status, 0);
  ASSERT_FALSE(stored_file_key(app)) << "the key went to the Secret Service";
  const fs::path db = app.data_dir() / "marvolt.db";
  const std::string before = read_file(db).value();

  struct Case {
    const char* name;
    bool (KeyringDaemon::*restart)();  // null: stopped
    bool bus;
    std::string says;
  };
  const Case cases[] = {
      {"locked, no prompt", &KeyringDaemon::start_locked, true,
       "Failed to setup app: Security error: the keyring that holds the database key \"sqlcipher_key\" is locked: "
       "unlock it (a desktop session shows the keyring's own prompt for it) and start Marvolt again. The database " +
           db.string() + " was left untouched"},
      {"not running", nullptr, true,
       "Failed to setup app: Security error: the database key \"sqlcipher_key\" is kept in the Secret Service, which "
       "is not running ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyring.stop();
    if (c.restart) {
      ASSERT_TRUE((keyring.*c.restart)()) << keyring.error();
    }
    auto run = app.run({}, keyring_bus_env(keyring));
    EXPECT_EQ(run.process.exit_status, 101);
    EXPECT_NE(run.process.err.find(c.says), std::string::npos) << run.process.err;
    EXPECT_EQ(run.process.err.find("missing"), std::string::npos) << run.process.err;
    EXPECT_EQ(read_file(db).value(), before);
    EXPECT_FALSE(stored_file_key(app)) << "no new key is made";
  }

  // Unlocked again, the same key opens the database.
  keyring.stop();
  ASSERT_TRUE(keyring.start_unlocked()) << keyring.error();
  auto run = app.run({request(1, "get_current_environment")}, keyring_bus_env(keyring));
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply(1)["ok"], "production");
}

// A key file emptied or given a line break (a sync tool, an editor) is refused at once, with
// what is wrong with it; the key and the database stay as they are.
TEST(DataDirectoryKeyTest, AKeyFileOfTheWrongLengthIsRefusedAtOnce) {
  HeadlessApp app;
  ASSERT_EQ(app.run({}).process.exit_status, 0);
  const auto key = stored_file_key(app);
  ASSERT_TRUE(key);
  const fs::path db = app.data_dir() / "marvolt.db";
  const fs::path key_file = app.keyring().item_path(build::APP_IDENTIFIER, security::SQLCIPHER_KEY);
  const std::string before = read_file(db).value();
  const std::pair<std::string, std::string> cases[] = {
      {"", "is empty"},
      {*key + "\n", "has 65 characters where 64 are expected"},
  };
  for (const auto& [text, says] : cases) {
    SCOPED_TRACE(says);
    ASSERT_TRUE(write_file_atomically(key_file, text, 0600));
    auto run = app.run({});
    EXPECT_EQ(run.process.exit_status, 101);
    EXPECT_NE(run.process.err.find("Failed to setup app: Security error: the database key \"sqlcipher_key\" in the "
                                   "file store (" + app.keyring().dir().string() + ") " + says +
                                   ", so it cannot be the key of the database " + db.string()),
              std::string::npos)
        << run.process.err;
    EXPECT_EQ(run.process.err.find("timed out"), std::string::npos) << run.process.err;
    EXPECT_EQ(read_file(db).value(), before);
    EXPECT_EQ(read_file(key_file).value(), text);
  }
}

}  // namespace
}  // namespace marvolt::testing
