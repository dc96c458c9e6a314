/*
 * Calls the sync statements that are built from table and column names, first with good names and
 * then with bad ones, and expects an error for each bad one.
 */
#include <gtest/gtest.h>

#include "db/queries/sync_purge.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

// The per-table statements take their names from the caller; anything but a syncable table and
// plain column names is refused before a statement is prepared.
TEST(SyncTableStatementsTest, RefuseNamesOutsideTheSyncableTablesAndPlainColumns) {
  testing::TestDb db;
  auto c = db.conn();
  // No tag has the id t1, and the update still succeeds: matching no row is not an error, so the
  // refusals below come from the names. `eliminado` is set to zero and takes no value from the
  // list.
  EXPECT_TRUE(
      update_synced_row(*c, "tag", {{"texto"}, {"eliminado", SetTo::Zero}}, {"id"}, {Value("uno"), Value("t1")}));
  EXPECT_EQ(count_synced_rows(*c, "tag", "t1").value(), 0);

  EXPECT_FALSE(count_synced_rows(*c, "usuario", "t1"));
  EXPECT_FALSE(upsert_synced_row(*c, "tag", 1, {"id", "texto = 'x'; --"}, {Value("t2"), Value("dos")}));
  EXPECT_FALSE(update_synced_row(*c, "tag", {{"texto) --"}}, {"id"}, {Value("dos"), Value("t1")}));
  EXPECT_FALSE(update_synced_row(*c, "tag", {{"texto"}}, {"id OR 1=1"}, {Value("dos"), Value("t1")}));
  // A well-formed key, so that the refusal two lines down can only come from the table name.
  const ReferringKey link{"sesion_tag", "tag_id", "id", "NO ACTION", false};
  EXPECT_FALSE(delete_hanging_rows(*c, {"sesion_tag", "tag_id) OR (1", "id", "NO ACTION", false}, "tag", {}, "2020"));
  EXPECT_FALSE(delete_hanging_rows(*c, link, "usuario", {}, "2020"));
  EXPECT_FALSE(delete_unkept_purgeable_rows(*c, "tag WHERE 1 = 1 --", {}, "2020"));
  EXPECT_FALSE(delete_unkept_purgeable_rows(*c, "tag", {{"sesion_tag; --", "tag_id", "id", "NO ACTION", false}}, "2020"));
  // The refused upsert of t2 left no row behind.
  EXPECT_EQ(count_synced_rows(*c, "tag", "t2").value(), 0);
}

}  // namespace
}  // namespace marvolt::db
