/*
 * Tests the one-time backfill that queues rows the outbox never saw. SetUp stores rows that must
 * be queued beside others that must not, then empties the outbox, so what a test finds there came
 * from run or from the test itself. The tests check the order and content of the records, the
 * marker in configuracion_local that stops a later run, the wait for another writer, and that a
 * failure leaves neither records nor marker.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sync/backfill.hpp"
#include "db/outbox.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"
#include "support/write_contention.hpp"

namespace marvolt::sync::backfill {
namespace {

using testing::count;
using testing::exec_ok;
using testing::kT0;

// A store written before every change went through the outbox: an empty outbox and rows of
// several kinds, some never synced, some already on the server.
class BackfillTest : public ::testing::Test {
 protected:
  // The connection comes first because c() dereferences it; the user follows, since later rows
  // name u1.
  void SetUp() override {
    c_.emplace(db_.conn());
    testing::add_usuario(c(), "u1");
    sesion_ = testing::add_sesion(c(), "u1");
    testing::add_danza(c(), {.id = "d1"});
    testing::add_cancion(c(), {.id = "c1"});
    // Beside the rows to be queued stand some that must stay out, such as a synced tag, a
    // predefined template, one without an owner, and an official elenco. The last two statements
    // must stay last: they reset the sessions to never synced and drop whatever the steps before
    // them queued.
    exec_ok(c(), fmt::format(R"sql(
      INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at, sync_version, eliminado, eliminado_at)
        VALUES ('t-new', 'u1', 'A', 'a', '{0}', '{0}', 0, 0, NULL), ('t-synced', 'u1', 'B', 'b', '{0}', '{0}', 2, 0, NULL),
               ('t-del', 'u1', 'C', 'c', '{0}', '{0}', 0, 1, '2024-05-05T00:00:00.000Z'),
               ('t-del-null', 'u1', 'D', 'd', '{0}', '{0}', 0, 1, NULL),
               ('t-del-synced', 'u1', 'E', 'e', '{0}', '{0}', 4, 1, 'x');
      INSERT INTO plantilla_sesion (id, nombre, es_predefinida, usuario_id, estructura, created_at, updated_at)
        VALUES ('p-own', 'Mía', 0, 'u1', '[]', '{0}', '{0}'), ('p-pre', 'Pre', 1, 'u1', '[]', '{0}', '{0}'),
               ('p-nobody', 'Nadie', 0, NULL, '[]', '{0}', '{0}');
      INSERT INTO asociacion_danza_cancion (id, danza_id, cancion_id, origen_tipo, origen_usuario_id, created_at, updated_at)
        VALUES ('a-pers', 'd1', 'c1', 'personal', 'u1', '{0}', '{0}'), ('a-ofic', 'd1', 'c1', 'oficial', NULL, '{0}', '{0}');
      INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at, sync_version)
        VALUES ('e-pers', 'Mío', 'personalizado', 'u1', '{0}', '{0}', 3), ('e-escuela', 'Escuela', 'oficial', NULL, '{0}', '{0}', 0);
      INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('e-pers', 'c1'), ('e-escuela', 'c1');
      INSERT INTO coleccion (id, nombre, usuario_id, es_publica, posicion, created_at, updated_at)
        VALUES ('col1', 'Colección', 'u1', 1, 0, '{0}', '{0}');
      INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at) VALUES ('col1', '{1}', 0, '{0}');
      INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at)
        VALUES ('g1', 'u1', 'Martes', (SELECT MIN(id) FROM nivel), 'activo', 'regular', '{0}', '{0}');
      INSERT INTO alumno (id, usuario_id, nombre, created_at, updated_at) VALUES ('al1', 'u1', 'Ana', '{0}', '{0}');
      INSERT INTO alumno (id, usuario_id, nombre, created_at, updated_at, eliminado) VALUES ('al2', 'u1', 'Bea', '{0}', '{0}', 1);
      INSERT INTO grupo_alumno (grupo_id, alumno_id, created_at, updated_at) VALUES ('g1', 'al1', '{0}', '{0}');
      UPDATE sesion SET sync_version = 0;
      DELETE FROM cola_sincronizacion;
    )sql", kT0, sesion_));
  }

  db::Connection& c() { return **c_; }
  std::vector<std::string> queued_keys() {
    std::vector<std::string> out;
    for (const auto& e : testing::outbox(c())) out.push_back(e.tipo + "/" + e.id + "/" + e.op);
    return out;
  }
  std::string datos(const std::string& tipo, const std::string& id) {
    return db::query_scalar<std::string>(
               c(), "SELECT datos FROM cola_sincronizacion WHERE entidad_tipo = ?1 AND entidad_id = ?2", tipo, id)
        .value();
  }

  testing::TestDb db_;
  // Declared after db_ so that it is destroyed first, before the database it came from.
  std::optional<db::PooledConnection> c_;
  std::string sesion_;
};

TEST_F(BackfillTest, NeverSyncedRowsAreQueuedOnceInPushOrder) {
  const uint64_t n = run(c()).value();
  const auto keys = queued_keys();
  EXPECT_EQ(n, keys.size());
  // Entities precede the links that join them. e-pers has sync_version 3 and is not queued, yet
  // its link is, while e-escuela:c1 stays out along with its official elenco. t-del-synced is
  // deleted too, but its version is 4 and it is absent.
  const std::vector<std::string> expected = {
      "sesion/" + sesion_ + "/crear",
      "coleccion/col1/crear",
      "grupo/g1/crear",
      "alumno/al1/crear",
      "alumno/al2/eliminar",
      "plantilla_sesion/p-own/crear",
      "asociacion_danza_cancion/a-pers/crear",
      "tag/t-new/crear",
      "tag/t-del/eliminar",
      "tag/t-del-null/eliminar",
      "coleccion_sesion/col1:" + sesion_ + "/crear",
      "grupo_alumno/g1:al1/crear",
      "sesion_autor/" + sesion_ + ":u1/crear",
      "elenco_cancion/e-pers:c1/crear",
  };
  EXPECT_EQ(keys, expected);
  // A deleted row is recorded as it stands, without this device's version of it.
  EXPECT_EQ(datos("tag", "t-del"), R"({"created_at":")" + std::string(kT0) +
                                       R"(","eliminado":true,"eliminado_at":"2024-05-05T00:00:00.000Z","id":"t-del",)"
                                       R"("texto":"C","texto_normalizado":"c","updated_at":")" + std::string(kT0) +
                                       R"(","usuario_id":"u1"})");
  // A missing deletion time stays null; none is made up for it.
  EXPECT_EQ(json::parse(datos("tag", "t-del-null"))["eliminado_at"], nullptr);
  EXPECT_EQ(json::parse(datos("tag", "t-del-null"))["texto"], "D");
  const json col = json::parse(datos("coleccion", "col1"));
  EXPECT_EQ(col["es_publica"], true);
  // SetUp gives alumno_count no value; the record carries 1, matching the single link g1:al1.
  EXPECT_EQ(json::parse(datos("grupo", "g1"))["alumno_count"], 1);
  const json link = json::parse(datos("coleccion_sesion", "col1:" + sesion_));
  // SetUp does not set eliminado for this link, yet the record states it as false; posicion 0
  // stays a number.
  EXPECT_EQ(link["eliminado"], false);
  EXPECT_EQ(link["posicion"], 0);
  EXPECT_EQ(count(c(), "SELECT COUNT(*) FROM configuracion_local WHERE clave = 'backfill_sync_queue_v1' AND valor = 'true'"),
            1);

  // Done once: the next start-up writes nothing.
  exec_ok(c(), "DELETE FROM cola_sincronizacion");
  // With the outbox emptied, entries still waiting cannot explain the 0.
  EXPECT_EQ(run(c()).value(), 0u);
  EXPECT_TRUE(queued_keys().empty());
}

TEST_F(BackfillTest, WaitsItsTurnBehindAnotherWriter) {
  auto other = db_.conn();
  // The writer is set up over both connections. waited() shows that run really met contention, and
  // the counts below show that the wait cost no records.
  testing::WriterInTheWay writer(c(), *other);
  const auto n = run(c());
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_TRUE(writer.waited());
  EXPECT_EQ(*n, queued_keys().size());
  EXPECT_GT(*n, 0u);
}

TEST_F(BackfillTest, AnyMarkerValueCountsAsDone) {
  // The marker's presence decides, not its value: even 'no' stops the run.
  exec_ok(c(), "INSERT INTO configuracion_local (clave, valor, updated_at) VALUES ('backfill_sync_queue_v1', 'no', 'x')");
  EXPECT_EQ(run(c()).value(), 0u);
  EXPECT_TRUE(queued_keys().empty());
}

TEST_F(BackfillTest, AWaitingUpdateBecomesTheBackfillsCreation) {
  // The waiting update holds texto 'viejo' while the table row holds 'A'. The run must leave a
  // single entry for t-new, turned into crear and carrying the row's current content.
  ASSERT_TRUE(db::enqueue(c(), "tag", "t-new", db::SyncOperation::Update, json{{"texto", "viejo"}}));
  ASSERT_TRUE(run(c()));
  EXPECT_EQ(count(c(), "SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_id = 't-new'"), 1);
  EXPECT_EQ(json::parse(datos("tag", "t-new"))["texto"], "A");
  EXPECT_EQ(db::query_scalar<std::string>(c(), "SELECT operacion FROM cola_sincronizacion WHERE entidad_id = 't-new'")
                .value(),
            "crear");
}

TEST_F(BackfillTest, AFailureLeavesNoRecordAndNoMarker) {
  struct Case {
    const char* name;
    const char* sql;  // makes the run fail
    const char* error;
  };
  // Both cases fail late. sesion_autor is thirteenth in push order, so twelve records are already
  // written when the trigger aborts, and they must be rolled back. In the second, writing the
  // marker adds a probe row pointing at a cancion 'none' that does not exist, which the deferred
  // check reports only at COMMIT.
  const Case cases[] = {
      {"a late table's record is refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON cola_sincronizacion WHEN NEW.entidad_tipo = 'sesion_autor' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "Database error: refused"},
      // A deferred key check makes the commit itself fail; the transaction must not stay open.
      {"the commit fails",
       "CREATE TABLE probe (x TEXT REFERENCES cancion(id) DEFERRABLE INITIALLY DEFERRED); "
       "CREATE TRIGGER dangling AFTER INSERT ON configuracion_local BEGIN INSERT INTO probe VALUES ('none'); END",
       "Database error: FOREIGN KEY constraint failed"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    exec_ok(c(), k.sql);
    auto r = run(c());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), k.error);
    // SQLite keeps the transaction open when COMMIT fails on a deferred key, so it takes an
    // explicit rollback to end it; the next case runs on this same connection.
    EXPECT_FALSE(c().in_transaction());
    EXPECT_TRUE(queued_keys().empty());
    EXPECT_EQ(count(c(), "SELECT COUNT(*) FROM configuracion_local WHERE clave = 'backfill_sync_queue_v1'"), 0);
    // IF EXISTS lets one line clean up after either case. Were the first trigger left in place, it
    // would also refuse the second case and the final run.
    exec_ok(c(), "DROP TRIGGER IF EXISTS refuse; DROP TRIGGER IF EXISTS dangling; DROP TABLE IF EXISTS probe");
  }
  // The next start-up does the whole backfill.
  EXPECT_GT(run(c()).value(), 0u);
}

}  // namespace
}  // namespace marvolt::sync::backfill
