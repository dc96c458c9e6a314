#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/outbox.hpp"
#include "db/outbox_hold.hpp"
#include "db/queries/alumnos.hpp"
#include "db/queries/colecciones.hpp"
#include "db/queries/sesiones.hpp"
#include "support/session_rows.hpp"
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
  // One by one, and within a batch, which merges into a waiting row by its own statement.
  for (const bool batched : {false, true}) {
    for (const auto& k : cases) {
      const std::string entity = "s-" + std::to_string(++n);
      const std::string first = enqueue(*c, "sesion", entity, k.old_op, {{"v", 1}}).value();
      std::optional<OutboxBatch> batch;
      if (batched) batch.emplace(*c);
      const std::string second = enqueue(*c, "sesion", entity, k.new_op, {{"v", 2}}).value();
      batch.reset();
      EXPECT_EQ(first, second);
      const auto r = rows(*c, entity);
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].operacion, k.merged) << codec::enum_text(k.old_op) << " then " << codec::enum_text(k.new_op)
                                          << (batched ? " in a batch" : "");
      EXPECT_EQ(r[0].datos, R"({"v":2})");
    }
  }
}

// A change that makes a row live again (a restore) after a deletion that still waits leaves a
// live operation: a creation, which stands whether or not the server ever had the row. A change
// that leaves the row deleted, or says nothing of it, keeps the deletion.
TEST(OutboxTest, ARestoreAfterAWaitingDeletionIsSentAsTheLiveRow) {
  using enum SyncOperation;
  struct Case {
    std::vector<SyncOperation> waiting;  // the changes queued before
    SyncOperation arriving;
    json datos;
    const char* merged;
  };
  const json live = {{"eliminado", false}, {"eliminado_at", nullptr}, {"importe_centimos", 1250}};
  const Case cases[] = {
      // Deleted after a sync, then restored.
      {{Delete}, Update, live, "crear"},
      {{Delete}, Update, {{"eliminado", 0}}, "crear"},
      // Made here and deleted before any sync, then restored: the server never had it.
      {{Create, Delete}, Update, live, "crear"},
      {{Delete}, Update, {{"eliminado", true}, {"eliminado_at", "t"}}, "eliminar"},
      {{Delete}, Update, {{"nota", "x"}}, "eliminar"},
      {{Delete}, Update, json::array({1, 2}), "eliminar"},
      {{Delete}, Delete, live, "eliminar"},
      {{Update}, Update, live, "actualizar"},
      {{Create}, Update, live, "crear"},
  };
  testing::TestDb db;
  auto c = db.conn();
  int n = 0;
  for (const bool batched : {false, true}) {
    for (const auto& k : cases) {
      const std::string entity = "p-" + std::to_string(++n);
      for (SyncOperation op : k.waiting)
        ASSERT_TRUE(enqueue(*c, "registro_pago", entity, op, {{"eliminado", op == Delete}}));
      std::optional<OutboxBatch> batch;
      if (batched) batch.emplace(*c);
      ASSERT_TRUE(enqueue(*c, "registro_pago", entity, k.arriving, k.datos));
      batch.reset();
      const auto r = rows(*c, entity);
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].operacion, k.merged) << codec::enum_text(k.waiting.back()) << " then "
                                          << codec::enum_text(k.arriving) << " " << k.datos.dump()
                                          << (batched ? " in a batch" : "");
    }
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

