// The outbox repairs around a push, the purge of old deletions, the forced flush and the status.
#include <gtest/gtest.h>

#include "commands/sync.hpp"
#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/sesiones.hpp"
#include "db/queries/sync_given_up.hpp"
#include "db/queries/sync_songs.hpp"
#include "support/fake_sync_server.hpp"
#include "support/groups_fixture.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"
#include "support/write_contention.hpp"
#include "sync/flush.hpp"
#include "db/outbox.hpp"
#include "sync/purge.hpp"
#include "sync/queue_repair.hpp"

namespace marvolt::sync {
namespace {

using testing::count;
using testing::exec_ok;

struct QueueRow {
  std::string id, tipo, entidad, op, datos, created, estado;
  int64_t intentos = 0;
  std::optional<std::string> kind;
  std::optional<std::string> changed;  // the time of the latest change
};

void insert(db::Connection& c, const QueueRow& r) {
  auto n = db::execute(c,
                       "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, estado, "
                       "intentos, ultimo_error, ultimo_error_kind, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                       "'old', ?9, ?10)",
                       r.id, r.tipo, r.entidad, r.op, r.datos, r.created, r.estado, r.intentos, r.kind, r.changed);
  ASSERT_TRUE(n) << n.error().display();
}

std::vector<QueueRow> all_rows(db::Connection& c) {
  return *db::query(c,
                    "SELECT id, entidad_tipo, entidad_id, operacion, datos, created_at, estado, intentos, ultimo_error_kind "
                    "FROM cola_sincronizacion ORDER BY id",
                    [](const db::Row& r) {
                      return QueueRow{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2),
                                      r.get<std::string>(3), r.get<std::string>(4), r.get<std::string>(5),
                                      r.get<std::string>(6), r.get<int64_t>(7),     r.get<std::optional<std::string>>(8)};
                    });
}

// The retry of failed rows counts them, then rewrites them: behind another connection's write it
// waits its turn rather than failing.
TEST(QueueRepairTest, TheRetryOfFailedRowsWaitsItsTurnBehindAnotherWriter) {
  testing::TestDb db;
  auto c = db.conn();
  auto other = db.conn();
  insert(*c, {"b1", "tag", "b", "actualizar", "{}", "2024-01-01T00:00:02.000Z", "error", 3, "invalid"});
  testing::WriterInTheWay writer(*c, *other);
  const auto r = reset_errors_for_retry(*c);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(writer.waited());
  EXPECT_EQ(all_rows(*c).at(0).estado, "pendiente");
}

