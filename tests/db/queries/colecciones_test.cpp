/*
 * Exercises the life of a collection: creation, field changes, deletion, links to sessions and
 * reordering. Each test seeds rows, makes its calls on the fixture's one connection, then compares
 * the tables with the outbox, where a change is queued as the full record under sorted keys.
 * Collections nest two levels deep, and the tests follow how a change to a parent reaches its
 * subcollections. Deleted rows stay in the tables with a flag, so several tests plant one to check
 * that it is passed over. Queue order is part of what is checked, which is why the outbox is
 * cleared after seeding.
 */
#include <gtest/gtest.h>

#include <set>

#include "db/queries/colecciones.hpp"
#include "support/coleccion_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using namespace marvolt::testing;
using Ops = std::vector<std::string>;

class ColeccionesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_usuario(*c, "u1");
    add_usuario(*c, "u2");
  }
  // For inserts that must succeed, as it unwraps the result at once; the refusal cases call
  // insert_coleccion themselves and read error().
  Coleccion create(const std::string& nombre, std::optional<std::string> padre = std::nullopt,
                   const std::string& owner = "u1") {
    return insert_coleccion(*c, {nombre, std::nullopt, std::move(padre)}, owner).value();
  }
  TestDb db;
  PooledConnection c = db.conn();
};

TEST_F(ColeccionesTest, TheRecordAnswersInFieldOrderAndIsQueuedWithSortedKeys) {
  const Coleccion top = create("Verano");
  EXPECT_EQ(top.posicion, 0);
  EXPECT_EQ(top.created_at, top.updated_at);
  // The answer must list its keys in the order below, starting with id, whereas the queued text
  // further down runs alphabetically from cadena_autoria to usuario_id.
  json reply = codec::write(top);
  std::vector<std::string> keys;
  for (const auto& [k, v] : reply.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "nombre", "descripcion", "usuario_id", "coleccion_padre_id",
                                            "es_publica", "notas_publicas", "nivel_id", "cadena_autoria", "posicion",
                                            "created_at", "updated_at"}));
  const auto rows = outbox(*c);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tipo + " " + rows[0].op + " " + rows[0].id, "coleccion crear " + top.id);
  EXPECT_EQ(rows[0].datos, R"({"cadena_autoria":null,"coleccion_padre_id":null,"created_at":")" + top.created_at +
                               R"(","descripcion":null,"es_publica":false,"id":")" + top.id +
                               R"(","nivel_id":null,"nombre":"Verano","notas_publicas":false,"posicion":0,)"
                               R"("updated_at":")" + top.updated_at + R"(","usuario_id":"u1"})");
  // The payload's text written straight from the record is the sorted tree's, whatever it holds.
  Coleccion full = top;
  // Accents, quotes and a newline put the string escaping to the test, and the negative level the
  // number writing.
  full.descripcion = "Otoño \"frío\"\n";
  full.coleccion_padre_id = "padre";
  full.nivel_id = -3;
  full.cadena_autoria = "";
  full.es_publica = full.notas_publicas = true;
  // top has its optional fields null and full has them set, so both ways of writing such a field
  // are compared.
  for (const Coleccion& k : {top, full}) EXPECT_EQ(coleccion_payload_text(k), coleccion_to_json(k).dump());
}

TEST_F(ColeccionesTest, NewCollectionsGoAfterTheHighestLiveSibling) {
  add_coleccion(*c, {"a", "u1", std::nullopt, 0});
  add_coleccion(*c, {"b", "u1", std::nullopt, 4});
  add_coleccion(*c, {"gone", "u1", std::nullopt, 9, kT0, true});
  add_coleccion(*c, {"theirs", "u2", std::nullopt, 7});
  // The live siblings of u1 stand at 0 and 4, so the next is 5. The deleted one at 9 and the other
  // user's at 7 do not count.
  EXPECT_EQ(create("c").posicion, 5);
  // Each parent numbers its own children from 0, whatever the top level has reached.
  EXPECT_EQ(create("primera", std::string("a")).posicion, 0);
  EXPECT_EQ(create("segunda", std::string("a")).posicion, 1);
  // u2 has a single collection, at 7, so this one gets 8.
  EXPECT_EQ(create("suya", std::nullopt, "u2").posicion, 8);
}