// While the store changes hands the outbox of that database takes no change, alone, in a batch or
// inside a transaction (which rolls back whole); another database's outbox still does, and once
// the hold ends so does this one's. A transaction that recorded its change before the hold began
// commits it.
TEST(OutboxTest, NoChangeIsTakenWhileTheStoreChangesHands) {
  testing::TestDb db;
  testing::TestDb other;
  auto c = db.conn();
  const auto count = [&] { return db::query_scalar<int64_t>(*c, "SELECT count(*) FROM cola_sincronizacion").value(); };
  auto before = db::Transaction::begin(*c).value();
  ASSERT_TRUE(enqueue(*c, "sesion", "s-before", SyncOperation::Create, json::object()));
  {
    OutboxHold held(db.pool().path());
    ASSERT_TRUE(before.commit()) << "a change recorded before the hold is the switch's to dump";
    EXPECT_EQ(enqueue(*c, "sesion", "s-alone", SyncOperation::Create, json::object()).error(),
              AppError::sync(kStoreChangingHands));
    {
      OutboxBatch batch(*c);
      EXPECT_FALSE(enqueue(*c, "sesion", "s-batch", SyncOperation::Create, json::object()));
    }
    const auto in_tx = db::in_transaction(*c, [&]() -> Result<void> {
      MV_TRYV(c->exec("UPDATE configuracion_local SET valor = valor"));
      MV_TRY(enqueue(*c, "sesion", "s-tx", SyncOperation::Create, json::object()));
      return {};
    });
    EXPECT_EQ(in_tx.error(), AppError::sync(kStoreChangingHands));
    EXPECT_EQ(count(), 1);
    auto oc = other.conn();
    EXPECT_TRUE(enqueue(*oc, "sesion", "s-other", SyncOperation::Create, json::object())) << "another database";
  }
  EXPECT_TRUE(enqueue(*c, "sesion", "s-after", SyncOperation::Create, json::object()));
  EXPECT_EQ(count(), 2);
}

// ---- batches ------------------------------------------------------------------------------

// One change of a script, recorded at its own instant; `as_text` records it through enqueue_text.
struct ScriptedChange {
  const char* type;
  const char* entity;
  SyncOperation op;
  json data;
  const char* at;
  bool as_text = false;
};

// Merges of every kind, a row the sync has sent already, a waiting row that failed before, a type
// that is not syncable, several types in turn and instants that change within a millisecond's
// text and across it.
std::vector<ScriptedChange> outbox_script() {
  using enum SyncOperation;
  return {
      {"sesion", "s-1", Create, {{"titulo", "a"}, {"id", "s-1"}}, "2026-03-01T10:00:00.000Z"},
      {"item_sesion", "i-1", Create, {{"posicion", 0}}, "2026-03-01T10:00:00.000Z"},
      {"sesion", "s-1", Update, {{"titulo", "b"}}, "2026-03-01T10:00:00.001Z"},
      {"item_sesion", "i-1", Delete, deletion_payload("2026-03-01T10:00:00.001Z"), "2026-03-01T10:00:00.001Z", true},
      {"sesion", "s-2", Delete, deletion_payload("x"), "2026-03-01T10:00:00.001Z"},
      {"sesion", "s-2", Create, {{"titulo", "otra vez"}}, "2026-03-01T10:00:00.002Z", true},
      {"Sesion", "s-3", Create, json::object(), "2026-03-01T10:00:00.002Z"},
      {"sesion", "s-sent", Update, {{"titulo", "después del envío"}}, "2026-03-01T10:00:01.000Z"},
      {"sesion", "s-wait", Update, {{"titulo", "reintento"}}, "2026-03-01T10:00:01.000Z"},
      {"sesion_tag", "s-1:t-1", Create, link_payload("tag_id", "t-1", "sesion_id", "s-1"), "2026-03-01T10:00:02.500Z"},
      {"sesion_tag", "s-1:t-1", Delete, link_deletion_payload("sesion_id", "s-1", "tag_id", "t-1", "y"),
       "2026-03-01T10:00:02.500Z"},
      {"sesion", "s-1", Update, {{"titulo", "c"}}, "2026-03-01T10:00:02.999Z", true},
      {"item_sesion", "i-2", Update, {{"posicion", 1}}, "2026-03-01T10:00:03.000Z"},
  };
}

// The rows an earlier sync left: one sent, one waiting after a failed attempt.
void seed_outbox(Connection& c) {
  ASSERT_TRUE(c.exec(
      "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, estado, intentos, "
      "ultimo_error) VALUES ('seed-sent', 'sesion', 's-sent', 'crear', '{}', '2020-01-01T00:00:00.000Z', "
      "'sincronizado', 1, NULL), ('seed-wait', 'sesion', 's-wait', 'crear', '{\"v\":0}', "
      "'2020-01-01T00:00:00.000Z', 'pendiente', 2, 'x')"));
}

struct ScriptRun {
  std::vector<std::string> answers;  // an id, or the error's text
  std::vector<std::string> rows;     // every row in rowid order, the id given as the answer it is
};

