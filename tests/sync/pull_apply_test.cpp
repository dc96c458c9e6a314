// Pulled rows entering the local tables: value conversion, link ids, the official-dance check,
// the per-type appliers, watermarks, and rows whose local change has not been sent yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "commands/bookkeeping/cuentas_cursos.hpp"
#include "commands/bookkeeping/informes.hpp"
#include "commands/items_sesion.hpp"
#include "commands/sesiones.hpp"
#include "core/time.hpp"
#include "http/client.hpp"
#include "support/fake_sync_server.hpp"
#include "support/groups_fixture.hpp"
#include "support/session_rows.hpp"
#include "support/unchanged_rows.hpp"
#include "support/test_db.hpp"
#include "sync/cycle_state.hpp"
#include "db/outbox.hpp"
#include "sync/pull.hpp"
#include "sync/server_copy.hpp"

namespace marvolt::sync {
namespace {

using testing::count;
using testing::exec_ok;

TEST(JsonToSqlTest, ConvertsEachJsonKind) {
  struct Case {
    json in;
    db::Value out;
  };
  const std::vector<Case> cases = {
      {nullptr, db::Value()},
      {true, db::Value(int64_t{1})},
      {false, db::Value(int64_t{0})},
      {json(int64_t{-7}), db::Value(int64_t{-7})},
      {json(std::numeric_limits<uint64_t>::max()), db::Value(18446744073709551615.0)},
      {json(uint64_t{42}), db::Value(int64_t{42})},
      {1.5, db::Value(1.5)},
      {"text", db::Value("text")},
      {json::parse(R"({"b":1,"a":[1, 2]})"), db::Value(R"({"b":1,"a":[1,2]})")},
  };
  for (const Case& c : cases) EXPECT_EQ(json_to_sql(c.in).v, c.out.v) << c.in.dump();
}

TEST(SplitLinkIdTest, CutsAtTheFirstColon) {
  struct Case {
    std::string id;
    std::optional<std::pair<std::string, std::string>> halves;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"s1:t1", std::pair{"s1", "t1"}, ""},
      {"s1:t:1", std::pair{"s1", "t:1"}, ""},
      {"s1t1", std::nullopt, "Composite-PK entity_id 's1t1' must contain ':'"},
      {":t1", std::nullopt, "Composite-PK entity_id ':t1' has empty half"},
      {"s1:", std::nullopt, "Composite-PK entity_id 's1:' has empty half"},
  };
  for (const Case& c : cases) {
    auto r = split_link_id(c.id);
    if (c.halves) {
      ASSERT_TRUE(r) << c.id;
      EXPECT_EQ(*r, *c.halves);
    } else {
      ASSERT_FALSE(r) << c.id;
      EXPECT_EQ(r.error(), AppError::sync(c.error));
    }
  }
}

TEST(IsTruthyOficialTest, ReadsTheCatalogueFlagsForms) {
  const std::vector<std::pair<json, bool>> cases = {
      {true, true},   {false, false},   {1, true},      {0, false},        {-3, true},
      {0.5, false},   {1.0, false},     {"1", true},    {"TRUE", true},    {"True", true},
      {"yes", false}, {"0", false},     {nullptr, false}, {json(std::numeric_limits<uint64_t>::max()), false},
  };
  for (const auto& [v, truthy] : cases) EXPECT_EQ(is_truthy_oficial(v), truthy) << v.dump();
}

TEST(ParseWatermarkTest, ReadsSignedDecimalsAndFallsBackToZero) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"42", 42}, {"+42", 42}, {"0", 0},  {"-5", 0}, {"abc", 0}, {"12x", 0}, {"", 0},
      {"+", 0},   {"++1", 0},  {"+-1", 0}, {"99999999999999999999", 0}, {"9223372036854775807", 9223372036854775807},
  };
  for (const auto& [text, v] : cases) EXPECT_EQ(parse_watermark(text), v) << text;
}

json tag_data(const std::string& texto) {
  return json{{"usuario_id", "u1"}, {"texto", texto}, {"texto_normalizado", texto}, {"created_at", "2024-01-01T00:00:00.000Z"}};
}

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
  }
  Result<bool> apply(PullEntity e) {
    auto c = db_.conn();
    return apply_pulled_entity(*c, e, columns_);
  }
  // "wrote", "skipped" or the error's text.
  std::string outcome(PullEntity e) {
    auto r = apply(std::move(e));
    if (!r) return r.error().display();
    return *r ? "wrote" : "skipped";
  }
  int64_t n(const std::string& sql) {
    auto c = db_.conn();
    return count(*c, sql);
  }
  void sql(const std::string& s) {
    auto c = db_.conn();
    exec_ok(*c, s);
  }
  // Applies a live row pulled under a parent, with `held` counting 1 when the device then holds
  // what it should, and answers the payload of the deletion of that row it queued (none when it
  // queued nothing).
  std::optional<json> apply_under_parent(const PullEntity& pulled, const std::string& held) {
    auto c = db_.conn();
    testing::clear_outbox(*c);
    const auto r = apply_pulled_entity(*c, pulled, columns_);
    EXPECT_TRUE(r) << r.error().display();
    EXPECT_EQ(n(held), 1);
    const auto queued = testing::outbox(*c);
    EXPECT_LE(queued.size(), 1u);
    if (queued.empty()) return std::nullopt;
    EXPECT_EQ(queued[0].tipo + " " + queued[0].id + " " + queued[0].op, pulled.entity_type + " " + pulled.entity_id + " eliminar");
    json data = json::parse(queued[0].datos);
    EXPECT_EQ(data.value("eliminado", false), true);
    EXPECT_EQ(queued[0].changed_at, data.value("eliminado_at", "")) << "the change's time is the deletion's";
    return data;
  }

  testing::TestDb db_;
  ColumnCache columns_;
};

TEST_F(ApplyTest, RowsByIdInsertUpdateReviveAndDelete) {
  const std::string t = "2024-02-02T00:00:00.000Z";
  json first = tag_data("uno");
  first["id"] = "other";
  first["no_such_column"] = 1;
  EXPECT_EQ(outcome({"tag", "t1", first, 4, false, t}), "wrote");
  EXPECT_EQ(n("SELECT COUNT(*) FROM tag WHERE id = 't1' AND texto = 'uno' AND sync_version = 4"), 1);
  sql("UPDATE tag SET eliminado = 1, eliminado_at = '2024-01-01T00:00:00.000Z' WHERE id = 't1'");
  EXPECT_EQ(outcome({"tag", "t1", json{{"texto", "dos"}}, 5, false, t}), "wrote");
  EXPECT_EQ(n("SELECT COUNT(*) FROM tag WHERE id = 't1' AND texto = 'dos' AND eliminado = 0 AND eliminado_at IS NULL"), 1);
  EXPECT_EQ(outcome({"tag", "t1", nullptr, 6, true, t}), "wrote");
  EXPECT_EQ(n("SELECT COUNT(*) FROM tag WHERE id = 't1' AND eliminado = 1 AND eliminado_at = '" + t + "'"), 1);
  // A deletion of an unknown row writes nothing.
  EXPECT_EQ(outcome({"tag", "unknown", nullptr, 7, true, t}), "skipped");
  // Not a syncable type: refused before any statement.
  auto bad = apply({"usuario", "u1", json::object(), 1, false, t});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), AppError::sync("Entity type 'usuario' is not syncable"));
  auto not_object = apply({"tag", "t1", json::array(), 8, false, t});
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error(), AppError::sync("Pull data must be a JSON object"));
}

// A pulled row that the device already holds (most often the row as it pushed it) updates only
// the columns whose value changes, with its version and time: an update that names a column
// rewrites the entries of every index on it, even to the value it had. The row ends as the
// server has it either way.
TEST_F(ApplyTest, APulledRowSetsOnlyTheColumnsItChanges) {
  const std::string t = "2024-02-02T00:00:00.000Z";
  ASSERT_EQ(outcome({"tag", "t1", tag_data("uno"), 4, false, t}), "wrote");
  // Each update that names one of the data columns leaves a line.
  sql("CREATE TABLE named (col TEXT)");
  for (const char* col : {"texto", "texto_normalizado", "usuario_id", "created_at"})
    sql(std::string("CREATE TRIGGER named_") + col + " AFTER UPDATE OF " + col + " ON tag BEGIN INSERT INTO named VALUES ('" +
        col + "'); END");
  struct Case {
    const char* name;
    json data;
    const char* named;  // the data columns the update names, in byte order
  };
  json changed_text = tag_data("uno");
  changed_text["texto"] = "Uno";
  const Case cases[] = {
      {"the same row again", tag_data("uno"), ""},
      {"the text changed", changed_text, "texto"},
      {"text and key changed", tag_data("dos"), "texto,texto_normalizado"},
  };
  int64_t version = 5;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sql("DELETE FROM named");
    EXPECT_EQ(outcome({"tag", "t1", k.data, version, false, t}), "wrote");
    auto c = db_.conn();
    EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT coalesce(group_concat(col, ','), '') FROM (SELECT col FROM named ORDER BY col)").value(), k.named);
    EXPECT_EQ(n("SELECT COUNT(*) FROM tag WHERE id = 't1' AND texto = '" + k.data["texto"].get<std::string>() +
                "' AND texto_normalizado = '" + k.data["texto_normalizado"].get<std::string>() +
                "' AND sync_version = " + std::to_string(version) + " AND updated_at = '" + t + "'"),
              1);
    ++version;
  }
}

TEST_F(ApplyTest, LinkRowsDeleteHardOrSoftByTheirColumns) {
  auto c = db_.conn();
  const std::string s = testing::add_sesion(*c, "u1");
  exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES ('tg', 'u1', 'x', 'x', 'a', 'a')");
  const std::string link = s + ":tg";
  EXPECT_EQ(outcome({"sesion_tag", link, json::object(), 1, false, "t"}), "wrote");
  EXPECT_EQ(n("SELECT COUNT(*) FROM sesion_tag WHERE tag_id = 'tg'"), 1);
  EXPECT_EQ(outcome({"sesion_tag", link, json::object(), 2, false, "t"}), "wrote");  // nothing to assign
  EXPECT_EQ(outcome({"sesion_tag", link, nullptr, 3, true, "t"}), "wrote");
  EXPECT_EQ(n("SELECT COUNT(*) FROM sesion_tag WHERE tag_id = 'tg'"), 0);
  EXPECT_EQ(outcome({"sesion_tag", link, nullptr, 4, true, "t"}), "skipped");

  EXPECT_EQ(outcome({"preferencia_usuario", "u1:tema", json{{"valor", "oscuro"}}, 5, false, "t1"}), "wrote");
  EXPECT_EQ(outcome({"preferencia_usuario", "u1:tema", nullptr, 6, true, "t2"}), "wrote");
  EXPECT_EQ(n("SELECT COUNT(*) FROM preferencia_usuario WHERE usuario_id = 'u1' AND clave = 'tema' AND eliminado = 1 "
              "AND eliminado_at = 't2' AND sync_version = 6"),
            1);
  EXPECT_EQ(outcome({"preferencia_usuario", "u1:tema", json{{"valor", "claro"}}, 7, false, "t3"}), "wrote");
  EXPECT_EQ(n("SELECT COUNT(*) FROM preferencia_usuario WHERE clave = 'tema' AND eliminado = 0 AND eliminado_at IS NULL "
              "AND valor = 'claro'"),
            1);
}

// A pulled deletion carries the row as the deleting device last had it, and every device's deleted
// row becomes that version, as a pulled live row does: a restore anywhere then brings back the
// last values. A deletion without a row, or one whose columns this device cannot take, still
// lands as the deletion.
TEST_F(ApplyTest, APulledDeletionWritesTheRowItCarries) {
  auto c = db_.conn();
  testing::add_grupo(*c, "g1", "u1");
  testing::add_alumno(*c, "al1", "u1");
  testing::enrol(*c, "g1", "al1");
  const std::string s = testing::add_sesion(*c, "u1");
  const std::string item = testing::add_item(*c, s, 0, {{"notas", "'antes'"}});
  exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES "
              "('t1', 'u1', 'uno', 'uno', 'a', 'a'), ('t2', 'u1', 'dos', 'dos', 'a', 'a')");
  const std::string at = "2024-05-05T00:00:00.000Z", by_device = "2024-05-04T23:59:00.000Z";
  struct Case {
    std::string name;
    PullEntity deletion;
    std::string held;  // a count of 1 of this row says what the device holds
  };
  const std::vector<Case> cases = {
      {"a row by id takes the deleted row's columns and the time it was deleted",
       {"tag", "t1", json{{"texto", "corregido"}, {"texto_normalizado", "corregido"}, {"eliminado", true}, {"eliminado_at", by_device}}, 7, true, at},
       "SELECT COUNT(*) FROM tag WHERE id = 't1' AND texto = 'corregido' AND eliminado = 1 AND eliminado_at = '" + by_device +
           "' AND sync_version = 7 AND updated_at = '" + at + "'"},
      {"a link with a deletion flag takes its columns too",
       {"grupo_alumno", "g1:al1", json{{"estado", "baja"}, {"precio_tipo", "importe"}, {"precio_valor", 900}}, 8, true, at},
       "SELECT COUNT(*) FROM grupo_alumno WHERE grupo_id = 'g1' AND estado = 'baja' AND precio_valor = 900 AND eliminado = 1 "
       "AND eliminado_at = '" + at + "' AND sync_version = 8"},
      {"a deletion without a row sets the deletion alone",
       {"tag", "t2", nullptr, 9, true, at},
       "SELECT COUNT(*) FROM tag WHERE id = 't2' AND texto = 'dos' AND eliminado = 1 AND eliminado_at = '" + at + "'"},
      {"columns this device cannot take leave the deletion alone",
       {"item_sesion", item, json{{"sesion_id", s}, {"notas", "despues"}, {"cancion_id", "not-held"}}, 10, true, at},
       "SELECT COUNT(*) FROM item_sesion WHERE id = '" + item + "' AND notas = 'antes' AND cancion_id IS NULL AND eliminado = 1 "
       "AND sync_version = 10"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(outcome(k.deletion), "wrote");
    EXPECT_EQ(n(k.held), 1);
  }
}

