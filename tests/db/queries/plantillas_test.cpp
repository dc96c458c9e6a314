/*
 * Tests session templates: spreading their slots over a wanted number of items, listing, deleting,
 * saving a session as a template and creating a session from one. The structure is kept as JSON
 * text, and much of the coverage is about text that cannot be read: listing shows such a template
 * with no slots, while creating a session from it is an error. The writing operations are checked
 * through both the tables and the outbox, and refused ones must leave no trace there. A new
 * database already holds three predefined templates, which the expected counts include.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "db/queries/items_sesion.hpp"
#include "db/queries/plantillas.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using namespace marvolt::testing;

// Id of the predefined template that is listed as "Sesión estándar".
constexpr const char* kEstandar = "00000000-0000-0000-0000-000000000001";

// Builds slots numbered by their index, without labels; an empty phase gives a slot that has none.
std::vector<PlantillaItem> slots_of_phases(const std::vector<std::optional<int32_t>>& phases) {
  std::vector<PlantillaItem> out;
  for (size_t i = 0; i < phases.size(); ++i) out.push_back({static_cast<int32_t>(i), phases[i], std::nullopt});
  return out;
}

// Phase 1 is counted at index 0 and phase 5 at index 4. A slot without a phase, or with one
// outside that range, throws, so this suits only templates whose slots all have a phase from 1 to
// 5.
std::array<int, 5> per_phase(const std::vector<PlantillaItem>& slots) {
  std::array<int, 5> n{};
  for (const auto& s : slots) ++n.at(s.fase_curva_id.value() - 1);
  return n;
}

class PlantillasTest : public ::testing::Test {
 protected:
  void SetUp() override { add_usuario(*c, "u1"); }
  // The structure is stored as the raw text given, without going through the codec, so that tests
  // can put in text that a normal save would not produce.
  void add_plantilla(const std::string& id, const std::string& nombre, const std::string& estructura,
                     const std::string& owner = "u1") {
    execute(*c,
            "INSERT INTO plantilla_sesion (id, nombre, usuario_id, estructura, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
            id, nombre, owner, estructura, kT0)
        .value();
  }
  TestDb db;
  PooledConnection c = db.conn();
};

// Compares the number of slots per phase, since the counts are what spreading decides; the order
// is checked with the mixed list at the end.
TEST_F(PlantillasTest, SpreadOfThePredefinedTemplates) {
  const auto all = list_plantillas_of(*c, "u1").value();
  ASSERT_EQ(all.size(), 3u);
  std::map<std::string, std::vector<PlantillaItem>> by_name;
  for (const auto& p : all) by_name[p.nombre] = p.estructura;
  struct Case {
    int n;
    std::array<int, 5> estandar, corta, larga;
  };
  // The counts fit each phase's share of the slots rounded to the nearest with halves up, and the
  // last phase taking what is left. The standard template has 2, 3, 2, 3 and 2 slots, so for 10
  // items the shares are 1.67, 2.5, 1.67 and 2.5, which give 2, 3, 2, 3 and leave 0. For 1 item
  // the first four round to 0 and the last phase gets it.
  const Case cases[] = {
      {1, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}},
      {2, {0, 1, 0, 1, 0}, {0, 1, 0, 1, 0}, {0, 1, 0, 1, 0}},
      {4, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 0}},
      {8, {1, 2, 1, 2, 2}, {1, 2, 1, 3, 1}, {2, 2, 1, 3, 0}},
      {10, {2, 3, 2, 3, 0}, {1, 3, 1, 4, 1}, {2, 3, 1, 3, 1}},
      {12, {2, 3, 2, 3, 2}, {2, 3, 2, 5, 0}, {2, 3, 2, 4, 1}},
      {16, {3, 4, 3, 4, 2}, {2, 4, 2, 6, 2}, {3, 4, 2, 5, 2}},
      {24, {4, 6, 4, 6, 4}, {3, 6, 3, 9, 3}, {5, 6, 3, 8, 2}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(per_phase(spread_slots(by_name["Sesión estándar"], k.n)), k.estandar) << k.n;
    EXPECT_EQ(per_phase(spread_slots(by_name["Sesión corta"], k.n)), k.corta) << k.n;
    EXPECT_EQ(per_phase(spread_slots(by_name["Sesión larga"], k.n)), k.larga) << k.n;
  }
  // Slots are grouped by phase, with those lacking one first. Two of the four have none, so their
  // share of 5 is 2.5, rounded to 3; phase 1 gets 1.25, rounded to 1, and phase 3 the remaining 1.
  const auto mixed = spread_slots(slots_of_phases({std::nullopt, 1, std::nullopt, 3}), 5);
  ASSERT_EQ(mixed.size(), 5u);
  EXPECT_EQ(mixed[0].fase_curva_id, std::nullopt);
  EXPECT_EQ(mixed[2].fase_curva_id, std::nullopt);
  EXPECT_EQ(mixed[3].fase_curva_id, 1);
  EXPECT_EQ(mixed[4].fase_curva_id, 3);
  EXPECT_TRUE(spread_slots(slots_of_phases({1, 2}), 0).empty());
  EXPECT_TRUE(spread_slots(slots_of_phases({1, 2}), -3).empty());
  EXPECT_TRUE(spread_slots({}, 4).empty());
}

// Predefined templates come first, then the user's own, each group by name. The comparison is
// case-sensitive, which puts "Zeta" before "alfa". The template of u2 does not appear.
TEST_F(PlantillasTest, ListingOrderAndUnreadableStructures) {
  add_plantilla("p1", "Zeta", R"([{"posicion":0,"fase_curva_id":null},{"posicion":1,"fase_curva_id":2,"x":1}])");
  // This and the next three are unreadable in different ways: an object instead of an array, a
  // slot without posicion, no JSON at all, and text after a complete array.
  add_plantilla("p2", "alfa", R"({"posicion":0})");
  add_plantilla("p3", "beta", R"([{"fase_curva_id":1}])");
  add_plantilla("p4", "gamma", "no es json");
  add_plantilla("p5", "delta", "[] x");
  add_usuario(*c, "u2");
  add_plantilla("p6", "ajena", "[]", "u2");
  const auto all = list_plantillas_of(*c, "u1").value();
  std::vector<std::string> names;
  for (const auto& p : all) names.push_back(p.nombre);
  EXPECT_EQ(names, (std::vector<std::string>{"Sesión corta", "Sesión estándar", "Sesión larga", "Zeta", "alfa", "beta",
                                             "delta", "gamma"}));
  // The unknown key x is dropped when the structure is read, and the label that was not given is
  // written out as null.
  EXPECT_EQ(codec::write(all[3]).at("estructura").dump(),
            R"([{"posicion":0,"fase_curva_id":null,"etiqueta":null},{"posicion":1,"fase_curva_id":2,"etiqueta":null}])");
  // Entries 4 to 7 are the four unreadable ones. They stay in the list, so the user can still see
  // and delete them.
  for (size_t i = 4; i < all.size(); ++i) EXPECT_TRUE(all[i].estructura.empty()) << all[i].nombre;
  const json estandar = codec::write(all[1]);
  EXPECT_EQ(estandar["id"], kEstandar);
  EXPECT_EQ(estandar["es_predefinida"], true);
  EXPECT_EQ(estandar["estructura"][0].dump(), R"({"posicion":0,"fase_curva_id":1,"etiqueta":"Ronda de inicio"})");
  // The 12 slots are the 2 + 3 + 2 + 3 + 2 that the spread is worked out from.
  EXPECT_EQ(estandar["estructura"].size(), 12u);
}

TEST_F(PlantillasTest, AStructureThatRepeatsAKeyIsListedEmpty) {
  add_plantilla("p1", "Repetida", R"([{"posicion":0,"etiqueta":"a","etiqueta":"b"}])");
  // The reader itself reports the repeated key. Listing turns that same error into an empty
  // structure, as the rest of the test shows.
  EXPECT_EQ(read_estructura(R"([{"posicion":0,"etiqueta":"a","etiqueta":"b"}])").error(), "duplicate field `etiqueta`");
  const auto all = list_plantillas_of(*c, "u1").value();
  const auto it = std::find_if(all.begin(), all.end(), [](const auto& p) { return p.id == "p1"; });
  // Fatal, because the iterator is dereferenced next.
  ASSERT_NE(it, all.end());
  EXPECT_TRUE(it->estructura.empty());
}

// The refusals come first and are followed by a look at the empty outbox, so the one row found
// later belongs to the deletion that succeeded.
TEST_F(PlantillasTest, DeletionOfOwnTemplatesOnly) {
  add_usuario(*c, "u2");
  add_plantilla("mia", "Mía", "[]");
  add_plantilla("suya", "Suya", "[]", "u2");
  EXPECT_EQ(delete_plantilla_of(*c, kEstandar, "u1").error(), AppError::validation("Cannot delete a predefined template"));
  EXPECT_EQ(delete_plantilla_of(*c, "suya", "u1").error().kind(), AppError::Kind::Unauthorized);
  EXPECT_TRUE(outbox(*c).empty());
  ASSERT_TRUE(delete_plantilla_of(*c, "mia", "u1"));
  const auto rows = outbox(*c);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tipo + rows[0].op, "plantilla_sesioneliminar");
  // The deletion time comes from the clock, so it is read back from the row and put into the
  // expected text. That also ties the queued time to the stored one.
  const std::string at =
      query_scalar<std::string>(*c, "SELECT eliminado_at FROM plantilla_sesion WHERE id = 'mia'").value();
  // The template as its creation recorded it, with its owner, deleted.
  EXPECT_EQ(rows[0].datos, R"({"created_at":")" + std::string(kT0) + R"(","descripcion":null,"eliminado":true,"eliminado_at":")" +
                               at + R"(","es_predefinida":false,"estructura":[],"id":"mia","nombre":"Mía","updated_at":")" +
                               std::string(kT0) + R"(","usuario_id":"u1"})");
  // Deleting sets eliminado_at but leaves updated_at as it was, in the row just as in the queued
  // data.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM plantilla_sesion WHERE id = 'mia' AND updated_at = '" + std::string(kT0) + "'"), 1);
  // A template that is already deleted counts as missing, so a repeated delete gives the same
  // answer as an id that never existed.
  EXPECT_EQ(delete_plantilla_of(*c, "mia", "u1").error(), AppError::not_found("Template not found"));
  EXPECT_EQ(delete_plantilla_of(*c, "nunca", "u1").error(), AppError::not_found("Template not found"));
  // Only a missing row is "not found"; a failing store is a database error.
  exec_ok(*c, "ALTER TABLE plantilla_sesion RENAME TO plantilla_antigua");
  EXPECT_EQ(delete_plantilla_of(*c, "mia", "u1").error().kind(), AppError::Kind::Database);
  CreateSesionFromPlantillaInput in{"mia", "x", std::nullopt};
  EXPECT_EQ(create_sesion_from_plantilla_rows(*c, in, "u1").error().kind(), AppError::Kind::Database);
}

// Items keep their positions, gaps included: 0, 2, 5 and 6 are saved, and the deleted item at 3 is
// left out. The phase is the first of the dance's own, so d2 with phases 2 and 4 gives 2. An item
// whose dance has no phase, or that has no dance, gets null.
TEST_F(PlantillasTest, SaveKeepsTheLayoutWithTheDancesPhases) {
  add_danza(*c, {"d1", "Uno", {1}});
  add_danza(*c, {"d2", "Dos", {2, 4}});
  add_danza(*c, {"d3", "Sin fase"});
  const std::string s = add_sesion(*c, "u1");
  add_item(*c, s, 0, {{"danza_id", "'d1'"}});
  add_item(*c, s, 2, {{"danza_id", "'d2'"}, {"fase_curva_id", "4"}});  // the hand-set phase is not kept
  add_item(*c, s, 3, {{"danza_id", "'d3'"}, {"eliminado", "1"}});
  add_item(*c, s, 5, {{"danza_id", "'d3'"}});
  add_item(*c, s, 6);
  clear_outbox(*c);
  const PlantillaSesion p = save_sesion_as_plantilla(*c, s, "Mi clase", "u1").value();
  EXPECT_EQ(write_estructura(p.estructura),
            R"([{"posicion":0,"fase_curva_id":1,"etiqueta":null},{"posicion":2,"fase_curva_id":2,"etiqueta":null},)"
            R"({"posicion":5,"fase_curva_id":null,"etiqueta":null},{"posicion":6,"fase_curva_id":null,"etiqueta":null}])");
  // The returned template and the stored text are compared, so the caller is not told something
  // different from what was saved.
  EXPECT_EQ(query_scalar<std::string>(*c, "SELECT estructura FROM plantilla_sesion WHERE id = ?1", p.id).value(),
            write_estructura(p.estructura));
  const auto rows = outbox(*c);
  ASSERT_EQ(rows.size(), 1u);
  // Only the start of the data is compared. It shows the structure queued as an array, not as a
  // string, with the keys of a slot in alphabetical order, unlike the stored text, which begins
  // with posicion.
  EXPECT_EQ(rows[0].datos.substr(0, 80),
            (R"({"created_at":")" + p.created_at + R"(","descripcion":null,"es_predefinida":false,"estructura":[{"etiqueta":null,)")
                .substr(0, 80));
  // No items are found for this id, which gives an empty template and not an error. With the three
  // predefined ones and the one saved before, that makes the 5 counted next.
  EXPECT_TRUE(save_sesion_as_plantilla(*c, "nadie", "Vacía", "u1").value().estructura.empty());
  EXPECT_EQ(list_plantillas_of(*c, "u1").value().size(), 5u);
}

// Without a count the template is copied slot by slot; with one it is spread. The second half goes
// through the refusals, none of which may leave a session behind.
TEST_F(PlantillasTest, SessionFromTemplate) {
  clear_outbox(*c);
  CreateSesionFromPlantillaInput in{kEstandar, "Martes", std::nullopt};
  const Sesion s = create_sesion_from_plantilla_rows(*c, in, "u1").value();
  EXPECT_EQ(s.titulo, "Martes");
  EXPECT_EQ(s.created_at, s.updated_at);
  EXPECT_EQ(s.duracion_estimada_segundos, std::nullopt);
  const auto items = load_items_by_posicion(*c, s.id).value();
  std::vector<int> phases;
  for (const auto& i : items) phases.push_back(i.fase_curva_id.value());
  EXPECT_EQ(phases, (std::vector<int>{1, 1, 2, 2, 2, 3, 3, 4, 4, 4, 5, 5}));
  EXPECT_EQ(items.back().posicion, 11);
  const auto rows = outbox(*c);
  // One session, one author and 12 items, queued in that order, so the session precedes the rows
  // that refer to it.
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows[0].tipo, "sesion");
  EXPECT_EQ(rows[1].tipo, "sesion_autor");
  EXPECT_EQ(rows[13].tipo + rows[13].op + rows[13].id, "item_sesioncrear" + items.back().id);

  // The positions 5, 9 and 7 are out of order and have gaps, to tell the order in the text apart
  // from the order by position.
  add_plantilla("orden", "Orden", R"([{"posicion":5,"fase_curva_id":3},{"posicion":9,"fase_curva_id":1},{"posicion":7,"fase_curva_id":3}])");
  auto phases_of = [&](std::optional<int32_t> n) {
    CreateSesionFromPlantillaInput k{"orden", "x", n};
    std::vector<std::optional<int32_t>> out;
    const auto items = load_items_by_posicion(*c, create_sesion_from_plantilla_rows(*c, k, "u1").value().id).value();
    for (const auto& i : items) out.push_back(i.fase_curva_id);
    return out;
  };
  using P = std::vector<std::optional<int32_t>>;
  // The order of the text is kept: sorting the slots by posicion would give 3, 3, 1.
  EXPECT_EQ(phases_of(std::nullopt), (P{3, 1, 3}));
  // Phase 1 has one of the three slots, so its share of 4 is 1.33, rounded to 1, and phase 3 takes
  // the other 3. Spreading also puts the phases in ascending order.
  EXPECT_EQ(phases_of(4), (P{1, 3, 3, 3}));
  // A count of zero or below is accepted and makes a session without items.
  EXPECT_EQ(phases_of(0), P{});
  EXPECT_EQ(phases_of(-3), P{});
  // 200 is the highest count accepted; 201 is refused just below.
  EXPECT_EQ(phases_of(200).size(), 200u);

  // Taken after the successful creations, so the comparison at the end covers only the refused
  // ones.
  const auto sessions_before = count(*c, "SELECT COUNT(*) FROM sesion");
  in.num_items_override = 201;
  EXPECT_EQ(create_sesion_from_plantilla_rows(*c, in, "u1").error(),
            AppError::validation("num_items_override must be at most 200"));
  add_plantilla("rota", "Rota", R"([{"fase_curva_id":1}])");
  in = {"rota", "x", std::nullopt};
  // Listing would show this template as empty, but here the reason is passed on, so no session is
  // made from a structure that was not understood.
  const auto bad = create_sesion_from_plantilla_rows(*c, in, "u1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(bad.error().message(), "Bad template structure: missing field `posicion`");
  add_plantilla("doble", "Doble", R"([{"posicion":0,"fase_curva_id":1,"posicion":3}])");
  in = {"doble", "x", std::nullopt};
  EXPECT_EQ(create_sesion_from_plantilla_rows(*c, in, "u1").error(),
            AppError::io("Bad template structure: duplicate field `posicion`"));
  // Nested past any real structure: refused as unreadable, not followed down.
  add_plantilla("honda", "Honda", std::string(100'000, '[') + std::string(100'000, ']'));
  in = {"honda", "x", std::nullopt};
  // The text opens 100,000 arrays. The reader stops at its limit of 128 levels with an ordinary
  // error, where following them all down could exhaust the stack.
  EXPECT_EQ(create_sesion_from_plantilla_rows(*c, in, "u1").error(),
            AppError::io("Bad template structure: JSON nested deeper than 128 levels"));
  // This template has already served several sessions above, so the deleted flag alone accounts
  // for the refusal.
  exec_ok(*c, "UPDATE plantilla_sesion SET eliminado = 1 WHERE id = 'orden'");
  in = {"orden", "x", std::nullopt};
  EXPECT_EQ(create_sesion_from_plantilla_rows(*c, in, "u1").error(), AppError::not_found("Template not found"));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sesion"), sessions_before);
}

}  // namespace
}  // namespace marvolt::db
