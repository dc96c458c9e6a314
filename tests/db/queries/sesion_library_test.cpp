#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/queries/coleccion_tree.hpp"
#include "db/queries/colecciones.hpp"
#include "db/queries/sesion_library.hpp"
#include "support/coleccion_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using namespace marvolt::testing;

// u1's library. Top level: B and A share position 0 (B is newer, so first), then C. A holds
// the subcollections A2 and A1; A1 holds X, which is one level too deep. D is deleted but its
// subcollection D1 is not. u2 has T. Sessions: s1 in B and A, s2 in A and A1, s3 in A2, s4 in
// A1, s5 only in X, s6 only through a removed link, s7 only in D1, s9 only in u2's T, s8 is
// deleted (but linked into A2 and C). s10 is u2's own, filed in T and, by u2, in u1's B.
class LibraryViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_coleccion(*c, {"A", "u1", std::nullopt, 0, "2024-01-01T00:00:00.000Z"});
    add_coleccion(*c, {"B", "u1", std::nullopt, 0, "2024-01-02T00:00:00.000Z"});
    add_coleccion(*c, {"C", "u1", std::nullopt, 1});
    add_coleccion(*c, {"A1", "u1", std::string("A"), 1});
    add_coleccion(*c, {"A2", "u1", std::string("A"), 0});
    add_coleccion(*c, {"X", "u1", std::string("A1"), 0});
    add_coleccion(*c, {"D", "u1", std::nullopt, 2, kT0, true});
    add_coleccion(*c, {"D1", "u1", std::string("D"), 0});
    add_coleccion(*c, {"T", "u2", std::nullopt, 0});
    const std::pair<const char*, const char*> sesiones[] = {
        {"s1", "2024-05-01T00:00:00.000Z"}, {"s2", "2024-05-02T00:00:00.000Z"}, {"s3", "2024-05-03T00:00:00.000Z"},
        {"s4", "2024-05-04T00:00:00.000Z"}, {"s5", "2024-04-03T00:00:00.000Z"}, {"s6", "2024-04-02T00:00:00.000Z"},
        {"s7", "2024-04-02T00:00:00.000Z"}, {"s8", "2024-06-01T00:00:00.000Z"}, {"s9", "2024-04-01T00:00:00.000Z"}};
    for (const auto& [id, updated] : sesiones) add_sesion_row(*c, id, "u1", updated);
    add_sesion_row(*c, "s10", "u2", "2024-03-01T00:00:00.000Z");
    exec_ok(*c, "UPDATE sesion SET eliminado = 1 WHERE id = 's8'");
    exec_ok(*c, "UPDATE sesion SET nivel_id = 1, duracion_estimada_segundos = 600, imagen_url = 'https://x/1.jpg', "
                "es_colaborativa = 1, fecha = '2024-07-01' WHERE id = 's1'");
    exec_ok(*c, "UPDATE sesion SET linea_vivencial_principal_id = 1 WHERE id IN ('s1', 's2')");
    add_link(*c, "B", "s1", 0);
    add_link(*c, "A", "s1", 1);
    add_link(*c, "A", "s2", 0);
    add_link(*c, "A1", "s4", 0);
    add_link(*c, "A1", "s2", 0);  // same place as s4: ties go by session id
    add_link(*c, "A2", "s3", 0);
    add_link(*c, "A2", "s8", 1);
    add_link(*c, "C", "s6", 0, true);
    add_link(*c, "C", "s8", 1);
    add_link(*c, "X", "s5", 0);
    add_link(*c, "D1", "s7", 0);
    add_link(*c, "T", "s9", 0);
    add_link(*c, "T", "s10", 1);
    add_link(*c, "B", "s10", 1);

    // s1: a danced item with a song of its own energy, a danced item without a song, an empty
    // item and a deleted one. s3: an item whose dance has no line of experience.
    add_danza(*c, {"d1", "Ronda", {1}, {3, 2}});
    add_danza(*c, {"d2", "Caminar", {2}, {}});
    add_cancion(*c, {"c1", "Agua", 200.0, 0.7});
    add_item(*c, "s1", 0, {{"danza_id", "'d1'"}, {"cancion_id", "'c1'"}});
    add_item(*c, "s1", 1, {{"danza_id", "'d2'"}});
    add_item(*c, "s1", 2);
    add_item(*c, "s1", 3, {{"danza_id", "'d1'"}, {"eliminado", "1"}});
    add_item(*c, "s3", 0, {{"danza_id", "'d2'"}});
    for (const char* t : {"b", "A"}) {
      exec_ok(*c, fmt::format("INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) "
                              "VALUES ('{0}', 'u1', '{0}', '{0}', '{1}', '{1}'); INSERT INTO sesion_tag VALUES ('s1', '{0}')",
                              t, kT0));
    }
  }

  // "B[s1] A{A2[s3] A1[s2 s4]}[s2 s1] | s5 …": each collection with its subcollections and
  // sessions, then the loose sessions.
  static std::string render(const SesionLibrary& lib) {
    std::function<std::string(const LibraryColeccion&)> one = [&](const LibraryColeccion& col) {
      std::vector<std::string> subs, sesiones;
      for (const auto& sub : col.subcolecciones) subs.push_back(one(sub));
      for (const auto& s : col.sesiones) sesiones.push_back(s.id);
      return fmt::format("{}{}[{}]", col.id, subs.empty() ? "" : fmt::format("{{{}}}", fmt::join(subs, " ")),
                         fmt::join(sesiones, " "));
    };
    std::vector<std::string> parts, sueltas;
    for (const auto& col : lib.colecciones) parts.push_back(one(col));
    for (const auto& s : lib.sueltas) sueltas.push_back(s.id);
    return fmt::format("{} | {}", fmt::join(parts, " "), fmt::join(sueltas, " "));
  }

  TestDb db;
  PooledConnection c = db.conn();
};

