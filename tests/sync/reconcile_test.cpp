/*
 * Checks how reconcile_orphan_cancion folds a provisional song's rows into the canonical song: a
 * test seeds rows with SQL, runs the merge, then counts what is left. The last argument picks the
 * mode: false also puts the user's moved rows in the outbox, cola_sincronizacion, while true only
 * rewrites. The fixture holds the connection, the user and the orphan row. A merge with false
 * deletes the orphan, so tests that loop over cases must add it again. Two tests also run the
 * availability sweep to see which audio file stays the main one, and the last one covers the
 * outbox purge and the item ownership filter on their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <vector>

#include "audio/file_availability.hpp"
#include "db/outbox.hpp"
#include "sync/reconcile.hpp"
#include "support/log_capture.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::sync {
namespace {

using testing::count;
using testing::exec_ok;
using testing::kT0;

// A provisional song "orphan" that the server resolved to "canon", with a dance, a user, and a
// personal song set of that user.
class ReconcileTest : public ::testing::Test {
 public:
  // The canonical song is left out on purpose: with no such row the merge has to copy the
  // orphan's, which some tests rely on. Tests that need it to exist beforehand call add_canon().
  void SetUp() override {
    // Must come first, since conn() dereferences c_ and every insert below goes through it.
    c_.emplace(db_.conn());
    testing::add_usuario(conn(), user_.id());
    testing::add_usuario(conn(), "u-otra");
    testing::add_danza(conn(), {.id = "d1"});
    testing::add_danza(conn(), {.id = "d2"});
    testing::add_cancion(conn(), {.id = "orphan", .titulo = "Provisional"});
    mark_orphan();
    // One set belongs to the signed-in user and the other has no owner, so a test can tell links
    // that should be queued from links that should not.
    exec_ok(conn(), fmt::format("INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
                                "('e-pers', 'Mío', 'personalizado', '{0}', '{1}', '{1}'), "
                                "('e-escuela', 'Escuela', 'oficial', NULL, '{1}', '{1}')",
                                user_.id(), kT0));
  }

  // Kept apart from SetUp because loops that add the orphan again need the same two columns set.
  // The mirror test checks that a copied canonical row has both of them cleared.
  void mark_orphan() {
    exec_ok(conn(), "UPDATE cancion SET pending_reconciliation = 1, client_provisional_id = 'orphan' WHERE id = 'orphan'");
  }
  // The first dereference opens the optional, the second the pooled connection, so this is valid
  // only once SetUp has filled c_.
  db::Connection& conn() { return **c_; }
  void add_canon() { testing::add_cancion(conn(), {.id = "canon", .titulo = "Canónica"}); }

  // The origin type decides which owner column is filled: "personal" sets origen_usuario_id to the
  // signed-in user, "oficial" sets origen_elenco_id to e-escuela, and another value leaves both
  // NULL.
  void add_asociacion(const std::string& id, const std::string& danza, const std::string& cancion, bool deleted,
                      const std::string& tipo = "personal") {
    exec_ok(conn(), fmt::format("INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, "
                                "origen_usuario_id, origen_elenco_id, created_at, updated_at, eliminado) VALUES "
                                "('{}', '{}', '{}', '{}', {}, {}, '{}', '{}', {})",
                                id, danza, cancion, tipo, tipo == "personal" ? "'" + user_.id() + "'" : "NULL",
                                tipo == "oficial" ? "'e-escuela'" : "NULL", kT0, kT0, deleted ? 1 : 0));
  }
  // A favourite names its song in referencia_id with tipo 'cancion', not in a cancion_id column,
  // so checks that loop over cancion_id tables have to look at it separately.
  void add_favorito(const std::string& id, const std::string& cancion, bool deleted = false) {
    exec_ok(conn(), fmt::format("INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, updated_at, "
                                "eliminado) VALUES ('{}', '{}', 'cancion', '{}', '{}', '{}', {})",
                                id, user_.id(), cancion, kT0, kT0, deleted ? 1 : 0));
  }
  // path and size are pasted in as SQL text, so a caller passes "'a.mp3'" with its quotes, or
  // "NULL". source is quoted here and must be passed bare. A deleted row also gets a deletion
  // time; a live one has NULL there.
  void add_pool_row(const std::string& cancion, const char* path, const char* size, int managed, bool deleted,
                    const std::string& source = "spotify_search") {
    exec_ok(conn(), fmt::format("INSERT INTO usuario_cancion (usuario_id, cancion_id, source, path_relative, "
                                "file_size_bytes, file_managed_by_app, eliminado, eliminado_at) VALUES "
                                "('{}', '{}', '{}', {}, {}, {}, {}, {})",
                                user_.id(), cancion, source, path, size, managed, deleted ? 1 : 0,
                                deleted ? "'2024-02-01T00:00:00.000Z'" : "NULL"));
  }
  // Gives the operation of the pending outbox row for this entity, or "" when there is none, so
  // comparing with "" asserts that nothing waits. Rows in another state, such as 'error' or
  // 'sincronizado', are not seen.
  std::string outbox_op(const std::string& tipo, const std::string& id) {
    auto r = db::query_optional(
        conn(), "SELECT operacion FROM cola_sincronizacion WHERE entidad_tipo = ?1 AND entidad_id = ?2 AND estado = 'pendiente'",
        [](const db::Row& row) { return row.get<std::string>(0); }, tipo, id);
    return r.value().value_or("");
  }
  int64_t rows(const std::string& sql) { return count(conn(), sql); }

  // Declaration order matters: user_ is built from db_, and members are destroyed in reverse, so
  // the connection in c_ goes first and the database last.
  testing::TestDb db_;
  testing::SignedInUser user_{db_};
  // An optional because the connection is taken in SetUp, not when the fixture is constructed.
  std::optional<db::PooledConnection> c_;
};

// Shapes that once made the merge fail on every try, so that the song never reconciled: the
// merge now keeps the canonical song's row where they collide and moves the rest.
TEST_F(ReconcileTest, CollidingShapesMergeAndKeepTheCanonicalRow) {
  struct Case {
    const char* name;
    // Receives the fixture as an argument, so the lambdas need no capture. They can call its
    // helpers through a base reference because those are public.
    std::function<void(ReconcileTest&)> setup;
    const char* check_sql;  // must count 1 afterwards
  };
  const Case cases[] = {
      {"association with the canonical song's key",
       [](ReconcileTest& t) {
         // a-canon and a-orphan share dance d1 and would have the same key once the orphan's row
         // moved, while a-other is on d2 and is free to move. The check compares COUNT(*) with 2,
         // which SQLite evaluates to 1 when true, so it fits the common rule that the query yields
         // 1.
         t.add_asociacion("a-canon", "d1", "canon", false);
         t.add_asociacion("a-orphan", "d1", "orphan", false);
         t.add_asociacion("a-other", "d2", "orphan", false);
       },
       "SELECT COUNT(*) = 2 FROM asociacion_danza_cancion WHERE cancion_id = 'canon' AND id IN ('a-canon', 'a-other')"},
      {"soft-deleted association of the orphan",
       [](ReconcileTest& t) { t.add_asociacion("a-del", "d1", "orphan", true); },
       "SELECT COUNT(*) FROM asociacion_danza_cancion WHERE id = 'a-del' AND cancion_id = 'canon' AND eliminado = 1"},
      {"orphan artist under two roles",
       [](ReconcileTest& t) {
         // The second insert reads the artist id back from the row just added, so the same artist
         // stands on the orphan as 'principal' and as 'compositor'. Afterwards exactly one
         // 'principal' row must be on the canonical song.
         testing::add_artista(t.conn(), "orphan", "X", "principal", 0);
         exec_ok(t.conn(), "INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) SELECT 'orphan', "
                           "artista_id, 'compositor', 1 FROM cancion_artista WHERE cancion_id = 'orphan'");
       },
       "SELECT COUNT(*) FROM cancion_artista WHERE cancion_id = 'canon' AND rol = 'principal'"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The first case uses the orphan from SetUp. Each later one finds it deleted by the merge
    // before and has to rebuild it with its flags.
    if (rows("SELECT COUNT(*) FROM cancion WHERE id = 'orphan'") == 0) {
      testing::add_cancion(conn(), {.id = "orphan", .titulo = "Provisional"});
      mark_orphan();
    }
    add_canon();
    k.setup(*this);
    auto r = reconcile_orphan_cancion(conn(), "orphan", "canon", false);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(rows("SELECT COUNT(*) FROM cancion WHERE id = 'orphan'"), 0);
    EXPECT_EQ(rows(k.check_sql), 1);
    // Resets the tables for the next case: association and artist links go before the artist and
    // the song they refer to, and the canonical song goes too because the next turn adds it again.
    exec_ok(conn(), "DELETE FROM cola_sincronizacion; DELETE FROM asociacion_danza_cancion; DELETE FROM cancion_artista;"
                    "DELETE FROM artista WHERE nombre = 'X'; DELETE FROM cancion WHERE id = 'canon'");
  }
}

TEST_F(ReconcileTest, RequeueModeMovesEveryReferenceAndQueuesWhatTheUserPushes) {
  add_canon();
  const std::string sesion = testing::add_sesion(conn(), user_.id());
  // Column values in the list are SQL text, hence the inner quotes around orphan.
  const std::string item = testing::add_item(conn(), sesion, 0, {{"cancion_id", "'orphan'"}});
  add_asociacion("a-pers", "d1", "orphan", false);
  // Goes on d2 so that it does not share a dance with a-pers; both can then move, and the only
  // difference that counts is the origin type.
  add_asociacion("a-ofic", "d2", "orphan", false, "oficial");
  add_favorito("f1", "orphan");
  add_pool_row("orphan", "'a.mp3'", "10", 1, false, "local_file");
  exec_ok(conn(), "INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('e-pers', 'orphan'), ('e-escuela', 'orphan')");
  testing::add_fingerprint(conn(), "orphan", 200, kT0);
  testing::add_archivo(conn(), "orphan", true, true);
  // Clears whatever the setup may have queued, so that the outbox holds just the three rows below
  // plus what the merge adds.
  testing::clear_outbox(conn());
  // Three creations that have not been sent yet, each with a different fate: the song's own is
  // dropped, the favourite's keeps its id and gets a new payload, and the pool row's changes its
  // id, because that id is made of user and song. The doubled braces are fmt's escape for a
  // literal {}.
  exec_ok(conn(), fmt::format("INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at) "
                              "VALUES ('q1', 'cancion', 'orphan', 'crear', '{{}}', '{0}'), "
                              "('q2', 'favorito', 'f1', 'crear', '{{}}', '{0}'), "
                              "('q3', 'usuario_cancion', '{1}:orphan', 'crear', '{{}}', '{0}')",
                              kT0, user_.id()));

  ASSERT_TRUE(reconcile_orphan_cancion(conn(), "orphan", "canon", false));

  // These six tables refer to the song through cancion_id; the table name is streamed so that a
  // failure says which one kept a reference.
  for (const char* table : {"item_sesion", "asociacion_danza_cancion", "usuario_cancion", "elenco_cancion",
                            "cancion_fingerprint", "archivo_audio_local"})
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM {} WHERE cancion_id = 'orphan'", table)), 0) << table;
  EXPECT_EQ(rows("SELECT COUNT(*) FROM favorito WHERE referencia_id = 'canon'"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cancion WHERE id = 'orphan'"), 0);
  // The waiting creation of the orphan must go, or the outbox would still ask for a song that no
  // longer exists here.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_tipo = 'cancion'"), 0);

  // Had no waiting row, so its move is queued as an update. The same holds for the personal
  // association, while the official one is rewritten but not queued.
  EXPECT_EQ(outbox_op("item_sesion", item), "actualizar");
  EXPECT_EQ(outbox_op("asociacion_danza_cancion", "a-pers"), "actualizar");
  EXPECT_EQ(outbox_op("asociacion_danza_cancion", "a-ofic"), "");
  // Rows still waiting to be created stay creations: the server has never seen them.
  EXPECT_EQ(outbox_op("favorito", "f1"), "crear");
  // The waiting creation now stands under the new composite id and nothing pending is left under
  // the old one.
  EXPECT_EQ(outbox_op("usuario_cancion", user_.id() + ":canon"), "crear");
  EXPECT_EQ(outbox_op("usuario_cancion", user_.id() + ":orphan"), "");
  // The row was queued with an empty payload, so the ten fields show that the merge rebuilt it
  // from the moved row instead of only renaming the entity.
  const json pool = json::parse(db::query_scalar<std::string>(
      conn(), "SELECT datos FROM cola_sincronizacion WHERE entidad_tipo = 'usuario_cancion'").value());
  EXPECT_EQ(pool.size(), 10u);
  EXPECT_EQ(pool["cancion_id"], "canon");
  // The table stores this flag as 1, but the payload is compared with a boolean.
  EXPECT_EQ(pool["file_managed_by_app"], true);
  // The song is part of the link's id, so the moved link counts as a new entity and is queued as a
  // creation. The link in the ownerless set moves without being queued.
  EXPECT_EQ(outbox_op("elenco_cancion", "e-pers:canon"), "crear");
  EXPECT_EQ(outbox_op("elenco_cancion", "e-escuela:canon"), "");
  // Compares the whole payload text, so key order counts as well. updated_at is read back from the
  // table because its value is not known beforehand, and json_quote already adds the quotes, which
  // is why {1} stands bare in the template.
  EXPECT_EQ(db::query_scalar<std::string>(conn(), "SELECT datos FROM cola_sincronizacion WHERE entidad_id = 'f1'").value(),
            fmt::format(R"({{"created_at":"{0}","id":"f1","referencia_id":"canon","tipo":"cancion","updated_at":)"
                        R"({1},"usuario_id":"{2}"}})",
                        kT0,
                        db::query_scalar<std::string>(conn(), "SELECT json_quote(updated_at) FROM favorito").value(),
                        user_.id()));
}

// No canonical row is added, so the merge has to make one from the orphan. The title 'Provisional'
// proves the copy, and the copy must be live with its provisional flags cleared even though the
// orphan was soft-deleted.
TEST_F(ReconcileTest, MirrorModeRewritesOnlyAndRevivesACopiedCanonicalRow) {
  exec_ok(conn(), "UPDATE cancion SET eliminado = 1, eliminado_at = '2024-03-01' WHERE id = 'orphan'");
  add_favorito("f1", "orphan");
  testing::add_artista(conn(), "orphan", "X", "principal", 0);
  testing::clear_outbox(conn());
  ASSERT_TRUE(reconcile_orphan_cancion(conn(), "orphan", "canon", true));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cancion WHERE id = 'canon' AND eliminado = 0 AND eliminado_at IS NULL AND "
                 "pending_reconciliation = 0 AND client_provisional_id IS NULL AND titulo = 'Provisional'"),
            1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM favorito WHERE referencia_id = 'canon'"), 1);
  // In this mode the orphan's artist links are not carried over to the canonical song, whereas the
  // favourite is, and nothing reaches the outbox.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cancion_artista WHERE cancion_id = 'canon'"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cola_sincronizacion"), 0);
}

// The counterpart of the copied row: when the canonical song already exists, neither mode revives
// it or overwrites its title with the orphan's.
TEST_F(ReconcileTest, AnExistingSoftDeletedCanonicalRowStaysAsItWas) {
  add_canon();
  exec_ok(conn(), "UPDATE cancion SET eliminado = 1, eliminado_at = 'x' WHERE id = 'canon'");
  for (bool mirror : {false, true}) {
    // The first pass deleted the orphan, so the second needs a new one. mark_orphan() is not
    // called here, and the merge is still expected to succeed.
    if (mirror) testing::add_cancion(conn(), {.id = "orphan", .titulo = "Provisional"});
    ASSERT_TRUE(reconcile_orphan_cancion(conn(), "orphan", "canon", mirror));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM cancion WHERE id = 'canon' AND eliminado = 1 AND titulo = 'Canónica'"), 1);
  }
}

TEST_F(ReconcileTest, PoolRowsOfBothSongsMerge) {
  // Fields with p_ describe the orphan's pool row and those with c_ the canonical song's. Paths
  // and sizes are SQL text, as add_pool_row expects.
  struct Case {
    const char *p_path, *p_size;
    int p_managed;
    bool p_deleted;
    const char *c_path, *c_size;
    int c_managed;
    bool c_deleted;
    const char* expect;  // path|size|managed|source|eliminado
    const char* op;
  };
  // In order: a canonical file wins, so c.mp3 with size 9 stays; without one, the orphan's path,
  // size and managed flag are taken over and the source turns into local_file, though both rows
  // began as spotify_search; one live row is enough to make the merged row live; only when both
  // are deleted does it stay deleted and queue 'eliminar'.
  const Case cases[] = {
      {"'p.mp3'", "5", 0, false, "'c.mp3'", "9", 1, false, "c.mp3|9|1|spotify_search|0", "actualizar"},
      {"'p.mp3'", "5", 1, false, "NULL", "NULL", 0, false, "p.mp3|5|1|local_file|0", "actualizar"},
      {"NULL", "NULL", 0, false, "NULL", "NULL", 0, true, "||0|spotify_search|0", "actualizar"},
      {"NULL", "NULL", 0, true, "NULL", "NULL", 0, true, "||0|spotify_search|1", "eliminar"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.expect);
    exec_ok(conn(), "DELETE FROM usuario_cancion; DELETE FROM cola_sincronizacion; DELETE FROM cancion WHERE id = 'canon'");
    if (rows("SELECT COUNT(*) FROM cancion WHERE id = 'orphan'") == 0)
      testing::add_cancion(conn(), {.id = "orphan", .titulo = "Provisional"});
    add_canon();
    add_pool_row("orphan", k.p_path, k.p_size, k.p_managed, k.p_deleted);
    add_pool_row("canon", k.c_path, k.c_size, k.c_managed, k.c_deleted);
    ASSERT_TRUE(reconcile_orphan_cancion(conn(), "orphan", "canon", false));
    // In SQLite, joining text with NULL gives NULL, so the nullable columns are turned into ''
    // first; a row without a file then reads "||0|spotify_search|0". The query has no filter and
    // relies on a single row being left, which the next check confirms.
    EXPECT_EQ(db::query_scalar<std::string>(conn(), "SELECT COALESCE(path_relative, '') || '|' || "
                                                    "COALESCE(file_size_bytes, '') || '|' || file_managed_by_app || '|' "
                                                    "|| source || '|' || eliminado FROM usuario_cancion")
                  .value(),
              k.expect);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM usuario_cancion"), 1);
    EXPECT_EQ(outbox_op("usuario_cancion", user_.id() + ":canon"), k.op);
  }
}

// The user has both songs as favourites and both in the same set, so moving the orphan's rows
// would duplicate rows the canonical song already has.
TEST_F(ReconcileTest, ConflictingFavouriteAndSongSetLinkAreDroppedForTheCanonicalOnes) {
  add_canon();
  add_favorito("f-canon", "canon");
  add_favorito("f-orphan", "orphan");
  exec_ok(conn(), "INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('e-pers', 'orphan'), ('e-pers', 'canon')");
  testing::clear_outbox(conn());
  // Emptied just before the merge, so that the count of one below covers this run alone.
  testing::LogCapture::instance().clear();
  ASSERT_TRUE(reconcile_orphan_cancion(conn(), "orphan", "canon", false));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM favorito"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM favorito WHERE id = 'f-canon'"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM elenco_cancion"), 1);
  // Dropping the duplicates queues nothing, not even a deletion, since the canonical rows did not
  // change.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cola_sincronizacion"), 0);
  EXPECT_EQ(testing::LogCapture::instance()
                .find("Favorito conflict: canonical row already favorited; dropping provisional favorito row")
                .size(),
            1u);
}

TEST_F(ReconcileTest, WithNobodySignedInItemsAreRewrittenButNotQueued) {
  add_canon();
  const std::string sesion = testing::add_sesion(conn(), user_.id());
  const std::string a = testing::add_item(conn(), sesion, 0, {{"cancion_id", "'orphan'"}});
  testing::add_item(conn(), sesion, 1, {{"cancion_id", "'orphan'"}});
  add_favorito("f1", "orphan");
  testing::clear_outbox(conn());
  // Gives one of the two items a waiting update, so the test also shows what becomes of a row
  // queued before the merge.
  ASSERT_TRUE(db::enqueue(conn(), "item_sesion", a, db::SyncOperation::Update, json::object()));
  // Done after the setup, which still needs the user's id for the session and the favourite.
  user_.sign_out();
  testing::LogCapture::instance().clear();
  ASSERT_TRUE(reconcile_orphan_cancion(conn(), "orphan", "canon", false));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM item_sesion WHERE cancion_id = 'canon'"), 2);
  // The update queued above is gone as well: the merge removes the waiting item rows and, with no
  // user, puts none back.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_tipo = 'item_sesion'"), 0);
  // Being signed out does not hold back the favourite, whose move is queued as usual.
  EXPECT_EQ(outbox_op("favorito", "f1"), "actualizar");
  const auto warned =
      testing::LogCapture::instance().find("No authenticated user; skipping item_sesion enqueue after rewrite");
  ASSERT_EQ(warned.size(), 1u);
  // Counts both rewritten items, not just the one that had been waiting in the outbox.
  EXPECT_EQ(warned[0].fields["items"], 2);
}

// Both songs bring a main file, so the merged song may keep only one of them as such, and both
// bring artists whose places overlap.
TEST_F(ReconcileTest, AudioFilesAndArtistsJoinTheCanonicalSong) {
  add_canon();
  testing::add_archivo(conn(), "canon", true, true);
  testing::add_archivo(conn(), "orphan", true, true);
  testing::add_archivo(conn(), "orphan", false, true);
  testing::add_artista(conn(), "canon", "A", "principal", 0);
  testing::add_artista(conn(), "canon", "B", "feat", 1);
  testing::add_artista(conn(), "orphan", "Y", "principal", 1);
  // X is already on the canonical song.
  exec_ok(conn(), "INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) SELECT 'orphan', artista_id, "
                  "'principal', 0 FROM cancion_artista WHERE cancion_id = 'canon' AND orden = 0");
  testing::LogCapture::instance().clear();
  ASSERT_TRUE(reconcile_orphan_cancion(conn(), "orphan", "canon", false));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM archivo_audio_local WHERE cancion_id = 'canon' AND es_principal = 1"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM archivo_audio_local WHERE cancion_id = 'canon'"), 3);
  const auto moved =
      testing::LogCapture::instance().find("Reparented device-local audio files from provisional to canonical");
  ASSERT_EQ(moved.size(), 1u);
  // Both of the orphan's files move, and "demoted" reports that its main file gave up that role to
  // the canonical one.
  EXPECT_EQ(moved[0].fields["files"], 2);
  EXPECT_EQ(moved[0].fields["demoted"], true);
  // Y had place 1 on the orphan, which B holds on the canonical song, so it is put after the last
  // one, at 2. The artist both songs share is not added again, which leaves A, B and Y: three
  // rows.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cancion_artista ca JOIN artista a ON a.id = ca.artista_id WHERE ca.cancion_id = "
                 "'canon' AND a.nombre = 'Y' AND ca.orden = 2 AND ca.rol = 'principal'"),
            1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cancion_artista WHERE cancion_id = 'canon'"), 3);
}

// After a merge the song has one chosen file, and the availability sweep that runs at every
// start leaves the file that plays where it is, start after start, in each shape the two songs'
// files can have.
TEST_F(ReconcileTest, AfterAMergeTheFileThatPlaysStaysPutThroughEverySweep) {
  struct File {
    std::string id, cancion;
    bool principal, chosen;
  };
  struct Case {
    std::string name;
    std::vector<File> files;
    std::string plays;  // the principal file after the merge and every sweep
    int chosen;         // the chosen files the song holds then
  };
  // A canonical file plays whenever there is one. In the second case c1 plays unchosen and the
  // orphan's choice is cleared, hence 0 chosen files; in the third the chosen c2 takes over from
  // the main file c1; in the last, o1 keeps both its role and its choice.
  const std::vector<Case> cases = {
      {"both songs chose a file", {{"c1", "canon", true, true}, {"o1", "orphan", true, true}}, "c1", 1},
      {"only the provisional song chose", {{"c1", "canon", true, false}, {"o1", "orphan", true, true}}, "c1", 0},
      {"the canonical song chose a copy that is not its main file",
       {{"c1", "canon", true, false}, {"c2", "canon", false, true}, {"o1", "orphan", true, true}}, "c2", 1},
      {"the canonical song has no file", {{"o1", "orphan", true, true}, {"o2", "orphan", false, false}}, "o1", 1},
  };
  testing::TempDir music;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    exec_ok(conn(), "DELETE FROM archivo_audio_local");
    exec_ok(conn(), "DELETE FROM cancion WHERE id = 'canon'");
    if (!testing::count(conn(), "SELECT COUNT(*) FROM cancion WHERE id = 'orphan'")) {
      testing::add_cancion(conn(), {.id = "orphan", .titulo = "Provisional"});
      mark_orphan();
    }
    add_canon();
    int n = 0;
    for (const File& f : k.files) {
      const std::string path = (music / (f.id + ".mp3")).string();
      // The sweep looks at the disk, so each row needs a real file behind it; one byte is enough.
      std::ofstream(path) << "x";
      // The counter gives each file its own creation day, 2024-01-01, 2024-01-02 and so on, in
      // list order. The pattern has room for one digit, so a case can hold at most nine files.
      ASSERT_TRUE(db::execute(conn(),
                              "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, "
                              "elegido_por_usuario, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                              f.id, f.cancion, path, f.principal, f.chosen,
                              fmt::format("2024-01-0{}T00:00:00.000Z", ++n)));
    }
    ASSERT_TRUE(reconcile_orphan_cancion(conn(), "orphan", "canon", false));
    // Repeated because a main file that alternates between two candidates could look right after a
    // single sweep.
    for (int start = 0; start < 4; ++start) {
      ASSERT_TRUE(audio::sweep_file_availability(db_.pool(), nullptr));
      // Counted apart from the id check below, which alone would still pass if a second file were
      // marked as main too.
      EXPECT_EQ(rows("SELECT COUNT(*) FROM archivo_audio_local WHERE cancion_id = 'canon' AND es_principal = 1"), 1)
          << start;
      EXPECT_EQ(rows("SELECT COUNT(*) FROM archivo_audio_local WHERE cancion_id = 'canon' AND es_principal = 1 AND id = '" +
                     k.plays + "'"),
                1)
          << start;
      EXPECT_EQ(rows("SELECT COUNT(*) FROM archivo_audio_local WHERE cancion_id = 'canon' AND elegido_por_usuario = 1"),
                k.chosen)
          << start;
    }
  }
}

// A song that already holds two chosen files (merged by an earlier build) keeps the one that
// plays while it stays available, and falls back to the other chosen file, the same one at
// every sweep, while it is missing.
TEST_F(ReconcileTest, TheSweepLeavesAStandingChoiceAloneWhateverElseIsChosen) {
  add_canon();
  testing::TempDir music;
  int n = 0;
  // The main file b sits between a and c in both id and creation day, so a sweep that simply took
  // the first or the last chosen file would not pick it.
  for (const auto& [id, principal] : std::vector<std::pair<std::string, bool>>{{"a", false}, {"b", true}, {"c", false}}) {
    const std::string path = (music / (id + ".mp3")).string();
    std::ofstream(path) << "x";
    ASSERT_TRUE(db::execute(conn(),
                            "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, "
                            "elegido_por_usuario, created_at) VALUES (?1, 'canon', ?2, ?3, 1, ?4)",
                            id, path, principal, fmt::format("2024-01-0{}T00:00:00.000Z", ++n)));
  }
  // group_concat joins the ids of all main files, so two of them would read like "a,b" and fail
  // the comparison instead of hiding behind the first row.
  auto principal = [&] {
    return db::query_scalar<std::string>(conn(), "SELECT group_concat(id) FROM archivo_audio_local WHERE es_principal = 1")
        .value();
  };
  for (int start = 0; start < 4; ++start) {
    ASSERT_TRUE(audio::sweep_file_availability(db_.pool(), nullptr));
    EXPECT_EQ(principal(), "b") << start;
  }
  // Only the file on disk goes; the row for b stays, still chosen, so the sweep has to notice by
  // itself that it can no longer play.
  std::filesystem::remove(music / "b.mp3");
  for (int start = 0; start < 4; ++start) {
    ASSERT_TRUE(audio::sweep_file_availability(db_.pool(), nullptr));
    EXPECT_EQ(principal(), "a") << start;
  }
}

TEST_F(ReconcileTest, AFailedMergeLeavesNothingBehind) {
  // The canonical copy cannot be made (the orphan's own code is unique among live songs), so
  // the moved item would point nowhere.
  exec_ok(conn(), "UPDATE cancion SET code = 'K1' WHERE id = 'orphan'");
  const std::string sesion = testing::add_sesion(conn(), user_.id());
  testing::add_item(conn(), sesion, 0, {{"cancion_id", "'orphan'"}});
  // Taken after the setup, so rows queued by the helpers do not count as left over from the merge.
  const int64_t queued = rows("SELECT COUNT(*) FROM cola_sincronizacion");
  auto r = reconcile_orphan_cancion(conn(), "orphan", "canon", false);
  ASSERT_FALSE(r);
  // The error path must close its own transaction, or the connection would carry the half-done
  // merge into whatever runs next.
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM item_sesion WHERE cancion_id = 'orphan'"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cancion WHERE id = 'orphan'"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cola_sincronizacion"), queued);
}

TEST_F(ReconcileTest, AFailedSongSetCheckLeavesTheLinkWaitingUnderTheOrphan) {
  // Whether the song set is the user's own cannot be read: the merge must not go on without
  // queueing the moved link, its waiting rows already purged.
  add_canon();
  exec_ok(conn(), "INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('e-pers', 'orphan')");
  // Renaming the table makes the ownership query fail while the data stays intact. It has to
  // follow the insert, so that the link is already there for the merge to find.
  exec_ok(conn(), "ALTER TABLE elenco RENAME TO elenco_unreadable");
  ASSERT_FALSE(reconcile_orphan_cancion(conn(), "orphan", "canon", false));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM elenco_cancion WHERE cancion_id = 'orphan'"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cancion WHERE id = 'orphan'"), 1);
}

// The four rows differ in state or type: pending, failed and already sent favourites, and a tag
// that shares the id 'a' with the first.
TEST_F(ReconcileTest, OutboxPurgeAndOwnedItems) {
  exec_ok(conn(), fmt::format("INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, "
                              "estado) VALUES ('1', 'favorito', 'a', 'crear', '{{}}', '{0}', 'pendiente'), "
                              "('2', 'favorito', 'b', 'crear', '{{}}', '{0}', 'error'), "
                              "('3', 'favorito', 'c', 'crear', '{{}}', '{0}', 'sincronizado'), "
                              "('4', 'tag', 'a', 'crear', '{{}}', '{0}', 'pendiente')",
                              kT0));
  // An empty id list deletes nothing; it must not be read as "all rows of this type".
  EXPECT_EQ(purge_pending_queue_rows(conn(), "favorito", {}).value(), 0u);
  // Removes 'a' and 'b', as both pending and failed rows count as waiting. 'c' is already sent and
  // the tag is of another type, so two rows remain.
  EXPECT_EQ(purge_pending_queue_rows(conn(), "favorito", {"a", "b", "c"}).value(), 2u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cola_sincronizacion"), 2);

  const std::string mine = testing::add_sesion(conn(), user_.id());
  const std::string theirs = testing::add_sesion(conn(), "u-otra");
  const std::string gone = testing::add_sesion(conn(), user_.id());
  exec_ok(conn(), fmt::format("UPDATE sesion SET eliminado = 1 WHERE id = '{}'", gone));
  const std::string live = testing::add_item(conn(), mine, 0);
  const std::string deleted = testing::add_item(conn(), mine, 1, {{"eliminado", "1"}});
  const std::string foreign = testing::add_item(conn(), theirs, 0);
  const std::string in_gone = testing::add_item(conn(), gone, 0);
  // One item for each reason to be kept or refused: live in the user's own session, deleted
  // itself, in another user's session, and live inside a deleted session. Only the first may pass.
  const std::vector<std::string> all = {live, deleted, foreign, in_gone};
  EXPECT_EQ(owned_item_sesion_ids(conn(), all, user_.id()).value(), std::vector<std::string>{live});
  // Without a user the answer is an empty list, not an error, and the same goes for an empty list
  // of ids.
  EXPECT_TRUE(owned_item_sesion_ids(conn(), all, std::nullopt).value().empty());
  EXPECT_TRUE(owned_item_sesion_ids(conn(), {}, user_.id()).value().empty());
}

}  // namespace
}  // namespace marvolt::sync