TEST(QueueRepairTest, EvictsSpentRejectionsAndFoldsTheRestBackToWaiting) {
  testing::TestDb db;
  auto c = db.conn();
  // a: aged-out forbidden → evicted; b: invalid at 19 → retried; c: server_error at 100 → retried.
  insert(*c, {"a1", "tag", "a", "actualizar", "{}", "2024-01-01T00:00:01.000Z", "error", 20, "forbidden"});
  insert(*c, {"b1", "tag", "b", "actualizar", "{}", "2024-01-01T00:00:02.000Z", "error", 19, "invalid"});
  insert(*c, {"c1", "tag", "c", "actualizar", "{}", "2024-01-01T00:00:03.000Z", "error", 100, "server_error"});
  // d: three failed rows collapse into the smallest id, newest datos, 'crear', the largest attempts.
  insert(*c, {"d1", "tag", "d", "actualizar", "{\"v\":1}", "2024-01-01T00:00:04.000Z", "error", 1, std::nullopt});
  insert(*c, {"d2", "tag", "d", "crear", "{\"v\":3}", "2024-01-01T00:00:06.000Z", "error", 5, "invalid"});
  insert(*c, {"d3", "tag", "d", "actualizar", "{\"v\":2}", "2024-01-01T00:00:05.000Z", "error", 2, std::nullopt});
  // e: a failed 'eliminar' folds into a newer waiting 'crear', which keeps its datos and its
  // operation: the row was made again after the deletion, and sending the deletion would take
  // it off the server and then off this device.
  insert(*c, {"e1", "tag", "e", "eliminar", "{\"old\":1}", "2024-01-01T00:00:07.000Z", "error", 3, "server_error"});
  insert(*c, {"e2", "tag", "e", "crear", "{\"new\":1}", "2024-01-01T00:00:08.000Z", "pendiente", 0, std::nullopt});
  // f: a synced row of an entity is never touched.
  insert(*c, {"f1", "tag", "f", "crear", "{}", "2024-01-01T00:00:09.000Z", "sincronizado", 0, std::nullopt});
  insert(*c, {"f2", "tag", "f", "actualizar", "{}", "2024-01-01T00:00:10.000Z", "error", 1, std::nullopt});

  const auto evicted = evict_aged_out_rejections(*c);
  ASSERT_TRUE(evicted);
  EXPECT_EQ(format_evicted_entries(*evicted), std::vector<std::string>{"tag:a(forbidden)"});
  ASSERT_TRUE(reset_errors_for_retry(*c));

  const auto rows = all_rows(*c);
  std::map<std::string, QueueRow> by_id;
  for (const auto& r : rows) by_id[r.id] = r;
  EXPECT_EQ(rows.size(), 6u);
  EXPECT_FALSE(by_id.contains("a1"));
  EXPECT_EQ(by_id["b1"].estado, "pendiente");
  EXPECT_EQ(by_id["b1"].intentos, 19);
  EXPECT_EQ(by_id["c1"].estado, "pendiente");
  EXPECT_EQ(by_id["d1"].estado, "pendiente");
  EXPECT_EQ(by_id["d1"].datos, "{\"v\":3}");
  EXPECT_EQ(by_id["d1"].op, "crear");
  EXPECT_EQ(by_id["d1"].intentos, 5);
  EXPECT_EQ(by_id["d1"].kind, "invalid");
  EXPECT_EQ(by_id["d1"].created, "2024-01-01T00:00:04.000Z");
  EXPECT_FALSE(by_id.contains("e1"));
  EXPECT_EQ(by_id["e2"].op, "crear");
  EXPECT_EQ(by_id["e2"].datos, "{\"new\":1}");
  EXPECT_EQ(by_id["e2"].intentos, 3);
  EXPECT_EQ(by_id["e2"].kind, "server_error");
  EXPECT_EQ(by_id["f1"].estado, "sincronizado");
  EXPECT_EQ(by_id["f2"].estado, "pendiente");
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE ultimo_error IS NOT NULL AND estado = 'pendiente'"), 1)
      << "only the row that was already waiting keeps its text";
}

// A failed row folds into the newer waiting change of its entity as the outbox merges two
// waiting changes: a deletion that failed and a restore after it leave the restore, as the live
// row it is; a change that leaves the row deleted keeps the deletion.
// A spent rejection is given up, not dropped: its change is kept until the server's row of the
// entity settles it, and the type's watermark moves back to just before the version the device
// last held of the row (to the start for a row it never had from the server, or a link row), so
// that the next pull brings the server's row; a mark already lower stays.
TEST(QueueRepairTest, ASpentRejectionIsGivenUpAndItsTypePulledAgainFromTheRowsVersion) {
  testing::TestDb db;
  auto c = db.conn();
  testing::add_usuario(*c, "u1");
  exec_ok(*c, "INSERT INTO sesion (id, titulo, created_at, updated_at, eliminado, eliminado_at, sync_version) VALUES "
              "('s1', 'Lunes', 'a', 'b', 1, 'b', 7)");
  const struct {
    const char* tipo;
    const char* id;
    const char* mark_before;
    const char* mark_after;
  } cases[] = {{"sesion", "s1", "12", "6"}, {"alumno", "al9", "12", "0"}, {"sesion_tag", "s1:t1", "12", "0"},
               {"tag", "t4", "3", "3"}};
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tipo);
    ASSERT_TRUE(db::store_config_value_now(*c, std::string("sync_watermark.") + k.tipo, k.mark_before));
    insert(*c, {"q" + std::to_string(++n), k.tipo, k.id, "eliminar", "{\"eliminado\":true}", "2024-01-01T00:00:01.000Z",
                "error", 20, "invalid"});
  }
  exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at, sync_version) VALUES "
              "('t4', 'u1', 'x', 'x', 'a', 'b', 9)");
  const auto evicted = evict_aged_out_rejections(*c);
  ASSERT_TRUE(evicted) << evicted.error().display();
  EXPECT_EQ(evicted->size(), 4u);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM cola_sincronizacion"), 0);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tipo);
    EXPECT_EQ(db::get_config_value(*c, std::string("sync_watermark.") + k.tipo).value(), std::optional<std::string>(k.mark_after));
    const auto kept = db::find_given_up_change(*c, k.tipo, k.id).value();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->datos, "{\"eliminado\":true}");
    EXPECT_EQ(kept->ultimo_error_kind, "invalid");
  }
}

