#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fs_util.hpp"
#include "db/interrupt.hpp"
#include "db/pool.hpp"
#include "db/wal_checkpoints.hpp"
#include "db/write_turns.hpp"
#include "db/queries/endless_read.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"
#include "support/write_contention.hpp"
#include "db/queries/catalog_apply.hpp"

namespace marvolt::db {
namespace {

using testing::TempDir;

using testing::pool_key;

// A transaction that reads and then writes, begun in each of the ways a writer begins one,
// waits its turn behind another connection's write instead of failing with "database is locked".
TEST(DbTransactionTest, AWriterThatReadsFirstWaitsItsTurnBehindAnotherWrite) {
  struct Case {
    const char* name;
    std::function<Result<void>(Connection&, const std::function<Result<void>()>&)> run;
  };
  const std::vector<Case> cases = {
      {"begin with its default",
       [](Connection& c, const std::function<Result<void>()>& body) -> Result<void> {
         Transaction tx = MV_TRY(Transaction::begin(c));
         MV_TRYV(body());
         return tx.commit();
       }},
      {"in_transaction", [](Connection& c, const std::function<Result<void>()>& body) { return in_transaction(c, body); }},
      {"the catalogue apply",
       [](Connection& c, const std::function<Result<void>()>& body) -> Result<void> {
         MV_TRYV(begin_catalog_apply(c));
         if (auto r = body(); !r) {
           roll_back_catalog_apply(c);
           return r;
         }
         return commit_catalog_apply(c);
       }},
  };
  TempDir dir;
  auto pool = DbPool::open(dir / "marvolt.db", pool_key(), testing::quick_pool_options()).value();
  auto mine = pool->get().value();
  auto other = pool->get().value();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::WriterInTheWay writer(*mine, *other);
    auto r = k.run(*mine, [&]() -> Result<void> {
      MV_TRY(query_scalar<int64_t>(*mine, "SELECT count(*) FROM writer_in_the_way"));
      MV_TRY(execute(*mine, "INSERT INTO writer_in_the_way (n) VALUES (2)"));
      return {};
    });
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(writer.waited());
    EXPECT_FALSE(mine->in_transaction());
  }
  EXPECT_EQ(query_scalar<int64_t>(*mine, "SELECT count(*) FROM writer_in_the_way WHERE n = 2").value(), 3);
}


// A connection that writes again the moment it has committed (a push marking chunk after chunk,
// a pull committing batch after batch) does not keep the lock from one that waits for it: the
// waiter is woken as the lock comes free and goes first, instead of losing every race until
// its busy time-out ends it with "database is locked".
TEST(DbTransactionTest, AWriterWaitingForTheLockGoesBeforeOneThatWritesAgainAtOnce) {
  TempDir dir;
  auto pool = DbPool::open(dir / "marvolt.db", pool_key(), testing::quick_pool_options()).value();
  auto busy = pool->get().value();
  auto waiting = pool->get().value();
  ASSERT_TRUE(busy->exec("CREATE TABLE w (who TEXT)"));
  std::atomic<bool> begun{false}, done{false};
  std::thread writer([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < give_up) {
      auto r = in_transaction(*busy, [&]() -> Result<void> {
        MV_TRY(execute(*busy, "INSERT INTO w (who) VALUES ('busy')"));
        // Held for a while, as a batch of marks is, so that the other one meets it.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return {};
      });
      EXPECT_TRUE(r) << r.error().display();
      begun = true;
    }
  });
  while (!begun) std::this_thread::yield();
  auto r = in_transaction(*waiting, [&] { return execute(*waiting, "INSERT INTO w (who) VALUES ('waiting')"); });
  const bool writer_still_at_it = !done.exchange(true);
  writer.join();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(writer_still_at_it);
}

