// A commit whose write-ahead log fails to sync: the answer and what a restart finds agree, by
// every road a write commits on, and the failure is logged once.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/connection.hpp"
#include "support/failing_sync_vfs.hpp"
#include "support/log_capture.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using namespace marvolt::testing;

constexpr const char* kInsert = "INSERT INTO configuracion_local (clave, valor) VALUES (?1, 'v')";

int64_t stored(Connection& c, const std::string& clave) {
  return query_scalar<int64_t>(c, "SELECT COUNT(*) FROM configuracion_local WHERE clave = ?1", clave).value();
}

class CommitOutcome : public ::testing::Test {
 protected:
  // Before the database: its connections open on the failing disk.
  FailingSyncVfs disk;
  TestDb db;
};

TEST_F(CommitOutcome, AnUnsyncedCommitIsToldAsNotSavedAndNoRestartFindsIt) {
  const struct Road {
    const char* name;
    std::function<Result<void>(Connection&, const std::string&)> write;
  } roads[] = {
      {"a transaction",
       [](Connection& c, const std::string& k) {
         return in_transaction(c, [&]() -> Result<void> {
           MV_TRY(execute(c, kInsert, k));
           return {};
         });
       }},
      {"a statement that commits by itself",
       [](Connection& c, const std::string& k) -> Result<void> {
         MV_TRY(execute(c, kInsert, k));
         return {};
       }},
      {"an outermost savepoint released",
       [](Connection& c, const std::string& k) -> Result<void> {
         MV_TRY(execute(c, "SAVEPOINT fila"));
         MV_TRY(execute(c, kInsert, k));
         MV_TRY(execute(c, "RELEASE fila"));
         return {};
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string failed = std::string("failed ") + road.name;
    const std::string saved = std::string("saved ") + road.name;
    LogCapture::instance().clear();
    {
      auto c = db.conn();
      disk.fail_next_wal_sync();
      const int failures = disk.failed();
      auto r = road.write(*c, failed);
      ASSERT_EQ(disk.failed(), failures + 1) << "the commit never synced its log";
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), AppError::database("disk I/O error (the change was not saved)"));
      EXPECT_FALSE(c->in_transaction());
      EXPECT_EQ(stored(*c, failed), 0);
    }
    {
      // Killed before its next write.
      TempDir restart;
      auto after = open_after_a_kill(db.dir() / "marvolt.db", restart, std::string(64, 'k'));
      EXPECT_EQ(stored(*after->get().value(), failed), 0) << "the change told as failed came back";
    }
    const auto logged = LogCapture::instance().find("commit failed");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::Warn);
    EXPECT_EQ(logged[0].fields["outcome"], "the change was not saved");
    EXPECT_NE(logged[0].fields["error"].get<std::string>().find("disk I/O error"), std::string::npos);

    // The same write on a sound disk commits, and a restart after a kill finds it.
    ASSERT_TRUE(road.write(*db.conn(), saved));
    TempDir restart;
    auto after = open_after_a_kill(db.dir() / "marvolt.db", restart, std::string(64, 'k'));
    EXPECT_EQ(stored(*after->get().value(), saved), 1);
  }
}

// A failure the log's sync plays no part in is logged once too, and answered as the engine
// words it.
TEST_F(CommitOutcome, ACommitRefusedByTheEngineIsLoggedWithItsWords) {
  auto c = db.conn();
  ASSERT_TRUE(execute(*c, "CREATE TABLE padre (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(execute(*c, "CREATE TABLE hija (padre_id INTEGER REFERENCES padre (id) DEFERRABLE INITIALLY DEFERRED)"));
  LogCapture::instance().clear();
  auto r = in_transaction(*c, [&]() -> Result<void> {
    MV_TRY(execute(*c, "INSERT INTO hija (padre_id) VALUES (7)"));
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::database("FOREIGN KEY constraint failed"));
  const auto logged = LogCapture::instance().find("commit failed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::Warn);
  EXPECT_FALSE(logged[0].fields.contains("outcome"));
  EXPECT_EQ(query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM hija").value(), 0);
}

}  // namespace
}  // namespace marvolt::db