TEST(QueueRepairTest, AFailedDeletionFollowedByARestoreFoldsIntoALiveChange) {
  struct Case {
    const char* failed_op;
    const char* waiting_op;
    const char* waiting_datos;
    const char* folded;
  };
  const Case cases[] = {
      {"eliminar", "actualizar", R"({"eliminado":false,"importe":5})", "crear"},
      {"eliminar", "actualizar", R"({"eliminado":0})", "crear"},
      {"eliminar", "crear", R"({"v":1})", "crear"},
      {"eliminar", "actualizar", R"({"eliminado":true})", "eliminar"},
      {"eliminar", "actualizar", R"({"nota":"x"})", "eliminar"},
      {"eliminar", "actualizar", "not json", "eliminar"},
      {"actualizar", "eliminar", R"({"eliminado":true})", "eliminar"},
      {"crear", "actualizar", R"({"eliminado":false})", "crear"},
      {"actualizar", "actualizar", R"({"eliminado":false})", "actualizar"},
  };
  testing::TestDb db;
  auto c = db.conn();
  int i = 0;
  for (const Case& k : cases) {
    const std::string entity = "x" + std::to_string(++i);
    insert(*c, {entity + "-1", "registro_pago", entity, k.failed_op, "{}", "2024-01-01T00:00:01.000Z", "error", 1,
                "server_error"});
    insert(*c, {entity + "-2", "registro_pago", entity, k.waiting_op, k.waiting_datos, "2024-01-01T00:00:02.000Z",
                "pendiente", 0, std::nullopt});
  }
  ASSERT_TRUE(reset_errors_for_retry(*c));
  std::map<std::string, QueueRow> by_id;
  for (const auto& r : all_rows(*c)) by_id[r.id] = r;
  i = 0;
  for (const Case& k : cases) {
    const std::string entity = "x" + std::to_string(++i);
    EXPECT_FALSE(by_id.contains(entity + "-1"));
    EXPECT_EQ(by_id[entity + "-2"].op, k.folded) << k.failed_op << " then " << k.waiting_op << " " << k.waiting_datos;
    EXPECT_EQ(by_id[entity + "-2"].datos, k.waiting_datos);
  }
}