TEST_F(LibraryViewsTest, TheTreeFilesSessionsAsTheUserDidAndListsTheRestAsLoose) {
  const SesionLibrary lib = load_sesion_library(*c, "u1").value();
  EXPECT_EQ(render(lib), "B[s1] A{A2[s3] A1[s2 s4]}[s2 s1] C[] | s5 s6 s7 s9");

  const json doc = codec::write(lib);
  const json& b = doc["colecciones"][0];
  EXPECT_EQ(b.dump(), R"({"id":"B","nombre":"B","coleccion_padre_id":null,"es_publica":false,"posicion":0,)"
                      R"("created_at":"2024-01-02T00:00:00.000Z","updated_at":"2024-01-02T00:00:00.000Z",)"
                      R"("subcolecciones":[],"sesiones":[{"id":"s1","titulo":"s1","vivencia_code":"AFECTIVIDAD",)"
                      R"("item_count":3,"duracion_estimada_segundos":600,"es_colaborativa":true,)"
                      R"("imagen_url":"https://x/1.jpg","fecha":"2024-07-01","created_at":"2024-01-01T00:00:00.000Z",)"
                      R"("updated_at":"2024-05-01T00:00:00.000Z"}]})");
  EXPECT_EQ(doc["colecciones"][1]["subcolecciones"][0]["coleccion_padre_id"], "A");
  const auto find = [&](const std::string& id) {
    for (const auto& col : lib.colecciones)
      for (const auto& s : col.sesiones)
        if (s.id == id) return s;
    for (const auto& s : lib.sueltas)
      if (s.id == id) return s;
    return LibrarySesion{};
  };
  EXPECT_EQ(find("s2").vivencia_code, "VITALIDAD");  // no items: its own line
  EXPECT_EQ(find("s2").item_count, 0);
  EXPECT_EQ(find("s5").vivencia_code, std::nullopt);
  EXPECT_EQ(lib.colecciones[1].subcolecciones[0].sesiones.at(0).vivencia_code, std::nullopt);  // s3: a line-less dance

  // Reordering shows at once; another user's collections are not shown, nor their sessions,
  // and the user's own sessions are not shown to them.
  ASSERT_TRUE(reorder_coleccion_rows(*c, {"C", "A", "B"}));
  ASSERT_TRUE(reorder_coleccion_sesion_links(*c, "A", {"s1", "s2"}));
  ASSERT_TRUE(reorder_coleccion_rows(*c, {"A1", "A2"}));
  EXPECT_EQ(render(load_sesion_library(*c, "u1").value()), "C[] A{A1[s2 s4] A2[s3]}[s1 s2] B[s1] | s5 s6 s7 s9");
  EXPECT_EQ(render(load_sesion_library(*c, "u2").value()), "T[s10] | ");
}

