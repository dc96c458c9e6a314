// The repair of rows the server refused as "forbidden": a child of the user's own parent goes
// back behind it, a child of someone else's parent leaves the outbox, and a read that fails
// leaves the outbox as it was.
#include <gtest/gtest.h>

#include "db/outbox.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"
#include "sync/rejection.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {
namespace {

using testing::count;
using testing::exec_ok;

class ForbiddenRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c_.emplace(db_.conn());
    testing::add_usuario(c(), "u1");
    testing::add_usuario(c(), "u2");
    mine_ = testing::add_item(c(), testing::add_sesion(c(), "u1"), 0);
    theirs_ = testing::add_item(c(), testing::add_sesion(c(), "u2"), 0);
    testing::clear_outbox(c());
    for (const std::string& id : {mine_, theirs_})
      ASSERT_TRUE(db::enqueue(c(), "item_sesion", id, db::SyncOperation::Update, json::object()));
  }
  db::Connection& c() { return **c_; }
  std::vector<RejectedPush> refused() const {
    return {{"item_sesion", mine_, ERR_FORBIDDEN, ""}, {"item_sesion", theirs_, ERR_FORBIDDEN, ""}};
  }
  int64_t waiting(const std::string& id) {
    return count(c(), "SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_id = '" + id + "'");
  }

  testing::TestDb db_;
  std::optional<db::PooledConnection> c_;
  std::string mine_, theirs_;
};

TEST_F(ForbiddenRepairTest, RequeuesTheOwnParentAndEvictsTheChildOfAnotherUsersParent) {
  const auto r = repair_forbidden_rejections(c(), "u1", refused());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->entries_evicted, 1);
  EXPECT_GE(r->parents_requeued, 1);
  EXPECT_EQ(waiting(mine_), 1);
  EXPECT_EQ(waiting(theirs_), 0);
}

TEST_F(ForbiddenRepairTest, AFailedOwnershipReadEvictsNothing) {
  exec_ok(c(), "ALTER TABLE sesion RENAME TO sesion_unreadable");
  EXPECT_FALSE(repair_forbidden_rejections(c(), "u1", refused()));
  EXPECT_EQ(waiting(mine_), 1);
  EXPECT_EQ(waiting(theirs_), 1);
}

}  // namespace
}  // namespace marvolt::sync