// Failed rows of one entity collapse as the outbox merges the same changes queued one after
// another, oldest first: for every pair and triple of failed changes, the row left to push holds
// the operation, the datos and the time of the latest change that enqueue leaves for them.
TEST(QueueRepairTest, FailedRowsCollapseAsTheirChangesMergeWhenQueued) {
  struct Change {
    db::SyncOperation op;
    const char* datos;  // with "{}" for the step
  };
  using enum db::SyncOperation;
  const Change changes[] = {
      {Create, R"({{"eliminado":false,"paso":{}}})"},
      {Update, R"({{"nota":"x","paso":{}}})"},               // says nothing of the deletion
      {Update, R"({{"eliminado":false,"paso":{}}})"},        // a restore, or an edit of a live row
      {Delete, R"({{"eliminado":true,"paso":{}}})"},
  };
  std::vector<std::vector<const Change*>> sequences;
  for (const Change& a : changes)
    for (const Change& b : changes) {
      sequences.push_back({&a, &b});
      for (const Change& c : changes) sequences.push_back({&a, &b, &c});
    }
  testing::TestDb db;
  auto c = db.conn();
  std::vector<std::string> steps(sequences.size());
  for (size_t s = 0; s < sequences.size(); ++s) {
    const std::string merged = fmt::format("m{}", s), failed = fmt::format("f{}", s);
    for (size_t i = 0; i < sequences[s].size(); ++i) {
      const Change& k = *sequences[s][i];
      const std::string datos = fmt::format(fmt::runtime(k.datos), i);
      steps[s] += fmt::format("{} {}; ", codec::enum_text(k.op), datos);
      const std::string changed = fmt::format("2024-01-01T00:00:0{}.500Z", i);
      set_fixed_clock(parse_iso_instant(changed));
      ASSERT_TRUE(db::enqueue(*c, "registro_pago", merged, k.op, json::parse(datos)));
      // Ids falling as the rows get newer: the row kept is the newest, not the first.
      insert(*c, {fmt::format("{}-{}", failed, 9 - i), "registro_pago", failed, std::string(codec::enum_text(k.op)),
                  datos, fmt::format("2024-01-01T00:00:0{}.000Z", i), "error", 1, "server_error", changed});
    }
  }
  set_fixed_clock(std::nullopt);
  ASSERT_TRUE(reset_errors_for_retry(*c));
  const auto left = [&](const std::string& entity) {
    return *db::query(*c, "SELECT operacion || ' ' || datos || ' ' || updated_at FROM cola_sincronizacion WHERE entidad_id = ?1",
                      [](const db::Row& r) { return r.get<std::string>(0); }, entity);
  };
  for (size_t s = 0; s < sequences.size(); ++s) {
    const auto queued = left(fmt::format("m{}", s));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(left(fmt::format("f{}", s)), queued) << steps[s];
  }
}

// A failed row whose entity's later change the server has since taken (by a forced flush, which
// runs no repair) is not sent again: the server holds that change, the whole row, and sending the
// older one after it would only be refused again (a row too large) or write older values. A
// failed row with no such change goes back to waiting.
TEST(QueueRepairTest, AFailedRowBehindATakenChangeOfItsEntityIsDroppedNotSentAgain) {
  testing::TestDb db;
  auto c = db.conn();
  insert(*c, {"a1", "grupo", "a", "crear", R"({"nombre":"Grupo 4"})", "2024-01-01T00:00:01.000Z", "error", 1,
              "server_error", "2024-01-01T00:00:01.000Z"});
  insert(*c, {"a2", "grupo", "a", "actualizar", R"({"nombre":"Grupo 6"})", "2024-01-01T00:00:02.000Z", "sincronizado",
              0, std::nullopt, "2024-01-01T00:00:02.000Z"});
  insert(*c, {"b1", "grupo", "b", "crear", R"({"nombre":"Sola"})", "2024-01-01T00:00:03.000Z", "error", 1,
              "server_error", "2024-01-01T00:00:03.000Z"});
  ASSERT_TRUE(reset_errors_for_retry(*c));
  std::map<std::string, QueueRow> by_id;
  for (const auto& r : all_rows(*c)) by_id[r.id] = r;
  EXPECT_FALSE(by_id.contains("a1"));
  EXPECT_EQ(by_id["a2"].estado, "sincronizado");
  EXPECT_EQ(by_id["b1"].estado, "pendiente");
  EXPECT_EQ(by_id.size(), 2u);
}