TEST_F(LibraryViewsTest, AnEmptyStoreAndAStoreWithoutCollections) {
  EXPECT_EQ(render(load_sesion_library(*c, "nadie").value()), " | ");
  // Sessions nobody is recorded for are everyone's.
  exec_ok(*c, "DELETE FROM sesion_autor WHERE sesion_id IN ('s1', 's10')");
  EXPECT_EQ(render(load_sesion_library(*c, "nadie").value()), " | s1 s10");
  exec_ok(*c, "UPDATE sesion SET eliminado = 1");
  EXPECT_EQ(codec::write(load_sesion_library(*c, "nadie").value()).dump(), R"({"colecciones":[],"sueltas":[]})");
}

// Two devices that file sessions (or make collections) at one place before they meet end with
// the same positions and times; the cards still come in one order on both, by id.
TEST_F(LibraryViewsTest, LandingCardsBreakTiesByIdAsEveryDeviceDoes) {
  add_link(*c, "C", "s4", 0);
  add_link(*c, "C", "s2", 0);
  add_coleccion(*c, {"Z2", "u1", std::string("C"), 0, kT0});
  add_coleccion(*c, {"Z1", "u1", std::string("C"), 0, kT0});
  const auto cards = load_coleccion_tree(*c, "u1").value();
  ASSERT_EQ(cards.size(), 3u);
  ASSERT_EQ(cards[2].coleccion.id, "C");
  std::vector<std::string> sesiones, subs;
  for (const auto& s : cards[2].sesiones_sueltas) sesiones.push_back(s.id);
  for (const auto& sub : cards[2].subcollections) subs.push_back(sub.id);
  EXPECT_EQ(sesiones, (std::vector<std::string>{"s2", "s4"}));
  EXPECT_EQ(subs, (std::vector<std::string>{"Z1", "Z2"}));
}

TEST_F(LibraryViewsTest, LandingCardsSummariseTheSessionsFiledDirectly) {
  const auto cards = load_coleccion_tree(*c, "u1").value();
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].coleccion.id, "B");
  ASSERT_EQ(cards[0].sesiones_sueltas.size(), 1u);  // u2's s10 is not shown to u1
  EXPECT_EQ(cards[0].sesiones_sueltas[0].id, "s1");
  EXPECT_EQ(cards[1].coleccion, load_coleccion(*c, "A").value());
  EXPECT_EQ(cards[2].coleccion.id, "C");
  EXPECT_TRUE(cards[2].subcollections.empty());
  EXPECT_TRUE(cards[2].sesiones_sueltas.empty());

  const json a = codec::write(cards[1]);
  // Counts are of live links, whatever became of the session; X is inside A1, not A.
  EXPECT_EQ(a["subcollections"].dump(),
            R"([{"id":"A2","nombre":"A2","session_count":2},{"id":"A1","nombre":"A1","session_count":2}])");
  EXPECT_EQ(a["sesiones_sueltas"].size(), 2u);
  EXPECT_EQ(a["sesiones_sueltas"][0].dump(),
            R"({"id":"s2","titulo":"s2","duracion_estimada_segundos":null,"item_count":0,)"
            R"("vivencia_codes":["VITALIDAD"],"nivel_nombre":null,"tags":[],"energy_curve":[],"imagen_url":null})");
  EXPECT_EQ(a["sesiones_sueltas"][1].dump(),
            R"({"id":"s1","titulo":"s1","duracion_estimada_segundos":600,"item_count":3,)"
            R"("vivencia_codes":["AFECTIVIDAD","SEXUALIDAD"],"nivel_nombre":"INICIACION","tags":["A","b"],)"
            R"("energy_curve":[0.7,0.85,0.5],"imagen_url":"https://x/1.jpg"})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : a["coleccion"].items()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 12u);
  EXPECT_EQ(keys[6], "notas_publicas");

  EXPECT_TRUE(load_coleccion_tree(*c, "nadie").value().empty());
  const auto theirs = load_coleccion_tree(*c, "u2").value();
  ASSERT_EQ(theirs.size(), 1u);
  ASSERT_EQ(theirs[0].sesiones_sueltas.size(), 1u);  // u1's s9 is not shown to u2
  EXPECT_EQ(theirs[0].sesiones_sueltas[0].id, "s10");
}

}  // namespace
}  // namespace marvolt::db