// A live row of a session that this device holds deleted goes with the session: it is stored
// deleted (when held here) and its deletion queued with the row, so that the server's copy
// follows. One written on the server after the session's deletion, by a device that had not
// seen it, goes too, at its own time, so that its deletion is the row's latest write; a row of a
// live session stays live.
TEST_F(ApplyTest, APulledRowOfADeletedSessionGoesWithItThoughWrittenAfterTheDeletion) {
  auto c = db_.conn();
  const std::string gone = testing::add_sesion(*c, "u1"), live = testing::add_sesion(*c, "u1");
  const std::string deleted_at = "2024-06-01T00:00:00.000Z", before = "2024-05-31T00:00:00.000Z",
                    after = "2024-06-02T00:00:00.000Z";
  exec_ok(*c, "UPDATE sesion SET eliminado = 1, eliminado_at = '" + deleted_at + "' WHERE id = '" + gone + "'");
  const std::string held = testing::add_item(*c, gone, 0);
  exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES "
              "('tg', 'u1', 'x', 'x', 'a', 'a')");
  const auto item = [](const std::string& sesion, int posicion) {
    return json{{"sesion_id", sesion}, {"posicion", posicion}, {"notas", "pulled"}, {"created_at", "2024-01-01T00:00:00.000Z"},
                {"updated_at", "2024-01-01T00:00:00.000Z"}};
  };
  struct Case {
    std::string name;
    PullEntity pulled;
    std::string held;  // a count of 1 of this row says what the device holds
    bool queued;       // its deletion is queued, with the pulled row
    std::string gone_at = "2024-06-01T00:00:00.000Z";  // that deletion's time
  };
  const std::vector<Case> cases = {
      {"a row held here is stored deleted", {"item_sesion", held, item(gone, 0), 5, false, before},
       "SELECT COUNT(*) FROM item_sesion WHERE id = '" + held + "' AND eliminado = 1 AND notas = 'pulled'", true},
      {"a row never held is not stored", {"item_sesion", "i-new", item(gone, 1), 6, false, before},
       "SELECT COUNT(*) = 0 FROM item_sesion WHERE id = 'i-new'", true},
      {"a link goes too", {"sesion_tag", gone + ":tg", json::object(), 7, false, before},
       "SELECT COUNT(*) = 0 FROM sesion_tag WHERE sesion_id = '" + gone + "'", true},
      {"a row written after the deletion goes at its own time", {"item_sesion", "i-later", item(gone, 2), 8, false, after},
       "SELECT COUNT(*) = 0 FROM item_sesion WHERE id = 'i-later'", true, after},
      {"a row of a live session stays live", {"item_sesion", "i-live", item(live, 0), 9, false, before},
       "SELECT COUNT(*) FROM item_sesion WHERE id = 'i-live' AND eliminado = 0", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto data = apply_under_parent(k.pulled, k.held);
    ASSERT_EQ(data.has_value(), k.queued);
    if (!data) continue;
    EXPECT_EQ(data->value("eliminado_at", ""), k.gone_at);
    EXPECT_EQ(data->value("sesion_id", ""), gone);
    if (k.pulled.entity_type == "item_sesion") {
      EXPECT_EQ(data->value("notas", ""), "pulled");
    }
  }
}

