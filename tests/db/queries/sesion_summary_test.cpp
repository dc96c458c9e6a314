/*
 * Checks the summary shown for a session: its counts, energy curve, experience codes, tags, groups
 * and how its songs can be played. Summaries are built one at a time from a loaded session, or in
 * bulk by the list query, and both ways have to agree. Further tests compare the SQL generated for
 * a filter with the expected text and run filters on real rows. The fixture adds just one user, so
 * each test inserts the rows it needs.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/queries/sesion_summary.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

using namespace marvolt::testing;

class SummaryTest : public ::testing::Test {
 protected:
  void SetUp() override { add_usuario(*c, "u1"); }
  SesionSummary summary(const std::string& id) { return build_sesion_summary(*c, load_sesion(*c, id).value()).value(); }
  TestDb db;
  // Taken from db, so it must stay declared below it.
  PooledConnection c = db.conn();
};

// One session holds an item for each case, and the expected totals below are the sums over those
// items. Changing an item means working out the counts, the curve and the availability figures
// again.
TEST_F(SummaryTest, CountsCurveAvailabilityTagsAndGroups) {
  const std::string s = add_sesion(*c, "u1");
  exec_ok(*c, "UPDATE sesion SET linea_vivencial_principal_id = 4, nivel_id = 1 WHERE id = '" + s + "'");
  // The lines are given as 2, 1 to show that the codes come out in line order and not in the order
  // listed here.
  add_danza(*c, {"d2", "Fase dos", {2}, {2, 1}});
  add_danza(*c, {"d0", "Sin fase", {}, {}});
  add_cancion(*c, {"energica", "E", 200.0, 0.72});
  add_cancion(*c, {"local", "L", 100.0});
  add_archivo(*c, "local", false, true);
  add_cancion(*c, {"stream", "S", 100.0, std::nullopt, "spotify:track:9"});
  // This song has a file row as well, but with the two flags the other way round from "local", and
  // it counts as streaming only.
  add_archivo(*c, "stream", true, false);
  add_cancion(*c, {"mudo", "M", 100.0});
  add_cancion(*c, {"borrada", "B", 100.0, 0.2});
  // The song is deleted but its item stays: the item still counts and still takes its energy of
  // 0.2 from the song, yet it enters none of the three availability counts.
  exec_ok(*c, "UPDATE cancion SET eliminado = 1 WHERE id = 'borrada'");

  add_item(*c, s, 0, {{"danza_id", "'d2'"}, {"cancion_id", "'energica'"}});  // 0.72
  add_item(*c, s, 1, {{"danza_id", "'d2'"}});                                // incomplete, 0.85
  add_item(*c, s, 2, {{"danza_id", "'d0'"}, {"es_sin_musica", "1"}});        // complete, 0.5
  add_item(*c, s, 3, {{"cancion_id", "'local'"}});                           // incomplete, offline
  add_item(*c, s, 4, {{"cancion_id", "'stream'"}});                          // streaming only
  add_item(*c, s, 5, {{"cancion_id", "'mudo'"}});                            // unplayable
  add_item(*c, s, 6, {{"cancion_id", "'borrada'"}});                         // counted, in no availability
  add_item(*c, s, 7, {});                                                    // neither: not incomplete
  add_item(*c, s, 8, {{"danza_id", "'d2'"}, {"eliminado", "1"}});            // counts nowhere

  // Inserted out of alphabetical order, and "viejo" is deleted below, so the expected tags show
  // both the sorting and the filtering.
  for (const char* t : {"ritmo", "Agua", "baile", "viejo"}) {
    exec_ok(*c, std::string("INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) "
                            "VALUES ('t-") + t + "', 'u1', '" + t + "', '" + t + "', '" + kT0 + "', '" + kT0 + "')");
    exec_ok(*c, "INSERT INTO sesion_tag (sesion_id, tag_id) VALUES ('" + s + "', 't-" + t + "')");
  }
  exec_ok(*c, "UPDATE tag SET eliminado = 1 WHERE id = 't-viejo'");
  // No grupo row exists for this id, so the summary has to fall back to the id as the name.
  exec_ok(*c, "INSERT INTO sesion_grupo (sesion_id, grupo_id) VALUES ('" + s + "', 'g-fuera')");

  const SesionSummary sum = summary(s);
  EXPECT_EQ(sum.linea_vivencial_nombre, "CREATIVIDAD");
  EXPECT_EQ(sum.nivel_nombre, "INICIACION");
  EXPECT_EQ(sum.tags, (std::vector<std::string>{"Agua", "baile", "ritmo"}));
  // Positions 0 to 7; the deleted item at 8 is left out.
  EXPECT_EQ(sum.item_count, 8);
  // Items 1, 3, 4, 5 and 6 have a dance without a song or a song without a dance. Item 2 is
  // complete because it is marked as having no music.
  EXPECT_EQ(sum.incomplete_item_count, 5);
  // A song's own energy comes first (0.72 rather than the 0.85 of the dance's phase), then the
  // phase of the dance, then 0.5 when neither is known. Each counted item gives one point, so the
  // curve is as long as item_count.
  EXPECT_EQ(sum.energy_curve, (std::vector<double>{0.72, 0.85, 0.5, 0.5, 0.5, 0.5, 0.2, 0.5}));
  EXPECT_EQ(sum.energy_curve.size(), static_cast<size_t>(sum.item_count));
  // The codes come from the dances of the items. CREATIVIDAD, the session's own line, is missing
  // because it is used only when the items give none.
  EXPECT_EQ(sum.vivencia_codes, (std::vector<std::string>{"VITALIDAD", "AFECTIVIDAD"}));
  EXPECT_EQ(sum.offline_count, 1);
  EXPECT_EQ(sum.streaming_only_count, 1);
  EXPECT_EQ(sum.unplayable_count, 2);  // energica has neither a file nor a link
  ASSERT_EQ(sum.grupos.size(), 1u);
  EXPECT_EQ(codec::write(sum.grupos[0]).dump(), R"({"grupo_id":"g-fuera","nombre":"g-fuera"})");

  const json j = codec::write(sum);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The order of the keys is part of the expectation, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"sesion", "linea_vivencial_nombre", "nivel_nombre", "tags", "item_count",
                                            "incomplete_item_count", "grupos", "vivencia_codes", "energy_curve",
                                            "offline_count", "streaming_only_count", "unplayable_count"}));
}

// The list reads each statement's rows by session id, while it lists the sessions by their last
// change: sessions whose items, tags and groups interleave in id order, and sessions with
// nothing between sessions with much, each keep their own.
TEST_F(SummaryTest, ListGivesEachSessionItsOwnRows) {
  add_danza(*c, {"d-lineas", "Dos líneas", {}, {2, 1}});
  add_danza(*c, {"d-fase", "Fase", {2}, {5}});
  add_cancion(*c, {"c-alta", "Alta", 100.0, 0.9});
  add_cancion(*c, {"c-baja", "Baja", 100.0, 0.1});
  // c-baja has a file and counts as offline; c-alta has neither file nor link and counts as
  // unplayable.
  add_archivo(*c, "c-baja", true, true);
  // In id order a < b < c < d < e; listed by their last change: d, b, e, a, c.
  const std::pair<const char*, const char*> sesiones[] = {
      {"s-a", "2024-01-04"}, {"s-b", "2024-01-08"}, {"s-c", "2024-01-02"}, {"s-d", "2024-01-09"}, {"s-e", "2024-01-06"}};
  for (const auto& [id, updated] : sesiones)
    exec_ok(*c, fmt::format("INSERT INTO sesion (id, titulo, linea_vivencial_principal_id, created_at, updated_at) "
                            "VALUES ('{0}', '{0}', 3, '{1}', '{2}T00:00:00.000Z')",
                            id, kT0, updated));
  // Even positions take c-alta and odd ones c-baja, giving the curve 0.9, 0.1, 0.9, 0.1 with two
  // offline and two unplayable songs.
  for (int p = 0; p < 4; ++p)
    add_item(*c, "s-a", p, {{"danza_id", "'d-lineas'"}, {"cancion_id", p % 2 == 0 ? "'c-alta'" : "'c-baja'"}});
  // A dance alone (0.85 from its phase), a song alone (0.1) and a full item (0.9): three items,
  // two of them incomplete.
  add_item(*c, "s-c", 0, {{"danza_id", "'d-fase'"}});
  add_item(*c, "s-c", 1, {{"cancion_id", "'c-baja'"}});
  add_item(*c, "s-c", 2, {{"danza_id", "'d-lineas'"}, {"cancion_id", "'c-alta'"}});
  add_item(*c, "s-e", 0, {{"danza_id", "'d-fase'"}, {"cancion_id", "'c-baja'"}});
  // Deleted, so s-e keeps a single item.
  add_item(*c, "s-e", 1, {{"danza_id", "'d-fase'"}, {"eliminado", "1"}});
  for (const char* t : {"uno", "dos"})
    exec_ok(*c, fmt::format("INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) "
                            "VALUES ('t-{0}', 'u1', '{0}', '{0}', '{1}', '{1}')",
                            t, kT0));
  for (const auto& [sesion, tag] : {std::pair{"s-b", "uno"}, {"s-b", "dos"}, {"s-c", "uno"}, {"s-e", "dos"}})
    exec_ok(*c, fmt::format("INSERT INTO sesion_tag (sesion_id, tag_id) VALUES ('{}', 't-{}')", sesion, tag));
  // s-a gets g-2 before g-1, while the summary is expected to list them sorted by id.
  for (const auto& [sesion, grupo] : {std::pair{"s-a", "g-2"}, {"s-a", "g-1"}, {"s-d", "g-1"}, {"s-e", "g-3"}})
    exec_ok(*c, fmt::format("INSERT INTO sesion_grupo (sesion_id, grupo_id) VALUES ('{}', '{}')", sesion, grupo));

  struct Expected {
    std::string id;
    int32_t items, incomplete, offline, unplayable;
    std::vector<double> curve;
    std::vector<std::string> codes, tags, grupos;
  };
  using V = std::vector<std::string>;
  // The rows stand in listing order and are compared by index, so a change to the dates above
  // means reordering them.
  const Expected expected[] = {
      {"s-d", 0, 0, 0, 0, {}, {"SEXUALIDAD"}, {}, {"g-1"}},
      {"s-b", 0, 0, 0, 0, {}, {"SEXUALIDAD"}, {"dos", "uno"}, {}},
      {"s-e", 1, 0, 1, 0, {0.1}, {"TRASCENDENCIA"}, {"dos"}, {"g-3"}},
      {"s-a", 4, 0, 2, 2, {0.9, 0.1, 0.9, 0.1}, {"VITALIDAD", "AFECTIVIDAD"}, {}, {"g-1", "g-2"}},
      {"s-c", 3, 2, 1, 1, {0.85, 0.1, 0.9}, {"VITALIDAD", "AFECTIVIDAD", "TRASCENDENCIA"}, {"uno"}, {}},
  };
  const auto list = list_sesion_summaries(*c, SesionFilter{}, "u1").value();
  // Has to stop the test on a mismatch, because the loop indexes expected with the positions of
  // list.
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < list.size(); ++i) {
    const SesionSummary& s = list[i];
    const Expected& e = expected[i];
    EXPECT_EQ(s.sesion.id, e.id) << i;
    EXPECT_EQ(s.item_count, e.items) << e.id;
    EXPECT_EQ(s.incomplete_item_count, e.incomplete) << e.id;
    EXPECT_EQ(s.offline_count, e.offline) << e.id;
    EXPECT_EQ(s.unplayable_count, e.unplayable) << e.id;
    EXPECT_EQ(s.energy_curve, e.curve) << e.id;
    EXPECT_EQ(s.vivencia_codes, e.codes) << e.id;
    EXPECT_EQ(s.tags, e.tags) << e.id;
    V grupos;
    for (const SesionGrupoRef& g : s.grupos) grupos.push_back(g.grupo_id);
    EXPECT_EQ(grupos, e.grupos) << e.id;
    // One session alone reads the same summary.
    EXPECT_EQ(codec::to_text(summary(e.id)), codec::to_text(s)) << e.id;
  }
}

TEST_F(SummaryTest, PhaseEnergyTable) {
  const std::pair<std::optional<std::string>, double> cases[] = {
      {"FASE_I", 0.35}, {"FASE_II", 0.85}, {"FASE_III", 0.55}, {"FASE_IV", 0.3},
      {"FASE_V", 0.45}, {"fase_i", 0.5},   {std::nullopt, 0.5}};
  // The lookup is case-sensitive: "fase_i" gets 0.5, the same default as no phase at all, and not
  // the 0.35 of "FASE_I".
  for (const auto& [code, value] : cases) EXPECT_EQ(energy_for_phase(code), value) << code.value_or("null");
}

TEST_F(SummaryTest, AnEmptySessionShowsItsOwnLine) {
  const std::string s = add_sesion(*c, "u1");
  exec_ok(*c, "UPDATE sesion SET linea_vivencial_principal_id = 2 WHERE id = '" + s + "'");
  const SesionSummary sum = summary(s);
  EXPECT_EQ(sum.vivencia_codes, std::vector<std::string>{"AFECTIVIDAD"});
  // Counts are not negative, so a zero sum means that each of the three is zero.
  EXPECT_EQ(sum.item_count + sum.incomplete_item_count + sum.offline_count, 0);
  EXPECT_TRUE(sum.energy_curve.empty());
  // A line with no enumeration row: no name, no fallback, and the summary still succeeds.
  exec_ok(*c, "PRAGMA foreign_keys = OFF; UPDATE sesion SET linea_vivencial_principal_id = 9; PRAGMA foreign_keys = ON");
  EXPECT_EQ(summary(s).linea_vivencial_nombre, std::nullopt);
  EXPECT_TRUE(summary(s).vivencia_codes.empty());
}

TEST_F(SummaryTest, ListQueryConditionsAndOrder) {
  struct Case {
    const char* filter;
    std::string where_and_order;  // the statement after the column list; {} is the reader's condition
    size_t values;
  };
  // An unknown order such as "Fecha" with a capital falls back to the last change, and a false
  // flag adds no condition. The search text is bound once and used twice as ?1, so text, level and
  // user make three values. Limit and offset are written into the statement instead of being
  // bound; an offset alone needs LIMIT -1, since SQLite takes no OFFSET without a LIMIT.
  const Case cases[] = {
      {"{}", "FROM sesion s WHERE s.eliminado = 0 AND {} ORDER BY s.updated_at DESC", 1},
      {R"({"texto_busqueda":"","orden":"Fecha"})", "FROM sesion s WHERE s.eliminado = 0 AND {} ORDER BY s.updated_at DESC",
       1},
      {R"({"texto_busqueda":"agua","nivel_id":2,"orden":"fecha","limit":5,"offset":10})",
       "FROM sesion s WHERE s.eliminado = 0 AND (s.titulo LIKE ?1 OR s.descripcion LIKE ?1) AND s.nivel_id = ?2 "
       "AND {} ORDER BY s.fecha DESC NULLS LAST LIMIT 5 OFFSET 10",
       3},
      {R"({"offset":3,"orden":"titulo"})",
       "FROM sesion s WHERE s.eliminado = 0 AND {} ORDER BY s.titulo ASC LIMIT -1 OFFSET 3", 1},
      {R"({"solo_favoritas":true,"sin_coleccion":false,"fecha_hasta":"2024"})",
       "FROM sesion s WHERE s.eliminado = 0 AND s.fecha <= ?1 AND {} ORDER BY s.updated_at DESC", 2},
  };
  for (const auto& k : cases) {
    const auto q = build_sesion_list_query(codec::read<SesionFilter>(json::parse(k.filter)).value(), "u1");
    // The column list is cut off before comparing. The user is bound last, so the number of values
    // is also the number of the user's placeholder: ?3 in the case with text and level.
    EXPECT_EQ(q.sql.substr(q.sql.find(" FROM ") + 1),
              fmt::format(fmt::runtime(k.where_and_order), sesion_readable_condition(static_cast<int>(k.values))))
        << k.filter;
    ASSERT_EQ(q.values.size(), k.values) << k.filter;
    EXPECT_EQ(std::get<std::string>(q.values.back().v), "u1") << k.filter;
    // Running the statement shows that SQLite accepts it and that the placeholders match the
    // values; the rows are not looked at.
    EXPECT_TRUE(query_values(*c, q.sql, sesion_from_row, q.values)) << k.filter;
  }
}

TEST_F(SummaryTest, ListFiltersSessions) {
  const std::string a = add_sesion(*c, "u1", "Agua viva"), b = add_sesion(*c, "u1", "Fuego"),
                    d = add_sesion(*c, "u1", "Borrada");
  {
    // The sessions as they came from elsewhere, changed at times before their making here.
    const ServerCopyScope copy(*c);
    exec_ok(*c, "UPDATE sesion SET fecha = '2024-03-01', updated_at = '2024-01-03T00:00:00.000Z' WHERE id = '" + a + "'");
    exec_ok(*c, "UPDATE sesion SET descripcion = '50% agua', updated_at = '2024-01-02T00:00:00.000Z' WHERE id = '" + b +
                    "'");
    exec_ok(*c, "UPDATE sesion SET eliminado = 1 WHERE id = '" + d + "'");
  }
  // Another user's session on the device, in the user's collection too: never listed for them.
  add_usuario(*c, "u2");
  // The title contains "Agua" and the session is filed in u1's collection below, so both the
  // search and the collection filter would list it if the reader's condition were dropped.
  const std::string ajena = add_sesion(*c, "u2", "Agua ajena");
  exec_ok(*c, "INSERT INTO coleccion (id, nombre, usuario_id, posicion, created_at, updated_at) VALUES ('col', 'C', "
              "'u1', 0, '" + std::string(kT0) + "', '" + kT0 + "')");
  exec_ok(*c, "INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at) VALUES ('col', '" + ajena +
                  "', 1, '" + kT0 + "')");
  exec_ok(*c, "INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at) VALUES ('col', '" + a +
                  "', 0, '" + kT0 + "')");
  // Parses a filter from JSON as a caller would send it and returns the titles u1 gets, in list
  // order.
  auto titles = [&](const char* filter) {
    std::vector<std::string> out;
    const auto list = list_sesion_summaries(*c, codec::read<SesionFilter>(json::parse(filter)).value(), "u1").value();
    for (const auto& s : list) out.push_back(s.sesion.titulo);
    return out;
  };
  using V = std::vector<std::string>;
  // Agua viva changed on 3 January and Fuego on 2 January, so the newest change comes first; the
  // deleted session is absent.
  EXPECT_EQ(titles("{}"), (V{"Agua viva", "Fuego"}));
  // Case does not matter, and the description is searched as well: Fuego matches through "50%
  // agua".
  EXPECT_EQ(titles(R"({"texto_busqueda":"AGUA"})"), (V{"Agua viva", "Fuego"}));
  EXPECT_EQ(titles(R"({"texto_busqueda":"0%"})"), (V{"Fuego"}));
  EXPECT_EQ(titles(R"({"coleccion_id":"col"})"), (V{"Agua viva"}));
  EXPECT_EQ(titles(R"({"sin_coleccion":true})"), (V{"Fuego"}));
  // The conditions are joined with AND, so asking for a collection and for none at once gives an
  // empty list, not an error.
  EXPECT_EQ(titles(R"({"coleccion_id":"col","sin_coleccion":true})"), V{});
  // Just Agua viva is given a date in this test; Fuego drops out of a date range, and comes last
  // when sorting by date.
  EXPECT_EQ(titles(R"({"fecha_desde":"2024-01-01"})"), (V{"Agua viva"}));
  EXPECT_EQ(titles(R"({"orden":"fecha"})"), (V{"Agua viva", "Fuego"}));
  EXPECT_EQ(titles(R"({"orden":"titulo","offset":1})"), (V{"Fuego"}));
  // Zero is a real limit and returns nothing, while a negative one, as in the next check, means no
  // limit in SQLite.
  EXPECT_EQ(titles(R"({"limit":0})"), V{});
  EXPECT_EQ(titles(R"({"limit":-1})"), (V{"Agua viva", "Fuego"}));
  EXPECT_EQ(titles(R"({"grupo_id":""})"), V{});
  // Filing a session in another user's collection does not hide it from its owner, and u1's
  // sessions stay out of u2's list.
  const auto theirs = list_sesion_summaries(*c, SesionFilter{}, "u2").value();
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].sesion.titulo, "Agua ajena");
}

}  // namespace
}  // namespace marvolt::db