ScriptRun run_outbox_script(Connection& c) {
  ScriptRun run;
  for (const ScriptedChange& k : outbox_script()) {
    set_fixed_clock(parse_iso_instant(k.at));
    const auto r = k.as_text ? enqueue_text(c, k.type, k.entity, k.op, [&] { return k.data.dump(); })
                             : enqueue(c, k.type, k.entity, k.op, k.data);
    run.answers.push_back(r ? *r : r.error().display());
  }
  set_fixed_clock(std::nullopt);
  return run;
}

std::vector<std::string> outbox_rows(Connection& c, const std::vector<std::string>& answers) {
  return db::query(c,
                   "SELECT id, entidad_tipo, entidad_id, operacion, datos, created_at, estado, CAST(intentos AS TEXT), "
                   "coalesce(ultimo_error, '-'), coalesce(updated_at, '-') FROM cola_sincronizacion ORDER BY rowid",
                   [&](const db::Row& r) {
                     const std::string id = r.get<std::string>(0);
                     const auto answered = std::find(answers.begin(), answers.end(), id);
                     std::string row = answered == answers.end()
                                           ? id
                                           : "answer " + std::to_string(answered - answers.begin());
                     for (int i = 1; i < 10; ++i) row += " | " + r.get<std::string>(i);
                     return row;
                   })
      .value();
}

// The answers with each id given as the first answer that is the same id.
std::vector<std::string> answer_pattern(const std::vector<std::string>& answers) {
  std::vector<std::string> out;
  for (const std::string& a : answers) {
    const auto first = std::find(answers.begin(), answers.end(), a);
    const bool is_id = a.size() == 36 && a[8] == '-';
    out.push_back(is_id ? "answer " + std::to_string(first - answers.begin()) : a);
  }
  return out;
}

TEST(OutboxBatchTest, StoresExactlyWhatTheCallsStoreOneByOne) {
  testing::TestDb one_by_one_db, batched_db;
  auto one_by_one = one_by_one_db.conn();
  auto batched = batched_db.conn();
  seed_outbox(*one_by_one);
  seed_outbox(*batched);

  ScriptRun single = run_outbox_script(*one_by_one);
  ScriptRun batch;
  {
    OutboxBatch outbox(*batched);
    batch = run_outbox_script(*batched);
  }
  single.rows = outbox_rows(*one_by_one, single.answers);
  batch.rows = outbox_rows(*batched, batch.answers);

  EXPECT_EQ(answer_pattern(batch.answers), answer_pattern(single.answers));
  EXPECT_EQ(batch.rows, single.rows);
  // And what the rows are: merged in place, a sent row left alone, the waiting row keeping its
  // attempts and error, each new row stamped at its own instant, each merge at its own too.
  EXPECT_EQ(single.rows,
            (std::vector<std::string>{
                "seed-sent | sesion | s-sent | crear | {} | 2020-01-01T00:00:00.000Z | sincronizado | 1 | - | -",
                R"(answer 8 | sesion | s-wait | crear | {"titulo":"reintento"} | 2020-01-01T00:00:00.000Z | pendiente | 2 | x | 2026-03-01T10:00:01.000Z)",
                R"(answer 0 | sesion | s-1 | crear | {"titulo":"c"} | 2026-03-01T10:00:00.000Z | pendiente | 0 | - | 2026-03-01T10:00:02.999Z)",
                R"(answer 1 | item_sesion | i-1 | eliminar | {"eliminado":true,"eliminado_at":"2026-03-01T10:00:00.001Z"} | 2026-03-01T10:00:00.000Z | pendiente | 0 | - | 2026-03-01T10:00:00.001Z)",
                R"(answer 4 | sesion | s-2 | crear | {"titulo":"otra vez"} | 2026-03-01T10:00:00.001Z | pendiente | 0 | - | 2026-03-01T10:00:00.002Z)",
                R"(answer 7 | sesion | s-sent | actualizar | {"titulo":"después del envío"} | 2026-03-01T10:00:01.000Z | pendiente | 0 | - | 2026-03-01T10:00:01.000Z)",
                R"(answer 9 | sesion_tag | s-1:t-1 | eliminar | {"eliminado":true,"eliminado_at":"y","sesion_id":"s-1","tag_id":"t-1"} | 2026-03-01T10:00:02.500Z | pendiente | 0 | - | 2026-03-01T10:00:02.500Z)",
                R"(answer 12 | item_sesion | i-2 | actualizar | {"posicion":1} | 2026-03-01T10:00:03.000Z | pendiente | 0 | - | 2026-03-01T10:00:03.000Z)",
            }));
  EXPECT_EQ(single.answers[8], "seed-wait");
  EXPECT_EQ(single.answers[6], "Sync error: Entity type 'Sesion' is not syncable");
}