// The same holds under a collection or a song set held deleted: a session link, a subcollection,
// a song or dance of the set goes with it, stored deleted where the device holds it (a
// subcollection kept deleted even when never held, for the links that may follow it) and its
// deletion queued with the row, at its own time when written after the deletion; one under a
// live parent stays.
TEST_F(ApplyTest, APulledRowOfADeletedCollectionOrSongSetGoesWithIt) {
  auto c = db_.conn();
  const std::string deleted_at = "2024-06-01T00:00:00.000Z", before = "2024-05-31T00:00:00.000Z",
                    after = "2024-06-02T00:00:00.000Z";
  const std::string s1 = testing::add_sesion(*c, "u1"), s2 = testing::add_sesion(*c, "u1");
  exec_ok(*c, "INSERT INTO coleccion (id, nombre, usuario_id, posicion, created_at, updated_at, eliminado, eliminado_at) VALUES "
              "('gone', 'Ida', 'u1', 0, 'a', 'a', 1, '" + deleted_at + "'), ('live', 'Viva', 'u1', 1, 'a', 'a', 0, NULL); "
              "INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at) VALUES ('gone', '" + s1 + "', 0, 'a'); "
              "INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at, eliminado, eliminado_at) VALUES "
              "('set', 'Ido', 'personalizado', 'u1', 'a', 'a', 1, '" + deleted_at + "')");
  const auto link = [](int posicion) { return json{{"posicion", posicion}, {"updated_at", "2024-01-01T00:00:00.000Z"}}; };
  const json sub = {{"nombre", "Dentro"}, {"usuario_id", "u1"}, {"coleccion_padre_id", "gone"}, {"posicion", 0},
                    {"created_at", "2024-01-01T00:00:00.000Z"}, {"updated_at", "2024-01-01T00:00:00.000Z"}};
  struct Case {
    std::string name;
    PullEntity pulled;
    std::string held;  // a count of 1 of this row says what the device holds
    std::pair<std::string, std::string> parent;  // the queued deletion names it (column, id); none: nothing queued
    std::string gone_at = "2024-06-01T00:00:00.000Z";  // that deletion's time
  };
  const std::vector<Case> cases = {
      {"a session link held here is stored deleted", {"coleccion_sesion", "gone:" + s1, link(4), 5, false, before},
       "SELECT COUNT(*) FROM coleccion_sesion WHERE coleccion_id = 'gone' AND eliminado = 1 AND posicion = 4",
       {"coleccion_id", "gone"}},
      {"a session link never held is not stored", {"coleccion_sesion", "gone:" + s2, link(1), 6, false, before},
       "SELECT COUNT(*) = 0 FROM coleccion_sesion WHERE sesion_id = '" + s2 + "'", {"coleccion_id", "gone"}},
      {"a subcollection never held is kept deleted", {"coleccion", "sub", sub, 7, false, before},
       "SELECT COUNT(*) FROM coleccion WHERE id = 'sub' AND eliminado = 1 AND nombre = 'Dentro'",
       {"coleccion_padre_id", "gone"}},
      {"a song of the set goes too", {"elenco_cancion", "set:c1", json::object(), 8, false, before},
       "SELECT COUNT(*) = 0 FROM elenco_cancion WHERE elenco_id = 'set'", {"elenco_id", "set"}},
      {"a dance of the set goes too", {"elenco_danza", "set:d1", json::object(), 9, false, before},
       "SELECT COUNT(*) = 0 FROM elenco_danza WHERE elenco_id = 'set'", {"elenco_id", "set"}},
      {"a link written after the deletion goes at its own time", {"coleccion_sesion", "gone:" + s2, link(2), 10, false, after},
       "SELECT COUNT(*) = 0 FROM coleccion_sesion WHERE sesion_id = '" + s2 + "'", {"coleccion_id", "gone"}, after},
      {"a link of a live collection stays live", {"coleccion_sesion", "live:" + s1, link(0), 11, false, before},
       "SELECT COUNT(*) FROM coleccion_sesion WHERE coleccion_id = 'live' AND eliminado = 0", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto data = apply_under_parent(k.pulled, k.held);
    ASSERT_EQ(data.has_value(), !k.parent.first.empty());
    if (!data) continue;
    EXPECT_EQ(data->value("eliminado_at", ""), k.gone_at);
    EXPECT_EQ(data->value(k.parent.first, ""), k.parent.second) << data->dump();
    for (const auto& [key, value] : k.pulled.data.items()) {
      if (key == "updated_at") continue;
      EXPECT_EQ((*data)[key], value) << key;
    }
  }
}

// A pulled deletion of a collection takes its links, its subcollections and theirs along, and one
// of a personal song set its songs and dances, as their own deletes do, each deletion queued. A
// device that never held one keeps it deleted when the deletion carries the row, so that what
// arrives under it later finds it deleted; a deletion with its flags alone is not kept.
TEST_F(ApplyTest, APulledCollectionOrSongSetDeletionTakesItsRowsAlongAndIsKeptForThem) {
  auto c = db_.conn();
  const std::string s1 = testing::add_sesion(*c, "u1"), s2 = testing::add_sesion(*c, "u1");
  exec_ok(*c, "INSERT INTO coleccion (id, nombre, usuario_id, coleccion_padre_id, posicion, created_at, updated_at) VALUES "
              "('top', 'Arriba', 'u1', NULL, 0, 'a', 'a'), ('sub', 'Dentro', 'u1', 'top', 0, 'a', 'a'); "
              "INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at) VALUES "
              "('top', '" + s1 + "', 0, 'a'), ('sub', '" + s2 + "', 0, 'a'); "
              "INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
              "('set', 'Verano', 'personalizado', 'u1', 'a', 'a'); "
              "INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('set', 'c1'); "
              "INSERT INTO elenco_danza (elenco_id, danza_id) VALUES ('set', 'd1')");
  testing::clear_outbox(*c);
  const std::string at = "2024-06-01T00:00:00.000Z";
  const json coleccion = {{"nombre", "Arriba corregida"}, {"usuario_id", "u1"}, {"coleccion_padre_id", nullptr},
                          {"posicion", 0}, {"created_at", "2024-01-01T00:00:00.000Z"}, {"updated_at", at},
                          {"eliminado", true}, {"eliminado_at", at}};
  const json elenco = {{"nombre", "Verano corregido"}, {"tipo", "personalizado"}, {"usuario_id", "u1"},
                       {"created_at", "2024-01-01T00:00:00.000Z"}, {"updated_at", at}, {"eliminado", true}, {"eliminado_at", at}};
  const json flags = {{"eliminado", true}, {"eliminado_at", at}};
  struct Case {
    std::string name;
    PullEntity deletion;
    std::string outcome;
    std::string held;  // a count of 1 of this row says what the device holds
    std::vector<std::string> queued;
  };
  const std::vector<Case> cases = {
      {"a collection takes its links and subcollections along", {"coleccion", "top", coleccion, 3, true, at}, "wrote",
       "SELECT COUNT(*) = 4 FROM (SELECT id FROM coleccion WHERE eliminado = 1 AND id IN ('top', 'sub') UNION ALL "
       "SELECT sesion_id FROM coleccion_sesion WHERE eliminado = 1) WHERE EXISTS "
       "(SELECT 1 FROM coleccion WHERE id = 'top' AND nombre = 'Arriba corregida')",
       {"coleccion_sesion top:" + s1 + " eliminar", "coleccion_sesion sub:" + s2 + " eliminar", "coleccion sub eliminar"}},
      {"a personal song set takes its songs and dances along", {"elenco", "set", elenco, 4, true, at}, "wrote",
       "SELECT (SELECT COUNT(*) FROM elenco_cancion) + (SELECT COUNT(*) FROM elenco_danza) = 0 AND "
       "EXISTS (SELECT 1 FROM elenco WHERE id = 'set' AND eliminado = 1 AND nombre = 'Verano corregido')",
       {"elenco_danza set:d1 eliminar", "elenco_cancion set:c1 eliminar"}},
      {"a collection never held is kept deleted", {"coleccion", "c-never", coleccion, 5, true, at}, "wrote",
       "SELECT COUNT(*) FROM coleccion WHERE id = 'c-never' AND eliminado = 1 AND eliminado_at = '" + at + "'", {}},
      {"a song set never held is kept deleted", {"elenco", "e-never", elenco, 6, true, at}, "wrote",
       "SELECT COUNT(*) FROM elenco WHERE id = 'e-never' AND eliminado = 1 AND eliminado_at = '" + at + "'", {}},
      {"a deletion with its flags alone is not kept", {"coleccion", "c-flags", flags, 7, true, at}, "skipped",
       "SELECT COUNT(*) = 0 FROM coleccion WHERE id = 'c-flags'", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::clear_outbox(*c);
    EXPECT_EQ(outcome(k.deletion), k.outcome);
    EXPECT_EQ(n(k.held), 1);
    std::vector<std::string> queued;
    for (const auto& e : testing::outbox(*c)) queued.push_back(e.tipo + " " + e.id + " " + e.op);
    EXPECT_EQ(queued, k.queued);
  }
}

// A pulled deletion of a session takes its live rows along, each deletion queued, as the
// session's own delete does. A device that never held the session keeps it deleted when the
// deletion carries the row, so that a row of it arriving later finds it deleted; a deletion
// carrying only its flags is not kept, as before.
TEST_F(ApplyTest, APulledSessionDeletionTakesItsRowsAlongAndIsKeptForThem) {
  auto c = db_.conn();
  const std::string s = testing::add_sesion(*c, "u1", "Lunes");
  const std::string a = testing::add_item(*c, s, 0), b = testing::add_item(*c, s, 1);
  testing::clear_outbox(*c);
  const std::string at = "2024-06-01T00:00:00.000Z";
  const json whole = {{"titulo", "Lunes corregida"}, {"es_publica", false}, {"es_colaborativa", false},
                      {"created_at", "2024-01-01T00:00:00.000Z"}, {"updated_at", at}, {"eliminado", true}, {"eliminado_at", at}};
  EXPECT_EQ(outcome({"sesion", s, whole, 3, true, at}), "wrote");
  EXPECT_EQ(n("SELECT COUNT(*) FROM sesion WHERE id = '" + s + "' AND eliminado = 1 AND titulo = 'Lunes corregida'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM item_sesion WHERE sesion_id = '" + s + "' AND eliminado = 1"), 2);
  std::vector<std::string> queued;
  for (const auto& e : testing::outbox(*c)) queued.push_back(e.tipo + " " + e.id + " " + e.op);
  EXPECT_EQ(queued, (std::vector<std::string>{"item_sesion " + a + " eliminar", "item_sesion " + b + " eliminar",
                                              "sesion_autor " + s + ":u1 eliminar"}));
  EXPECT_EQ(n("SELECT COUNT(*) FROM sesion_autor WHERE sesion_id = '" + s + "'"), 0);

  EXPECT_EQ(outcome({"sesion", "s-never", whole, 4, true, at}), "wrote");
  EXPECT_EQ(n("SELECT COUNT(*) FROM sesion WHERE id = 's-never' AND eliminado = 1 AND eliminado_at = '" + at + "'"), 1);
  EXPECT_EQ(outcome({"sesion", "s-flags", json{{"eliminado", true}, {"eliminado_at", at}}, 5, true, at}), "skipped");
  EXPECT_EQ(n("SELECT COUNT(*) FROM sesion WHERE id = 's-flags'"), 0);
}

// A session outlives its deletion when a write newer than the deletion reaches this device: a
// live copy of the session held deleted here records the user's author row again, and a pulled
// deletion of the user's author row older than the live session held here is not applied. Either
// way the row's creation is queued at the session's last change, newer than the deletion. A
// deletion newer than the live session, a copy of a session already live here (whose author row
// the server still has to send), another user's author row, and no user leave the rows alone.
TEST_F(ApplyTest, ASessionThatOutlivesItsDeletionKeepsItsAuthorRow) {
  auto c = db_.conn();
  testing::add_usuario(*c, "u2");
  const std::string deleted_at = "2024-06-01T00:00:00.000Z", written_at = "2024-06-02T00:00:00.000Z";
  struct Case {
    std::string name;
    std::string setup;  // SQL run on the session `S` (its id replaces S)
    std::function<PullEntity(const std::string& s)> pulled;
    std::string user;
    std::string author;  // rol|fecha_incorporacion of u1's author row, empty for none
    bool queued;         // u1's author row's creation is queued, at the written time
  };
  const auto live_copy = [&](const std::string& s) {
    return PullEntity{"sesion", s,
                      json{{"titulo", "Lunes"}, {"es_publica", false}, {"es_colaborativa", false},
                           {"created_at", testing::kT0}, {"updated_at", written_at}},
                      5, false, written_at};
  };
  const auto author_deletion = [&](const std::string& usuario, const std::string& at) {
    return [=](const std::string& s) {
      return PullEntity{"sesion_autor", s + ":" + usuario, db::link_deletion_payload("sesion_id", s, "usuario_id", usuario, at),
                        6, true, at};
    };
  };
  const std::string held_deleted = "UPDATE sesion SET eliminado = 1, eliminado_at = '" + deleted_at +
                                   "' WHERE id = 'S'; DELETE FROM sesion_autor WHERE sesion_id = 'S'";
  const std::string written_later = "UPDATE sesion SET updated_at = '" + written_at + "' WHERE id = 'S'";
  const std::string owner = std::string("propietario|") + testing::kT0;
  const std::vector<Case> cases = {
      {"a live copy of a session held deleted", held_deleted, live_copy, "u1", owner, true},
      {"the same with no user", held_deleted, live_copy, "", "", false},
      {"a live copy of a session live here", "DELETE FROM sesion_autor WHERE sesion_id = 'S'", live_copy, "u1", "", false},
      {"an author row's deletion older than the live session", written_later, author_deletion("u1", deleted_at), "u1",
       owner, true},
      {"an author row's deletion newer than the live session", written_later,
       author_deletion("u1", "2024-06-03T00:00:00.000Z"), "u1", "", false},
      {"another user's author row", written_later + "; INSERT INTO sesion_autor VALUES ('S', 'u2', 'colaborador', 'a')",
       author_deletion("u2", deleted_at), "u1", owner, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string s = testing::add_sesion(*c, "u1", "Lunes");
    std::string setup = k.setup;
    for (size_t at = setup.find("'S'"); at != std::string::npos; at = setup.find("'S'", at)) setup.replace(at, 3, "'" + s + "'");
    {
      const db::ServerCopyScope as_given(*c);  // the times set here are the rows' own, not changes of this device's
      exec_ok(*c, "UPDATE sesion SET created_at = '" + std::string(testing::kT0) + "' WHERE id = '" + s + "'; " + setup);
      exec_ok(*c, "UPDATE sesion_autor SET fecha_incorporacion = '" + std::string(testing::kT0) + "' WHERE sesion_id = '" + s + "'");
    }
    testing::clear_outbox(*c);
    const auto r = apply_pulled_entity(*c, k.pulled(s), columns_, k.user);
    ASSERT_TRUE(r) << r.error().display();
    const auto author = *db::query_optional(
        *c, "SELECT rol || '|' || fecha_incorporacion FROM sesion_autor WHERE sesion_id = ?1 AND usuario_id = 'u1'",
        [](const db::Row& row) { return row.get<std::string>(0); }, s);
    EXPECT_EQ(author.value_or(""), k.author);
    EXPECT_EQ(n("SELECT COUNT(*) FROM sesion_autor WHERE sesion_id = '" + s + "' AND usuario_id = 'u2'"), 0);
    std::vector<std::string> queued;
    for (const auto& e : testing::outbox(*c))
      if (e.tipo == "sesion_autor") queued.push_back(e.id + " " + e.op + " " + e.changed_at + " " + e.datos);
    json record = json::object();  // its keys in byte order
    record["fecha_incorporacion"] = testing::kT0;
    record["rol"] = "propietario";
    record["sesion_id"] = s;
    record["usuario_id"] = "u1";
    if (k.queued)
      EXPECT_EQ(queued, std::vector<std::string>{s + ":u1 crear " + written_at + " " + record.dump()});
    else
      EXPECT_EQ(queued, std::vector<std::string>{});
  }
}

// A pulled deletion lands whatever values its row carries: one its column cannot hold (a
// fraction in an integer column, a duration beyond what the records read) is left out, the row
// keeping its own, and the values that fit are written with the deletion.
TEST_F(ApplyTest, APulledDeletionLandsWithTheValuesThatFit) {
  auto c = db_.conn();
  const std::string s = testing::add_sesion(*c, "u1", "Lunes");
  const std::string item = testing::add_item(*c, s, 3);
  const std::string at = "2024-06-01T00:00:00.000Z";
  struct Case {
    std::string name;
    PullEntity deletion;
    std::string row;  // the query of the row's values
    std::string held;
  };
  const std::vector<Case> cases = {
      {"an item with a fraction in its place",
       {"item_sesion", item, db::deleted_row_payload(json{{"sesion_id", s}, {"posicion", 1.5}, {"notas", "pulled"}}, at), 7, true, at},
       "SELECT posicion || '|' || COALESCE(notas, 'none') || '|' || eliminado FROM item_sesion WHERE id = '" + item + "'",
       "3|pulled|1"},
      {"a session with a duration beyond 32 bits",
       {"sesion", s, db::deleted_row_payload(json{{"titulo", "Lunes corregida"}, {"duracion_estimada_segundos", 3000000000LL}}, at), 8, true, at},
       "SELECT COALESCE(duracion_estimada_segundos, 'none') || '|' || titulo || '|' || eliminado FROM sesion WHERE id = '" + s + "'",
       "none|Lunes corregida|1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(outcome(k.deletion), "wrote");
    const auto row = *db::query_optional(*c, k.row, [](const db::Row& r) { return r.get<std::string>(0); });
    EXPECT_EQ(row.value_or("no row"), k.held);
  }
}

// The rows a pulled session deletion takes along carry the session's deletion time, in the row
// and in the change queued for the server, whatever this device's clock says when it pulls, so
// that every device that pulls the same deletion holds and sends the same deleted rows; a row
// changed after that time keeps its own, so that its deletion is still its latest write. The
// same deletion pulled again writes nothing more.
TEST_F(ApplyTest, APulledSessionDeletionStampsItsRowsWithItsDeletionTime) {
  auto c = db_.conn();
  const std::string s = testing::add_sesion(*c, "u1", "Lunes");
  const std::string deleted_at = "2024-06-01T00:00:00.000Z", later = "2024-06-03T00:00:00.000Z";
  const std::string older = testing::add_item(*c, s, 0), newer = testing::add_item(*c, s, 1);
  exec_ok(*c, "UPDATE item_sesion SET updated_at = '" + later + "' WHERE id = '" + newer + "'");
  exec_ok(*c, "INSERT INTO sesion_favorita (id, usuario_id, sesion_id, created_at, updated_at) VALUES ('f1', 'u1', '" +
                  s + "', '" + std::string(testing::kT0) + "', '" + std::string(testing::kT0) + "')");
  testing::clear_outbox(*c);
  const json whole = {{"titulo", "Lunes"}, {"es_publica", false}, {"es_colaborativa", false}, {"created_at", testing::kT0},
                      {"updated_at", deleted_at}, {"eliminado", true}, {"eliminado_at", deleted_at}};
  const PullEntity deletion{"sesion", s, whole, 3, true, "2024-06-02T00:00:00.000Z"};
  const auto pull_at = [&](const char* instant) {
    set_fixed_clock(parse_iso_instant(instant));
    const auto r = apply_pulled_entity(*c, deletion, columns_);
    set_fixed_clock(std::nullopt);
    ASSERT_TRUE(r) << r.error().display();
  };
  pull_at("2024-07-01T10:00:00.000Z");

  struct Case {
    std::string type, id, at;
  };
  const std::vector<Case> cases = {
      {"item_sesion", older, deleted_at},
      {"item_sesion", newer, later},
      {"sesion_favorita", "f1", deleted_at},
      {"sesion_autor", s + ":u1", deleted_at},
  };
  const auto queued = testing::outbox(*c);
  ASSERT_EQ(queued.size(), cases.size());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type + " " + k.id);
    const auto it = std::find_if(queued.begin(), queued.end(),
                                 [&](const testing::OutboxEntry& e) { return e.tipo == k.type && e.id == k.id; });
    ASSERT_NE(it, queued.end());
    EXPECT_EQ(it->op, "eliminar");
    EXPECT_EQ(it->changed_at, k.at);
    const json data = json::parse(it->datos);
    EXPECT_EQ(data.value("eliminado_at", ""), k.at);
    if (data.contains("updated_at")) {
      EXPECT_EQ(data.value("updated_at", ""), k.at);
    }
    if (k.type == "sesion_autor") continue;
    EXPECT_EQ(n("SELECT COUNT(*) FROM " + k.type + " WHERE id = '" + k.id + "' AND eliminado = 1 AND eliminado_at = '" +
                k.at + "' AND updated_at = '" + k.at + "'"),
              1);
  }

  const auto held = [&] {
    return testing::rows_snapshot(
        *c, {"SELECT group_concat(id || eliminado || eliminado_at || updated_at, ' ') FROM item_sesion",
             "SELECT group_concat(id || eliminado || eliminado_at || updated_at, ' ') FROM sesion_favorita",
             "SELECT group_concat(entidad_id || operacion || datos || updated_at || created_at, ' ') FROM "
             "cola_sincronizacion"});
  };
  const std::string first = held();
  pull_at("2024-07-02T10:00:00.000Z");
  EXPECT_EQ(held(), first);
}

// Two devices that made one thing (a favourite mark, a favourite dance, an association of the
// user's) under two ids, as they did before such ids were derived, each pull the other's row:
// neither fails on the table's unique key, and both end holding the same one of the two, the
// later written (by its time, then by the larger id), live or deleted as it was written, with
// nothing queued for either; the row that goes takes its waiting change with it.
TEST(SameThingUnderTwoIdsTest, BothDevicesHoldTheLaterOfTheTwoWhicheverTheyHeld) {
  struct Made {
    std::string id, at;
    bool eliminado = false;
  };
  struct Case {
    std::string name;
    Made one, other;
    bool other_wins;
  };
  const std::string t1 = "2024-06-01T00:00:00.000Z", t2 = "2024-06-02T00:00:00.000Z";
  const std::vector<Case> cases = {
      {"the later of two live rows", {"x1", t1}, {"y1", t2}, true},
      {"a later deletion", {"x2", t1}, {"y2", t2, true}, true},
      {"a later revival", {"x3", t1, true}, {"y3", t2}, true},
      {"the same time: the larger id", {"x4", t1}, {"a4", t1}, false},
  };
  const std::vector<std::string> tables = {"sesion_favorita", "favorito", "asociacion_danza_cancion", "tag"};
  // The thing of the case in the table: the row's data, and the condition that finds its rows.
  const auto thing = [&](const std::string& table, size_t k, const Made& m) -> std::pair<json, std::string> {
    const std::string ref = fmt::format("r{}", k);
    json d = {{"created_at", testing::kT0}, {"updated_at", m.at}};
    std::string where;
    if (table == "sesion_favorita") {
      d.update({{"usuario_id", "u1"}, {"sesion_id", ref}});
      where = "usuario_id = 'u1' AND sesion_id = '" + ref + "'";
    } else if (table == "favorito") {
      d.update({{"usuario_id", "u1"}, {"tipo", "danza"}, {"referencia_id", ref}});
      where = "usuario_id = 'u1' AND tipo = 'danza' AND referencia_id = '" + ref + "'";
    } else if (table == "tag") {
      d.update({{"usuario_id", "u1"}, {"texto", ref}, {"texto_normalizado", ref}});
      where = "usuario_id = 'u1' AND texto_normalizado = '" + ref + "'";
    } else {
      d.update({{"danza_id", ref}, {"cancion_id", ref}, {"origen_tipo", "personal"}, {"origen_usuario_id", "u1"},
                {"contador_social", 0}});
      where = "origen_tipo = 'personal' AND origen_usuario_id = 'u1' AND danza_id = '" + ref + "' AND cancion_id = '" +
              ref + "'";
    }
    if (m.eliminado) d.update({{"eliminado", true}, {"eliminado_at", m.at}});
    return {d, "SELECT group_concat(id || ':' || eliminado) FROM " + table + " WHERE " + where};
  };

  testing::TestDb holds_one, holds_other;
  for (testing::TestDb* device : {&holds_one, &holds_other}) {
    auto c = device->conn();
    testing::add_usuario(*c, "u1");
    for (size_t k = 0; k < cases.size(); ++k) {
      const std::string ref = fmt::format("r{}", k);
      exec_ok(*c, "INSERT INTO sesion (id, titulo, es_publica, es_colaborativa, created_at, updated_at) VALUES ('" + ref +
                      "', 'Clase', 0, 0, 'a', 'a')");
      testing::add_danza(*c, {ref});
      testing::add_cancion(*c, {ref});
    }
  }
  // The device holds `held`, written here and still waiting to be sent, then pulls `pulled`.
  const auto hold_then_pull = [&](testing::TestDb& device, const std::string& table, size_t k, const Made& held,
                                  const Made& pulled) {
    auto c = device.conn();
    const json data = thing(table, k, held).first;
    std::vector<std::string> columns{"id"};
    std::vector<db::Value> values{db::Value(held.id)};
    for (const auto& [column, value] : data.items()) columns.push_back(column), values.push_back(json_to_sql(value));
    ASSERT_TRUE(db::upsert_synced_row(*c, table, 1, columns, values));
    ASSERT_TRUE(db::enqueue(*c, table, held.id, held.eliminado ? db::SyncOperation::Delete : db::SyncOperation::Create, data));
    ColumnCache cache;
    const auto r = apply_pulled_entity(*c, {table, pulled.id, thing(table, k, pulled).first, 9, pulled.eliminado, pulled.at},
                                       cache);
    ASSERT_TRUE(r) << r.error().display();
  };
  for (const std::string& table : tables) {
    for (size_t k = 0; k < cases.size(); ++k) {
      const Case& kase = cases[k];
      SCOPED_TRACE(table + ": " + kase.name);
      hold_then_pull(holds_one, table, k, kase.one, kase.other);
      hold_then_pull(holds_other, table, k, kase.other, kase.one);
      const Made& winner = kase.other_wins ? kase.other : kase.one;
      const std::string rows = thing(table, k, winner).second;
      for (testing::TestDb* device : {&holds_one, &holds_other}) {
        auto c = device->conn();
        EXPECT_EQ(db::query_scalar<std::string>(*c, rows).value(), winner.id + ":" + (winner.eliminado ? "1" : "0"));
        const auto waiting = testing::outbox(*c);
        const bool held_won = (device == &holds_other) == kase.other_wins;
        ASSERT_EQ(waiting.size(), held_won ? 1u : 0u);
        if (held_won) {
          EXPECT_EQ(waiting[0].id, winner.id);
        }
        testing::clear_outbox(*c);
      }
    }
  }
}

// A device that held neither of two rows of one thing pulls both, in either order: it ends with
// the later written, as the devices that held one did, also when that is a deletion arriving
// before the older live row (the deletion is kept for it though the row was never held here).
TEST(SameThingUnderTwoIdsTest, ADeviceThatHeldNeitherKeepsTheLaterInEitherOrder) {
  const std::string t1 = "2024-06-01T00:00:00.000Z", t2 = "2024-06-02T00:00:00.000Z";
  struct Table {
    std::string name;
    json key;
    std::string where;
  };
  const std::vector<Table> tables = {
      {"sesion_favorita", {{"usuario_id", "u1"}, {"sesion_id", "s1"}}, "sesion_id = 's1'"},
      {"favorito", {{"usuario_id", "u1"}, {"tipo", "danza"}, {"referencia_id", "d1"}}, "referencia_id = 'd1'"},
      {"asociacion_danza_cancion",
       {{"danza_id", "d1"}, {"cancion_id", "c1"}, {"origen_tipo", "personal"}, {"origen_usuario_id", "u1"},
        {"contador_social", 0}},
       "danza_id = 'd1'"},
      {"tag", {{"usuario_id", "u1"}, {"texto", "calma"}, {"texto_normalizado", "calma"}}, "texto_normalizado = 'calma'"},
  };
  for (const Table& table : tables) {
    for (const bool deletion_first : {true, false}) {
      SCOPED_TRACE(table.name + (deletion_first ? ": the later deletion first" : ": the older row first"));
      testing::TestDb device;
      auto c = device.conn();
      testing::add_usuario(*c, "u1");
      exec_ok(*c, "INSERT INTO sesion (id, titulo, es_publica, es_colaborativa, created_at, updated_at) "
                  "VALUES ('s1', 'Clase', 0, 0, 'a', 'a')");
      testing::add_danza(*c, {"d1"});
      testing::add_cancion(*c, {"c1"});
      json older = table.key, newer = table.key;
      older.update({{"created_at", t1}, {"updated_at", t1}});
      newer.update({{"created_at", t1}, {"updated_at", t2}, {"eliminado", true}, {"eliminado_at", t2}});
      std::vector<PullEntity> arriving = {{table.name, "older", older, 1, false, t1},
                                          {table.name, "newer", newer, 2, true, t2}};
      if (deletion_first) std::swap(arriving[0], arriving[1]);
      ColumnCache cache;
      for (const PullEntity& e : arriving) {
        const auto r = apply_pulled_entity(*c, e, cache);
        ASSERT_TRUE(r) << r.error().display();
      }
      EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT group_concat(id || ':' || eliminado) FROM " + table.name +
                                                      " WHERE " + table.where)
                    .value(),
                "newer:1");
      EXPECT_TRUE(testing::outbox(*c).empty());
    }
  }
}

