// The pool on a new file, at close, and with the files' modes.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "db/pool.hpp"
#include "support/file_modes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::pool_key;


using testing::mode_of;
using testing::ScopedUmask;

// Four connections on a new file used to meet a locked file while each switched it to WAL,
// take that for a wrong key and salt the file with the passphrase instead.
TEST(DbPoolTest, ANewFileOpensWithThePoolsKeyOnEveryConnection) {
  testing::LogCapture::instance().clear();
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    auto pool = DbPool::open(dir / "marvolt.db", pool_key(), testing::quick_pool_options());
    ASSERT_TRUE(pool) << pool.error().display();
    std::vector<PooledConnection> held;
    for (int i = 0; i < 4; ++i) held.push_back((*pool)->get().value());
    ASSERT_TRUE(execute(*held[0], "CREATE TABLE t (x)"));
    ASSERT_TRUE(execute(*held[1], "INSERT INTO t VALUES (1)"));
    for (auto& c : held) EXPECT_EQ(query_scalar<int64_t>(*c, "SELECT count(*) FROM t").value(), 1);
  }
  EXPECT_EQ(testing::LogCapture::instance().count(log::Level::Warn, "pool"), 0u);
  EXPECT_EQ(testing::LogCapture::instance().count(log::Level::Error, "pool"), 0u);
}

TEST(DbPoolTest, CloseWritesTheLogIntoTheDatabaseFile) {
  TempDir dir, copy;
  const fs::path path = dir / "marvolt.db", wal = dir / "marvolt.db-wal";
  auto pool = DbPool::open(path, pool_key(), testing::quick_pool_options()).value();
  ASSERT_TRUE(execute(*pool->get().value(), "CREATE TABLE t (x TEXT)"));
  ASSERT_TRUE(execute(*pool->get().value(), "INSERT INTO t VALUES ('in the file')"));
  ASSERT_TRUE(fs::exists(wal));
  ASSERT_GT(fs::file_size(wal), 0u);

  pool->close();
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
  auto after = pool->get();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().display(), "Database error: the database is closed");
  pool->close();  // again: nothing to do

  fs::copy_file(path, copy / "marvolt.db");
  auto alone = Connection::open(copy / "marvolt.db", Connection::Options{}).value();
  ASSERT_TRUE(on_acquire_connection(*alone, pool_key().view()));
  EXPECT_EQ(query_scalar<std::string>(*alone, "SELECT x FROM t").value(), "in the file");
}

TEST(DbPoolTest, CloseFailsWaitingCheckoutsAndClosesTheConnectionsThatAreOutWhenTheyComeBack) {
  TempDir dir;
  const fs::path wal = dir / "marvolt.db-wal";
  PoolOptions o = testing::quick_pool_options();
  o.size = 2;
  o.checkout_timeout = std::chrono::seconds(20);
  auto pool = DbPool::open(dir / "marvolt.db", pool_key(), o).value();
  auto first = std::make_optional(pool->get().value());
  auto second = std::make_optional(pool->get().value());
  ASSERT_TRUE((*first)->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)"));

  // A checkout waiting for a free connection fails as soon as the pool closes, not after its
  // 20 s.
  std::optional<Result<PooledConnection>> waited;
  std::thread waiter([&] { waited.emplace(pool->get()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto started = std::chrono::steady_clock::now();
  pool->close(std::chrono::milliseconds(200));  // both are still out after the wait
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_TRUE(waited && !*waited);
  EXPECT_EQ(waited->error().message(), "the database is closed");

  // They close as they come back; the last one empties the log into the file.
  second.reset();
  EXPECT_EQ(query_scalar<int64_t>(**first, "SELECT count(*) FROM t").value(), 1);
  first.reset();
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
  EXPECT_FALSE(pool->get());
}

TEST(DbPoolTest, TheFileAndItsCompanionsAreTheUsersAloneUnderUmask022) {
  const ScopedUmask loose(022);
  TempDir dir;
  {
    auto pool = DbPool::open(dir / "marvolt.db", pool_key(), testing::quick_pool_options()).value();
    auto c = pool->get().value();
    ASSERT_TRUE(execute(*c, "CREATE TABLE t (x)"));
    EXPECT_EQ(mode_of(dir / "marvolt.db"), 0600u);
    EXPECT_EQ(mode_of(dir / "marvolt.db-wal"), 0600u);
    EXPECT_EQ(mode_of(dir / "marvolt.db-shm"), 0600u);
  }
  // A file an older version left world-readable is tightened at the next open.
  fs::permissions(dir / "marvolt.db", fs::perms(0644));
  auto pool = DbPool::open(dir / "marvolt.db", pool_key(), testing::quick_pool_options()).value();
  EXPECT_EQ(mode_of(dir / "marvolt.db"), 0600u);
  EXPECT_EQ(query_scalar<int64_t>(*pool->get().value(), "SELECT count(*) FROM t").value(), 0);
}

TEST(DbPoolTest, AKeyThatDoesNotOpenTheFileIsAKeyFailure) {
  TempDir dir;
  {
    auto pool = DbPool::open(dir / "marvolt.db", pool_key(), testing::quick_pool_options()).value();
    ASSERT_TRUE(execute(*pool->get().value(), "CREATE TABLE t (x)"));
  }
  PoolOptions o = testing::quick_pool_options();
  o.create_timeout = std::chrono::seconds(2);
  auto wrong = DbPool::open(dir / "marvolt.db", pool_key('b'), o);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(is_key_failure(wrong.error())) << wrong.error().display();

  EXPECT_FALSE(is_key_failure(AppError::database("timed out waiting for connection")));
  EXPECT_FALSE(is_key_failure(AppError::database("timed out waiting for connection: database is locked")));
  EXPECT_FALSE(is_key_failure(AppError::io("file is not a database")));
}

}  // namespace
}  // namespace marvolt::db