TEST_F(ColeccionesTest, AParentMustBeALiveTopLevelCollectionOfTheSameUser) {
  add_coleccion(*c, {"top"});
  add_coleccion(*c, {"sub", "u1", std::string("top")});
  add_coleccion(*c, {"gone", "u1", std::nullopt, 1, kT0, true});
  add_coleccion(*c, {"theirs", "u2"});
  add_coleccion(*c, {"their_sub", "u2", std::string("theirs")});
  clear_outbox(*c);
  // A deleted parent is answered like a missing one. their_sub breaks two rules at once, which
  // fixes the order of the checks: owner before depth.
  const std::pair<const char*, AppError> cases[] = {
      {"missing", AppError::not_found("Parent collection not found: missing")},
      {"gone", AppError::not_found("Parent collection not found: gone")},
      {"sub", AppError::validation("Maximum 2 levels: subcollections cannot have children")},
      {"theirs", AppError::validation("The target parent collection belongs to another user")},
      // The owner is told even when the depth would also refuse it.
      {"their_sub", AppError::validation("The target parent collection belongs to another user")},
  };
  for (const auto& [padre, error] : cases) {
    EXPECT_EQ(insert_coleccion(*c, {"x", std::nullopt, std::string(padre)}, "u1").error(), error) << padre;
  }
  // Still the five seeded rows: a refused insert leaves neither a row nor a queue entry.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM coleccion"), 5);
  EXPECT_TRUE(outbox(*c).empty());
}

TEST_F(ColeccionesTest, PublicationFlagsPassDownFromATopLevelCollection) {
  const Coleccion top = create("top");
  const Coleccion s1 = create("s1", top.id);
  const Coleccion s2 = create("s2", top.id);
  // A deleted subcollection of the same parent, which the cascade must leave alone.
  add_coleccion(*c, {"gone", "u1", top.id, 5, kT0, true});
  clear_outbox(*c);

  UpdateColeccionInput in;
  in.nombre = "Otoño";
  in.es_publica = true;
  in.notas_publicas = true;
  in.nivel_id = 1;
  const Coleccion updated = update_coleccion_fields(*c, top.id, in).value();
  EXPECT_EQ(updated.nombre, "Otoño");
  EXPECT_TRUE(updated.es_publica && updated.notas_publicas);
  // The parent is queued first, then its live subcollections; the deleted one does not appear.
  EXPECT_EQ(outbox_ops(*c), (Ops{"coleccion actualizar " + top.id, "coleccion actualizar " + s1.id,
                                 "coleccion actualizar " + s2.id}));
  // The cascade reads its subcollections together; each record is still the row as stored.
  for (const auto& row : outbox(*c))
    EXPECT_EQ(row.datos, coleccion_to_json(load_coleccion(*c, row.id).value()).dump()) << row.id;
  const Coleccion child = load_coleccion(*c, s1.id).value();
  EXPECT_TRUE(child.es_publica && child.notas_publicas);
  // Just the two flags pass down. The name and level sent in the same change stay with the parent,
  // though the child takes the parent's update time.
  EXPECT_EQ(child.nombre, "s1");
  EXPECT_EQ(child.nivel_id, std::nullopt);
  EXPECT_EQ(child.updated_at, updated.updated_at);
  EXPECT_EQ(count(*c, "SELECT es_publica FROM coleccion WHERE id = 'gone'"), 0);

  // A subcollection's flag is its own; nothing goes up.
  clear_outbox(*c);
  // Fields left unset in the input are not touched, so this changes es_publica alone.
  UpdateColeccionInput hide;
  hide.es_publica = false;
  EXPECT_FALSE(update_coleccion_fields(*c, s2.id, hide).value().es_publica);
  EXPECT_TRUE(load_coleccion(*c, top.id).value().es_publica);
  EXPECT_EQ(outbox_ops(*c), Ops{"coleccion actualizar " + s2.id});

  // An empty change answers the stored record and queues it once.
  clear_outbox(*c);
  const Coleccion same = update_coleccion_fields(*c, s1.id, {}).value();
  EXPECT_EQ(same, load_coleccion(*c, s1.id).value());
  EXPECT_EQ(outbox_ops(*c), Ops{"coleccion actualizar " + s1.id});
  // A deleted collection cannot be updated; it is reported as not found.
  EXPECT_EQ(update_coleccion_fields(*c, "gone", in).error(), AppError::not_found("Collection not found: gone"));
}

