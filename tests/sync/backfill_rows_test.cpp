/*
 * Checks how a database row becomes the JSON of a sync record, how a link row's two keys become
 * one id, and which rows go into the outbox. The conversion cases select literals and need no
 * stored rows. The queueing cases store rows in a TestDb of their own, call backfill_table and
 * look at the count, the outbox or the exact error text.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sync/backfill_rows.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::sync::backfill {
namespace {

json select_row(db::Connection& c, const std::string& select_list) {
  db::Statement st = c.prepare("SELECT " + select_list).value();
  EXPECT_TRUE(st.step().value());
  const db::Row row = st.row();
  return row_to_sync_json(row, column_names(row)).value();
}

TEST(BackfillRowsTest, ColumnsBecomeJsonByStorageClassAndName) {
  struct Case {
    const char* column;  // "expression AS name"
    const char* name;
    json expected;       // null-discarded value marks an absent key
  };
  // Name and storage class both count: 1 becomes true under es_publica but stays 1 under
  // Es_Publica, and 7 is true as well. 9e999 overflows to infinity, which JSON cannot hold, so
  // null is expected. The lone byte FF is not UTF-8 and turns into U+FFFD, while a blob's key is
  // left out.
  const Case cases[] = {
      {"1 AS es_publica", "es_publica", true},
      {"7 AS es_oficial", "es_oficial", true},
      {"0 AS eliminado", "eliminado", false},
      {"5 AS posicion", "posicion", 5},
      {"1 AS Es_Publica", "Es_Publica", 1},
      {"-9223372036854775808 AS n", "n", INT64_MIN},
      {"1.5 AS bpm", "bpm", 1.5},
      {"9e999 AS lufs", "lufs", nullptr},
      {"NULL AS notas", "notas", nullptr},
      {"'día' AS titulo", "titulo", "día"},
      {"CAST(X'41FF42' AS TEXT) AS roto", "roto", "A\xEF\xBF\xBD" "B"},
      {"X'0001' AS imagen", "imagen", json(json::value_t::discarded)},
  };
  testing::TestDb db;
  auto c = db.conn();
  for (const auto& k : cases) {
    const json row = select_row(*c, fmt::format("'x' AS id, {}", k.column));
    if (k.expected.is_discarded()) {
      EXPECT_FALSE(row.contains(k.name)) << k.column;
    } else {
      // Stops here when the key is absent, because operator[] on a const json requires it to
      // exist.
      ASSERT_TRUE(row.contains(k.name)) << k.column;
      EXPECT_EQ(row[k.name], k.expected) << k.column;
    }
  }
  // Keys come out sorted, not in select order, so a record's text can be compared whole.
  EXPECT_EQ(select_row(*c, "1 AS z, 2 AS a, 3 AS m").dump(), R"({"a":2,"m":3,"z":1})");
}

TEST(BackfillRowsTest, LinkIdsJoinTheTwoKeys) {
  struct Case {
    json row;
    const char* expected;
  };
  // Strings are joined bare and other values as their JSON text, so 42 and null give 42:null. An
  // absent key yields a marker instead of a failure.
  const Case cases[] = {
      {{{"coleccion_id", "c1"}, {"sesion_id", "s1"}}, "c1:s1"},
      {{{"coleccion_id", 42}, {"sesion_id", nullptr}}, "42:null"},
      {{{"coleccion_id", true}, {"sesion_id", json::array({1})}}, "true:[1]"},
      {{{"sesion_id", "s1"}}, "<missing:coleccion_id@coleccion_sesion>:s1"},
      {json::object(), "<missing:coleccion_id@coleccion_sesion>:<missing:sesion_id@coleccion_sesion>"},
      {json("not an object"), "<missing:coleccion_id@coleccion_sesion>:<missing:sesion_id@coleccion_sesion>"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(link_row_id(k.row, "coleccion_id", "sesion_id", "coleccion_sesion"), k.expected) << k.row.dump();
}

TEST(BackfillRowsTest, OnlyNeverSyncedLiveRowsOfASyncableTableAreQueued) {
  testing::TestDb db;
  auto c = db.conn();
  testing::add_usuario(*c, "u1");
  // Each row besides t-new misses one condition: t-synced has sync_version 3 and t-del has
  // eliminado 1.
  testing::exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at, sync_version, "
                       "eliminado) VALUES ('t-new', 'u1', 'A', 'a', 'x', 'x', 0, 0), "
                       "('t-synced', 'u1', 'C', 'c', 'x', 'x', 3, 0), ('t-del', 'u1', 'D', 'd', 'x', 'x', 0, 1)");
  EXPECT_EQ(backfill_table(*c, "tag").value(), 1u);
  const auto queued = testing::outbox(*c);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].id, "t-new");
  EXPECT_EQ(queued[0].op, "crear");
  const json data = json::parse(queued[0].datos);
  EXPECT_EQ(data["eliminado"], false);
  EXPECT_EQ(data["texto"], "A");

  // The extra SQL condition narrows the choice; matching nothing is a count of 0, not an error.
  EXPECT_EQ(backfill_table(*c, "tag", "texto = 'zzz'").value(), 0u);
  // Names outside the syncable list never reach a statement.
  auto refused = backfill_table(*c, "usuario");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Sync error: Entity type 'usuario' is not syncable");
}

TEST(BackfillRowsTest, ARowWithoutATextIdStopsTheTable) {
  testing::TestDb db;
  auto c = db.conn();
  // A link table carries no id column.
  testing::add_usuario(*c, "u1");
  testing::exec_ok(*c, "INSERT INTO preferencia_usuario (usuario_id, clave, valor, updated_at) VALUES ('u1', 'k', 'v', 'x')");
  // The table's name is accepted, unlike usuario above; it is the stored row that fails.
  auto r = backfill_table(*c, "preferencia_usuario");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Sync error: preferencia_usuario: row has no id column");
}

}  // namespace
}  // namespace marvolt::sync::backfill