TEST(PurgeDeletedTest, RemovesOldDeletionsWithTheirLinksAndKeepsWhatLiveRowsUse) {
  testing::TestDb db;
  auto c = db.conn();
  testing::add_usuario(*c, "u1");
  const std::string old_stamp = purge_cutoff(31);
  const std::string recent = purge_cutoff(29);
  const std::string gone = testing::add_sesion(*c, "u1", "Vieja");
  const std::string kept = testing::add_sesion(*c, "u1", "Reciente");
  const std::string used = testing::add_sesion(*c, "u1", "Usada");
  exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at) VALUES ('tg', 'u1', 'x', 'x', 'a', 'a')");
  exec_ok(*c, fmt::format("INSERT INTO sesion_tag (sesion_id, tag_id) VALUES ('{}', 'tg')", gone));
  testing::add_item(*c, used, 0);  // a live item still points at this session
  exec_ok(*c, fmt::format("UPDATE sesion SET eliminado = 1, eliminado_at = '{}' WHERE id IN ('{}', '{}')", old_stamp, gone, used));
  exec_ok(*c, fmt::format("UPDATE sesion SET eliminado = 1, eliminado_at = '{}' WHERE id = '{}'", recent, kept));
  exec_ok(*c, "INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at, eliminado) VALUES ('t2', 'u1', 'y', 'y', 'a', 'a', 1)");
  const int64_t queued = count(*c, "SELECT COUNT(*) FROM cola_sincronizacion");

  auto n = purge_deleted(*c, PURGE_AFTER_DAYS);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(count(*c, fmt::format("SELECT COUNT(*) FROM sesion WHERE id = '{}'", gone)), 0);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sesion_tag WHERE tag_id = 'tg'"), 0);
  EXPECT_EQ(count(*c, fmt::format("SELECT COUNT(*) FROM sesion WHERE id IN ('{}', '{}')", kept, used)), 2);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM tag WHERE id = 't2'"), 1) << "no deletion time: kept forever";
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM cola_sincronizacion"), queued);
}

// Sessions deleted after they were used in classes, a month on: each goes with its items, its
// collection places, the classes given with it and their attendance marks (children first, in
// one pass), and only what a row that stays still refers to is kept.
TEST(PurgeDeletedTest, DeletedSessionsGoWithTheirClassesAndAttendanceAMonthOn) {
  using std::chrono::sys_days;
  constexpr int kSessions = 500, kStudents = 30;
  const auto t0 = sys_days{std::chrono::year{2025} / 1 / 1};
  struct ClockBack {
    ~ClockBack() { set_fixed_clock(std::nullopt); }
  } clock_back;
  testing::TestDb db;
  auto c = db.conn();
  testing::add_usuario(*c, "u1");
  testing::add_grupo(*c, "g", "u1");
  exec_ok(*c, "INSERT INTO coleccion (id, nombre, usuario_id, posicion, created_at, updated_at) "
              "VALUES ('col', 'Curso', 'u1', 0, 't0', 't0')");
  exec_ok(*c, "BEGIN");
  for (int a = 0; a < kStudents; ++a) testing::add_alumno(*c, fmt::format("a{}", a), "u1");
  testing::add_alumno(*c, "a-gone", "u1");
  // Each session: two items, a collection place, two classes given with 30 marks each, last
  // changed before the deletions (which take a later change time of a row as its deletion's).
  auto add_used_sesion = [&](const std::string& id) {
    testing::add_bare_sesion(*c, id);
    for (int i = 0; i < 2; ++i) testing::add_item(*c, id, i);
    exec_ok(*c, fmt::format("INSERT INTO coleccion_sesion (coleccion_id, sesion_id, posicion, updated_at) "
                            "VALUES ('col', '{}', 0, '{}')", id, testing::kT0));
    for (int k = 0; k < 2; ++k) {
      const std::string clase = fmt::format("{}-c{}", id, k);
      testing::add_clase(*c, clase, id, "g", "u1", "2024-12-01");
      exec_ok(*c, fmt::format("UPDATE instancia_uso_sesion SET updated_at = '{}' WHERE id = '{}'", testing::kT0, clase));
      for (int a = 0; a < kStudents; ++a)
        ASSERT_TRUE(db::execute(*c, "INSERT INTO registro_asistencia (instancia_uso_id, alumno_id, presente) "
                                    "VALUES (?1, ?2, ?3)", clase, fmt::format("a{}", a), a % 3 != 0));
    }
  };
  for (int i = 0; i < kSessions; ++i) add_used_sesion(fmt::format("s{}", i));
  for (const char* id : {"live", "recent", "still-used"}) add_used_sesion(id);
  testing::mark(*c, "live-c0", "a-gone", true);  // a deleted student's mark in a class that stays
  exec_ok(*c, "COMMIT");

  set_fixed_clock(t0);
  exec_ok(*c, "BEGIN");
  for (int i = 0; i < kSessions; ++i) ASSERT_TRUE(db::soft_delete_sesion_cascade(*c, fmt::format("s{}", i)));
  exec_ok(*c, "COMMIT");
  // Deleted with nothing else: a class given with it stays live and keeps it.
  exec_ok(*c, "UPDATE sesion SET eliminado = 1, eliminado_at = '2025-01-01T00:00:00.000Z' WHERE id = 'still-used'");
  exec_ok(*c, "UPDATE alumno SET eliminado = 1, eliminado_at = '2025-01-01T00:00:00.000Z' WHERE id = 'a-gone'");
  set_fixed_clock(t0 + std::chrono::days(2));
  ASSERT_TRUE(db::soft_delete_sesion_cascade(*c, "recent"));
  const int64_t queued = count(*c, "SELECT COUNT(*) FROM cola_sincronizacion");

  set_fixed_clock(t0 + std::chrono::days(31));
  auto n = purge_deleted(*c, PURGE_AFTER_DAYS);
  ASSERT_TRUE(n) << n.error().display();

  const int64_t gone = kSessions;
  EXPECT_EQ(*n, gone * (1 + 2 + 1 + 2 + 2 * kStudents));
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sesion"), 3);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM item_sesion"), 3 * 2);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM coleccion_sesion"), 3);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM instancia_uso_sesion"), 3 * 2);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM registro_asistencia"), 3 * 2 * kStudents + 1);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM alumno WHERE id = 'a-gone'"), 1) << "its mark in a live class keeps it";
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM coleccion WHERE id = 'col'"), 1);
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM cola_sincronizacion"), queued) << "the purge is local only";
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);

  // A second run finds nothing more to do.
  EXPECT_EQ(purge_deleted(*c, PURGE_AFTER_DAYS).value(), 0);
}