// Two tags of one text made under two ids, each on a session of its own. Whichever of the two a
// device held with its session's link (made there and not sent yet, or pulled before), and in
// whatever order the tags and the links arrive, every device ends with the later tag and both
// sessions tagged with it: a link to the tag not kept names the one kept, also when it arrives
// after the tag was settled, and a link made here and not sent yet is sent under its new name.
TEST(SameThingUnderTwoIdsTest, TheLinksOfTwoTagsOfOneTextNameTheOneKept) {
  const std::string t1 = "2024-06-01T00:00:00.000Z", t2 = "2024-06-02T00:00:00.000Z";
  const auto tag = [&](const std::string& id, const std::string& texto, const std::string& at, int64_t version) {
    return PullEntity{"tag", id,
                      json{{"usuario_id", "u1"}, {"texto", texto}, {"texto_normalizado", "calma"}, {"created_at", at}},
                      version, false, at};
  };
  const auto link = [](const std::string& sesion, const std::string& tag_id, int64_t version, const std::string& at) {
    return PullEntity{"sesion_tag", sesion + ":" + tag_id, json{{"sesion_id", sesion}, {"tag_id", tag_id}}, version,
                      false, at};
  };
  const PullEntity older = tag("t-old", "calma", t1, 1), newer = tag("t-new", "Calma", t2, 2);
  const PullEntity older_link = link("s1", "t-old", 3, t1), newer_link = link("s2", "t-new", 4, t2);
  struct Case {
    std::string name;
    std::vector<PullEntity> held;  // pulled before
    bool made_here = false;        // the older tag and its link made here and still to send
    std::vector<PullEntity> pulled;
  };
  const std::vector<Case> cases = {
      {"neither held, the newer first", {}, false, {newer, older, older_link, newer_link}},
      {"neither held, the older first", {}, false, {older, newer, newer_link, older_link}},
      {"the older held with its link", {older, older_link}, false, {newer, newer_link}},
      {"the newer held with its link", {newer, newer_link}, false, {older, older_link}},
      {"the older held, its link pulled again later", {older, older_link}, false, {newer, older_link, newer_link}},
      {"the older made here and not sent", {}, true, {newer, newer_link}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::TestDb device;
    auto c = device.conn();
    testing::add_usuario(*c, "u1");
    for (const char* s : {"s1", "s2"})
      exec_ok(*c, std::string("INSERT INTO sesion (id, titulo, es_publica, es_colaborativa, created_at, updated_at) "
                              "VALUES ('") + s + "', 'Clase', 0, 0, 'a', 'a')");
    ColumnCache cache;
    if (k.made_here) {
      exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) "
                  "VALUES ('t-old', 'u1', 'calma', 'calma', '" + t1 + "', '" + t1 + "')");
      exec_ok(*c, "INSERT INTO sesion_tag (sesion_id, tag_id) VALUES ('s1', 't-old')");
      ASSERT_TRUE(db::enqueue(*c, "tag", "t-old", db::SyncOperation::Create, older.data));
      ASSERT_TRUE(db::enqueue(*c, "sesion_tag", "s1:t-old", db::SyncOperation::Create,
                              db::link_payload("sesion_id", "s1", "tag_id", "t-old")));
    }
    for (const std::vector<PullEntity>* rows : {&k.held, &k.pulled})
      for (const PullEntity& e : *rows) {
        const auto r = apply_pulled_entity(*c, e, cache);
        ASSERT_TRUE(r) << e.entity_id << ": " << r.error().display();
      }
    EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT group_concat(id || ':' || texto || ':' || eliminado) FROM tag")
                  .value(),
              "t-new:Calma:0");
    EXPECT_EQ(db::query_scalar<std::string>(
                  *c, "SELECT group_concat(sesion_id || ':' || tag_id) FROM (SELECT * FROM sesion_tag ORDER BY sesion_id)")
                  .value(),
              "s1:t-new,s2:t-new");
    std::vector<std::string> waiting;
    for (const testing::OutboxEntry& e : testing::outbox(*c)) waiting.push_back(e.tipo + " " + e.id + " " + e.op);
    EXPECT_EQ(waiting, k.made_here ? std::vector<std::string>{"sesion_tag s1:t-new crear"} : std::vector<std::string>{});
  }
}

