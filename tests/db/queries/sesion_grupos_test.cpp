/*
 * Runs the queries that link a session to groups, and the per-group usage statistics, against a
 * test database. The fixture makes one user and one session and then empties the outbox, so a test
 * sees just the records its own calls leave there. The link test alternates calls, checks of table
 * and outbox, and clearing, so its steps depend on their order. The statistics test builds
 * sessions, items and dates, reads the result once and then takes the group away in several ways
 * to tell the errors apart.
 */
#include <gtest/gtest.h>

#include "db/queries/sesion_grupos.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using namespace marvolt::testing;

class GruposTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_usuario(*c, "u1");
    s = add_sesion(*c, "u1");
    clear_outbox(*c);
  }
  // Every group made here belongs to u1 and has level 2, which the statistics report as
  // PROFUNDIZACION.
  void add_grupo(const std::string& id, const std::string& nombre) {
    execute(*c,
            "INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at) "
            "VALUES (?1, 'u1', ?2, 2, 'activo', 'regular', ?3, ?3)",
            id, nombre, kT0)
        .value();
  }
  std::vector<std::string> links() {
    return query(*c, "SELECT grupo_id FROM sesion_grupo WHERE sesion_id = ?1 ORDER BY grupo_id",
                 [](const Row& r) { return r.get<std::string>(0); }, s)
        .value();
  }
  // Shortens each outbox record to its operation and whatever follows the first colon of its id,
  // here the group id, giving for example "crear A". Outbox order is kept, so callers can check
  // sequence too.
  std::vector<std::string> records() {
    std::vector<std::string> out;
    for (const auto& r : outbox(*c)) out.push_back(r.op + " " + r.id.substr(r.id.find(':') + 1));
    return out;
  }
  TestDb db;
  // Initialised from db, so it has to be declared after it; it is also destroyed first.
  PooledConnection c = db.conn();
  std::string s;
};

TEST_F(GruposTest, LinksAreRecordedOnlyWhenTheyChange) {
  using V = std::vector<std::string>;
  ASSERT_TRUE(add_sesion_grupo_link(*c, s, "A"));
  // Repeating a link succeeds but leaves no second record, hence just one "crear A" below.
  ASSERT_TRUE(add_sesion_grupo_link(*c, s, "A"));
  ASSERT_TRUE(add_sesion_grupo_link(*c, s, "B"));
  EXPECT_EQ(links(), (V{"A", "B"}));
  EXPECT_EQ(records(), (V{"crear A", "crear B"}));
  EXPECT_EQ(outbox(*c)[0].datos, R"({"grupo_id":"A","sesion_id":")" + s + R"("})");
  clear_outbox(*c);
  // Removing a link that never existed is also a success without a record.
  ASSERT_TRUE(remove_sesion_grupo_link(*c, s, "nunca"));
  EXPECT_TRUE(records().empty());

  // Setting a group replaces all the links of the session: A and B go and C comes.
  ASSERT_TRUE(set_sesion_grupo_link(*c, s, std::string("C")));
  EXPECT_EQ(links(), V{"C"});
  auto r = records();
  // The two removals may come in either order, so only they are sorted; the creation has to stay
  // last.
  std::sort(r.begin(), r.begin() + 2);
  EXPECT_EQ(r, (V{"eliminar A", "eliminar B", "crear C"}));
  EXPECT_EQ(json::parse(outbox(*c)[0].datos)["eliminado"], true);
  clear_outbox(*c);
  ASSERT_TRUE(set_sesion_grupo_link(*c, s, std::string("C")));
  EXPECT_TRUE(records().empty());
  ASSERT_TRUE(add_sesion_grupo_link(*c, s, "D"));
  clear_outbox(*c);
  // With C and D linked, setting C drops D and leaves C alone, so C gets no new record.
  ASSERT_TRUE(set_sesion_grupo_link(*c, s, std::string("C")));
  EXPECT_EQ(records(), V{"eliminar D"});
  ASSERT_TRUE(set_sesion_grupo_link(*c, s, std::nullopt));
  EXPECT_TRUE(links().empty());
  // Groups A to D have no grupo rows and could still be linked, but an unknown session is refused
  // as a database error.
  EXPECT_EQ(add_sesion_grupo_link(*c, "nadie", "A").error().kind(), AppError::Kind::Database);
}