class FlushTest : public ::testing::Test {
 protected:
  void queue(const std::string& id) {
    auto c = db_.conn();
    ASSERT_TRUE(db::enqueue(*c, "tag", id, db::SyncOperation::Create, json{{"texto", id}}));
  }
  testing::TestDb db_;
  testing::FakeSyncServer server_;
  testing::ScopedClientHooks hooks_{server_.http()};
};

TEST_F(FlushTest, EndsAtOnceWithNothingPendingAndRefusesWithoutASession) {
  ASSERT_TRUE(force_flush(db_.pool(), std::chrono::seconds(5)));
  queue("t1");
  auto r = force_flush(db_.pool(), std::chrono::seconds(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::unauthorized("force_flush requires auth"));
  EXPECT_EQ(server_.http().count("/api/sync/push"), 0u);
}

TEST_F(FlushTest, PushesEverythingAndRejectionsDoNotHoldItBack) {
  testing::SignedInUser user(db_);
  for (int i = 0; i < 60; ++i) queue("t" + std::to_string(i));
  server_.script_push("tag", "t7", testing::PushScript::rejected("forbidden"));
  ASSERT_TRUE(force_flush(db_.pool(), std::chrono::seconds(5)));
  EXPECT_EQ(*pending_queue_count(db_.pool()), 0);
  EXPECT_EQ(server_.http().count("/api/sync/push"), 2u);
  EXPECT_EQ(server_.entities().size(), 59u);
}

// The flush pushes waiting rows only: a row it failed earlier stays failed while the entity's
// newer change goes. Once the server has taken that change, the failed row goes too, so nothing
// unaccepted is left behind a change the server holds.
TEST_F(FlushTest, AFailedRowGoesOnceTheServerTakesItsEntitysNewerChange) {
  testing::SignedInUser user(db_);
  queue("t1");
  queue("t2");
  server_.script_push("tag", "t1", testing::PushScript::rejected("server_error"));
  server_.script_push("tag", "t2", testing::PushScript::rejected("server_error"));
  ASSERT_TRUE(force_flush(db_.pool(), std::chrono::seconds(5)));
  ASSERT_EQ(unaccepted_rows(db_.pool())->size(), 2u);
  {
    auto c = db_.conn();
    ASSERT_TRUE(db::enqueue(*c, "tag", "t1", db::SyncOperation::Update, json{{"texto", "t1 again"}}));
  }
  ASSERT_TRUE(force_flush(db_.pool(), std::chrono::seconds(5)));
  const auto left = unaccepted_rows(db_.pool()).value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].entidad_id, "t2") << "t2 has no newer change: its failure stays";
  EXPECT_EQ(server_.entity("tag", "t1")->data.value("texto", ""), "t1 again");
}

