#include <gtest/gtest.h>

#include "db/outbox.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

struct OutboxRow {
  std::string id, operacion, datos, created_at, estado;
};

std::vector<OutboxRow> rows(db::Connection& c, const std::string& entity_id) {
  return db::query(c,
                   "SELECT id, operacion, datos, created_at, estado FROM cola_sincronizacion WHERE entidad_id = ?1 "
                   "ORDER BY rowid",
                   [](const db::Row& r) {
                     return OutboxRow{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2),
                                      r.get<std::string>(3), r.get<std::string>(4)};
                   },
                   entity_id)
      .value();
}

TEST(OutboxTest, MergeOfAWaitingChange) {
  using enum SyncOperation;
  struct Case {
    SyncOperation old_op, new_op;
    const char* merged;
  };
  const Case cases[] = {
      {Create, Create, "crear"},     {Create, Update, "crear"},     {Create, Delete, "eliminar"},
      {Update, Create, "crear"},     {Update, Update, "actualizar"}, {Update, Delete, "eliminar"},
      {Delete, Create, "crear"},     {Delete, Update, "eliminar"},  {Delete, Delete, "eliminar"},
  };
  testing::TestDb db;
  auto c = db.conn();
  int n = 0;
  for (const auto& k : cases) {
    const std::string entity = "s-" + std::to_string(++n);
    const std::string first = enqueue(*c, "sesion", entity, k.old_op, {{"v", 1}}).value();
    const std::string second = enqueue(*c, "sesion", entity, k.new_op, {{"v", 2}}).value();
    EXPECT_EQ(first, second);
    const auto r = rows(*c, entity);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].operacion, k.merged) << codec::enum_text(k.old_op) << " then " << codec::enum_text(k.new_op);
    EXPECT_EQ(r[0].datos, R"({"v":2})");
  }
}

TEST(OutboxTest, AMergeKeepsTheWaitingRowsPlaceAndASentRowIsNotMergedInto) {
  testing::TestDb db;
  auto c = db.conn();
  const std::string id = enqueue(*c, "sesion", "s-1", SyncOperation::Create, {{"titulo", "a"}}).value();
  ASSERT_TRUE(db::execute(*c, "UPDATE cola_sincronizacion SET intentos = 2, ultimo_error = 'x', created_at = "
                              "'2020-01-01T00:00:00.000Z' WHERE id = ?1", id));
  EXPECT_EQ(enqueue(*c, "sesion", "s-1", SyncOperation::Update, {{"titulo", "b"}}).value(), id);
  EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT created_at || intentos || ultimo_error FROM cola_sincronizacion "
                                              "WHERE id = ?1", id).value(),
            "2020-01-01T00:00:00.000Z2x");

  ASSERT_TRUE(db::execute(*c, "UPDATE cola_sincronizacion SET estado = 'sincronizado' WHERE id = ?1", id));
  const std::string next = enqueue(*c, "sesion", "s-1", SyncOperation::Update, {{"titulo", "c"}}).value();
  EXPECT_NE(next, id);
  const auto r = rows(*c, "s-1");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].estado, "pendiente");
  EXPECT_EQ(r[1].operacion, "actualizar");
  EXPECT_EQ(r[1].created_at.size(), 24u);
}

TEST(OutboxTest, OnlySyncableTypesAreAccepted) {
  testing::TestDb db;
  auto c = db.conn();
  for (const char* bad : {"Sesion", "sesion ", "configuracion_local", ""}) {
    auto r = enqueue(*c, bad, "x", SyncOperation::Create, json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::sync(std::string("Entity type '") + bad + "' is not syncable"));
  }
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT count(*) FROM cola_sincronizacion").value(), 0);
  EXPECT_EQ(SYNCABLE_ENTITY_TYPES.size(), 37u);
  for (auto type : SYNCABLE_ENTITY_TYPES)  // every syncable type is a table of the schema
    EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                        type).value(), 1) << type;
}

}  // namespace
}  // namespace marvolt::db