TEST(DbPoolTest, EveryConnectionIsKeyedAndConfiguredAndTheFileIsEncrypted) {
  TempDir dir;
  auto pool = DbPool::open(dir / "marvolt.db", pool_key(), testing::quick_pool_options());
  ASSERT_TRUE(pool) << pool.error().display();
  {
    std::vector<PooledConnection> held;
    for (int i = 0; i < 4; ++i) {
      auto c = (*pool)->get();
      ASSERT_TRUE(c) << c.error().display();
      EXPECT_EQ(query_scalar<int64_t>(**c, "PRAGMA foreign_keys").value(), 1);
      EXPECT_EQ(query_scalar<std::string>(**c, "PRAGMA journal_mode").value(), "wal");
      // A writer waits for the lock up to 5 s, by the pool's turns.
      ASSERT_TRUE((*c)->write_turns());
      EXPECT_EQ((*c)->write_turns()->timeout(), std::chrono::milliseconds(5000));
      EXPECT_EQ(query_scalar<std::string>(**c, "PRAGMA kdf_iter").value(), "256000");
      EXPECT_EQ(query_scalar<std::string>(**c, "PRAGMA cipher_page_size").value(), "4096");
      held.push_back(std::move(*c));
    }
    ASSERT_TRUE(execute(*held[0], "CREATE TABLE t (x)"));
  }
  std::ifstream in(dir / "marvolt.db", std::ios::binary);
  char header[16] = {};
  in.read(header, 16);
  EXPECT_NE(std::string(header, 16), std::string("SQLite format 3\0", 16));
}

TEST(DbPoolTest, AFifthCheckoutWaitsForARelease) {
  TempDir dir;
  auto pool = DbPool::open(dir / "marvolt.db", pool_key(), testing::quick_pool_options()).value();
  std::vector<PooledConnection> held;
  for (int i = 0; i < 4; ++i) held.push_back(pool->get().value());

  auto timed_out = pool->get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().to_json().dump(), R"({"type":"Database","message":"timed out waiting for connection"})");

  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.pop_back();
  });
  EXPECT_TRUE(pool->get());
  releaser.join();
}

// try_get hands out a free connection and, with none free, answers none instead of waiting;
// a closed pool refuses it as it refuses get.
TEST(DbPoolTest, ATryForAConnectionTakesAFreeOneOrAnswersNoneWithoutWaiting) {
  TempDir dir;
  // The default time-outs: a loaded machine may take a while to open the four connections.
  auto pool = DbPool::open(dir / "marvolt.db", pool_key()).value();
  // All four taken, one given back: that one is free whatever the pool still opens.
  std::vector<PooledConnection> held;
  for (int i = 0; i < 4; ++i) held.push_back(pool->get().value());
  held.pop_back();
  auto last = pool->try_get().value();
  ASSERT_TRUE(last);
  EXPECT_TRUE((*last)->exec("SELECT 1"));
  const auto none = pool->try_get();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  last.reset();
  EXPECT_TRUE(pool->try_get().value());
  held.clear();
  pool->close();
  const auto closed = pool->try_get();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().to_json().dump(), R"({"type":"Database","message":"the database is closed"})");
}

// A pool whose main thread is the test's own thread, with the program's time-outs.
PoolOptions main_thread_first() {
  PoolOptions o;
  o.create_timeout = std::chrono::seconds(60);
  o.is_main_thread = [main = std::this_thread::get_id()] { return std::this_thread::get_id() == main; };
  return o;
}

// Runs `f` on a thread that is not the main thread, and waits for it.
void off_main(const std::function<void()>& f) { std::jthread(f).join(); }

// However many connections the other callers want, one stays for the main thread while it
// holds none: they may take it only while the main thread holds one of its own.
TEST(DbPoolTest, OtherCallersLeaveOneConnectionForTheMainThread) {
  TempDir dir;
  auto pool = DbPool::open(dir / "marvolt.db", pool_key(), main_thread_first()).value();
  {
    // All four open, then idle.
    std::vector<PooledConnection> all;
    for (int i = 0; i < 4; ++i) all.push_back(pool->get().value());
  }
  std::vector<PooledConnection> workers;
  off_main([&] {
    for (int i = 0; i < 3; ++i) workers.push_back(pool->get().value());
    EXPECT_FALSE(pool->try_get().value()) << "the last idle connection is the main thread's";
  });
  auto mine = pool->try_get().value();
  ASSERT_TRUE(mine) << "the main thread finds its connection at once";
  off_main([&] { EXPECT_FALSE(pool->try_get().value()); });
  workers.pop_back();
  off_main([&] {
    auto taken = pool->try_get().value();
    EXPECT_TRUE(taken) << "while the main thread holds one, the others may take every other";
    workers.push_back(std::move(*taken));
  });
  mine.reset();
  off_main([&] { EXPECT_FALSE(pool->try_get().value()) << "given back, it is kept for the main thread again"; });
  EXPECT_TRUE(pool->get());
}

