/*
 * Checks the queries that keep a user's sets of songs and dances in order: one root set per user,
 * links to songs and dances, and the removal of a song from the user's collection. The fixture
 * supplies the connection pool, the seeding helpers and readers for the tables and the outbox. A
 * test seeds rows, takes its own connection from the pool, makes its call and then compares the
 * tables with the queued records. The root is tested from three sides: repeated calls, calls made
 * at the same time, and the folding of duplicates that already exist.
 */
#include "db/queries/elencos.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include "commands/elencos_fixture.hpp"

namespace marvolt::db {
namespace {

using db::SyncOperation;
using testing::OutboxRow;
using testing::song_link;

// Adds nothing to ElencosDb; it gives these tests a suite name of their own.
class ElencoQueriesTest : public testing::ElencosDb {};

TEST_F(ElencoQueriesTest, ARootIsCreatedOnceWithItsFullRecordQueuedInKeyOrder) {
  auto c = pool().get().value();
  // The first call creates and the second finds. The single outbox row checked below shows that
  // finding queues nothing.
  const std::string id = get_or_create_root_elenco(*c, kUser, kT).value();
  EXPECT_EQ(get_or_create_root_elenco(*c, kUser, kT).value(), id);

  const ElencoRow row = get_elenco_by_id(*c, id).value();
  EXPECT_EQ(row.nombre, "Mis Elencos");
  EXPECT_EQ(row.tipo, "personalizado");
  EXPECT_TRUE(row.es_raiz);
  EXPECT_EQ(row.created_at, kT);
  EXPECT_EQ(row.updated_at, kT);

  const auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].entity_type, "elenco");
  EXPECT_EQ(rows[0].operation, "crear");
  EXPECT_EQ(rows[0].data, serialize_elenco_row_value(row));
  EXPECT_EQ(payload_text("elenco", id),
            "{\"autor_logo_url\":null,\"autor_nombre\":null,\"cadena_autoria\":null,\"catalog_version\":1,"
            "\"created_at\":\"" + std::string(kT) + "\",\"descripcion\":null,\"descripcion_publica\":null,"
            "\"es_publica\":false,\"es_raiz\":true,\"etiqueta\":null,\"id\":\"" + id + "\",\"importada_de_id\":null,"
            "\"is_installed\":true,\"nombre\":\"Mis Elencos\",\"permiso_fecha\":null,\"permiso_url\":null,"
            "\"recibido_de_nombre\":null,\"recibido_de_usuario_id\":null,\"tipo\":\"personalizado\","
            "\"uninstalled_at\":null,\"updated_at\":\"" + std::string(kT) + "\",\"usuario_id\":\"u-1\"}");
  // The answer form keeps the declared order.
  EXPECT_EQ(serialize_elenco_row(row).begin().key(), "id");
  // The same 22 fields as in the payload above; just their order differs.
  EXPECT_EQ(serialize_elenco_row(row).size(), 22u);

  // A soft-deleted root is replaced by a new one.
  run("UPDATE elenco SET eliminado = 1 WHERE id = ?1", id);
  EXPECT_NE(get_or_create_root_elenco(*c, kUser, kT).value(), id);
}

TEST_F(ElencoQueriesTest, RootsCreatedAtOnceFromSeveralConnectionsAreOne) {
  constexpr int kThreads = 4;
  // Must count as many arrivals as there are threads, or arrive_and_wait would never let them go.
  std::barrier start(kThreads);
  std::vector<std::string> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // The connection is taken before the barrier, so that what the threads start together is the
      // creation itself.
      auto c = pool().get().value();
      start.arrive_and_wait();
      auto id = get_or_create_root_elenco(*c, kUser, utc_now_iso());
      // Each thread writes its own element, so no lock is needed. A failure stores its message in
      // place of an id, which makes the set below larger than one and shows up in the output.
      ids[i] = id ? *id : id.error().display();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u) << ids[0] << " / " << ids[1];
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM elenco WHERE es_raiz = 1 AND usuario_id = 'u-1'"), 1);
  // One entry for four calls: those that found the root already there queued nothing. This and the
  // row count also catch the case where every call failed with the same message.
  EXPECT_EQ(outbox().size(), 1u);
}

TEST_F(ElencoQueriesTest, DuplicateRootsAreFoldedIntoTheOldestAndASecondRootIsRefused) {
  // The index forbids a second root for a user, so it has to go before duplicates can be planted.
  exec("DROP INDEX idx_elenco_raiz_usuario");
  root_of(kUser, "r-old");
  // The age is set by hand, so that r-old is plainly the older of the two and the one to be kept.
  run("UPDATE elenco SET created_at = '2023-01-01T00:00:00.000Z' WHERE id = 'r-old'");
  root_of(kUser, "r-new");
  cancion("c-1");
  cancion("c-2");
  danza("d-1");
  link_song("r-old", "c-1");
  // c-1 is in both roots, so folding meets a link that the kept root already has; c-2 and d-1 have
  // to be moved over.
  link_song("r-new", "c-1");
  link_song("r-new", "c-2");
  link_dance("r-new", "d-1");

  auto c = pool().get().value();
  // The result counts the roots folded away, not those kept: two roots give 1.
  EXPECT_EQ(ensure_single_root_elencos(*c, kT).value(), 1);
  EXPECT_FALSE(live("elenco", "r-new"));
  EXPECT_TRUE(linked("elenco_cancion", "r-old", "c-2"));
  EXPECT_TRUE(linked("elenco_danza", "r-old", "d-1"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = 'r-new'"), 0);
  const auto rows = outbox();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), song_link("r-old", "c-2", "crear")), 1);
  // The duplicate's deletion is queued last, after the links have been moved to the kept root.
  EXPECT_EQ(rows.back().entity_id, "r-new");
  EXPECT_EQ(rows.back().operation, "eliminar");

  // The index now stands behind the single root.
  auto second = execute(*c,
                        "INSERT INTO elenco (id, nombre, tipo, usuario_id, es_raiz, created_at, updated_at) "
                        "VALUES ('r-3', 'Mis Elencos', 'personalizado', 'u-1', 1, ?1, ?1)",
                        std::string(kT));
  ASSERT_FALSE(second);
  EXPECT_EQ(c->extended_errcode(), 2067);
  // With one root left there is nothing to fold, so the call can be repeated.
  EXPECT_EQ(ensure_single_root_elencos(*c, kT).value(), 0);
}

