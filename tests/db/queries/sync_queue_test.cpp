#include <gtest/gtest.h>

#include "db/queries/sync_queue.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

// A row put back from a dump carries no time of its latest change: it takes the one its data
// names, the record's updated_at or a deletion's eliminado_at, else the time it was queued.
TEST(SyncQueueReplayTest, AReplayedRowTakesTheChangeTimeItsDataNames) {
  struct Case {
    const char* datos;
    const char* changed;
  };
  const Case cases[] = {
      {R"({"telefono":"3","updated_at":"2024-03-03T00:00:00.000Z"})", "2024-03-03T00:00:00.000Z"},
      {R"({"eliminado":true,"eliminado_at":"2024-03-04T00:00:00.000Z"})", "2024-03-04T00:00:00.000Z"},
      {R"({"sesion_id":"s","tag_id":"t"})", "2024-01-01T00:00:00.000Z"},
      {R"({"updated_at":7})", "2024-01-01T00:00:00.000Z"},
      {"[1,2]", "2024-01-01T00:00:00.000Z"},
      {"not json", "2024-01-01T00:00:00.000Z"},
  };
  testing::TestDb db;
  auto c = db.conn();
  int n = 0;
  for (const Case& k : cases) {
    const std::string id = "q" + std::to_string(++n);
    ASSERT_EQ(replay_queue_row(*c, id, "alumno", id, "actualizar", k.datos, "2024-01-01T00:00:00.000Z").value(), 1);
    EXPECT_EQ(query_scalar<std::string>(*c, "SELECT updated_at FROM cola_sincronizacion WHERE id = ?1", id).value(),
              k.changed)
        << k.datos;
  }
  const auto rows = query_pending_queue_rows(*c).value();
  ASSERT_EQ(rows.size(), std::size(cases));
  EXPECT_EQ(rows[0].updated_at, "2024-03-03T00:00:00.000Z");
}

}  // namespace
}  // namespace marvolt::db