// A checkout of the main thread goes before every other caller waiting: with every connection
// out and two workers waiting first, the connection given back next is the main thread's.
TEST(DbPoolTest, TheMainThreadIsServedBeforeTheWorkersWaitingBeforeIt) {
  TempDir dir;
  PoolOptions options = main_thread_first();
  options.size = 2;
  auto pool = DbPool::open(dir / "marvolt.db", pool_key(), options).value();
  // Rounds, so that a pool that hands the connection to any of the three waiting takes the
  // main thread's turn in one of them.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::optional<PooledConnection> main_first(pool->get().value());
    std::optional<PooledConnection> worker;
    off_main([&] { worker.emplace(pool->get().value()); });
    const Connection* given_back = &worker->get();
    std::atomic<int> served{0};
    std::vector<std::jthread> waiting;
    for (int i = 0; i < 2; ++i)
      waiting.emplace_back([&] {
        auto c = pool->get();
        EXPECT_TRUE(c) << c.error().display();
        ++served;
      });
    ASSERT_TRUE(testing::eventually([&] { return pool->waiting() == 2; }));
    // Once the main thread waits too, the worker gives its connection back.
    std::jthread giver([&] {
      if (testing::eventually([&] { return pool->waiting() == 3; })) worker.reset();
    });
    std::optional<Result<PooledConnection>> second(pool->get());
    ASSERT_TRUE(*second) << second->error().display();
    EXPECT_EQ(&(*second)->get(), given_back);
    giver.join();
    EXPECT_EQ(served.load(), 0) << "the workers still wait";
    EXPECT_EQ(pool->waiting(), 2u);
    main_first.reset();
    second.reset();
    for (auto& t : waiting) t.join();
    EXPECT_EQ(served.load(), 2);
  }
}

// The file descriptors of this process open on `path` or its companions (-wal, -shm).
size_t descriptors_on(const std::filesystem::path& path) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with(path.string())) ++n;
  }
  return n;
}

// A connection that comes back while the pool closes meets the close only under the pool's
// lock, and is closed with the others. The two threads see each other through nothing else, as
// a close begun elsewhere would (the thread checks tell a flag of the pool read outside it).
TEST(DbPoolTest, APoolClosedWhileAConnectionComesBackClosesIt) {
  TempDir dir;
  const auto path = dir / "marvolt.db";
  auto pool = DbPool::open(path, pool_key(), testing::quick_pool_options()).value();
  std::optional<PooledConnection> out(pool->get().value());
  std::atomic<bool> back{false};
  std::thread returning([&] {
    out.reset();
    back.store(true, std::memory_order_relaxed);
  });
  while (!back.load(std::memory_order_relaxed)) std::this_thread::yield();
  pool->close();
  returning.join();
  EXPECT_FALSE(pool->get());
  EXPECT_EQ(descriptors_on(path), 0u);
}

// The pool is ready with its first connection while the others still open; dropping it then
// must still leave the file closed when it returns, so that it can be changed or opened again
// at once, and not by an opener's thread some time later.
TEST(DbPoolTest, DroppingAPoolStillOpeningLeavesTheFileClosed) {
  TempDir dir;
  const auto path = dir / "marvolt.db";
  ASSERT_TRUE(DbPool::open(path, pool_key(), testing::quick_pool_options()).value()->get().value()->exec("CREATE TABLE t (x)"));
  for (int round = 0; round < 20; ++round) {
    auto pool = DbPool::open(path, pool_key(), testing::quick_pool_options());
    ASSERT_TRUE(pool) << pool.error().display();
    pool->reset();
    ASSERT_EQ(descriptors_on(path), 0u) << "round " << round;
  }
}