TEST(OutboxBatchTest, ReportsTheQueueChangeOnceWhenItCloses) {
  testing::TestDb db;
  auto c = db.conn();
  std::vector<std::string> events;
  c->set_event_sink([&](std::string_view e) { events.emplace_back(e); });

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(enqueue(*c, "sesion", "s-" + std::to_string(i), SyncOperation::Create, {}));
  EXPECT_EQ(events.size(), 3u) << "one by one, one event per change";

  events.clear();
  {
    OutboxBatch outer(*c);
    {
      OutboxBatch inner(*c);
      for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(enqueue(*c, "sesion", "s-" + std::to_string(i), SyncOperation::Update, {}));
    }
    EXPECT_TRUE(events.empty()) << "an inner batch leaves the report to the outer one";
    EXPECT_FALSE(enqueue(*c, "x", "s-9", SyncOperation::Update, {}));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"sync-queue-changed"}));

  events.clear();
  {
    OutboxBatch nothing(*c);
    EXPECT_FALSE(enqueue(*c, "x", "s-9", SyncOperation::Update, {}));
  }
  EXPECT_TRUE(events.empty()) << "a batch that recorded nothing reports nothing";
  ASSERT_TRUE(enqueue(*c, "sesion", "s-9", SyncOperation::Update, {}));
  EXPECT_EQ(events.size(), 1u) << "once the batch closed, changes are reported one by one again";
}

// A payload that cannot be written fails its change as a tree's dump fails it, inside a batch as
// outside, and the batch goes on.
TEST(OutboxBatchTest, APayloadThatIsNotUtf8FailsOnlyItsChange) {
  testing::TestDb db;
  auto c = db.conn();
  const json bad = {{"titulo", "\xff"}};
  const auto alone = enqueue(*c, "sesion", "s-1", SyncOperation::Create, bad);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().kind(), AppError::Kind::Sync);
  EXPECT_EQ(alone.error().message().rfind("Failed to serialize sync data: [json.exception.type_error.316]", 0), 0u)
      << alone.error().message();
  OutboxBatch outbox(*c);
  const auto batched = enqueue_text(*c, "sesion", "s-1", SyncOperation::Create, [&] { return bad.dump(); });
  ASSERT_FALSE(batched);
  EXPECT_EQ(batched.error(), alone.error());
  EXPECT_TRUE(enqueue(*c, "sesion", "s-1", SyncOperation::Create, {{"titulo", "bien"}}));
  EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT datos FROM cola_sincronizacion").value(), R"({"titulo":"bien"})");
}

// ---- change times --------------------------------------------------------------------------