TEST_F(ApplyTest, OfficialDancesAreRefusedAndConsignasBecomeBlocks) {
  sql("INSERT INTO elenco (id, nombre, tipo, created_at, updated_at) VALUES ('e1', 'E', 'personalizado', 'a', 'a')");
  struct Case {
    std::string id;
    json es_oficial;
    bool applied;
  };
  const std::vector<Case> cases = {{"d-true", "TRUE", false}, {"d-one", 1, false}, {"d-half", 0.5, true}, {"d-yes", "yes", true}};
  for (const Case& c : cases) {
    json data = {{"nombre", "Danza"}, {"created_at", "2024-01-01T00:00:00.000Z"}, {"es_oficial", c.es_oficial}, {"consigna", "  Caminar juntos  "},
                 {"autor_nombre", "Ana"}, {"primera_fuente_elenco_id", "e1"}, {"creado_por_usuario_id", "nobody"}};
    if (c.es_oficial.is_number_float() || c.es_oficial == "yes") data["es_oficial"] = 0;  // stored as a plain flag
    auto r = apply({"danza", c.id, data, 1, false, "t"});
    ASSERT_TRUE(r) << c.id << ": " << r.error().display();
    if (!c.applied) {
      // The pulled flag itself decides for a dance absent locally.
      EXPECT_EQ(outcome({"danza", c.id, json{{"nombre", "D"}, {"es_oficial", c.es_oficial}}, 1, false, "t"}), "skipped") << c.id;
    }
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM danza WHERE id IN ('d-true', 'd-one')"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM danza WHERE id = 'd-half' AND creado_por_usuario_id IS NULL AND primera_fuente_elenco_id = 'e1'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM danza_contenido_bloque b JOIN danza_contenido_fuente f ON f.id = b.contenido_fuente_id "
              "WHERE f.danza_id = 'd-half' AND f.elenco_id = 'e1' AND f.autor_nombre = 'Ana' AND b.clave = "
              "'descripcion_consigna' AND b.contenido = 'Caminar juntos' AND b.orden = 3"),
            1);
  // A second pull updates the block in place; a blank consigna removes it.
  EXPECT_EQ(outcome({"danza", "d-half", json{{"nombre", "Danza"}, {"consigna", "Otra"}, {"primera_fuente_elenco_id", "e1"}}, 2, false, "t2"}), "wrote");
  EXPECT_EQ(n("SELECT COUNT(*) FROM danza_contenido_bloque WHERE contenido = 'Otra'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM danza_contenido_fuente WHERE danza_id = 'd-half'"), 1);
  EXPECT_EQ(outcome({"danza", "d-half", json{{"nombre", "Danza"}, {"consigna", "   "}}, 3, false, "t3"}), "wrote");
  EXPECT_EQ(n("SELECT COUNT(*) FROM danza_contenido_bloque b JOIN danza_contenido_fuente f ON f.id = b.contenido_fuente_id WHERE f.danza_id = 'd-half'"), 0);
  // A local official dance stays refused whatever the pulled flag says.
  sql("UPDATE danza SET es_oficial = 1 WHERE id = 'd-yes'");
  EXPECT_EQ(outcome({"danza", "d-yes", json{{"nombre", "Hack"}, {"es_oficial", false}}, 9, false, "t"}), "skipped");
  EXPECT_EQ(n("SELECT COUNT(*) FROM danza WHERE id = 'd-yes' AND nombre = 'Hack'"), 0);
}

TEST_F(ApplyTest, SongArtistLinksNeedBothEnds) {
  auto c = db_.conn();
  testing::add_cancion(*c, {.id = "c1"});
  exec_ok(*c, "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) VALUES ('a1', 'A', 'a', 'id3', 'x', 'x')");
  EXPECT_EQ(outcome({"cancion_artista", "c1:a1:feat", json::object(), 1, false, "t"}), "wrote");
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion_artista WHERE cancion_id = 'c1' AND rol = 'feat' AND orden = 0"), 1);
  EXPECT_EQ(outcome({"cancion_artista", "c1:missing:feat", json::object(), 1, false, "t"}), "skipped");
  EXPECT_EQ(outcome({"cancion_artista", "c1:missing:feat", nullptr, 1, true, "t"}), "wrote");
  const std::vector<std::pair<std::string, std::string>> bad = {
      {":a1:feat", "missing cancion_id"}, {"c1", "missing artista_id"}, {"c1::feat", "missing artista_id"},
      {"c1:a1", "missing rol"},           {"c1:a1:", "missing rol"}};
  for (const auto& [id, what] : bad) {
    auto r = apply({"cancion_artista", id, json::object(), 1, false, "t"});
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), AppError::sync(fmt::format("cancion_artista entity_id '{}' {}", id, what)));
  }
}

// The content each type's pushed record always carries, as sent back by the server; the
// values only need to pass the table's checks. `cancion_artista` is written by its own
// applier from the ids alone.
const std::map<std::string, json>& pushed_record_samples() {
  static const std::map<std::string, json> carried = {
      {"elenco", {{"nombre", "E"}, {"tipo", "personalizado"}}},
      {"danza", {{"nombre", "D"}}},
      {"danza_contenido_fuente", {{"danza_id", "d1"}}},
      {"nota_personal_danza", {{"usuario_id", "u1"}, {"danza_id", "d1"}, {"titulo", "N"}}},
      {"artista", {{"nombre", "A"}, {"nombre_normalizado", "a"}, {"fuente", "desconocido"}}},
      {"portada_album", {{"fuente", "placeholder"}}},
      {"cancion", {{"titulo", "C"}}},
      {"asociacion_danza_cancion", {{"danza_id", "d1"}, {"cancion_id", "c1"}, {"origen_tipo", "personal"}}},
      {"cancion_artista", json::object()},
      {"elenco_danza", json::object()},
      {"elenco_cancion", json::object()},
      {"usuario_catalogo_instalado", json::object()},
      {"tag", {{"usuario_id", "u1"}, {"texto", "T"}, {"texto_normalizado", "t"}}},
      {"sesion", {{"titulo", "S"}}},
      {"sesion_autor", {{"rol", "propietario"}, {"fecha_incorporacion", "2024-01-01T00:00:00.000Z"}}},
      {"sesion_favorita", {{"usuario_id", "u1"}, {"sesion_id", "s1"}}},
      {"sesion_tag", json::object()},
      {"sesion_grupo", json::object()},
      {"item_sesion", {{"sesion_id", "s1"}, {"posicion", 0}}},
      {"coleccion", {{"nombre", "Co"}, {"usuario_id", "u1"}, {"posicion", 0}}},
      {"coleccion_sesion", {{"posicion", 0}}},
      {"coleccion_tag", json::object()},
      {"plantilla_sesion", {{"nombre", "P"}, {"estructura", "[]"}}},
      {"preferencia_usuario", {{"valor", "v"}}},
      {"usuario_cancion", {{"source", "local_file"}}},
      {"grupo", {{"usuario_id", "u1"}, {"nombre", "G"}, {"nivel_id", 1}, {"estado", "activo"}, {"tipo", "regular"}}},
      {"alumno", {{"usuario_id", "u1"}, {"nombre", "Al"}}},
      {"grupo_curso",
       {{"grupo_id", "g1"}, {"nombre", "Cu"}, {"inicio", "2025-01-01"}, {"fin", "2025-06-30"}, {"frecuencia", "semanal"}}},
      {"tarifa", {{"curso_id", "k1"}, {"nombre", "Ta"}, {"modalidad", "mensual"}, {"importe_centimos", 100}}},
      {"grupo_encuentro", {{"curso_id", "k1"}, {"fecha", "2025-01-08"}}},
      {"grupo_alumno", json::object()},
      {"instancia_uso_sesion", {{"sesion_id", "s1"}, {"usuario_id", "u1"}, {"fecha", "2025-01-08"}}},
      {"registro_pago",
       {{"alumno_id", "al1"}, {"grupo_id", "g1"}, {"importe", 12.5}, {"fecha", "2025-01-08"}, {"modalidad", "mensual"},
        {"estado", "pagado"}}},
      {"cuota",
       {{"grupo_id", "g1"}, {"alumno_id", "al1"}, {"tipo", "mensual"}, {"clave_periodo", "2025-01"},
        {"periodo_inicio", "2025-01-01"}, {"periodo_fin", "2025-01-31"}, {"concepto", ""}}},
      {"gasto_recurrente",
       {{"usuario_id", "u1"}, {"categoria", "sala"}, {"concepto", "Sala"}, {"importe_centimos", 100},
        {"cadencia", "anual"}, {"inicio", "2025-01-01"}}},
      {"gasto",
       {{"usuario_id", "u1"}, {"categoria", "sala"}, {"concepto", "Sala"}, {"importe_centimos", 100},
        {"fecha", "2025-01-08"}}},
      {"favorito", {{"usuario_id", "u1"}, {"tipo", "danza"}, {"referencia_id", "d1"}}},
  };
  return carried;
}

// Every synced table, walked over its schema: a column that a new row must be given (NOT NULL
// without a default, outside the key) is either content that every pushed record of the type
// carries, so the server sends it back, or one of the row's own timestamps, which the applier
// gives a pulled row that lacks it. A pulled entry carrying only that content applies, in every
// table; a new table or column that is neither fails here until it is placed.
TEST_F(ApplyTest, APulledRowLackingTheRowsOwnTimestampsAppliesInEverySyncedTable) {
  const std::map<std::string, json>& carried = pushed_record_samples();
  auto c = db_.conn();
  // The parents are not what this walk is about.
  exec_ok(*c, "PRAGMA foreign_keys = OFF");
  const auto applied = [&](PullEntity e) -> std::string {
    auto r = apply_pulled_entity(*c, e, columns_);
    if (!r) return r.error().display();
    return *r ? "wrote" : "skipped";
  };
  exec_ok(*c, "INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c1', 'C', 't', 't')");
  exec_ok(*c, "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) "
              "VALUES ('ar1', 'A', 'a', 'desconocido', 't', 't')");
  const std::string at = "2024-03-03T00:00:00.000Z";
  for (std::string_view type_view : db::SYNCABLE_ENTITY_TYPES) {
    const std::string type(type_view);
    SCOPED_TRACE(type);
    ASSERT_TRUE(carried.contains(type)) << "no pushed record described for the synced table " << type;
    const auto keys = link_key_columns(type);
    const auto columns = *db::query(*c, "SELECT name, \"notnull\" = 1 AND dflt_value IS NULL AND pk = 0 FROM "
                                        "pragma_table_info(?1)",
                                    [](const db::Row& r) { return std::pair{r.get<std::string>(0), r.get<int64_t>(1) != 0}; },
                                    type);
    ASSERT_FALSE(columns.empty());
    bool has_created_at = false;  // one the table requires
    for (const auto& [column, required] : columns) {
      if (!required || type == "cancion_artista") continue;
      // A `created_at` with a default takes the table's own value.
      has_created_at = has_created_at || column == "created_at";
      const bool key = keys && (column == keys->first || column == keys->second);
      // The row's own timestamps: `created_at`, `updated_at`, `installed_at` and the like.
      const bool timestamp = column.ends_with("_at");
      EXPECT_TRUE(key || carried.at(type).contains(column) || timestamp)
          << type << "." << column << " must be given a value that neither the pushed record nor the applier gives";
    }
    const std::string id = type == "cancion_artista" ? "c1:ar1:principal" : keys ? "k-" + type + ":v-" + type : "id-" + type;
    EXPECT_EQ(applied({type, id, carried.at(type), 9, false, at}), "wrote");
    if (!has_created_at || type == "cancion_artista") continue;
    const std::string where = keys ? fmt::format("{} = 'k-{}' AND {} = 'v-{}'", keys->first, type, keys->second, type)
                                   : fmt::format("id = 'id-{}'", type);
    EXPECT_EQ(count(*c, fmt::format("SELECT COUNT(*) FROM {} WHERE {} AND created_at = '{}'", type, where, at)), 1);
  }
  // With no time from the server either, the row's time is now.
  EXPECT_EQ(applied({"grupo_alumno", "g9:al9", json{{"estado", "activo"}}, 10, false, ""}), "wrote");
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM grupo_alumno WHERE grupo_id = 'g9' AND length(created_at) = 24 "
              "AND created_at LIKE '20%Z'"),
            1);
  // A timestamp the server sent as null is given too.
  EXPECT_EQ(applied({"alumno", "al9", json{{"usuario_id", "u1"}, {"nombre", "B"}, {"created_at", nullptr}}, 11, false, at}),
            "wrote");
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM alumno WHERE id = 'al9' AND created_at = '" + at + "'"), 1);
  exec_ok(*c, "PRAGMA foreign_keys = ON");
}