TEST_F(ColeccionesTest, DeletionTakesSubcollectionsAndLinksButLeavesTheSessions) {
  add_coleccion(*c, {"top"});
  add_coleccion(*c, {"sub", "u1", std::string("top")});
  add_coleccion(*c, {"other"});
  for (const char* s : {"s1", "s2", "s3"}) add_sesion_row(*c, s);
  add_link(*c, "top", "s1", 0);
  add_link(*c, "top", "s2", 1);
  add_link(*c, "sub", "s3", 0);
  add_link(*c, "other", "s2", 0);
  clear_outbox(*c);

  ASSERT_TRUE(soft_delete_coleccion(*c, "top"));
  const auto ops = outbox_ops(*c);
  ASSERT_EQ(ops.size(), 5u);
  // The order between the two links of top is left open, so they are compared as a set. The
  // remaining three entries have a fixed order.
  EXPECT_EQ(std::set<std::string>(ops.begin(), ops.begin() + 2),
            (std::set<std::string>{"coleccion_sesion eliminar top:s1", "coleccion_sesion eliminar top:s2"}));
  // The subcollection's link goes before the subcollection, and the subcollection before its
  // parent.
  EXPECT_EQ(std::vector<std::string>(ops.begin() + 2, ops.end()),
            (Ops{"coleccion_sesion eliminar sub:s3", "coleccion eliminar sub", "coleccion eliminar top"}));
  // Each record is the row as it stands, deleted: a link with its place, a collection whole.
  const auto rows = outbox(*c);
  // By the order just checked, entry 2 is the link sub:s3 and entry 4 is the collection top.
  const json link = json::parse(rows[2].datos), gone = json::parse(rows[4].datos);
  EXPECT_EQ(link["posicion"], 0);
  EXPECT_EQ(link["eliminado"], true);
  EXPECT_EQ(link["eliminado_at"], link["updated_at"]);
  const std::string at = gone["updated_at"].get<std::string>();
  // created_at keeps the seeded time, while updated_at and eliminado_at share the time of the
  // deletion.
  EXPECT_EQ(rows[4].datos, R"({"cadena_autoria":null,"coleccion_padre_id":null,"created_at":")" + std::string(kT0) +
                               R"(","descripcion":null,"eliminado":true,"eliminado_at":")" + at +
                               R"(","es_publica":false,"id":"top","nivel_id":null,"nombre":"top","notas_publicas":false,)"
                               R"("posicion":0,"updated_at":")" + at + R"(","usuario_id":"u1"})");
  // A deleted subcollection still names its parent in its record.
  EXPECT_EQ(json::parse(rows[3].datos).value("coleccion_padre_id", ""), "top");

  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sesion WHERE eliminado = 0"), 3);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM coleccion WHERE eliminado = 1"), 2);
  // s2 was linked to both top and other; deleting top removes its own link and leaves this one.
  EXPECT_EQ(links_of(*c, "other"), "s2@0");

  clear_outbox(*c);
  // Deleting twice is an error, not a silent success, and queues nothing.
  EXPECT_EQ(soft_delete_coleccion(*c, "top").error(), AppError::not_found("Collection not found: top"));
  EXPECT_TRUE(outbox(*c).empty());
}

