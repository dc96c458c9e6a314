/*
 * Runs the collection commands against a test database and compares the rows they write before and
 * after. One table of write commands serves three purposes: aimed at another user's collection
 * each must be refused, aimed at the user's own each must work, and with the outbox blocked each
 * must fail without a trace. Refusals and failures are judged by a text snapshot of the tables, so
 * a half-finished write shows up even when the error is right. The remaining tests cover an
 * unreadable parent and the reading views.
 */
#include <gtest/gtest.h>

#include <functional>

#include "commands/colecciones.hpp"
#include "commands/library.hpp"
#include "commands/tags_coleccion.hpp"
#include "support/coleccion_rows.hpp"
#include "support/test_db.hpp"
#include "support/unchanged_rows.hpp"

namespace marvolt::commands {
namespace {

using namespace marvolt::testing;

// Everything the collection commands write, as one text: equal texts mean nothing changed.
std::string snapshot(db::Connection& c) {
  // A top-level collection has a null parent. Without ifnull its whole joined text would be null,
  // and group_concat would leave the row out of the comparison unnoticed.
  return rows_snapshot(
      c, {"SELECT group_concat(id || nombre || ifnull(coleccion_padre_id, '-') || posicion || es_publica || "
          "updated_at || eliminado, '|') FROM coleccion",
          "SELECT group_concat(coleccion_id || sesion_id || posicion || updated_at || eliminado, '|') FROM "
          "coleccion_sesion",
          "SELECT group_concat(coleccion_id || tag_id, '|') FROM coleccion_tag",
          "SELECT group_concat(id || eliminado, '|') FROM tag",
          "SELECT group_concat(entidad_id || operacion, '|') FROM cola_sincronizacion"});
}

// The signed-in user has M (with the subcollection Ms) and M2, and the sessions s1 (in M) and
// s2; "otra" has T, which holds s2 and carries the tag "suya".
class ColeccionCommandsTest : public ::testing::Test {
 protected:
  // Parents go in before what refers to them: M before Ms, collections and sessions before their
  // links, the tag before its coleccion_tag row.
  void SetUp() override {
    add_coleccion(*c, {"M", me.id(), std::nullopt, 0});
    add_coleccion(*c, {"M2", me.id(), std::nullopt, 1});
    add_coleccion(*c, {"Ms", me.id(), std::string("M"), 0});
    add_coleccion(*c, {"T", "otra", std::nullopt, 0});
    add_sesion_row(*c, "s1", me.id());
    add_sesion_row(*c, "s2", me.id());
    add_link(*c, "M", "s1", 0);
    add_link(*c, "T", "s2", 0);
    exec_ok(*c,
            "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES "
            "('tg', 'otra', 'suya', 'suya', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'); "
            "INSERT INTO coleccion_tag VALUES ('T', 'tg')");
    // Starts each test with an empty queue, so entries in a snapshot come from the commands under
    // test.
    clear_outbox(*c);
  }
  TestDb db;
  SignedInUser me{db};
  db::PooledConnection c = db.conn();
};

// The collection and the user are given at the call, so one table can be aimed at T, at M or at a
// wrong user.
struct WriteCase {
  const char* name;
  std::function<Result<void>(db::DbPool&, const std::string& coleccion, const std::string& user)> run;
};

// Every write command, aimed at one collection.
std::vector<WriteCase> write_cases() {
  using P = db::DbPool&;
  using S = const std::string&;
  // Only the two tag commands take the user; the others ignore the argument and go by the session.
  // `reorder_colecciones` names M2 as well, so with T the list mixes an owned and a foreign
  // collection and must be refused as a whole.
  return {
      {"update_coleccion", [](P p, S k, S) { return done(update_coleccion(p, k, {std::string("Nuevo")})); }},
      {"delete_coleccion", [](P p, S k, S) { return delete_coleccion(p, k); }},
      {"add_sesion_to_coleccion", [](P p, S k, S) { return add_sesion_to_coleccion(p, k, "s2"); }},
      {"remove_sesion_from_coleccion", [](P p, S k, S) { return remove_sesion_from_coleccion(p, k, "s1"); }},
      {"reorder_colecciones", [](P p, S k, S) { return reorder_colecciones(p, {"M2", k}); }},
      {"reorder_sesiones_in_coleccion", [](P p, S k, S) { return reorder_sesiones_in_coleccion(p, k, {"s2", "s1"}); }},
      {"move_sesion_in_library (into)",
       [](P p, S k, S) { return move_sesion_in_library(p, {"s2", std::nullopt, k, false, 0}); }},
      {"move_sesion_in_library (out of)",
       [](P p, S k, S) { return move_sesion_in_library(p, {"s1", k, std::nullopt, false, std::nullopt}); }},
      {"move_coleccion_in_library", [](P p, S k, S) { return move_coleccion_in_library(p, {k, std::nullopt, 1}); }},
      {"add_tag_to_coleccion", [](P p, S k, S u) { return done(add_tag_to_coleccion(p, k, "fuego", u)); }},
      {"remove_tag_from_coleccion", [](P p, S k, S u) { return remove_tag_from_coleccion(p, k, "suya", u); }},
  };
}

TEST_F(ColeccionCommandsTest, WritesActOnlyOnTheSignedInUsersOwnCollections) {
  // The user passed is the right one, so the collection's owner is the only reason for refusal.
  for (const auto& k : write_cases()) {
    const std::string before = snapshot(*c);
    const auto refused = k.run(db.pool(), "T", me.id());
    ASSERT_FALSE(refused) << k.name;
    EXPECT_EQ(refused.error(), AppError::unauthorized("Collection not owned by the signed-in user: T")) << k.name;
    EXPECT_EQ(snapshot(*c), before) << k.name;
  }
  for (const auto& k : write_cases()) {
    // Picks the commands that take a user argument, by their name. A new case with such an
    // argument needs "tag" in its name to be covered here.
    if (std::string(k.name).find("tag") == std::string::npos) continue;
    EXPECT_EQ(k.run(db.pool(), "M", "otra").error(), AppError::unauthorized("Not the signed-in user: otra")) << k.name;
  }
  EXPECT_EQ(create_coleccion(db.pool(), {"x"}, "otra").error(), AppError::unauthorized("Not the signed-in user: otra"));
  EXPECT_EQ(create_coleccion(db.pool(), {"x", std::nullopt, std::string("T")}, me.id()).error(),
            AppError::validation("The target parent collection belongs to another user"));
  // Owning the collection that moves is not enough: its new parent must be the user's too.
  EXPECT_EQ(move_coleccion_in_library(db.pool(), {"M2", std::string("T"), std::nullopt}).error(),
            AppError::validation("The target parent collection belongs to another user"));
  EXPECT_EQ(delete_coleccion(db.pool(), "nope").error(), AppError::not_found("Collection not found: nope"));

  // The same commands do their work for the owner.
  for (const auto& k : write_cases()) {
    // Deleting M here would take it away from the cases that follow, so it is deleted last. The
    // cases run on a store that the earlier ones have changed: s1 has left M when the reorder
    // names it, and M does not carry "suya" when that tag is removed. Both must still succeed.
    if (std::string(k.name) == "delete_coleccion") continue;
    const auto r = k.run(db.pool(), "M", me.id());
    EXPECT_TRUE(r) << k.name << ": " << (r ? "" : r.error().display());
  }
  const db::Coleccion made = create_coleccion(db.pool(), {"Nueva", std::nullopt, std::string("M")}, me.id()).value();
  EXPECT_EQ(made.coleccion_padre_id, "M");
  EXPECT_TRUE(delete_coleccion(db.pool(), "M"));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM coleccion WHERE eliminado = 1"), 3);  // M, Ms and the new one

  // Without a session even an empty update and a move that names no collection are refused for
  // that reason.
  me.sign_out();
  EXPECT_EQ(update_coleccion(db.pool(), "M2", {}).error(), AppError::unauthorized("Not authenticated"));
  EXPECT_EQ(move_sesion_in_library(db.pool(), {"s1", std::nullopt, std::nullopt, false, std::nullopt}).error(),
            AppError::unauthorized("Not authenticated"));
}

TEST_F(ColeccionCommandsTest, AFailurePartWayLeavesNothingChanged) {
  // Every command below writes a row before its first outbox record, which is refused.
  exec_ok(*c,
          "CREATE TRIGGER outbox_full BEFORE INSERT ON cola_sincronizacion BEGIN SELECT RAISE(ABORT, 'outbox full'); "
          "END");
  std::vector<NamedWrite> cases;
  // `run` is copied into the lambda because the lambdas are called after the loop, when the table
  // that `k` refers to is gone.
  for (const auto& k : write_cases())
    cases.emplace_back(k.name, [&, run = k.run] { return run(db.pool(), "M", me.id()); });
  cases.emplace_back("create_coleccion", [&] { return done(create_coleccion(db.pool(), {"x"}, me.id())); });
  // The snapshot includes the outbox and the rows written before it, so it shows whether the first
  // write was rolled back.
  expect_each_fails_leaving_rows(cases, AppError::database("outbox full"), [&] { return snapshot(*c); });
}

// A parent whose row cannot be read is the database's failure, not a parent that is missing.
TEST_F(ColeccionCommandsTest, AFailingParentReadIsTheDatabasesErrorNotAMissingParent) {
  // The owner is a blob, which cannot be read as text and matches no user. Foreign keys are
  // therefore off for the insert and on again afterwards, on this connection.
  exec_ok(*c,
          "PRAGMA foreign_keys = OFF; INSERT INTO coleccion (id, nombre, usuario_id, posicion, created_at, updated_at) "
          "VALUES ('B', 'Rota', X'00', 0, 't0', 't0'); PRAGMA foreign_keys = ON");
  const std::string before = snapshot(*c);
  const auto unreadable = create_coleccion(db.pool(), {"x", std::nullopt, std::string("B")}, me.id());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), AppError::Kind::Database) << unreadable.error().display();
  // The contrast to the case above: an id with no row is reported as not found.
  EXPECT_EQ(create_coleccion(db.pool(), {"x", std::nullopt, std::string("nada")}, me.id()).error(),
            AppError::not_found("Parent collection not found: nada"));
  EXPECT_EQ(snapshot(*c), before);
}

TEST_F(ColeccionCommandsTest, TheViewsReadTheSignedInUsersCollections) {
  // The user has three collections, and two are listed at this level, M and M2. Ms belongs under
  // M.
  EXPECT_EQ(list_sesion_library(db.pool(), me.id()).value().colecciones.size(), 2u);
  EXPECT_EQ(list_sesion_library(db.pool(), "otra").error(), AppError::unauthorized("Not the signed-in user: otra"));
  EXPECT_EQ(list_colecciones_landing(db.pool(), me.id()).value().at(0).subcollections.at(0).id, "Ms");
  EXPECT_EQ(tags_for_coleccion(db.pool(), "T").value(), std::vector<std::string>{"suya"});
}

}  // namespace
}  // namespace marvolt::commands