// A pool keys its connections with the page key it derived once, on a new file with a salt of
// its own: a connection keyed with the passphrase itself must read what they wrote, and a pool
// on the existing file what it wrote.
TEST(DbPoolTest, TheDerivedKeyAndThePassphraseOpenTheSameFile) {
  TempDir dir;
  const auto path = dir / "marvolt.db";
  testing::LogCapture::instance().clear();
  {
    auto fresh = DbPool::open(path, pool_key(), testing::quick_pool_options()).value();
    ASSERT_TRUE(execute(*fresh->get().value(), "CREATE TABLE t (x TEXT)"));
    ASSERT_TRUE(execute(*fresh->get().value(), "INSERT INTO t VALUES ('new file')"));
  }
  {
    auto existing = DbPool::open(path, pool_key(), testing::quick_pool_options()).value();
    std::vector<PooledConnection> held;
    for (int i = 0; i < 4; ++i) held.push_back(existing->get().value());
    for (auto& c : held) EXPECT_EQ(query_scalar<int64_t>(*c, "SELECT count(*) FROM t").value(), 1);
    ASSERT_TRUE(execute(*held[2], "INSERT INTO t VALUES ('existing file')"));
  }
  // Neither pool fell back to the passphrase.
  EXPECT_EQ(testing::LogCapture::instance().count(log::Level::Warn, "pool"), 0u);
  auto plain = Connection::open(path, Connection::Options{}).value();
  ASSERT_TRUE(on_acquire_connection(*plain, pool_key().view()));
  EXPECT_EQ(query_scalar<std::string>(*plain, "SELECT group_concat(x, ' + ') FROM t").value(),
            "new file + existing file");
}

// A file that no retry can open (a key that does not open it, a damaged file, a file that is no
// database) is refused at its first attempt, with the engine's own reason and the program's
// usual time-out still in place, and is left as it was.
TEST(DbPoolTest, AFileThatCannotOpenIsRefusedAtOnceWithTheEngineMessage) {
  struct Case {
    const char* name;
    char key;
    std::function<void(const std::filesystem::path&)> spoil;
    const char* engine;
  };
  const auto truncate_to_half = [](const std::filesystem::path& p) {
    std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
  };
  const auto overwrite = [](const std::filesystem::path& p) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(8192, 'z');
  };
  const Case cases[] = {
      {"a wrong key", 'b', nullptr, "file is not a database"},
      {"a truncated file", 'a', truncate_to_half, "database disk image is malformed"},
      {"a file that is no database", 'a', overwrite, "file is not a database"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const auto path = dir / "marvolt.db";
    {
      auto pool = DbPool::open(path, pool_key(), testing::quick_pool_options()).value();
      auto c = pool->get().value();
      ASSERT_TRUE(c->exec("CREATE TABLE t (x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 2000) INSERT INTO t SELECT printf('%0200d', i) FROM n;"));
    }
    if (k.spoil) k.spoil(path);
    const std::string before = read_file(path).value();
    testing::LogCapture::instance().clear();

    auto pool = DbPool::open(path, pool_key(k.key), PoolOptions{});
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message(), k.engine);
    EXPECT_EQ(testing::LogCapture::instance().count(log::Level::Error, "pool"), 1u) << "one attempt, no retries";
    EXPECT_EQ(read_file(path).value(), before);
  }
}

