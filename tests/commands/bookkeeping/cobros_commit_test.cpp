// A payment whose commit fails to sync its write-ahead log: the command's answer and what the
// next start finds agree, so that a payment told as failed never comes back beside the one
// entered again.
#include <gtest/gtest.h>

#include "commands/bookkeeping/cobros.hpp"
#include "core/time.hpp"
#include "support/failing_sync_vfs.hpp"
#include "support/groups_fixture.hpp"
#include "support/test_db.hpp"

namespace marvolt::commands::bookkeeping {
namespace {

using namespace marvolt::testing;

int64_t payments(db::DbPool& pool) {
  auto c = pool.get().value();
  return db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM registro_pago").value();
}

class CobroCommit : public ::testing::Test {
 protected:
  CobroCommit() {
    set_fixed_clock(parse_iso_instant("2025-01-20T12:00:00.000Z"));
    auto c = db.conn();
    add_grupo(*c, "g", me.id(), "Grupo");
    add_alumno(*c, "a1", me.id(), "Ana");
    enrol(*c, "g", "a1");
  }
  ~CobroCommit() override { set_fixed_clock(std::nullopt); }

  FailingSyncVfs disk;  // before the database, whose connections open on it
  TestDb db;
  SignedInUser me{db};
};

TEST_F(CobroCommit, APaymentToldAsFailedIsNotFoundAfterAKill) {
  const GuardarCobroInput pago{"a1", "g", 1250, "2025-01-20", std::nullopt, std::nullopt};
  disk.fail_next_wal_sync();
  auto failed = crear_cobro(db.pool(), pago);
  ASSERT_EQ(disk.failed(), 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), AppError::database("disk I/O error (the change was not saved)"));
  EXPECT_EQ(payments(db.pool()), 0);
  {
    // Killed before its next write.
    TempDir restart;
    EXPECT_EQ(payments(*open_after_a_kill(db.dir() / "marvolt.db", restart, std::string(64, 'k'))), 0)
        << "the payment told as failed came back";
  }

  // Entered again, as the user told it failed does: one payment, before and after a kill.
  ASSERT_TRUE(crear_cobro(db.pool(), pago));
  EXPECT_EQ(payments(db.pool()), 1);
  TempDir restart;
  EXPECT_EQ(payments(*open_after_a_kill(db.dir() / "marvolt.db", restart, std::string(64, 'k'))), 1);
}

}  // namespace
}  // namespace marvolt::commands::bookkeeping