class PullStepTest : public ::testing::Test {
 protected:
  CycleState state() {
    CycleState s(db_.pool(), *http::build_api_client(), SecretString(std::string("token")));
    return s;
  }
  std::optional<std::string> watermark(const std::string& type) {
    auto c = db_.conn();
    return *db::query_optional(*c, "SELECT valor FROM configuracion_local WHERE clave = ?1",
                               [](const db::Row& r) { return r.get<std::string>(0); }, "sync_watermark." + type);
  }
  int64_t n(const std::string& sql) {
    auto c = db_.conn();
    return count(*c, sql);
  }

  testing::TestDb db_;
  testing::FakeSyncServer server_;
  testing::ScopedClientHooks hooks_{server_.http()};
};

TEST_F(PullStepTest, AsksEveryTypeButContentSourcesFromItsWatermark) {
  {
    auto c = db_.conn();
    exec_ok(*c, "INSERT INTO configuracion_local (clave, valor) VALUES ('sync_watermark.tag', '+42'), "
                "('sync_watermark.sesion', '-5'), ('sync_watermark.grupo', 'abc')");
  }
  CycleState s = state();
  ASSERT_TRUE(pull_user_data(s));
  const json body = json::parse(server_.http().requests("/api/sync/pull").at(0).body);
  ASSERT_EQ(body["buckets"].size(), 36u);
  std::map<std::string, int64_t> asked;
  for (const auto& b : body["buckets"]) asked[b["entity_type"]] = b["last_sync_version"];
  EXPECT_FALSE(asked.contains("danza_contenido_fuente"));
  EXPECT_EQ(asked["tag"], 42);
  EXPECT_EQ(asked["sesion"], 0);
  EXPECT_EQ(asked["grupo"], 0);
  EXPECT_EQ(body["buckets"][0]["entity_type"], "elenco");
}

// A row that cannot apply is set aside and its type moves on; so does a row left for a local
// change not yet sent, which stays unapplied: that change's push brings the server's row anew.
TEST_F(PullStepTest, WatermarksMovePastRowsSetAsideAndRowsLeftForALocalChange) {
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
  }
  for (int v : {1, 2, 3}) server_.put("tag", "pad" + std::to_string(v), tag_data("p" + std::to_string(v)));
  // The tag bucket: three rows applied in full.
  // The gasto bucket: one row that cannot apply (not an object).
  server_.put("gasto", "g1", json::array());
  // The alumno bucket: an entity with a change not yet sent is left for later.
  server_.put("alumno", "al1", json{{"nombre", "Server"}});
  {
    auto c = db_.conn();
    ASSERT_TRUE(db::enqueue(*c, "alumno", "al1", db::SyncOperation::Update, json{{"nombre", "Local"}}));
  }
  server_.script_bucket_error("coleccion", "catalog_only");
  server_.script_bucket_error("cuota", "invalid", "tipo no es syncable aquí");
  server_.script_bucket_error("tarifa", "boom");

  CycleState s = state();
  ASSERT_TRUE(pull_user_data(s));
  EXPECT_EQ(watermark("tag"), "3");
  EXPECT_EQ(watermark("gasto"), "4");
  EXPECT_EQ(n("SELECT COUNT(*) FROM sync_pull_apartado WHERE entidad_tipo = 'gasto' AND entidad_id = 'g1' "
              "AND sync_version = 4 AND intentos = 1 AND ultimo_error = 'Sync error: Pull data must be a JSON object'"),
            1);
  EXPECT_EQ(watermark("alumno"), "5");
  EXPECT_EQ(n("SELECT COUNT(*) FROM alumno WHERE id = 'al1'"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_id = 'al1' AND estado = 'pendiente'"), 1);
  EXPECT_EQ(s.pull.pulled, 3u);
  EXPECT_EQ(s.pull.errors, 2u);  // the gasto row and the tarifa bucket
  EXPECT_EQ(s.changed_types, (std::set<std::string>{"tag"}));
}

// A row set aside is not asked for again: it is tried at every pull after the buckets, counted
// when it is set aside (its quiet retries are not), and gone once it applies or a newer copy of
// it does.
TEST_F(PullStepTest, ARowSetAsideIsTriedAgainAtEveryPullUntilItApplies) {
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
  }
  const json grupo = {{"usuario_id", "u1"}, {"nombre", "G"}, {"nivel_id", 1}, {"estado", "activo"}, {"tipo", "regular"}};
  server_.put("grupo", "g1", grupo);
  // The student the membership names is not on the server yet; another has no name.
  const int64_t link = server_.put("grupo_alumno", "g1:al1", json{{"estado", "activo"}, {"eliminado", false}});
  const int64_t nameless = server_.put("alumno", "al2", json{{"usuario_id", "u1"}});
  {
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
    EXPECT_EQ(s.pull.pulled, 1u);
    EXPECT_EQ(s.pull.errors, 2u);
  }
  EXPECT_EQ(watermark("grupo_alumno"), std::to_string(link));
  EXPECT_EQ(watermark("alumno"), std::to_string(nameless));
  EXPECT_EQ(n("SELECT COUNT(*) FROM sync_pull_apartado"), 2);

  server_.put("alumno", "al1", json{{"usuario_id", "u1"}, {"nombre", "Ana"}});
  {
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
    EXPECT_EQ(s.pull.pulled, 2u);  // the student, and the membership set aside
    EXPECT_EQ(s.pull.errors, 0u);  // the nameless student fails again as it did: counted once already
    EXPECT_TRUE(s.changed_types.contains("grupo_alumno"));
  }
  const json asked = json::parse(server_.http().requests("/api/sync/pull").back().body);
  for (const auto& b : asked["buckets"]) {
    if (b["entity_type"] == "grupo_alumno") {
      EXPECT_EQ(b["last_sync_version"], link);
    }
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM grupo_alumno WHERE grupo_id = 'g1' AND alumno_id = 'al1' AND eliminado = 0"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM sync_pull_apartado WHERE entidad_id = 'al2' AND intentos = 2"), 1);

  // A newer copy of the nameless student applies and takes its place.
  server_.put("alumno", "al2", json{{"usuario_id", "u1"}, {"nombre", "Eva"}});
  {
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
    EXPECT_EQ(s.pull.errors, 0u);
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM sync_pull_apartado"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM alumno WHERE id = 'al2' AND nombre = 'Eva'"), 1);
}

TEST_F(PullStepTest, AFailedRequestCountsOnceAndKeepsEveryWatermark) {
  server_.put("tag", "t1", tag_data("p"));
  for (const auto& reply : {testing::Reply::json(500, "down"), testing::Reply::json(200, R"({"buckets":[{"entity_type":"tag"}]})")}) {
    server_.prefix("/api/sync/pull", {reply});
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
    EXPECT_EQ(s.pull.errors, 1u);
    ASSERT_TRUE(s.pull_failure);
    EXPECT_EQ(watermark("tag"), std::nullopt);
  }
}

TEST_F(PullStepTest, AServerMergeOfAUserSongIsMirroredBeforeTheDeletionApplies) {
  {
    auto c = db_.conn();
    testing::add_cancion(*c, {.id = "old"});
    testing::add_cancion(*c, {.id = "canon"});
    testing::add_usuario(*c, "u1");
    const std::string s = testing::add_sesion(*c, "u1");
    testing::add_item(*c, s, 0, {{"cancion_id", "'old'"}});
  }
  server_.put("cancion", "old", json{{"merged_into_id", "canon"}}, true);
  CycleState s = state();
  ASSERT_TRUE(pull_user_data(s));
  EXPECT_EQ(n("SELECT COUNT(*) FROM item_sesion WHERE cancion_id = 'canon'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion WHERE id = 'old'"), 0);
}

// A device that never held a collection learns of its deletion, and of its subcollection's, which
// the deleting device recorded first: the subcollection waits aside for its parent rather than
// being dropped, so that a session filed into it elsewhere finds it deleted and goes with it (the
// device that filed it queues the link's deletion), and the device ends without an error.
TEST_F(PullStepTest, ADeletedSubcollectionArrivingBeforeItsParentIsKeptOnceTheParentIs) {
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
  }
  // The stand-in server stamps what it is given at the start of 2026: the deletions come after.
  const std::string at = "2026-06-01T00:00:00.000Z";
  auto coleccion = [&](const char* nombre, json padre) {
    return json{{"nombre", nombre},  {"usuario_id", "u1"},       {"coleccion_padre_id", std::move(padre)},
                {"posicion", 0},     {"created_at", at},         {"updated_at", at},
                {"eliminado", true}, {"eliminado_at", at}};
  };
  server_.put("coleccion", "sub", coleccion("Dentro", "top"), true);
  server_.put("coleccion", "top", coleccion("Arriba", nullptr), true);
  server_.put("sesion", "s1", json{{"titulo", "Lunes"}, {"created_at", at}, {"updated_at", at}});
  server_.put("coleccion_sesion", "sub:s1", json{{"posicion", 0}, {"updated_at", "2024-05-01T00:00:00.000Z"}});
  // The first pull sets the subcollection and its link aside; the next one keeps them.
  for (int round = 0; round < 2; ++round) {
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
  }
  {
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
    EXPECT_EQ(s.pull.errors, 0u);
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM sync_pull_apartado"), 0) << [&] {
    auto c = db_.conn();
    const auto lines = db::query(*c, "SELECT entidad_tipo || ' ' || entidad_id || ': ' || ultimo_error FROM sync_pull_apartado",
                                 [](const db::Row& r) { return r.get<std::string>(0); });
    std::string out;
    for (const std::string& line : *lines) out += line + "\n";
    return out;
  }();
  EXPECT_EQ(n("SELECT COUNT(*) FROM coleccion WHERE id IN ('top', 'sub') AND eliminado = 1"), 2);
  EXPECT_EQ(n("SELECT COUNT(*) FROM coleccion_sesion WHERE coleccion_id = 'sub' AND eliminado = 0"), 0);
}

// The user's root song set as one device made it, with its songs, as a row of the server.
json root_elenco_row(const std::string& created_at) {
  return json{{"nombre", "Mis Elencos"}, {"tipo", "personalizado"}, {"usuario_id", "u1"}, {"es_raiz", true},
              {"es_publica", false}, {"is_installed", true}, {"created_at", created_at}, {"updated_at", created_at}};
}

// This device filed thousands of songs into a root of its own; another device did the same and
// the server holds its root and links. One pull folds the two into the older, whichever that is:
// the older holds both pools, the newer is deleted, and only the device whose root went queues
// the fold (the newer root's deletion and its links moved), so that nothing is sent twice.
TEST_F(PullStepTest, TwoRootSongSetsOfOneUserFoldIntoTheOlderInOnePull) {
  constexpr int kSongs = 5000;
  const std::string t1 = "2025-04-01T10:00:00.000Z", t2 = "2025-04-01T11:00:00.000Z";
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
  }
  server_.set_page_size(3 * kSongs);
  for (const bool held_is_older : {false, true}) {
    SCOPED_TRACE(held_is_older ? "the held root is the older" : "the pulled root is the older");
    const std::string held = held_is_older ? "r-held-old" : "r-held-new", pulled = held_is_older ? "r-new" : "r-old";
    {
      auto c = db_.conn();
      exec_ok(*c, "DELETE FROM elenco_cancion; DELETE FROM elenco; DELETE FROM configuracion_local "
                  "WHERE clave LIKE 'sync_watermark.%'");
      ASSERT_TRUE(db::execute(*c,
                              "INSERT INTO elenco (id, nombre, tipo, usuario_id, es_raiz, created_at, updated_at) "
                              "VALUES (?1, 'Mis Elencos', 'personalizado', 'u1', 1, ?2, ?2)",
                              held, held_is_older ? t1 : t2));
      ASSERT_TRUE(db::execute(*c,
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
                              "INSERT INTO elenco_cancion (elenco_id, cancion_id) SELECT ?1, 'aqui-' || i FROM n",
                              held, kSongs));
      testing::clear_outbox(*c);
    }
    server_.put("elenco", pulled, root_elenco_row(held_is_older ? t2 : t1));
    for (int i = 1; i <= kSongs; ++i) {
      const std::string song = fmt::format("alli-{}", i);
      server_.put("elenco_cancion", pulled + ":" + song, json{{"elenco_id", pulled}, {"cancion_id", song}, {"eliminado", false}});
    }
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
    EXPECT_EQ(s.pull.errors, 0u);
    const std::string kept = held_is_older ? held : pulled, gone = held_is_older ? pulled : held;
    EXPECT_EQ(n("SELECT COUNT(*) FROM elenco WHERE es_raiz = 1 AND eliminado = 0 AND id = '" + kept + "'"), 1);
    EXPECT_EQ(n("SELECT COUNT(*) FROM elenco WHERE es_raiz = 1 AND eliminado = 1 AND id = '" + gone + "'"), 1);
    EXPECT_EQ(n("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = '" + kept + "'"), 2 * kSongs);
    EXPECT_EQ(n("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id <> '" + kept + "'"), 0);
    EXPECT_EQ(n("SELECT COUNT(*) FROM sync_pull_apartado"), 0);
    if (held_is_older) {
      EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion"), 0);
    } else {
      EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_tipo = 'elenco' AND entidad_id = '" + held +
                  "' AND operacion = 'eliminar'"),
                1);
      EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_tipo = 'elenco_cancion' AND entidad_id LIKE '" +
                  held + ":aqui-%' AND operacion = 'eliminar'"),
                kSongs);
      EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_tipo = 'elenco_cancion' AND entidad_id LIKE '" +
                  kept + ":aqui-%' AND operacion = 'crear'"),
                kSongs);
      EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion"), 2 * kSongs + 1);
    }
  }
}

