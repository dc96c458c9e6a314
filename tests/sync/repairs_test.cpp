/*
 * Runs two one-time repairs against a test database: one marks songs that are in use but missing
 * from the user's own pool for reconciliation, the other clears the retry state of marked songs
 * that have failed. The tests insert rows with plain SQL, call the repair, then read the song rows
 * back to see which changed and which kept their old values. Each repair is also called a second
 * time, after the data has been made eligible again, to show that it stays done. A commit forced
 * to fail shows that an unfinished repair can still run later.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sync/repairs.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::sync {
namespace {

using testing::count;
using testing::exec_ok;
using testing::kT0;

class ReconciliationRepairsTest : public ::testing::Test {
 protected:
  // Two users exist so that a song in one user's pool can be tested against a repair run for the
  // other. The dance and the session are there for the association and item rows to refer to.
  void SetUp() override {
    c_.emplace(db_.conn());
    testing::add_usuario(c(), "u1");
    testing::add_usuario(c(), "u2");
    testing::add_danza(c(), {.id = "d1"});
    sesion_ = testing::add_sesion(c(), "u1");
  }
  db::Connection& c() { return **c_; }

  testing::TestDb db_;
  // Declared after db_, so it is destroyed first and the connection goes before the database it
  // came from. It is optional because SetUp fills it, not the constructor.
  std::optional<db::PooledConnection> c_;
  std::string sesion_;
};

TEST_F(ReconciliationRepairsTest, SongsInUseOutsideTheUsersPoolAreMarkedOnce) {
  struct Case {
    const char* id;
    const char* setup;  // {0} the song, {1} a session
    bool marked;
  };
  // A song counts as in use through an item (even a deleted one), a cast, a live association or a
  // live favourite. It is left alone if it has a code, is deleted, or has a live row in the pool
  // of u1. A deleted pool row, or one belonging to u2, does not protect it.
  const Case cases[] = {
      {"by-item", "INSERT INTO item_sesion (id, sesion_id, posicion, cancion_id, created_at, updated_at) VALUES "
                  "('i-{0}', '{1}', 1, '{0}', 'x', 'x')", true},
      {"by-deleted-item", "INSERT INTO item_sesion (id, sesion_id, posicion, cancion_id, eliminado, created_at, "
                          "updated_at) VALUES ('i-{0}', '{1}', 2, '{0}', 1, 'x', 'x')", true},
      {"by-elenco", "INSERT INTO elenco (id, nombre, tipo, created_at, updated_at) VALUES ('e-{0}', 'E', "
                    "'personalizado', 'x', 'x'); INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('e-{0}', '{0}')",
       true},
      {"by-asociacion", "INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, created_at, "
                        "updated_at) VALUES ('a-{0}', 'd1', '{0}', 'oficial', 'x', 'x')", true},
      {"by-deleted-asociacion", "INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, "
                                "eliminado, created_at, updated_at) VALUES ('a-{0}', 'd1', '{0}', 'personal', 1, 'x', 'x')",
       false},
      {"by-favorito", "INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, updated_at) VALUES "
                      "('f-{0}', 'u1', 'cancion', '{0}', 'x', 'x')", true},
      {"by-deleted-favorito", "INSERT INTO favorito (id, usuario_id, tipo, referencia_id, eliminado, created_at, "
                              "updated_at) VALUES ('f-{0}', 'u1', 'cancion', '{0}', 1, 'x', 'x')", false},
      {"unreferenced", "SELECT 1", false},
      {"with-code", "UPDATE cancion SET code = 'K-{0}' WHERE id = '{0}'; INSERT INTO favorito (id, usuario_id, tipo, "
                    "referencia_id, created_at, updated_at) VALUES ('f-{0}', 'u1', 'cancion', '{0}', 'x', 'x')", false},
      {"deleted-song", "UPDATE cancion SET eliminado = 1 WHERE id = '{0}'; INSERT INTO favorito (id, usuario_id, tipo, "
                       "referencia_id, created_at, updated_at) VALUES ('f-{0}', 'u1', 'cancion', '{0}', 'x', 'x')", false},
      {"in-pool", "INSERT INTO usuario_cancion (usuario_id, cancion_id, source) VALUES ('u1', '{0}', 'spotify_search'); "
                  "INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, updated_at) VALUES "
                  "('f-{0}', 'u1', 'cancion', '{0}', 'x', 'x')", false},
      {"pool-row-deleted", "INSERT INTO usuario_cancion (usuario_id, cancion_id, source, eliminado) VALUES ('u1', '{0}', "
                           "'spotify_search', 1); INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, "
                           "updated_at) VALUES ('f-{0}', 'u1', 'cancion', '{0}', 'x', 'x')", true},
      {"other-users-pool", "INSERT INTO usuario_cancion (usuario_id, cancion_id, source) VALUES ('u2', '{0}', "
                           "'spotify_search'); INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, "
                           "updated_at) VALUES ('f-{0}', 'u2', 'cancion', '{0}', 'x', 'x')", true},
  };
  int expected = 0;
  for (const auto& k : cases) {
    testing::add_cancion(c(), {.id = k.id});
    // The pattern comes from the table at run time, hence fmt::runtime. Ids are built from the
    // song's, such as 'i-by-item', so the cases never collide, and a pattern may leave {1} unused.
    exec_ok(c(), fmt::format(fmt::runtime(k.setup), k.id, sesion_));
    // A bool adds 0 or 1, so the table's true rows give 7 of 13.
    expected += k.marked;
  }
  // Already marked: neither counted nor changed, its provisional id kept.
  testing::add_cancion(c(), {.id = "marked"});
  exec_ok(c(), "UPDATE cancion SET pending_reconciliation = 1, client_provisional_id = 'prov' WHERE id = 'marked'; "
               "INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, updated_at) VALUES "
               "('f-marked', 'u1', 'cancion', 'marked', 'x', 'x')");

  // The return value counts newly marked songs, so 'marked' is not part of the 7.
  EXPECT_EQ(recover_orphan_canciones("u1", c()).value(), static_cast<uint64_t>(expected));
  for (const auto& k : cases) {
    // One row matches only if the song was flagged, took its own id as provisional id and got a
    // new updated_at. An unmarked song must give 0.
    EXPECT_EQ(count(c(), fmt::format("SELECT COUNT(*) FROM cancion WHERE id = '{0}' AND pending_reconciliation = 1 AND "
                                     "client_provisional_id = '{0}' AND updated_at <> '{1}'",
                                     k.id, kT0)),
              k.marked)
        << k.id;
  }
  EXPECT_EQ(count(c(), "SELECT COUNT(*) FROM cancion WHERE id = 'marked' AND client_provisional_id = 'prov' AND "
                       "updated_at = '2024-01-01T00:00:00.000Z'"),
            1);
  // Marking a song changes it locally and puts no song entry in the outbox.
  EXPECT_EQ(count(c(), "SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_tipo = 'cancion'"), 0);

  // Once per database.
  exec_ok(c(), "UPDATE cancion SET pending_reconciliation = 0 WHERE id = 'by-item'");
  // 'by-item' is still in use and unmarked again, so it would qualify. The 0 shows that a record
  // of the earlier run stops the repair, not a lack of work.
  EXPECT_EQ(recover_orphan_canciones("u1", c()).value(), 0u);
  EXPECT_EQ(count(c(), "SELECT pending_reconciliation FROM cancion WHERE id = 'by-item'"), 0);
}

// The foreign key is deferred, so the trigger's insert of 'none' is accepted at first and the
// violation appears only at COMMIT. The trigger hangs on configuracion_local, which the repair
// writes to in the same transaction as the songs.
TEST_F(ReconciliationRepairsTest, AFailedCommitLeavesNoOpenTransaction) {
  testing::add_cancion(c(), {.id = "s1"});
  exec_ok(c(), "INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, updated_at) VALUES "
               "('f1', 'u1', 'cancion', 's1', 'x', 'x'); "
               "CREATE TABLE probe (x TEXT REFERENCES cancion(id) DEFERRABLE INITIALLY DEFERRED); "
               "CREATE TRIGGER dangling AFTER INSERT ON configuracion_local BEGIN INSERT INTO probe VALUES ('none'); END");
  auto r = recover_orphan_canciones("u1", c());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Database error: FOREIGN KEY constraint failed");
  // SQLite keeps a transaction open when COMMIT fails on a deferred key, so the repair has to roll
  // back itself. Otherwise the connection would go back to its pool mid-transaction.
  EXPECT_FALSE(c().in_transaction());
  EXPECT_EQ(count(c(), "SELECT pending_reconciliation FROM cancion WHERE id = 's1'"), 0);
  exec_ok(c(), "DROP TRIGGER dangling");
  // The failed run left no record of being done, so this one still marks s1.
  EXPECT_EQ(recover_orphan_canciones("u1", c()).value(), 1u);
}

TEST_F(ReconciliationRepairsTest, TheBackoffResetTouchesOnlyMarkedSongsThatFailed) {
  struct Case {
    const char* id;
    int pending, attempts;
    bool reset;
  };
  // Only "failed" is both marked and has attempts above 0. "fresh" has nothing to reset, and
  // "resolved" is no longer marked.
  const Case cases[] = {{"failed", 1, 7, true}, {"fresh", 1, 0, false}, {"resolved", 0, 3, false}};
  for (const auto& k : cases) {
    testing::add_cancion(c(), {.id = k.id});
    exec_ok(c(), fmt::format("UPDATE cancion SET pending_reconciliation = {}, reconciliation_attempts = {}, "
                             "reconciliation_last_error = 'boom' WHERE id = '{}'",
                             k.pending, k.attempts, k.id));
  }
  EXPECT_EQ(reset_reconciliation_backoff(c()).value(), 1u);
  // All three songs start with the error 'boom', so "fresh" gives 0 here although its attempts are
  // 0: its error text must survive. The unchanged updated_at shows that the reset does not pass
  // for an edit of the song.
  for (const auto& k : cases)
    EXPECT_EQ(count(c(), fmt::format("SELECT COUNT(*) FROM cancion WHERE id = '{}' AND reconciliation_attempts = 0 AND "
                                     "reconciliation_last_error IS NULL AND updated_at = '{}'",
                                     k.id, kT0)),
              k.reset)
        << k.id;
  EXPECT_EQ(count(c(), "SELECT COUNT(*) FROM configuracion_local WHERE clave = 'reconciliation_backoff_reset_v1' AND "
                       "valor = updated_at"),
            1);
  // The song qualifies again with 9 attempts, yet the stored key keeps the reset from running
  // twice.
  exec_ok(c(), "UPDATE cancion SET reconciliation_attempts = 9 WHERE id = 'failed'");
  EXPECT_EQ(reset_reconciliation_backoff(c()).value(), 0u);
}

}  // namespace
}  // namespace marvolt::sync