TEST_F(ElencoQueriesTest, LinkRecordsCarryTheirKeysAndOnlyCreationsCarryTheFlag) {
  auto c = pool().get().value();
  ASSERT_TRUE(enqueue_elenco_join(*c, "elenco_cancion", "e-1", "c-1", SyncOperation::Create));
  ASSERT_TRUE(enqueue_elenco_join(*c, "elenco_danza", "e-1", "d-1", SyncOperation::Delete));
  EXPECT_EQ(payload_text("elenco_cancion", "e-1:c-1"), R"({"cancion_id":"c-1","elenco_id":"e-1","eliminado":false})");
  EXPECT_EQ(payload_text("elenco_danza", "e-1:d-1"), R"({"danza_id":"d-1","elenco_id":"e-1"})");

  // Just the song and dance links are accepted here. Another type is an error and leaves the queue
  // at two.
  auto bad = enqueue_elenco_join(*c, "elenco_tag", "e-1", "t-1", SyncOperation::Create);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_json().dump(),
            R"({"type":"Sync","message":"enqueue_elenco_join: unsupported entity_type 'elenco_tag'"})");
  EXPECT_EQ(outbox().size(), 2u);

  // A link made twice is one row and one record.
  set("e-2", "Mine");
  cancion("c-9");
  ASSERT_TRUE(link_cancion_to_elenco(*c, "e-2", "c-9"));
  ASSERT_TRUE(link_cancion_to_elenco(*c, "e-2", "c-9"));
  EXPECT_EQ(outbox().size(), 3u);

  // Catalogue sets are never queued.
  for (const char* tipo : {"oficial", "escuela", "comunidad"}) {
    // The call succeeds for these types but queues nothing, so a caller cannot tell from its
    // result whether a record was made.
    ElencoRow row;
    row.id = std::string("x-") + tipo;
    row.tipo = tipo;
    ASSERT_TRUE(enqueue_elenco_upsert(*c, row, SyncOperation::Update));
  }
  EXPECT_EQ(outbox().size(), 3u);
}

TEST_F(ElencoQueriesTest, OwnPersonalDanceIsTheUsersLiveNonOfficialDance) {
  danza("d-own");
  danza("d-official", "");
  danza("d-other", kOther);
  danza("d-gone");
  run("UPDATE danza SET eliminado = 1 WHERE id = 'd-gone'");
  auto c = pool().get().value();
  // One case for each condition: owner, official, deleted. An unknown id answers false and is not
  // an error.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"d-own", true}, {"d-official", false}, {"d-other", false}, {"d-gone", false}, {"d-none", false}};
  for (const auto& [id, expected] : cases) EXPECT_EQ(is_own_personal_danza(*c, kUser, id).value(), expected) << id;
}

TEST_F(ElencoQueriesTest, RemovingASongFromTheCollectionLeavesReceivedSetsAlone) {
  root_of(kUser, "r");
  set("own", "Own");
  testing::NewSet received;
  received.received_from = std::string(kOther);
  set("recv", "From u-2", received);
  cancion("c-1");
  for (const char* e : {"r", "own", "recv"}) link_song(e, "c-1");
  pool_song(kUser, "c-1");

  auto c = pool().get().value();
  // The 2 counts the sets the song left, r and own. The pool row is removed as well but is not
  // part of the count.
  EXPECT_EQ(remove_cancion_from_collection(*c, kUser, "c-1", kT).value(), 2);
  EXPECT_TRUE(linked("elenco_cancion", "recv", "c-1"));
  EXPECT_FALSE(linked("elenco_cancion", "own", "c-1"));
  // Compared as a set, since the order of the three entries is left open. The rows are held in v
  // so that both iterators come from the same vector.
  const std::set<OutboxRow> rows = [&] {
    auto v = outbox();
    return std::set<OutboxRow>(v.begin(), v.end());
  }();
  // The pool row's deletion carries the row as it stands.
  EXPECT_EQ(rows, (std::set<OutboxRow>{song_link("r", "c-1", "eliminar"), song_link("own", "c-1", "eliminar"),
                                       pool_row_removed(kUser, "c-1", kT)}));

  clear_outbox();
  // A song that is nowhere in the collection gives 0 and no queue entry, not an error.
  EXPECT_EQ(remove_cancion_from_collection(*c, kUser, "c-none", kT).value(), 0);
  EXPECT_TRUE(outbox().empty());
}

}  // namespace
}  // namespace marvolt::db