// A root's songs reach this device before the root does (on an earlier page of their type): they
// wait aside for it, and once it comes and folds into the older root held here, they are filed
// there; nothing stays aside and nothing of the device's own is lost.
TEST_F(PullStepTest, ARootSongSetsSongsArrivingBeforeItAreFiledWhereItFolds) {
  const std::string t1 = "2025-04-01T10:00:00.000Z", t2 = "2025-04-01T11:00:00.000Z";
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
    exec_ok(*c, "INSERT INTO elenco (id, nombre, tipo, usuario_id, es_raiz, created_at, updated_at) "
                "VALUES ('r-aqui', 'Mis Elencos', 'personalizado', 'u1', 1, '" + t1 + "', '" + t1 + "')");
    exec_ok(*c, "INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('r-aqui', 'aqui-1'), ('r-aqui', 'aqui-2')");
    testing::clear_outbox(*c);
  }
  server_.set_page_size(2);
  for (const char* set : {"verano", "invierno"}) {
    json row = root_elenco_row(t2);
    row["es_raiz"] = false;
    row["nombre"] = set;
    server_.put("elenco", set, row);
  }
  for (const char* song : {"alli-1", "alli-2", "alli-3"})
    server_.put("elenco_cancion", std::string("r-alli:") + song,
                json{{"elenco_id", "r-alli"}, {"cancion_id", song}, {"eliminado", false}});
  server_.put("elenco", "r-alli", root_elenco_row(t2));
  for (int round = 0; round < 4; ++round) {
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
    if (round == 3) {
      EXPECT_EQ(s.pull.errors, 0u);
    }
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM sync_pull_apartado"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM elenco WHERE id = 'r-alli' AND eliminado = 1"), 1);
  auto c = db_.conn();
  EXPECT_EQ(db::query_scalar<std::string>(
                *c, "SELECT group_concat(cancion_id) FROM (SELECT cancion_id FROM elenco_cancion WHERE elenco_id = "
                    "'r-aqui' ORDER BY cancion_id)")
                .value(),
            "alli-1,alli-2,alli-3,aqui-1,aqui-2");
  EXPECT_EQ(n("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id <> 'r-aqui'"), 0);
  EXPECT_TRUE(testing::outbox(*c).empty());
}

// A device that never held a collection learns of its subcollection's whole-row deletion, which
// comes first, and of the collection's. The subcollection's deletion, set aside for its parent,
// ends in the first pull that can tell whether the parent comes: kept in that same pull once a
// whole-row parent came later in it; dropped, its parent never to come, once a parent that came
// with its flags alone (as older versions sent it) and all the collections' pages have come.
// Meanwhile (pages of one row) it waits aside.
TEST_F(PullStepTest, ADeletionSetAsideForItsParentEndsOnceThePullCanTellWhetherItComes) {
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
  }
  const std::string at = "2026-06-01T00:00:00.000Z";
  const json flags = {{"eliminado", true}, {"eliminado_at", at}};
  auto coleccion = [&](json padre) {
    return json{{"nombre", "Dentro"}, {"usuario_id", "u1"}, {"coleccion_padre_id", std::move(padre)}, {"posicion", 0},
                {"created_at", at}, {"updated_at", at}, {"eliminado", true}, {"eliminado_at", at}};
  };
  struct Case {
    std::string name, sub, top;
    bool parent_whole;
    size_t page;
    std::vector<std::pair<uint64_t, int64_t>> pulls;  // each pull's errors, and the rows set aside after it
    int64_t kept;                                     // of the two collections, kept deleted
  };
  const std::vector<Case> cases = {
      {"a whole-row parent later in the pull", "sub1", "top1", true, 1000, {{0, 0}}, 2},
      {"a parent with its flags alone, one row a page", "sub2", "top2", false, 1, {{1, 1}, {0, 0}, {0, 0}}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    server_.put("coleccion", k.sub, coleccion(k.top), true);
    server_.put("coleccion", k.top, k.parent_whole ? coleccion(nullptr) : flags, true);
    server_.set_page_size(k.page);
    for (size_t round = 0; round < k.pulls.size(); ++round) {
      SCOPED_TRACE(round);
      CycleState s = state();
      ASSERT_TRUE(pull_user_data(s));
      EXPECT_EQ(s.pull.errors, k.pulls[round].first);
      EXPECT_EQ(n("SELECT COUNT(*) FROM sync_pull_apartado"), k.pulls[round].second);
    }
    EXPECT_EQ(n("SELECT COUNT(*) FROM coleccion WHERE id IN ('" + k.sub + "', '" + k.top + "') AND eliminado = 1"), k.kept);
  }
}

// A value that the program could not read back from its column, of another kind or out of the
// range the records read, keeps its row out of the tables: the row is set aside and the status
// says so, and the user's other sessions, items and accounts stay readable. Amounts of 2e9 cents
// each are taken and summed right.
TEST_F(PullStepTest, ARowWithAValueItsColumnCannotGiveBackIsSetAsideAndTheRestStaysReadable) {
  testing::SignedInUser me(db_);
  const std::string u = me.id();
  const std::string at = "2025-01-08T10:00:00.000Z";
  auto sesion = [&](json duracion) {
    return json{{"titulo", "Lunes"}, {"duracion_estimada_segundos", std::move(duracion)}, {"created_at", at}};
  };
  auto item = [&](json posicion) { return json{{"sesion_id", "s1"}, {"posicion", std::move(posicion)}}; };
  auto pago = [&](json centimos) {
    return json{{"alumno_id", "al1"}, {"grupo_id", "g1"}, {"importe", 0}, {"fecha", "2025-01-08"},
                {"modalidad", "mensual"}, {"estado", "pagado"}, {"importe_centimos", std::move(centimos)},
                {"created_at", at}};
  };
  server_.put("sesion", "s1", sesion(3600));
  server_.put("sesion", "s2", sesion("long"));
  server_.put("sesion_autor", "s1:" + u, json{{"rol", "propietario"}, {"fecha_incorporacion", at}});
  server_.put("sesion_autor", "s2:" + u, json{{"rol", "propietario"}, {"fecha_incorporacion", at}});
  server_.put("item_sesion", "i1", item(0));
  server_.put("item_sesion", "i2", item("abc"));
  server_.put("grupo", "g1",
              json{{"usuario_id", u}, {"nombre", "G"}, {"nivel_id", 1}, {"estado", "activo"}, {"tipo", "regular"},
                   {"created_at", at}});
  server_.put("alumno", "al1", json{{"usuario_id", u}, {"nombre", "Ana"}, {"created_at", at}});
  server_.put("grupo_alumno", "g1:al1", json{{"estado", "activo"}, {"fecha_incorporacion", "2025-01-01"}});
  server_.put("registro_pago", "p1", pago(2000000000));
  server_.put("registro_pago", "p2", pago(2000000000));
  server_.put("registro_pago", "p3", pago(json(int64_t{9223372036854775000})));
  {
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
    EXPECT_EQ(s.pull.errors, 4u);  // and the author link of the session set aside, which waits for it
  }
  {
    auto c = db_.conn();
    const auto aside = *db::list_set_aside_rows(*c);
    std::map<std::string, std::string> errors;
    for (const db::SetAsideRow& r : aside) errors[r.entidad_tipo + ":" + r.entidad_id] = r.ultimo_error;
    ASSERT_EQ(errors.size(), 4u) << [&] {
      std::string out;
      for (const auto& [k, v] : errors) out += k + ": " + v + "\n";
      return out;
    }();
    EXPECT_NE(errors["sesion:s2"].find("sesion.duracion_estimada_segundos"), std::string::npos) << errors["sesion:s2"];
    EXPECT_NE(errors["item_sesion:i2"].find("item_sesion.posicion"), std::string::npos) << errors["item_sesion:i2"];
    EXPECT_NE(errors["registro_pago:p3"].find("registro_pago.importe_centimos"), std::string::npos)
        << errors["registro_pago:p3"];
    const auto status = *set_aside_status(*c);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("4 pulled changes could not be applied"), std::string::npos) << *status;
  }
  db::DbPool& pool = db_.pool();
  const auto listed = commands::list_sesiones(pool, std::nullopt);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE(commands::list_recent_sesiones(pool, std::nullopt)) << "recent sessions";
  EXPECT_TRUE(commands::get_sesion(pool, "s1"));
  const auto items = commands::list_items_sesion(pool, "s1");
  ASSERT_TRUE(items) << items.error().display();
  EXPECT_EQ(items->size(), 1u);
  const auto resumen = commands::cuentas_resumen(pool, u, "2025-01", "2025-12", "caja");
  ASSERT_TRUE(resumen) << resumen.error().display();
  EXPECT_EQ(resumen->total.cobrado_centimos, 4000000000);
  const auto movimientos = commands::cuentas_movimientos(pool, u, "2025-01-01", "2025-12-31");
  ASSERT_TRUE(movimientos) << movimientos.error().display();
  EXPECT_EQ(movimientos->size(), 2u);
  const auto cuenta = commands::bookkeeping::cuentas_cuenta_alumno(pool, "g1", "al1");
  ASSERT_TRUE(cuenta) << cuenta.error().display();
  EXPECT_EQ(cuenta->cobros.size(), 2u);
  EXPECT_TRUE(commands::bookkeeping::cuentas_grupo(pool, "g1"));
}