// Interrupting a database file stops the work on it for good: the read running then fails, and
// whatever the work tries next (its transaction's commit, COMMIT itself, one more write, a
// write of its own after ending the transaction), it fails; no connection is handed out any
// more, and once the pool is closed the file alone holds what was committed before, nothing of
// the interrupted work.
TEST(DbPoolTest, AnInterruptedConnectionCommitsNothingOfItsWork) {
  struct Case {
    const char* name;
    bool while_reading;  // interrupted during a read that never ends, not between two statements
    std::function<Result<void>(Connection&, Transaction&)> then;
  };
  const Case cases[] = {
      {"the transaction commits", false, [](Connection&, Transaction& tx) { return tx.commit(); }},
      {"COMMIT runs", false, [](Connection& c, Transaction&) { return c.exec("COMMIT"); }},
      {"another write follows", false,
       [](Connection& c, Transaction&) -> Result<void> {
         MV_TRY(execute(c, "INSERT INTO t VALUES (2)"));
         return {};
       }},
      {"the transaction ends and a write follows alone", false,
       [](Connection& c, Transaction&) { return c.exec("ROLLBACK; INSERT INTO t VALUES (2)"); }},
      {"the read fails and the transaction commits", true, [](Connection&, Transaction& tx) { return tx.commit(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    auto pool = DbPool::open(dir / "marvolt.db", pool_key(), testing::quick_pool_options()).value();
    ASSERT_TRUE(pool->get().value()->exec("CREATE TABLE t (x)"));
    {
      auto c = pool->get().value();
      auto tx = Transaction::begin(*c, Transaction::Kind::Immediate).value();
      ASSERT_TRUE(execute(*c, "INSERT INTO t VALUES (1)"));
      if (k.while_reading) {
        std::latch reading(1);
        Result<int64_t> read = 0;
        std::thread reader([&] {
          reading.count_down();
          read = count_until_interrupted(*c);
        });
        reading.wait();
        interrupt_database(dir / "marvolt.db");
        reader.join();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), "interrupted");
      } else {
        interrupt_database(dir / "marvolt.db");
      }
      EXPECT_FALSE(k.then(*c, tx));
      auto later = pool->get();
      ASSERT_FALSE(later);
      EXPECT_EQ(later.error().message(), "interrupted");
    }
    pool->close();
    pool.reset();
    // A copy of the file alone, since nothing works on the interrupted one any more.
    TempDir copy;
    std::filesystem::copy_file(dir / "marvolt.db", copy / "marvolt.db");
    auto again = DbPool::open(copy / "marvolt.db", pool_key(), testing::quick_pool_options()).value();
    EXPECT_EQ(query_scalar<int64_t>(*again->get().value(), "SELECT count(*) FROM t").value(), 0);
  }
}

// A file of rows of one page each, for counting what the write-ahead log holds and what a
// checkpoint copied into the database file by their sizes alone, without checkpointing.
class PagesFile {
 public:
  // Bytes of one frame of the log: the page and its header.
  static constexpr uintmax_t kFrameBytes = 4096 + 24;

  explicit PagesFile(const std::filesystem::path& path) : path_(path) {}
  const std::filesystem::path& path() const { return path_; }

  void create(Connection& c) {
    ASSERT_TRUE(c.exec("CREATE TABLE pages (x BLOB); PRAGMA wal_checkpoint(TRUNCATE)"));
    base_ = std::filesystem::file_size(path_);
  }
  // Adds `n` rows in one commit, each on a page of its own.
  void add(Connection& c, int n) {
    ASSERT_TRUE(execute(c, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
                           "INSERT INTO pages (x) SELECT randomblob(3000) FROM k",
                        n));
    rows_ += n;
  }
  int rows() const { return rows_; }
  // Whether the database file holds at least `n` of the rows' pages: a checkpoint copied them.
  bool holds(int n) const {
    return std::filesystem::file_size(path_) >= base_ + static_cast<uintmax_t>(std::max(n, 0)) * 4096;
  }
  // The size of the log file, none when there is no log.
  uintmax_t log_bytes() const {
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path_.string() + "-wal", ec);
    return ec ? 0 : bytes;
  }
  uintmax_t log_frames() const { return log_bytes() / kFrameBytes; }

 private:
  std::filesystem::path path_;
  uintmax_t base_ = 0;
  int rows_ = 0;
};

// A pool on a pages file, with every one of its connections taken out of the reach of its
// checkpointing thread.
struct PoolHeldWhole {
  TempDir dir;
  PagesFile file{dir / "marvolt.db"};
  std::shared_ptr<DbPool> pool = DbPool::open(file.path(), pool_key(), testing::quick_pool_options()).value();
  std::vector<PooledConnection> held;

  PoolHeldWhole() {
    for (int i = 0; i < 4; ++i) held.push_back(pool->get().value());
    file.create(*held[0]);
  }
};

