// The start-up removal of other users' public content on a real store with foreign keys on: what
// goes, what of the user's stays, the marker, and a run that fails part-way.
#include <gtest/gtest.h>

#include "community/cleanup.hpp"
#include "support/fake_community_store.hpp"
#include "support/test_db.hpp"
#include "support/unchanged_rows.hpp"
#include "support/write_contention.hpp"

namespace marvolt::community {
namespace {

using testing::community::fixture_survivors;
using testing::community::kMe;

class CommunityCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db.conn();
    ASSERT_TRUE(c->exec(testing::community::cleanup_fixture_sql()));
  }
  std::string snapshot() {
    auto c = db.conn();
    std::string out;
    for (const auto& s : fixture_survivors())
      out += db::query_scalar<std::optional<std::string>>(*c, s.sql).value().value_or("") + "\n";
    return out + db::query_scalar<std::string>(*c, "SELECT count(*) || '' FROM configuracion_local WHERE clave = ?1",
                                               kOrphanPublicCleanupMarker)
                     .value();
  }
  // Runs the cleanup on one connection whose events are recorded with whether a transaction
  // was open when each was announced.
  Result<OrphanPublicCleanupReport> run(const std::string& user = kMe) {
    auto c = db.conn();
    db::Connection& conn = *c;
    c->set_event_sink([this, &conn](std::string_view e) { events.emplace_back(std::string(e), conn.in_transaction()); });
    auto r = cleanup_orphan_public_content(*c, user);
    c->set_event_sink(nullptr);
    return r;
  }

  testing::TestDb db;
  std::vector<std::pair<std::string, bool>> events;
};

TEST_F(CommunityCleanupTest, RemovesOthersContentAndKeepsTheUsersWork) {
  const auto report = run();
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(codec::write(*report), codec::write(testing::community::fixture_report()));
  auto c = db.conn();
  for (const auto& s : fixture_survivors()) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(db::query_scalar<std::optional<std::string>>(*c, s.sql).value().value_or(""), s.after);
  }
  // The detached association is queued with the state it now has.
  const auto queued = json::parse(db::query_scalar<std::string>(
                                      *c, "SELECT datos FROM cola_sincronizacion WHERE entidad_tipo = 'asociacion_danza_cancion'")
                                      .value());
  EXPECT_EQ(queued["origen_elenco_id"], nullptr);
  EXPECT_EQ(queued["id"], "a_mine");
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT count(*) FROM pragma_foreign_key_check").value(), 0);
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT count(*) FROM configuracion_local WHERE clave = ?1",
                                      kOrphanPublicCleanupMarker)
                .value(),
            1);
  // Its announcement came once the run had committed.
  ASSERT_FALSE(events.empty());
  for (const auto& [name, in_transaction] : events) {
    EXPECT_EQ(name, "sync-queue-changed");
    EXPECT_FALSE(in_transaction);
  }

  // Once done, later launches change nothing.
  const std::string after = snapshot();
  events.clear();
  const auto again = run();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->total(), 0u);
  EXPECT_EQ(snapshot(), after);
  EXPECT_TRUE(events.empty());
}

// A failure at any point leaves the store as it was and no marker, so the next launch tries
// again; an empty user id is refused inside the transaction.
TEST_F(CommunityCleanupTest, WaitsItsTurnBehindAnotherWriter) {
  auto mine = db.conn();
  auto other = db.conn();
  testing::WriterInTheWay writer(*mine, *other);
  const auto r = cleanup_orphan_public_content(*mine, kMe);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(writer.waited());
  EXPECT_EQ(db::query_scalar<int64_t>(*mine, "SELECT count(*) FROM configuracion_local WHERE clave = ?1",
                                      kOrphanPublicCleanupMarker)
                .value(),
            1);
}

TEST_F(CommunityCleanupTest, AFailedRunChangesNothing) {
  struct Case {
    std::string name, user, trigger;
    std::string error, trigger_name;
  };
  const std::vector<Case> cases = {
      {"empty user id", "", "",
       AppError::validation("cleanup_orphan_public_content: refusing to run with an empty user id").display(), ""},
      {"collections cannot go", kMe,
       "CREATE TRIGGER forced_coleccion BEFORE DELETE ON coleccion BEGIN SELECT RAISE(ABORT, 'forced failure'); END;",
       "forced failure", "forced_coleccion"},
      {"the marker cannot be written", kMe,
       "CREATE TRIGGER forced_marker BEFORE INSERT ON configuracion_local BEGIN SELECT RAISE(ABORT, 'no marker'); END;",
       "no marker", "forced_marker"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (!k.trigger.empty()) {
      auto made = db.conn()->exec(k.trigger);
      ASSERT_TRUE(made) << made.error().display();
    }
    const std::string before = snapshot();
    events.clear();
    const auto r = run(k.user);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find(k.error), std::string::npos) << r.error().display();
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(events.empty());
    if (!k.trigger.empty()) {
      auto dropped = db.conn()->exec("DROP TRIGGER " + k.trigger_name);
      ASSERT_TRUE(dropped) << dropped.error().display();
    }
  }
  const auto r = run();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(codec::write(*r), codec::write(testing::community::fixture_report()));
}

}  // namespace
}  // namespace marvolt::community