// Every column of every synced table, walked over its schema: a pulled value of a kind or range
// that the program cannot read back from the column sets its row aside, naming the column; a
// value it can read applies; and afterwards every table holds only values of its columns' kinds
// and ranges, so that every list of them reads. A column of a new kind fails here until the
// check knows how the program reads it.
TEST_F(PullStepTest, EveryColumnOfEverySyncedTableTakesOnlyValuesTheProgramReadsBack) {
  // One connection with the parents' checks off: the parents are not what this walk is about.
  db::PoolOptions one;
  one.size = 1;
  one.create_timeout = std::chrono::seconds(60);
  auto pool = db::DbPool::open(db_.dir() / "marvolt.db", std::string(64, 'k'), one).value();
  {
    auto c = pool->get().value();
    exec_ok(*c, "PRAGMA foreign_keys = OFF");
    testing::add_usuario(*c, "u1");
    exec_ok(*c, "INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c1', 'C', 't', 't')");
    exec_ok(*c, "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) "
                "VALUES ('ar1', 'A', 'a', 'desconocido', 't', 't')");
  }
  enum class Outcome { Applied, SetAside, KeptOut };
  struct Case {
    std::string type, id, column;
    json value;
    Outcome outcome;
  };
  struct TableColumn {
    std::string name, declared;
  };
  auto table_columns = [&](db::Connection& c, const std::string& table) {
    return *db::query(c, "SELECT name, type FROM pragma_table_info(?1)",
                      [](const db::Row& r) { return TableColumn{r.get<std::string>(0), r.get<std::string>(1)}; }, table);
  };
  // The column of each unique key that a case makes its own, so that the cases of a table are
  // not one thing to it: the key's last column that the sample gives.
  auto distinct_columns = [&](db::Connection& c, const std::string& table, const json& sample) {
    std::vector<std::string> out;
    const auto indexes = *db::query(c, "SELECT name FROM pragma_index_list(?1) WHERE \"unique\" = 1 AND origin != 'pk'",
                                    [](const db::Row& r) { return r.get<std::string>(0); }, table);
    for (const std::string& index : indexes) {
      const auto names = *db::query(c, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno",
                                    [](const db::Row& r) { return r.get<std::string>(0); }, index);
      for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (sample.contains(*it)) {
          out.push_back(*it);
          break;
        }
    }
    return out;
  };
  std::vector<Case> cases;
  {
    auto c = pool->get().value();
    for (std::string_view type_view : db::SYNCABLE_ENTITY_TYPES) {
      const std::string type(type_view);
      if (type == "danza_contenido_fuente") continue;  // never pulled
      const json& sample = pushed_record_samples().at(type);
      const auto keys = link_key_columns(type);
      const auto distinct = distinct_columns(*c, type, sample);
      for (const TableColumn& col : table_columns(*c, type)) {
        if (col.name == "id" || (keys && (col.name == keys->first || col.name == keys->second))) continue;
        if (type == "cancion_artista" && col.name != "orden") continue;  // the others come from the id
        const ColumnKind kind = column_kind(col.declared);
        ASSERT_NE(kind, ColumnKind::Numeric) << type << "." << col.name << ": a column of a kind the check does not know";
        std::vector<std::pair<json, Outcome>> values;
        switch (kind) {
          case ColumnKind::Integer: {
            const IntegerRange range = integer_range(type, col.name);
            values = {{"abc", Outcome::SetAside}, {json::array({1}), Outcome::SetAside}, {2.5, Outcome::SetAside},
                      {json(range.max), Outcome::Applied}, {json(range.min), Outcome::Applied},
                      {"12", Outcome::Applied}, {3.0, Outcome::Applied}};
            if (range.max < std::numeric_limits<int64_t>::max()) values.push_back({json(range.max + 1), Outcome::SetAside});
            if (range.min > std::numeric_limits<int64_t>::min()) values.push_back({json(range.min - 1), Outcome::SetAside});
            else values.push_back({json(std::numeric_limits<uint64_t>::max()), Outcome::SetAside});
            break;
          }
          case ColumnKind::Real:
            values = {{"abc", Outcome::SetAside}, {json::object(), Outcome::SetAside}, {7, Outcome::Applied},
                      {"2.5", Outcome::Applied}};
            break;
          case ColumnKind::Blob:
            values = {{"abc", Outcome::SetAside}, {7, Outcome::SetAside}, {json::array({1, 256}), Outcome::SetAside},
                      {json::array({1, 2}), Outcome::Applied}};
            break;
          case ColumnKind::Text:
            values = {{7, Outcome::Applied}, {json::object({{"a", 1}}), Outcome::Applied}};
            break;
          case ColumnKind::Numeric: break;
        }
        for (auto& [value, outcome] : values) {
          // The appliers' own rules first: a waveform that is no Base64 text is left out, an
          // order of a song's artist that is no integer counts as 0, and a dance whose flag
          // reads as official stays out.
          if (type == "cancion" && col.name == "waveform_data") outcome = Outcome::Applied;
          if (type == "cancion_artista" && !value.is_number_integer()) outcome = Outcome::Applied;
          if (type == "danza" && col.name == "es_oficial" && is_truthy_oficial(value)) outcome = Outcome::KeptOut;
          const std::string tag = fmt::format("{}-{}-{}", type, col.name, cases.size());
          const std::string id = type == "cancion_artista" ? "c1:ar1:" + tag : keys ? tag + ":v" : tag;
          json data = sample;
          for (const std::string& d : distinct) data[d] = tag;
          data[col.name] = value;
          server_.put(type, id, data);
          cases.push_back({type, id, col.name, value, outcome});
        }
      }
    }
  }
  {
    CycleState s(*pool, *http::build_api_client(), SecretString(std::string("token")));
    ASSERT_TRUE(pull_user_data(s));
  }
  auto c = pool->get().value();
  std::map<std::string, std::string> aside;
  const std::vector<db::SetAsideRow> kept_rows = db::list_set_aside_rows(*c).value();
  for (const db::SetAsideRow& r : kept_rows) aside[r.entidad_tipo + ":" + r.entidad_id] = r.ultimo_error;
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("{}.{} = {}", k.type, k.column, k.value.dump()));
    const auto kept = aside.find(k.type + ":" + k.id);
    if (k.outcome == Outcome::SetAside) {
      ASSERT_NE(kept, aside.end());
      EXPECT_NE(kept->second.find(fmt::format(" {}.{} ", k.type, k.column)), std::string::npos) << kept->second;
      continue;
    }
    if (kept != aside.end()) {
      // A value the column holds may still be one the table's own checks refuse.
      EXPECT_NE(kept->second.find("CHECK constraint failed"), std::string::npos) << kept->second << " @" << k.id;
      continue;
    }
    const auto keys = link_key_columns(k.type);
    const std::string where =
        k.type == "cancion_artista" ? fmt::format("cancion_id = 'c1' AND rol = '{}'", k.id.substr(7))
        : keys ? fmt::format("{} = '{}'", keys->first, k.id.substr(0, k.id.size() - 2))
               : fmt::format("id = '{}'", k.id);
    EXPECT_EQ(count(*c, fmt::format("SELECT COUNT(*) FROM {} WHERE {}", k.type, where)),
              k.outcome == Outcome::Applied ? 1 : 0);
  }
  EXPECT_TRUE(*set_aside_status(*c));
  // What the tables hold afterwards: each value of its column's kind and range.
  for (std::string_view type_view : db::SYNCABLE_ENTITY_TYPES) {
    const std::string type(type_view);
    for (const TableColumn& col : table_columns(*c, type)) {
      SCOPED_TRACE(type + "." + col.name);
      const ColumnKind kind = column_kind(col.declared);
      const char* held = kind == ColumnKind::Integer ? "'integer'"
                         : kind == ColumnKind::Real  ? "'integer', 'real'"
                         : kind == ColumnKind::Text  ? "'text'"
                                                     : "'blob'";
      EXPECT_EQ(count(*c, fmt::format("SELECT COUNT(*) FROM {} WHERE typeof({}) NOT IN ('null', {})", type, col.name, held)),
                0);
      if (kind != ColumnKind::Integer) continue;
      const IntegerRange range = integer_range(type, col.name);
      EXPECT_EQ(count(*c, fmt::format("SELECT COUNT(*) FROM {} WHERE {} NOT BETWEEN {} AND {}", type, col.name, range.min,
                                      range.max)),
                0);
    }
  }
}

// A bucket's watermark moves only by the rows of its own type applied or set aside with a
// version that orders them: a session at the top of the range, a group at 2^53 and a session
// served in the tags' bucket move no mark, so that the rows changed after them still arrive.
TEST_F(PullStepTest, AWatermarkMovesOnlyByItsOwnRowsWithVersionsThatOrderThem) {
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
  }
  const json grupo = {{"usuario_id", "u1"}, {"nombre", "G"}, {"nivel_id", 1}, {"estado", "activo"}, {"tipo", "regular"}};
  std::map<std::string, int64_t> marks = {
      {"sesion", server_.put("sesion", "s1", json{{"titulo", "Lunes"}})},
      {"grupo", server_.put("grupo", "g1", grupo)},
      {"tag", server_.put("tag", "t1", tag_data("uno"))},
  };
  struct Faulty {
    std::string type, id, bucket;
    int64_t version;
    json data;
    bool applied;
  };
  const std::vector<Faulty> faulty = {
      {"sesion", "s-top", "sesion", std::numeric_limits<int64_t>::max(), json{{"titulo", "Arriba"}}, false},
      {"grupo", "g-2-53", "grupo", int64_t{1} << 53, grupo, false},
      {"sesion", "s-stray", "tag", 500, json{{"titulo", "Perdida"}}, true},
  };
  for (const Faulty& f : faulty)
    server_.put_as(f.type, f.id, f.data, f.version, f.bucket == f.type ? std::nullopt : std::optional(f.bucket));
  {
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
    EXPECT_EQ(s.pull.errors, 2u);
    EXPECT_TRUE(s.changed_types.contains("sesion"));
  }
  for (const auto& [type, mark] : marks) EXPECT_EQ(watermark(type), std::to_string(mark)) << type;
  for (const Faulty& f : faulty) {
    SCOPED_TRACE(f.id);
    EXPECT_EQ(n(fmt::format("SELECT COUNT(*) FROM {} WHERE id = '{}'", f.type, f.id)), f.applied ? 1 : 0);
    EXPECT_EQ(n(fmt::format("SELECT COUNT(*) FROM sync_pull_apartado WHERE entidad_id = '{}' AND sync_version = 0 AND "
                            "ultimo_error LIKE '%sync_version%'",
                            f.id)),
              f.applied ? 0 : 1);
  }
  // Rows changed on the server afterwards arrive, and the rows set aside leave once a copy of
  // theirs that orders them applies.
  server_.put("sesion", "s2", json{{"titulo", "Martes"}});
  marks["sesion"] = server_.put("sesion", "s-top", json{{"titulo", "Arriba"}});
  marks["grupo"] = server_.put("grupo", "g-2-53", grupo);
  marks["tag"] = server_.put("tag", "t2", tag_data("dos"));
  {
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
    EXPECT_EQ(s.pull.errors, 0u);
  }
  for (const auto& [type, mark] : marks) EXPECT_EQ(watermark(type), std::to_string(mark)) << type;
  EXPECT_EQ(n("SELECT COUNT(*) FROM sesion WHERE id IN ('s2', 's-top')"), 2);
  EXPECT_EQ(n("SELECT COUNT(*) FROM grupo WHERE id = 'g-2-53'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM tag WHERE id = 't2'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM sync_pull_apartado"), 0);
}

// The device holds session s1 deleted on 1 June; the server has item i1 of it, written on 1 July
// by a device that had not seen the deletion. After one pull the item must still wait, unstored
// and unqueued.
void hold_a_deleted_session_and_pull_its_later_item(testing::TestDb& db, testing::FakeSyncServer& server,
                                                    const std::function<CycleState()>& state,
                                                    const std::function<int64_t(const std::string&)>& n) {
  {
    auto c = db.conn();
    testing::add_usuario(*c, "u1");
    exec_ok(*c, "INSERT INTO sesion (id, titulo, created_at, updated_at, eliminado, eliminado_at) VALUES "
                "('s1', 'Lunes', 'a', '2026-06-01T00:00:00.000Z', 1, '2026-06-01T00:00:00.000Z')");
  }
  server.put("item_sesion", "i1", json{{"sesion_id", "s1"}, {"posicion", 0}, {"notas", "escrita despues"},
                                       {"created_at", "2026-07-01T00:00:00.000Z"}, {"updated_at", "2026-07-01T00:00:00.000Z"}});
  {
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM item_sesion WHERE id = 'i1'"), 0) << "the row waits";
  EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_id = 'i1'"), 0);
}

// A row written under a session after this device's deletion of it waits while the server has
// more sessions to send: the session's own newer row, made live again, may be among them, and
// the row must not go with a deletion the server has since undone. Once every session has come,
// the row applies under its live session, and nothing is queued against it.
TEST_F(PullStepTest, ARowWrittenAfterItsSessionsDeletionWaitsForTheSessionsStillToCome) {
  server_.set_page_size(1);
  const auto sesion = [](const char* titulo, const char* at) {
    return json{{"titulo", titulo}, {"created_at", "2026-02-01T00:00:00.000Z"}, {"updated_at", at}};
  };
  server_.put("sesion", "s0", sesion("Martes", "2026-05-01T00:00:00.000Z"));
  server_.put("sesion", "s1", sesion("Lunes otra vez", "2026-08-01T00:00:00.000Z"));
  hold_a_deleted_session_and_pull_its_later_item(db_, server_, [&] { return state(); }, [&](const std::string& q) { return n(q); });
  for (int round = 0; round < 2; ++round) {
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
    EXPECT_EQ(s.pull.errors, 0u);
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM sesion WHERE id = 's1' AND eliminado = 0"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM item_sesion WHERE id = 'i1' AND eliminado = 0 AND notas = 'escrita despues'"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_id = 'i1'"), 0);
}

// So does one while this device's own deletion of the session waits to be sent: the server may
// keep a newer live session over that deletion (here another device's later write of it), and
// the row would go with a deletion that lost. Once the deletion has settled, losing, the row
// applies under the live session.
TEST_F(PullStepTest, ARowWrittenAfterItsSessionsDeletionWaitsWhileThatDeletionIsUnsent) {
  exec_ok(*db_.conn(), "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, updated_at) "
                       "VALUES ('q1', 'sesion', 's1', 'eliminar', '{}', '2026-06-01T00:00:00.000Z', '2026-06-01T00:00:00.000Z')");
  server_.put("sesion", "s1", json{{"titulo", "Lunes y mas"}, {"created_at", "2026-02-01T00:00:00.000Z"},
                                   {"updated_at", "2026-07-01T00:00:00.000Z"}});
  hold_a_deleted_session_and_pull_its_later_item(db_, server_, [&] { return state(); }, [&](const std::string& q) { return n(q); });
  // The deletion reaches the server and loses: the device is left to take the server's session,
  // which the push's answer (a conflict without a copy) has the next pull bring again.
  exec_ok(*db_.conn(), "DELETE FROM cola_sincronizacion WHERE id = 'q1'");
  ASSERT_TRUE(pull_type_again_from(*db_.conn(), "sesion", std::nullopt));
  {
    CycleState s = state();
    ASSERT_TRUE(pull_user_data(s));
    EXPECT_EQ(s.pull.errors, 0u);
  }
  EXPECT_EQ(n("SELECT COUNT(*) FROM sesion WHERE id = 's1' AND eliminado = 0"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM item_sesion WHERE id = 'i1' AND eliminado = 0"), 1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_id = 'i1'"), 0);
}

}  // namespace
}  // namespace marvolt::sync