// A commit that takes the log over the mark leaves the checkpoint to the pool's own thread
// instead of copying the log into the file before its command can answer: with every connection
// out, nothing is copied; once connections are free, the next commit wakes the thread, which
// copies the log.
TEST(DbPoolTest, ACommitOverTheMarkLeavesTheCheckpointToThePoolsThread) {
  PoolHeldWhole p;
  PagesFile& file = p.file;
  std::vector<PooledConnection>& held = p.held;
  const int over_the_mark = WalCheckpoints::kDueFrames + 200;
  file.add(*held[0], over_the_mark);
  ASSERT_GE(file.log_frames(), static_cast<uintmax_t>(WalCheckpoints::kDueFrames));
  EXPECT_FALSE(file.holds(1)) << "the committing connection checkpointed";

  held.pop_back();
  held.pop_back();
  file.add(*held[0], 1);
  EXPECT_TRUE(testing::eventually([&] { return file.holds(file.rows()); }, std::chrono::seconds(60)));
}

// When the pool's thread finds no free connection, the log still does not grow without end:
// past a bound the committing connection checkpoints by itself, and the next writer starts the
// log again from its head, so the log and what the file lacks of the commits stay bounded.
TEST(DbPoolTest, TheLogIsCheckpointedAndStaysBoundedWithNoFreeConnection) {
  PoolHeldWhole p;
  PagesFile& file = p.file;
  std::vector<PooledConnection>& held = p.held;
  const int batch = WalCheckpoints::kDueFrames + 100;
  const int bound = WalCheckpoints::kOverdueFrames + batch;
  for (int i = 0; i < 10; ++i) {
    file.add(*held[0], batch);
    EXPECT_LE(file.log_frames(), static_cast<uintmax_t>(bound + batch)) << "after batch " << i;
    EXPECT_TRUE(file.holds(file.rows() - bound)) << "after batch " << i;
  }
  EXPECT_TRUE(file.holds(1)) << "nothing was checkpointed";
  EXPECT_EQ(query_scalar<int64_t>(*held[0], "SELECT count(*) FROM pages").value(), file.rows());
}

// Closing the pool, dropping it, or closing it after an interruption, at a moment when its
// thread may be checkpointing, still leaves the whole of what was committed in the database
// file and no log beside it.
TEST(DbPoolTest, APoolClosedWhileItsThreadCheckpointsLeavesEverythingInTheFile) {
  struct Case {
    const char* name;
    std::function<void(std::shared_ptr<DbPool>&, const std::filesystem::path&)> end;
  };
  const Case cases[] = {
      {"closed", [](std::shared_ptr<DbPool>& pool, const std::filesystem::path&) { pool->close(); }},
      {"dropped", [](std::shared_ptr<DbPool>& pool, const std::filesystem::path&) { pool.reset(); }},
      {"closed after an interruption",
       [](std::shared_ptr<DbPool>& pool, const std::filesystem::path& path) {
         interrupt_database(path);
         pool->close();
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    PagesFile file(dir / "marvolt.db");
    auto pool = DbPool::open(file.path(), pool_key(), testing::quick_pool_options()).value();
    {
      auto c = pool->get().value();
      file.create(*c);
      for (int i = 0; i < 2; ++i) file.add(*c, WalCheckpoints::kDueFrames + 200);
    }
    k.end(pool, file.path());
    pool.reset();
    EXPECT_EQ(file.log_bytes(), 0u);
    // A copy of the file alone: the log's pages must all be in it.
    TempDir copy;
    std::filesystem::copy_file(file.path(), copy / "marvolt.db");
    auto again = DbPool::open(copy / "marvolt.db", pool_key(), testing::quick_pool_options()).value();
    EXPECT_EQ(query_scalar<int64_t>(*again->get().value(), "SELECT count(*) FROM pages").value(), file.rows());
  }
}

TEST(ConnectionTest, ColumnReadsAreStrictAndNoRowsIsNamed) {
  TempDir dir;
  auto pool = DbPool::open(dir / "marvolt.db", pool_key(), testing::quick_pool_options()).value();
  auto c = pool->get().value();
  ASSERT_TRUE(c->exec("CREATE TABLE t (i INTEGER, s TEXT, r REAL, b BLOB); INSERT INTO t VALUES (7, 'x', 1.5, x'0102')"));
  auto row = query_one(*c, "SELECT i, s, r, b FROM t", [](const Row& r) {
    return std::make_tuple(r.get<int32_t>(0), r.get<std::string>(1), r.get<double>(2), r.get<Blob>(3),
                           r.get<std::optional<std::string>>(1));
  });
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(std::get<0>(*row), 7);
  EXPECT_EQ(std::get<3>(*row), (Blob{1, 2}));

  auto wrong = query_scalar<int64_t>(*c, "SELECT s FROM t");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "Invalid column type Text at index: 0, name: s");

  auto none = query_scalar<int64_t>(*c, "SELECT i FROM t WHERE i = ?1", 8);
  ASSERT_FALSE(none);
  EXPECT_TRUE(is_no_rows(none.error()));
  EXPECT_EQ(none.error().display(), "Database error: Query returned no rows");
}

template <class T>
std::string shown(const T& v) {
  if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
  else if constexpr (std::is_arithmetic_v<T>) return fmt::format("{}", v);
  else if constexpr (std::is_same_v<T, std::string>) return "'" + v + "'";
  else if constexpr (std::is_same_v<T, Blob>) return fmt::format("x'{:02X}'", fmt::join(v, ""));
  else if constexpr (std::is_same_v<T, std::nullptr_t>) return "null";
  else if constexpr (std::is_same_v<T, Value>) return std::visit([](const auto& x) { return shown(x); }, v.v);
  else return v ? shown(*v) : "none";
}

// What a field held before a read into it: the read must leave none of it behind.
template <class T>
T stale() {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>)
    return std::string("a stale text longer than a short string holds");
  else if constexpr (std::is_same_v<T, Blob> || std::is_same_v<T, std::optional<Blob>>) return Blob{9, 9, 9};
  else if constexpr (std::is_same_v<T, Value>) return Value("stale");
  else return T(42);
}