// A row that holds a later time than the clock reads (stamped by a device whose clock runs ahead,
// or by this device before its clock was put back): each write of this device's stamps it a
// millisecond above the time it holds, and sends its change at that time with the payload saying
// the same, however the writer records it (the row read back, written as text, built with the
// clock's time as a deletion is, a link row found by its two keys). A write at the very time the
// row holds keeps it, and a copy the server sent is written with the time it gives, older or not.
TEST(ChangeTimeTest, AWriteNeverStampsARowBelowTheTimeItHolds) {
  struct Case {
    const char* name;
    const char* table;
    const char* by_entity;  // the row of the entity id
    std::function<std::string(Connection&)> make;
    std::vector<std::function<void(Connection&, const std::string&)>> writes;
  };
  const auto email = [](const char* e) {
    return [e](Connection& c, const std::string& id) {
      UpdateAlumnoInput in;
      in.email = e;
      ASSERT_TRUE(update_alumno_fields(c, id, "u1", in));
    };
  };
  const auto titulo = [](const char* t) {
    return [t](Connection& c, const std::string& id) {
      UpdateSesionInput in;
      in.titulo = t;
      ASSERT_TRUE(update_sesion_fields(c, id, in));
    };
  };
  const std::vector<Case> cases = {
      {"a student, read back", "alumno", "id = ?1",
       [](Connection& c) { return insert_alumno(c, "u1", CreateAlumnoInput{"Ana"}).value().id; },
       {email("a@x.org"), email("b@x.org")}},
      {"a session, written as text", "sesion", "id = ?1", [](Connection& c) { return testing::add_sesion(c, "u1"); },
       {titulo("Lunes"), titulo("Martes")}},
      {"a session's deletion, at the clock's time", "sesion", "id = ?1",
       [](Connection& c) { return testing::add_sesion(c, "u1"); },
       {[](Connection& c, const std::string& id) { ASSERT_TRUE(soft_delete_sesion_cascade(c, id)); }}},
      {"a session's place in a collection, a link row", "coleccion_sesion", "coleccion_id || ':' || sesion_id = ?1",
       [](Connection& c) {
         const std::string sesion = testing::add_sesion(c, "u1");
         const std::string coleccion = insert_coleccion(c, CreateColeccionInput{"Otoño"}, "u1").value().id;
         EXPECT_TRUE(link_sesion_to_coleccion(c, coleccion, sesion));
         return link_id(coleccion, sesion);
       },
       {[](Connection& c, const std::string& id) {
          ASSERT_TRUE(unlink_sesion_from_coleccion(c, id.substr(0, id.find(':')), id.substr(id.find(':') + 1)));
        }}},
  };
  constexpr const char* kNow = "2026-03-01T10:00:00.000Z";
  constexpr const char* kHeld = "2031-03-01T10:00:00.000Z";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::TestDb db;
    auto c = db.conn();
    testing::add_usuario(*c, "u1");
    set_fixed_clock(parse_iso_instant(kNow));
    const std::string id = k.make(*c);
    const std::string row_time = fmt::format("SELECT updated_at FROM {} WHERE {}", k.table, k.by_entity);
    const auto held = [&] { return query_scalar<std::string>(*c, row_time, id).value(); };
    const std::string stamp = fmt::format("UPDATE {} SET updated_at = ?2 WHERE {}", k.table, k.by_entity);
    ASSERT_TRUE(execute(*c, stamp, id, kHeld));
    int n = 0;
    for (const auto& write : k.writes) {
      testing::clear_outbox(*c);
      write(*c, id);
      const std::string above = fmt::format("2031-03-01T10:00:00.{:03}Z", ++n);
      EXPECT_EQ(held(), above) << "write " << n;
      const auto sent = testing::outbox(*c);
      const auto change =
          std::find_if(sent.begin(), sent.end(), [&](const auto& e) { return e.tipo == k.table && e.id == id; });
      ASSERT_NE(change, sent.end()) << "write " << n;
      EXPECT_EQ(change->changed_at, above) << "write " << n;
      EXPECT_EQ(json::parse(change->datos).value("updated_at", above), above) << change->datos;
    }
    set_fixed_clock(std::nullopt);
  }

  // A copy the server sent is written as it came, older than what the row held; a write at the
  // very time the row holds keeps it.
  testing::TestDb db;
  auto c = db.conn();
  testing::add_usuario(*c, "u1");
  set_fixed_clock(parse_iso_instant(kNow));
  const std::string id = insert_alumno(*c, "u1", CreateAlumnoInput{"Ana"}).value().id;
  const auto held = [&] {
    return query_scalar<std::string>(*c, "SELECT updated_at FROM alumno WHERE id = ?1", id).value();
  };
  {
    const ServerCopyScope copy(*c);
    ASSERT_TRUE(execute(*c, "UPDATE alumno SET updated_at = '2020-01-01T00:00:00.000Z' WHERE id = ?1", id));
  }
  EXPECT_EQ(held(), "2020-01-01T00:00:00.000Z");
  ASSERT_TRUE(execute(*c, "UPDATE alumno SET updated_at = ?2 WHERE id = ?1", id, kNow));
  email("c@x.org")(*c, id);
  EXPECT_EQ(held(), kNow);
  set_fixed_clock(std::nullopt);
}

}  // namespace
}  // namespace marvolt::db
