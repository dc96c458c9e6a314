#pragma once
// Another connection's write in the way of the one under test, released at the moment the
// connection under test first has to wait for it.
//
// The other connection takes the write lock with an uncommitted change; the connection under
// test gets a busy handler that commits that change on its first call and then lets it try
// again. A transaction that took the write lock when it began simply waits its turn. One that
// began deferred, read, and only then asked for the lock now holds a snapshot older than the
// committed change, and SQLite refuses it at once ("database is locked"), however long the
// busy timeout: that is the failure this fixture brings out, without any timing.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "db/connection.hpp"

namespace marvolt::testing {

class WriterInTheWay {
 public:
  WriterInTheWay(db::Connection& waiting, db::Connection& other) : waiting_(waiting), other_(other) {
    EXPECT_TRUE(db::execute(other_, "CREATE TABLE IF NOT EXISTS writer_in_the_way (n INTEGER)"));
    EXPECT_TRUE(other_.exec("BEGIN IMMEDIATE"));
    EXPECT_TRUE(db::execute(other_, "INSERT INTO writer_in_the_way (n) VALUES (1)"));
    sqlite3_busy_handler(waiting_.raw(), &WriterInTheWay::on_busy, this);
  }
  WriterInTheWay(const WriterInTheWay&) = delete;
  WriterInTheWay& operator=(const WriterInTheWay&) = delete;
  ~WriterInTheWay() {
    if (other_.in_transaction()) (void)other_.exec("ROLLBACK");
    // The connection's own wait back: its pool's turns at the lock, or the engine's.
    if (waiting_.write_turns()) waiting_.take_write_turns(waiting_.write_turns());
    else sqlite3_busy_timeout(waiting_.raw(), kBusyTimeoutMs);
  }

  // Whether the connection under test met the other writer at all: a case that never waited
  // shows nothing.
  bool waited() const { return calls_ > 0; }

 private:
  static constexpr int kBusyTimeoutMs = 5000;

  static int on_busy(void* self, int attempt) {
    auto* me = static_cast<WriterInTheWay*>(self);
    ++me->calls_;
    if (me->other_.in_transaction()) (void)me->other_.exec("COMMIT");
    return attempt < 100 ? 1 : 0;
  }

  db::Connection& waiting_;
  db::Connection& other_;
  int calls_ = 0;
};

}  // namespace marvolt::testing