// The column read by value and into a field already holding something: the value shown, or the
// failure's message; the two reads must agree.
template <class T>
std::string read_both_ways(Connection& c, const char* sql, int column) {
  auto text = [](const Result<std::string>& r) { return r ? *r : r.error().message(); };
  const auto by_value = text(query_one(c, sql, [&](const Row& r) { return shown(r.get<T>(column)); }));
  const auto in_place = text(query_one(c, sql, [&](const Row& r) {
    T out = stale<T>();
    r.get(column, out);
    return shown(out);
  }));
  EXPECT_EQ(by_value, in_place) << "column " << column;
  return by_value;
}

TEST(ConnectionTest, EachColumnReadGivesItsValueOrItsFailureTheSameByValueAndInPlace) {
  TempDir dir;
  auto pool = DbPool::open(dir / "marvolt.db", pool_key(), testing::quick_pool_options()).value();
  auto c = pool->get().value();
  const char* sql = "SELECT 7 AS i, 'día' AS s, 1.5 AS r, x'0102' AS b, NULL AS n, '' AS e, 3000000000 AS big, x'' AS z";
  auto wrong = [](const char* type, int column, const char* name) {
    return fmt::format("Invalid column type {} at index: {}, name: {}", type, column, name);
  };
  struct Case {
    std::string (*read)(Connection&, const char*, int);
    int column;
    std::string expected;
  };
  const Case cases[] = {
      {read_both_ways<int64_t>, 0, "7"},
      {read_both_ways<int64_t>, 1, wrong("Text", 1, "s")},
      {read_both_ways<int64_t>, 2, wrong("Real", 2, "r")},
      {read_both_ways<int64_t>, 4, wrong("Null", 4, "n")},
      {read_both_ways<int32_t>, 6, "Integral value out of range at index 6: 3000000000"},
      {read_both_ways<bool>, 0, "true"},
      {read_both_ways<bool>, 3, wrong("Blob", 3, "b")},
      {read_both_ways<double>, 0, "7"},
      {read_both_ways<double>, 2, "1.5"},
      {read_both_ways<double>, 1, wrong("Text", 1, "s")},
      {read_both_ways<std::string>, 1, "'día'"},
      {read_both_ways<std::string>, 5, "''"},
      {read_both_ways<std::string>, 0, wrong("Integer", 0, "i")},
      {read_both_ways<std::string>, 3, wrong("Blob", 3, "b")},
      {read_both_ways<std::string>, 4, wrong("Null", 4, "n")},
      {read_both_ways<std::optional<std::string>>, 1, "'día'"},
      {read_both_ways<std::optional<std::string>>, 4, "none"},
      {read_both_ways<std::optional<std::string>>, 2, wrong("Real", 2, "r")},
      {read_both_ways<std::optional<int64_t>>, 0, "7"},
      {read_both_ways<std::optional<int64_t>>, 4, "none"},
      {read_both_ways<std::optional<int32_t>>, 6, "Integral value out of range at index 6: 3000000000"},
      {read_both_ways<Blob>, 3, "x'0102'"},
      {read_both_ways<Blob>, 7, "x''"},
      {read_both_ways<Blob>, 1, wrong("Text", 1, "s")},
      {read_both_ways<std::optional<Blob>>, 4, "none"},
      {read_both_ways<std::optional<Blob>>, 3, "x'0102'"},
      {read_both_ways<Value>, 0, "7"},
      {read_both_ways<Value>, 1, "'día'"},
      {read_both_ways<Value>, 2, "1.5"},
      {read_both_ways<Value>, 3, "x'0102'"},
      {read_both_ways<Value>, 4, "null"},
      {read_both_ways<std::string>, 8, "Invalid column index: 8"},
      {read_both_ways<std::optional<std::string>>, -1, "Invalid column index: -1"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.read(*c, sql, k.column), k.expected) << "column " << k.column;
}

TEST(ConnectionTest, TransactionRollsBackUnlessCommitted) {
  TempDir dir;
  auto pool = DbPool::open(dir / "marvolt.db", pool_key(), testing::quick_pool_options()).value();
  auto c = pool->get().value();
  ASSERT_TRUE(c->exec("CREATE TABLE t (x)"));
  auto failed = in_transaction(*c, [&]() -> Result<void> {
    MV_TRY(execute(*c, "INSERT INTO t VALUES (1)"));
    return fail(AppError::validation("no"));
  });
  EXPECT_FALSE(failed);
  EXPECT_FALSE(c->in_transaction());
  EXPECT_EQ(query_scalar<int64_t>(*c, "SELECT count(*) FROM t").value(), 0);
  ASSERT_TRUE(in_transaction(*c, [&]() -> Result<void> {
    MV_TRY(execute(*c, "INSERT INTO t VALUES (1)"));
    return {};
  }));
  EXPECT_EQ(query_scalar<int64_t>(*c, "SELECT count(*) FROM t").value(), 1);
}

// The statements of one snapshot see the rows as they were when it began, whatever another
// connection commits meanwhile; it ends with the scope. On a connection inside a transaction
// already it leaves that transaction as it was.
TEST(ConnectionTest, AReadSnapshotReadsOneStateAndLeavesAnOpenTransactionAlone) {
  TempDir dir;
  auto pool = DbPool::open(dir / "marvolt.db", pool_key(), testing::quick_pool_options()).value();
  auto reader = pool->get().value();
  auto writer = pool->get().value();
  ASSERT_TRUE(reader->exec("CREATE TABLE t (x)"));
  ASSERT_TRUE(execute(*reader, "INSERT INTO t VALUES (1)"));
  const auto rows = [](Connection& c) { return query_scalar<int64_t>(c, "SELECT count(*) FROM t").value(); };
  {
    const ReadSnapshot snapshot(*reader);
    EXPECT_EQ(rows(*reader), 1);
    ASSERT_TRUE(execute(*writer, "INSERT INTO t VALUES (2)"));
    EXPECT_EQ(rows(*reader), 1);
  }
  EXPECT_FALSE(reader->in_transaction());
  EXPECT_EQ(rows(*reader), 2);

  ASSERT_TRUE(reader->exec("BEGIN"));
  ASSERT_TRUE(execute(*reader, "INSERT INTO t VALUES (3)"));
  { const ReadSnapshot snapshot(*reader); }
  EXPECT_TRUE(reader->in_transaction());
  ASSERT_TRUE(reader->exec("ROLLBACK"));
  EXPECT_EQ(rows(*reader), 2);
}

}  // namespace
}  // namespace marvolt::db