TEST_F(GruposTest, IntelligenceOfAGroup) {
  add_grupo("g", "Martes");
  // A group without sessions is a valid result with empty lists and a zero total, not an error.
  EXPECT_EQ(codec::write(load_group_intelligence(*c, "g", "u1").value()).dump(),
            R"({"grupo_id":"g","grupo_nombre":"Martes","grupo_nivel_id":2,"grupo_nivel_nombre":"PROFUNDIZACION",)"
            R"("vivencia_distribution":[],"danza_usage":[],"cancion_usage":[],"total_sessions":0})");

  add_danza(*c, {"vit1", "Vitalidad uno", {}, {1}});
  add_danza(*c, {"vit2", "Vitalidad dos", {}, {1, 4}});
  add_cancion(*c, {"c1", "Agua"});
  add_cancion(*c, {"c2", "Sola"});
  const std::string marzo = add_sesion(*c, "u1"), mayo = add_sesion(*c, "u1"), borrada = add_sesion(*c, "u1");
  exec_ok(*c, "UPDATE sesion SET fecha = '2024-03-01' WHERE id = '" + marzo + "'");
  exec_ok(*c, "UPDATE sesion SET fecha = '2024-05-10' WHERE id = '" + mayo + "'");
  exec_ok(*c, "UPDATE sesion SET eliminado = 1 WHERE id = '" + borrada + "'");
  for (const auto& id : {marzo, mayo, borrada}) ASSERT_TRUE(add_sesion_grupo_link(*c, id, "g"));
  // Three items with the same dance in one session raise times_used by one, not by three.
  for (int i = 0; i < 3; ++i) add_item(*c, marzo, i, {{"danza_id", "'vit1'"}, {"cancion_id", "'c1'"}});
  // The deleted item must not count: vit2 stays at one use, the one in May.
  add_item(*c, marzo, 3, {{"danza_id", "'vit2'"}, {"eliminado", "1"}});
  add_item(*c, mayo, 0, {{"danza_id", "'vit2'"}, {"cancion_id", "'c1'"}});
  add_item(*c, mayo, 1, {{"cancion_id", "'c2'"}});
  add_item(*c, borrada, 0, {{"danza_id", "'vit1'"}});
  // Another user's session linked to the group counts nowhere for the group's owner.
  add_usuario(*c, "u2");
  const std::string ajena = add_sesion(*c, "u2");
  ASSERT_TRUE(add_sesion_grupo_link(*c, ajena, "g"));
  add_item(*c, ajena, 0, {{"danza_id", "'vit1'"}, {"cancion_id", "'c2'"}});
  // The latest date of all, so it would show up as vit1's last use if this session leaked in.
  exec_ok(*c, "UPDATE sesion SET fecha = '2024-09-09' WHERE id = '" + ajena + "'");

  const GroupIntelligence gi = load_group_intelligence(*c, "g", "u1").value();
  EXPECT_EQ(gi.total_sessions, 2);
  std::map<std::string, std::pair<int, std::string>> danzas;
  for (const auto& d : gi.danza_usage) danzas[d.danza_id] = {d.times_used, d.last_used_date.value()};
  EXPECT_EQ(danzas["vit1"], std::make_pair(1, std::string("2024-03-01")));
  EXPECT_EQ(danzas["vit2"], std::make_pair(1, std::string("2024-05-10")));
  std::map<std::string, std::optional<std::string>> paired;
  for (const auto& k : gi.cancion_usage) paired[k.cancion_id] = k.paired_danza_nombre;
  // The song goes with vit1 in three items in March and with vit2 in one in May; the dance of the
  // later session is expected.
  EXPECT_EQ(paired["c1"], "Vitalidad dos");
  EXPECT_EQ(paired["c2"], std::nullopt);
  // VITALIDAD in two (session, dance) pairs, CREATIVIDAD in one: shares unrounded, division first.
  EXPECT_EQ(codec::write(gi.vivencia_distribution).dump(),
            R"([{"linea_id":1,"linea_nombre":"VITALIDAD","count":2,"percentage":66.66666666666666},)"
            R"({"linea_id":4,"linea_nombre":"CREATIVIDAD","count":1,"percentage":33.33333333333333}])");

  // The group is its owner's: to anyone else it is as good as missing.
  EXPECT_EQ(load_group_intelligence(*c, "g", "u2").error(), AppError::not_found("Group not found"));
  exec_ok(*c, "UPDATE grupo SET eliminado = 1");
  EXPECT_EQ(load_group_intelligence(*c, "g", "u1").error(), AppError::not_found("Group not found"));
  EXPECT_EQ(load_group_intelligence(*c, "nunca", "u1").error(), AppError::not_found("Group not found"));
  // Only a missing group is "not found"; a failing store is a database error.
  exec_ok(*c, "ALTER TABLE grupo RENAME TO grupo_antiguo");
  EXPECT_EQ(load_group_intelligence(*c, "g", "u1").error().kind(), AppError::Kind::Database);
}

}  // namespace
}  // namespace marvolt::db
