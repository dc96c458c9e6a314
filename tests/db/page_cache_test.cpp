// The page cache of the whole process: the connections' caches together stay within one
// budget, a connection at work takes what idle ones hold, the least recently used pages go
// first, and every read and write stays right however often pages change hands.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/page_cache.hpp"
#include "db/pool.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using testing::pool_key;
using testing::TempDir;

// The budget for one test, then the program's again.
class ScopedBudget {
 public:
  explicit ScopedBudget(size_t bytes) { set_page_cache_budget(bytes); }
  ~ScopedBudget() { set_page_cache_budget(kPageCacheBudget); }
  ScopedBudget(const ScopedBudget&) = delete;
  ScopedBudget& operator=(const ScopedBudget&) = delete;
};

// A store of its own on a budget of its own.
struct BudgetStore {
  explicit BudgetStore(size_t bytes, size_t connections = 4) : budget(bytes) {
    PoolOptions options = testing::quick_pool_options();
    options.size = connections;
    pool = DbPool::open(dir / "marvolt.db", pool_key(), options).value();
  }
  ScopedBudget budget;
  TempDir dir;
  std::shared_ptr<DbPool> pool;
};

constexpr size_t kMiB = size_t{1} << 20;
// What the engine counts for a connection besides its pages: the pager and one page buffer.
constexpr size_t kPagerBytes = 8 * 1024;

// The engine's own count of the connection's page cache.
size_t cache_used(Connection& c) {
  int used = 0, highest = 0;
  sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
  return static_cast<size_t>(used);
}

// A table of about `mib` MiB, rows of 1,000 characters.
void fill(Connection& c, const std::string& table, int mib) {
  ASSERT_TRUE(c.exec(fmt::format("CREATE TABLE {0} (x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                 "FROM n WHERE i < {1}) INSERT INTO {0} SELECT printf('%01000d', i) FROM n;",
                                 table, mib * 1024)));
}

// Reads every row; the characters read.
int64_t read_all(Connection& c, const std::string& table) {
  return query_scalar<int64_t>(c, "SELECT sum(length(x)) FROM " + table).value();
}

TEST(PageCacheTest, IsInPlaceOfTheEnginesOwn) { EXPECT_TRUE(install_page_cache()); }

// Six connections each read a table three times the budget: together they hold no more than
// the budget, where each would have held the whole table.
TEST(PageCacheTest, TheConnectionsTogetherKeepNoMoreThanTheBudget) {
  BudgetStore store(2 * kMiB, 6);
  auto& pool = store.pool;
  fill(*pool->get().value(), "t", 6);
  std::vector<PooledConnection> held;
  for (int i = 0; i < 6; ++i) held.push_back(pool->get().value());
  for (PooledConnection& c : held) EXPECT_EQ(read_all(*c, "t"), 6 * 1024 * 1000);
  size_t together = 0;
  for (PooledConnection& c : held) together += cache_used(*c);
  EXPECT_LE(page_cache_use().bytes, 2 * kMiB);
  EXPECT_LE(together, 2 * kMiB + held.size() * kPagerBytes);
}

// The connection at work takes the pages of an idle one, the least recently used first, up to
// the whole budget; a connection's own cache_size still bounds its share.
TEST(PageCacheTest, AConnectionAtWorkTakesTheIdleOnesPagesUpToTheWholeBudget) {
  BudgetStore store(2 * kMiB);
  auto& pool = store.pool;
  {
    auto c = pool->get().value();
    fill(*c, "a", 4);
    fill(*c, "b", 4);
  }
  auto first = pool->get().value();
  auto second = pool->get().value();
  read_all(*first, "a");
  EXPECT_GE(cache_used(*first), 3 * kMiB / 2);
  read_all(*second, "b");
  EXPECT_GE(cache_used(*second), 3 * kMiB / 2);
  EXPECT_LE(cache_used(*first), kMiB / 2) << "the idle connection's pages went first";
  ASSERT_TRUE(first->exec("PRAGMA cache_size = 40"));
  read_all(*first, "a");
  EXPECT_LE(cache_used(*first), 40 * (4096 + 512) + kPagerBytes);
}

// Shrinking gives back every page not in use, of every connection, and the reads go on as
// before; the pages of an in-memory database, which hold its only copy, are never given up but
// count against the budget, which the files' pages then make room for.
TEST(PageCacheTest, ShrinkingGivesBackEveryIdlePageAndKeepsInMemoryDatabases) {
  BudgetStore store(4 * kMiB);
  auto& pool = store.pool;
  {
    auto c = pool->get().value();
    fill(*c, "t", 2);
    EXPECT_EQ(read_all(*c, "t"), 2 * 1024 * 1000);
    EXPECT_GE(cache_used(*c), 3 * kMiB / 2);
  }
  auto memory = Connection::open(":memory:", Connection::Options{}).value();
  fill(*memory, "m", 3);
  EXPECT_LE(page_cache_use().bytes, 4 * kMiB + 64 * 1024);
  EXPECT_LE(cache_used(*pool->get().value()), kMiB) << "the file's pages made room";
  // Left: the in-memory database's pages alone (the engine counts their bookkeeping a little
  // short). The pool's checkpointer may hold a page for a moment.
  const size_t in_memory = cache_used(*memory) + 64 * 1024;
  EXPECT_TRUE(testing::eventually([&] {
    shrink_page_cache(0);
    return page_cache_use().bytes <= in_memory;
  }));
  EXPECT_GE(page_cache_use().bytes, 3 * kMiB) << "an in-memory database keeps every page";
  EXPECT_EQ(read_all(*pool->get().value(), "t"), 2 * 1024 * 1000);
  EXPECT_EQ(read_all(*memory, "m"), 3 * 1024 * 1000);
}

// Connections reading and writing side by side on a budget of a few pages, so that pages
// change hands all the time: every read sees a whole transaction's work, and the file stays
// sound.
TEST(PageCacheTest, ReadsAndWritesStayRightWhilePagesChangeHandsAllTheTime) {
  BudgetStore store(64 * 1024);
  auto& pool = store.pool;
  constexpr int kRows = 2000, kTotal = kRows * 100;
  ASSERT_TRUE(pool->get().value()->exec(fmt::format(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, pad TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
      "SELECT i + 1 FROM n WHERE i < {}) INSERT INTO t SELECT i, 100, printf('%0500d', i) FROM n;",
      kRows)));
  std::atomic<bool> writing{true};
  std::atomic<int> wrong{0}, reads{0};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      auto c = pool->get().value();
      while (writing.load() || reads.load() < 30) {
        if (query_scalar<int64_t>(*c, "SELECT sum(v) FROM t").value_or(-1) != kTotal) ++wrong;
        ++reads;
      }
    });
  {
    auto c = pool->get().value();
    for (int i = 0; i < 60; ++i) {
      const int from = 1 + i * 37 % kRows, to = 1 + i * 91 % kRows;
      ASSERT_TRUE(in_transaction(*c, [&]() -> Result<void> {
        MV_TRY(execute(*c, "UPDATE t SET v = v - 7, pad = printf('%0500d', ?2) WHERE id = ?1", from, i));
        MV_TRY(execute(*c, "UPDATE t SET v = v + 7 WHERE id = ?1", to));
        return {};
      }));
    }
  }
  writing.store(false);
  readers.clear();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(query_scalar<std::string>(*pool->get().value(), "PRAGMA integrity_check").value(), "ok");
}

}  // namespace
}  // namespace marvolt::db
