/*
 * Checks two operations on the table cola_sincronizacion: putting a row back with a change time
 * taken from its data, and dropping failed rows that a later taken change of the same entity makes
 * needless. Both tests run from a table of cases in one database, with ids built from a running
 * counter so that the cases do not meet. The first checks each row as it is replayed and then
 * lists them all as pending. The second writes the rows of all cases, runs the drop once, and only
 * then compares its count and the surviving rows with what each case expects.
 */
#include <gtest/gtest.h>

#include "db/queries/sync_queue.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

// A row put back from a dump carries no time of its latest change: it takes the one its data
// names, the record's updated_at or a deletion's eliminado_at, else the time it was queued.
TEST(SyncQueueReplayTest, AReplayedRowTakesTheChangeTimeItsDataNames) {
  // The queued time is 2024-01-01 in all the cases, so a `changed` with that value means the
  // fallback was used.
  struct Case {
    const char* datos;
    const char* changed;
  };
  // The last four cases must fall back without failing the replay: no time key at all, an
  // updated_at that is a number and not text, JSON that is an array, and text that is not JSON.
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
  // Replayed rows are pending again. Only q1 has the time 2024-03-03, so the check on rows[0] also
  // pins that it is listed first, though q3 to q6 have an earlier change time and q2 a later one.
  const auto rows = query_pending_queue_rows(*c).value();
  ASSERT_EQ(rows.size(), std::size(cases));
  EXPECT_EQ(rows[0].updated_at, "2024-03-03T00:00:00.000Z");
}