TEST_F(FlushTest, GivesUpWithTheCountWhenTheServerAnswersNothing) {
  testing::SignedInUser user(db_);
  queue("t1");
  queue("t2");
  server_.prefix("/api/sync/push", std::vector<testing::Reply>(1000, testing::Reply::json(200, R"({"results":[]})")));
  auto r = force_flush(db_.pool(), std::chrono::milliseconds(200));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::sync("force_flush timed out with 2 pending rows"));
}

TEST_F(FlushTest, AFailedPushEndsTheFlushWithItsError) {
  testing::SignedInUser user(db_);
  queue("t1");
  server_.prefix("/api/sync/push", {testing::Reply::json(401, "{}")});
  auto r = force_flush(db_.pool(), std::chrono::seconds(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::unauthorized("Session expired or invalid"));
}

TEST(SyncStatusTest, FailedRowsStillCountAsWaiting) {
  testing::TestDb db;
  struct Case {
    std::vector<std::string> estados;
    std::string indicator;
    uint64_t pending;
  };
  const std::vector<Case> cases = {{{}, "idle", 0},
                                   {{"pendiente"}, "pending", 1},
                                   {{"sincronizado"}, "idle", 0},
                                   {{"error", "sincronizado"}, "pending", 1}};
  for (const Case& k : cases) {
    {
      auto c = db.conn();
      exec_ok(*c, "DELETE FROM cola_sincronizacion");
      int i = 0;
      for (const std::string& e : k.estados)
        insert(*c, {"q" + std::to_string(i), "tag", "t" + std::to_string(i++), "crear", "{}", "2024-01-01T00:00:00.000Z", e, 0, std::nullopt});
    }
    auto s = commands::get_sync_status(db.pool());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->indicator, k.indicator);
    EXPECT_EQ(s->pending_count, k.pending);
    EXPECT_EQ(s->last_error, std::nullopt);
  }
}

TEST(SyncConflictsTest, ListsUndismissedConflictsNewestFirst) {
  testing::TestDb db;
  {
    auto c = db.conn();
    exec_ok(*c, "INSERT INTO version_conflicto (id, entidad_tipo, entidad_id, datos_descartados, datos_aplicados, fecha_conflicto) "
                "VALUES ('k1', 'tag', 't1', '{\"a\":1}', '{\"a\":2}', '2024-01-01T00:00:00.000Z'), "
                "('k2', 'tag', 't2', '{}', '{}', '2024-02-01T00:00:00.000Z')");
  }
  auto list = commands::get_sync_conflicts(db.pool());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "k2");
  EXPECT_EQ(codec::write((*list)[1]).dump(),
            R"({"id":"k1","entity_type":"tag","entity_id":"t1","discarded_data":"{\"a\":1}","applied_data":"{\"a\":2}",)"
            R"("conflict_date":"2024-01-01T00:00:00.000Z","notified":false})");
  ASSERT_TRUE(commands::dismiss_sync_conflict(db.pool(), "k2"));
  EXPECT_EQ(commands::get_sync_conflicts(db.pool())->size(), 1u);
  EXPECT_EQ(commands::get_sync_status(db.pool())->unnotified_conflicts, 1u);
}

}  // namespace
}  // namespace marvolt::sync