TEST_F(ColeccionesTest, LinksGoToTheEndAndComeBackWhereTheyWere) {
  add_coleccion(*c, {"c1"});
  for (const char* s : {"s0", "s4", "s9", "s5"}) add_sesion_row(*c, s);
  ASSERT_TRUE(link_sesion_to_coleccion(*c, "c1", "s0"));
  EXPECT_EQ(links_of(*c, "c1"), "s0@0");
  // Leaves a gap after 0, so that the next place shows whether it comes from the highest position
  // or from the number of links.
  add_link(*c, "c1", "s4", 4);
  clear_outbox(*c);
  ASSERT_TRUE(link_sesion_to_coleccion(*c, "c1", "s9"));
  // The highest live position is 4, so s9 takes 5; counting the two links would have given 2.
  EXPECT_EQ(links_of(*c, "c1"), "s0@0 s4@4 s9@5");
  const auto rows = outbox(*c);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "c1:s9");
  const json p = json::parse(rows[0].datos);
  EXPECT_EQ(rows[0].datos, R"({"coleccion_id":"c1","eliminado":false,"eliminado_at":null,"posicion":5,)"
                           R"("sesion_id":"s9","updated_at":")" + p["updated_at"].get<std::string>() + R"("})");

  clear_outbox(*c);
  ASSERT_TRUE(link_sesion_to_coleccion(*c, "c1", "s9"));  // already there
  EXPECT_TRUE(outbox(*c).empty());

  // The link is marked deleted rather than removed, which is how its place, 4, can be found again
  // below.
  ASSERT_TRUE(unlink_sesion_from_coleccion(*c, "c1", "s4"));
  EXPECT_EQ(outbox_ops(*c), Ops{"coleccion_sesion eliminar c1:s4"});
  clear_outbox(*c);
  ASSERT_TRUE(unlink_sesion_from_coleccion(*c, "c1", "s4"));  // no live link: nothing more
  EXPECT_TRUE(outbox(*c).empty());
  ASSERT_TRUE(link_sesion_to_coleccion(*c, "c1", "s5"));      // takes 6, past the gap
  ASSERT_TRUE(link_sesion_to_coleccion(*c, "c1", "s4"));      // revived at its old place
  EXPECT_EQ(links_of(*c, "c1"), "s0@0 s4@4 s9@5 s5@6");
  // Bringing a link back is queued as a creation, like a new one.
  EXPECT_EQ(outbox_ops(*c), (Ops{"coleccion_sesion crear c1:s5", "coleccion_sesion crear c1:s4"}));
  const json revived = json::parse(outbox(*c)[1].datos);
  EXPECT_EQ(revived["posicion"], 4);
  EXPECT_EQ(revived["eliminado_at"], nullptr);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM coleccion_sesion WHERE eliminado_at IS NOT NULL"), 0);
}

TEST_F(ColeccionesTest, ReordersNumberTheListAndSkipWhatIsNotThere) {
  add_coleccion(*c, {"A", "u1", std::nullopt, 5});
  add_coleccion(*c, {"B", "u1", std::nullopt, 6});
  add_coleccion(*c, {"X", "u1", std::nullopt, 7, kT0, true});
  ASSERT_TRUE(reorder_coleccion_rows(*c, {"A", "X", "B"}));
  // A place is the index in the list given. X is deleted and is skipped, but its index 1 stays
  // used, so B lands on 2.
  EXPECT_EQ(children_of(*c, std::nullopt), "A@0 B@2");
  EXPECT_EQ(outbox_ops(*c), (Ops{"coleccion actualizar A", "coleccion actualizar B"}));

  for (const char* s : {"s1", "s2", "s3"}) add_sesion_row(*c, s);
  add_link(*c, "A", "s1", 0);
  add_link(*c, "A", "s2", 1);
  add_link(*c, "A", "s3", 2, true);
  clear_outbox(*c);
  // An empty list succeeds and writes nothing.
  ASSERT_TRUE(reorder_coleccion_sesion_links(*c, "A", {}));
  EXPECT_TRUE(outbox(*c).empty());
  ASSERT_TRUE(reorder_coleccion_sesion_links(*c, "A", {"s3", "s2", "s1"}));
  // The deleted link s3 uses up place 0, so s2 gets 1 and s1 gets 2.
  EXPECT_EQ(links_of(*c, "A"), "s2@1 s1@2");
  // s2 was at 1 already and is queued all the same: a place that does not change still counts as
  // an update.
  EXPECT_EQ(outbox_ops(*c), (Ops{"coleccion_sesion actualizar A:s2", "coleccion_sesion actualizar A:s1"}));
  // The links moved by one call share one update time.
  EXPECT_EQ(count(*c, "SELECT COUNT(DISTINCT updated_at) FROM coleccion_sesion WHERE eliminado = 0"), 1);
}

}  // namespace
}  // namespace marvolt::db