// A failed row goes when a later change of its entity that the server has taken holds what it
// would send: every queued change carries the whole row, so only the order of the two and what
// their operations fold into decide.
TEST(SyncQueueSupersededTest, AFailedRowGoesOnlyBehindATakenChangeThatHoldsWhatItWouldSend) {
  // The order is that of created_at. When both rows have the same created_at, the order of
  // insertion decides.
  enum class Order { TakenAfter, TakenBefore, SameTimeTakenInsertedAfter, SameTimeTakenInsertedBefore };
  struct Case {
    const char* failed_op;
    const char* taken_op;
    const char* taken_datos;
    Order order;
    // Stored as the taken row's updated_at. A time equal to the failed row's still drops it;
    // 00:00:04 keeps it, even though the taken row was queued later, at 00:00:08.
    const char* taken_changed;  // the failed row's change is at 00:00:05
    const char* taken_estado;
    bool dropped;
  };
  using enum Order;
  constexpr const char* kLater = "2024-01-01T00:00:09.000Z";
  const Case cases[] = {
      {"actualizar", "actualizar", R"({"v":2})", TakenAfter, kLater, "sincronizado", true},
      {"crear", "actualizar", R"({"v":2})", TakenAfter, kLater, "sincronizado", true},
      {"actualizar", "crear", R"({"v":2})", TakenAfter, kLater, "sincronizado", true},
      {"crear", "eliminar", R"({"eliminado":true})", TakenAfter, kLater, "sincronizado", true},
      {"actualizar", "eliminar", R"({"eliminado":true})", TakenAfter, kLater, "sincronizado", true},
      {"eliminar", "eliminar", R"({"eliminado":true})", TakenAfter, kLater, "sincronizado", true},
      {"eliminar", "crear", R"({"v":2})", TakenAfter, kLater, "sincronizado", true},
      {"eliminar", "actualizar", R"({"eliminado":false})", TakenAfter, kLater, "sincronizado", true},
      // A deletion folded with a change that does not make the row live is still a deletion,
      // which the server was never sent.
      {"eliminar", "actualizar", R"({"eliminado":true})", TakenAfter, kLater, "sincronizado", false},
      {"eliminar", "actualizar", R"({"nota":"x"})", TakenAfter, kLater, "sincronizado", false},
      {"actualizar", "actualizar", R"({"v":2})", TakenBefore, kLater, "sincronizado", false},
      {"actualizar", "actualizar", R"({"v":2})", SameTimeTakenInsertedAfter, kLater, "sincronizado", true},
      {"actualizar", "actualizar", R"({"v":2})", SameTimeTakenInsertedBefore, kLater, "sincronizado", false},
      {"actualizar", "actualizar", R"({"v":2})", TakenAfter, "2024-01-01T00:00:05.000Z", "sincronizado", true},
      {"actualizar", "actualizar", R"({"v":2})", TakenAfter, "2024-01-01T00:00:04.000Z", "sincronizado", false},
      {"actualizar", "actualizar", R"({"v":2})", TakenAfter, kLater, "pendiente", false},
      {"actualizar", "actualizar", R"({"v":2})", TakenAfter, kLater, "error", false},
  };
  testing::TestDb db;
  auto c = db.conn();
  // An ASSERT in a lambda returns from the lambda only, so a refused insert is reported but the
  // loop goes on.
  const auto insert = [&](const std::string& id, const std::string& entity, const char* op, const char* datos,
                          const char* created, const char* changed, const char* estado) {
    ASSERT_TRUE(execute(*c,
                        "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, "
                        "updated_at, estado, intentos) VALUES (?1, 'grupo', ?2, ?3, ?4, ?5, ?6, ?7, 1)",
                        id, entity, op, datos, created, changed, estado));
  };
  int n = 0;
  for (const Case& k : cases) {
    const std::string entity = "g" + std::to_string(++n);
    const char* failed_at = "2024-01-01T00:00:05.000Z";
    // For example, TakenAfter queues the taken row at 00:00:08, behind the failed row's 00:00:05,
    // and TakenBefore queues it at 00:00:02. The two SameTime orders give both rows 00:00:05 and
    // differ only in which insert runs first.
    const bool same = k.order == SameTimeTakenInsertedAfter || k.order == SameTimeTakenInsertedBefore;
    const char* taken_at = same ? failed_at : k.order == TakenAfter ? "2024-01-01T00:00:08.000Z" : "2024-01-01T00:00:02.000Z";
    const bool taken_first = k.order == TakenBefore || k.order == SameTimeTakenInsertedBefore;
    if (taken_first) insert(entity + "-taken", entity, k.taken_op, k.taken_datos, taken_at, k.taken_changed, k.taken_estado);
    insert(entity + "-failed", entity, k.failed_op, R"({"v":1})", failed_at, failed_at, "error");
    if (!taken_first) insert(entity + "-taken", entity, k.taken_op, k.taken_datos, taken_at, k.taken_changed, k.taken_estado);
  }
  // Another entity's taken change supersedes nothing.
  insert("other-failed", "h", "actualizar", "{}", "2024-01-01T00:00:05.000Z", "2024-01-01T00:00:05.000Z", "error");
  // This pair has the times and states that would drop the failed row, were the entity the same.
  insert("other-taken", "h2", "actualizar", "{}", "2024-01-01T00:00:08.000Z", kLater, "sincronizado");

  // Each bool adds 0 or 1: 10 of the 17 cases drop their row. As the count must match exactly,
  // dropping "other-failed" would show here too.
  int64_t expected = 0;
  for (const Case& k : cases) expected += k.dropped;
  EXPECT_EQ(drop_superseded_failed_queue_rows(*c).value(), expected);
  // Counting again from zero rebuilds the same entity names, g1 onward, in the same case order.
  n = 0;
  for (const Case& k : cases) {
    const std::string entity = "g" + std::to_string(++n);
    EXPECT_EQ(query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE id = ?1", entity + "-failed").value(),
              k.dropped ? 0 : 1)
        << "case " << n << ": failed " << k.failed_op << ", then " << k.taken_estado << " " << k.taken_op << " "
        << k.taken_datos;
    // The taken row stays in every case, whether or not the failed one goes.
    EXPECT_EQ(query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE id = ?1", entity + "-taken").value(), 1);
  }
  EXPECT_EQ(query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE id = 'other-failed'").value(), 1);
}

}  // namespace
}  // namespace marvolt::db
