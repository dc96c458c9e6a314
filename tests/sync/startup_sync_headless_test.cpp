// The sync engine's start-up repairs and its direct outbox commands, through the real program.
#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "commands/sync_queue.hpp"
#include "db/connection.hpp"
#include "support/headless.hpp"
#include "support/test_db.hpp"

namespace marvolt::testing {
namespace {

namespace fs = std::filesystem;

// kUser is the account that signs in; kOther only owns dump files.
constexpr const char* kUser = "11111111-1111-4111-8111-111111111111";
constexpr const char* kOther = "22222222-2222-4222-8222-222222222222";

// Doubled braces are literal ones for fmt. With row_id "q-mine" the single row gets id "q-mine"
// and entidad_id "t-q-mine". Its datos is a string holding JSON, not a nested object.
std::string dump_text(const std::string& user, const std::string& row_id) {
  return fmt::format(R"({{"schema_version":1,"user_id":"{0}","dumped_at":"2024-01-01T00:00:00.000Z","rows":[)"
                     R"({{"id":"{1}","entidad_tipo":"tag","entidad_id":"t-{1}","operacion":"crear","datos":"{{}}",)"
                     R"("created_at":"2024-01-01T00:00:00.000Z"}}]}})",
                     user, row_id);
}

void write_dump(const fs::path& p, const std::string& text, std::chrono::seconds age = std::chrono::seconds(0)) {
  // The temporary stream closes at the end of this statement, so no later flush can overwrite the
  // time set below.
  std::ofstream(p) << text;
  const auto t = std::chrono::system_clock::now() - age;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(t);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  // The file's age is faked through its modification time, since every dump text carries the same
  // dumped_at. A failed ASSERT here returns from this helper only, not from the calling test.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The start-up repairs' messages, in the order the log file holds them. The catalogue pull is a
// start-up job of its own, which a busy machine may or may not reach before the host ends.
std::vector<json> sync_log_lines(const HeadlessApp& app) {
  std::vector<fs::path> files;
  // The logs directory must already exist, or the iterator throws.
  for (const auto& e : fs::directory_iterator(app.data_dir() / "logs")) files.push_back(e.path());
  // Directory order is unspecified, so the files are sorted by path before their lines are joined.
  std::sort(files.begin(), files.end());
  std::vector<json> out;
  for (const auto& f : files) {
    std::ifstream in(f);
    std::string line;
    while (std::getline(in, line)) {
      // With exceptions turned off, a line that is not valid JSON comes back as discarded and is
      // skipped.
      const json j = json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;
      const std::string target = j.value("target", "");
      if (target.starts_with("sync::") && target != "sync::catalog_pull") out.push_back(j);
    }
  }
  return out;
}

std::vector<std::string> messages(const std::vector<json>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l["fields"]["message"].get<std::string>());
  return out;
}

// Past the age at which a dump is purged; a dump of age 0 has to survive the same start-up.
constexpr std::chrono::seconds k91Days{91 * 86400};

// Sets up one piece of work for each repair, starts the program once, and compares the new log
// lines, the dump files and the database with what each repair should leave. A second start must
// then find nothing to do.
TEST(StartupSyncRepairsTest, SignedInStartUpRunsEachRepairOnceAndInOrder) {
  HeadlessApp app;
  app.sign_in(kUser);
  {
    // The block ends the test's own use of the pool and connection before the program opens the
    // same database.
    auto pool = app.open_database();
    auto c = pool->get().value();
    // Rows from before the backfill ran, and songs for the reconciliation repairs.
    ASSERT_TRUE(c->exec(fmt::format(R"sql(
      DELETE FROM configuracion_local WHERE clave = 'backfill_sync_queue_v1';
      DELETE FROM cola_sincronizacion;
      INSERT INTO tag (id, usuario_id, texto, texto_normalizado, created_at, updated_at)
        VALUES ('t-old', '{0}', 'Viejo', 'viejo', 'x', 'x');
      INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c-orphan', 'Sin código', 'x', 'x'),
        ('c-stuck', 'Atascada', 'x', 'x');
      UPDATE cancion SET pending_reconciliation = 1, reconciliation_attempts = 9 WHERE id = 'c-stuck';
      INSERT INTO favorito (id, usuario_id, tipo, referencia_id, created_at, updated_at)
        VALUES ('f1', '{0}', 'cancion', 'c-orphan', 'x', 'x');
    )sql", kUser)));
  }
  // The file name holds the owner's id. The signed-in user has a fresh dump to replay, while the
  // other user has one fresh dump and one stale one.
  const fs::path mine = app.data_dir() / fmt::format("unsynced_{}_100.json", kUser);
  const fs::path theirs = app.data_dir() / fmt::format("unsynced_{}_100.json", kOther);
  const fs::path stale = app.data_dir() / fmt::format("unsynced_{}_1.json", kOther);
  write_dump(mine, dump_text(kUser, "q-mine"));
  write_dump(theirs, dump_text(kOther, "q-theirs"));
  write_dump(stale, dump_text(kOther, "q-stale"), k91Days);
  // Setting up may already have logged sync lines, so the count taken here lets the test drop them
  // and look at this run alone.
  const size_t before = sync_log_lines(app).size();

  // No requests are sent, so whatever changes comes from the start-up jobs.
  ASSERT_EQ(app.run({}).process.exit_status, 0);

  auto lines = sync_log_lines(app);
  // Cutting off the first lines works because the log is read in a stable order and new lines come
  // after the old ones.
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
  // The order is part of the test. The purge gives two messages, one for the file and one for the
  // total.
  const std::vector<std::string> expected = {
      "backfilled legacy rows into sync queue",          "replayed orphan sync rows from prior wipe",
      "marked orphan canciones for reconciliation",      "cleared reconcile backoff for pending canciones",
      "purged stale orphan dump (age ",                  "deleted stale orphan dumps past TTL",
  };
  const auto got = messages(lines);
  ASSERT_EQ(got.size(), expected.size()) << json(lines).dump(1);
  // Only the start is compared, because the purge message goes on with an age that varies.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(got[i].starts_with(expected[i])) << got[i];
  EXPECT_EQ(lines[0]["target"], "sync::backfill");
  EXPECT_GE(lines[0]["fields"]["enqueued"].get<int>(), 2);  // the tag and the favourite
  EXPECT_EQ(lines[1]["fields"]["replayed"], 1);
  EXPECT_EQ(lines[1]["fields"]["user_id"], kUser);
  EXPECT_EQ(lines[2]["target"], "sync::recover_orphan_canciones");
  // Only c-orphan is promoted: a favourite uses it and it is in no pool. c-stuck was marked
  // beforehand and nothing refers to it.
  EXPECT_EQ(lines[2]["fields"]["promoted"], 1);
  EXPECT_EQ(lines[3]["target"], "sync::reconcile");
  // This is c-stuck with its 9 attempts. c-orphan, marked just before, has no failures to clear.
  EXPECT_EQ(lines[3]["fields"]["reset"], 1);
  EXPECT_EQ(lines[3]["fields"]["user_id"], kUser);
  EXPECT_EQ(lines[5]["fields"]["purged"], 1);

  // A replayed dump is removed once its rows are back in the outbox. Another user's fresh dump has
  // to wait for its owner, and a stale one goes whoever owns it.
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(theirs));
  EXPECT_FALSE(fs::exists(stale));
  {
    auto pool = app.open_database();
    auto c = pool->get().value();
    auto n = [&](const char* sql) { return db::query_scalar<int64_t>(*c, sql).value(); };
    // The replayed row keeps the id it had in the dump and waits to be sent again.
    EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE id = 'q-mine' AND estado = 'pendiente'"), 1);
    EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE id IN ('q-theirs', 'q-stale')"), 0);
    // The backfill queues a row that has no outbox entry as a creation.
    EXPECT_EQ(n("SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_id = 't-old' AND operacion = 'crear'"), 1);
    EXPECT_EQ(n("SELECT pending_reconciliation FROM cancion WHERE id = 'c-orphan'"), 1);
  }

  // Each repair is done: the next start-up has nothing to say.
  const size_t after = sync_log_lines(app).size();
  ASSERT_EQ(app.run({}).process.exit_status, 0);
  // No new sync line at all means that none of the repairs ran again. The other user's dump is
  // passed over silently too.
  EXPECT_EQ(sync_log_lines(app).size(), after);
  EXPECT_TRUE(fs::exists(theirs));
}

TEST(StartupSyncRepairsTest, SignedOutStartUpReplaysNothingButStillPurgesStaleDumps) {
  HeadlessApp app;
  // This first run comes before the dumps and the baseline, so its own messages are not counted
  // and the log directory exists when it is read.
  ASSERT_EQ(app.run({}).process.exit_status, 0);
  const fs::path fresh = app.data_dir() / fmt::format("unsynced_{}_100.json", kUser);
  const fs::path stale = app.data_dir() / fmt::format("unsynced_{}_1.json", kUser);
  write_dump(fresh, dump_text(kUser, "q-fresh"));
  write_dump(stale, dump_text(kUser, "q-stale"), k91Days);
  const size_t before = sync_log_lines(app).size();
  ASSERT_EQ(app.run({}).process.exit_status, 0);
  auto lines = sync_log_lines(app);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
  const auto got = messages(lines);
  // Both lines belong to the purge. The fresh dump would have added a replay line, but with nobody
  // signed in there is no user to replay it for, so it stays on disk.
  ASSERT_EQ(got.size(), 2u) << json(lines).dump(1);
  EXPECT_TRUE(got[0].starts_with("purged stale orphan dump (age "));
  EXPECT_EQ(got[1], "deleted stale orphan dumps past TTL");
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(stale));
}

// Sends good and bad requests in one run of the program, checks each reply, then reads the
// database to see that refused requests left no trace.
TEST(SyncQueueCommandsTest, ThroughTheHeadlessHost) {
  HeadlessApp app;
  app.sign_in(kUser);
  {
    auto pool = app.open_database();
    auto c = pool->get().value();
    // The trigger makes any outbox insert for t2 fail, which lets request 11 reach the point where
    // the row's deletion and its record must succeed or fail together.
    ASSERT_TRUE(c->exec(fmt::format("DELETE FROM cola_sincronizacion; INSERT INTO tag (id, usuario_id, texto, "
                                    "texto_normalizado, created_at, updated_at) VALUES ('t1', '{0}', 'A', 'a', 'x', 'x'), "
                                    "('t2', '{0}', 'B', 'b', 'x', 'x'); "
                                    "CREATE TRIGGER refuse_t2 BEFORE INSERT ON cola_sincronizacion WHEN "
                                    "NEW.entidad_id = 't2' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                    kUser)));
  }
  // The keys are out of order at both levels, so the stored text shows whether they were sorted.
  const json data = {{"titulo", "Nueva"}, {"b", {{"z", 1}, {"a", 2}}}};
  // Requests 1 and 2 queue the same entity twice. Requests 3 to 6 each break one rule: letter
  // case, a leading space, a type that is not syncable, and missing data. Requests 7 to 11 delete
  // a live row, an absent row, a made-up type, a link-table row and the row whose record is
  // refused.
  auto run = app.run({
      request(1, "enqueue_sync", {{"entityType", "sesion"}, {"entityId", "s1"}, {"operation", "crear"}, {"data", data}}),
      request(2, "enqueue_sync", {{"entityType", "sesion"}, {"entityId", "s1"}, {"operation", "actualizar"}, {"data", data}}),
      request(3, "enqueue_sync", {{"entityType", "sesion"}, {"entityId", "s2"}, {"operation", "Crear"}, {"data", 1}}),
      request(4, "enqueue_sync", {{"entityType", "sesion"}, {"entityId", "s2"}, {"operation", " crear"}, {"data", 1}}),
      request(5, "enqueue_sync", {{"entityType", "usuario"}, {"entityId", "s2"}, {"operation", "crear"}, {"data", 1}}),
      request(6, "enqueue_sync", {{"entityType", "sesion"}, {"entityId", "s2"}, {"operation", "crear"}}),
      request(7, "sync_soft_delete", {{"entityType", "tag"}, {"entityId", "t1"}}),
      request(8, "sync_soft_delete", {{"entityType", "tag"}, {"entityId", "t-none"}}),
      request(9, "sync_soft_delete", {{"entityType", "tag; DROP TABLE tag"}, {"entityId", "t1"}}),
      request(10, "sync_soft_delete", {{"entityType", "sesion_autor"}, {"entityId", "x"}}),
      request(11, "sync_soft_delete", {{"entityType", "tag"}, {"entityId", "t2"}}),
  });
  // Deleting the absent 't-none' also succeeds, so a missing local row is not an error.
  for (int id : {1, 2, 7, 8}) EXPECT_TRUE(run.reply(id).contains("ok")) << run.reply(id).dump();
  EXPECT_EQ(run.reply(3)["error"].dump(), R"({"type":"Sync","message":"Invalid sync operation: Crear"})");
  // The two spaces before crear are intended: the operation is neither trimmed nor lower-cased,
  // and the message repeats it exactly.
  EXPECT_EQ(run.reply(4)["error"].dump(), R"({"type":"Sync","message":"Invalid sync operation:  crear"})");
  EXPECT_EQ(run.reply(5)["error"].dump(), R"({"type":"Sync","message":"Entity type 'usuario' is not syncable"})");
  EXPECT_NE(run.reply(6)["error"].dump().find("missing required key data"), std::string::npos) << run.reply(6).dump();
  // The type is checked before anything is done with it, so the text never becomes a table name in
  // SQL.
  EXPECT_EQ(run.reply(9)["error"].dump(),
            R"({"type":"Sync","message":"Entity type 'tag; DROP TABLE tag' is not syncable"})");
  EXPECT_EQ(run.reply(10)["error"]["type"], "Database");  // a link table has no id column
  // The text raised by the trigger reaches the caller as a database error.
  EXPECT_EQ(run.reply(11)["error"].dump(), R"({"type":"Database","message":"refused"})");

  auto pool = app.open_database();
  auto c = pool->get().value();
  auto text = [&](const std::string& sql) { return db::query_scalar<std::string>(*c, sql).value(); };
  // An update after a creation that is still waiting leaves the operation as crear, since the
  // server has not seen the entity yet. The keys come out sorted, with b before titulo and a
  // before z.
  EXPECT_EQ(text("SELECT operacion || ' ' || datos FROM cola_sincronizacion WHERE entidad_id = 's1'"),
            R"(crear {"b":{"a":2,"z":1},"titulo":"Nueva"})");
  // The id s2 covers requests 3 to 6 and x covers request 10, so no failed request queued
  // anything.
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM cola_sincronizacion WHERE entidad_id IN ('s2', 'x')"), "0");
  // The deletion's record carries the very time the row received.
  EXPECT_EQ(text("SELECT t.eliminado || ' ' || (t.eliminado_at = t.updated_at) || ' ' || "
                 "(json_extract(q.datos, '$.eliminado_at') = t.eliminado_at) || ' ' || q.operacion FROM tag t JOIN "
                 "cola_sincronizacion q ON q.entidad_id = t.id WHERE t.id = 't1'"),
            "1 1 1 eliminar");
  // And it carries the row as it stands, deleted, without this device's version of it.
  EXPECT_EQ(text("SELECT COALESCE(json_extract(datos, '$.texto'), '-') || ' ' || "
                 "COALESCE(json_extract(datos, '$.usuario_id'), '-') || ' ' || "
                 "(json_type(datos, '$.sync_version') IS NULL) FROM cola_sincronizacion WHERE entidad_id = 't1'"),
            std::string("A ") + kUser + " 1");
  // A deletion whose record cannot be written leaves the row as it was.
  EXPECT_EQ(text("SELECT CAST(eliminado AS TEXT) || COALESCE(eliminado_at, '-') FROM tag WHERE id = 't2'"), "0-");
  // With no row to copy, the record starts directly with the deletion fields. The first 32
  // characters end just after the eliminado_at key, which leaves out the time that changes on each
  // run.
  EXPECT_EQ(text("SELECT datos FROM cola_sincronizacion WHERE entidad_id = 't-none'").substr(0, 32),
            R"({"eliminado":true,"eliminado_at")");
}

// A change must name its entity: an empty id is refused whatever the operation, and nothing is
// queued for it.
TEST(SyncQueueCommandsTest, AChangeWithoutAnEntityIdIsRefused) {
  // Calls the commands directly on a test pool, without starting the program.
  TestDb db;
  ASSERT_TRUE(db.conn()->exec("DELETE FROM cola_sincronizacion"));
  // All three operations are valid, so the empty id is the only reason left for refusal.
  for (const char* op : {"crear", "actualizar", "eliminar"}) {
    auto r = commands::enqueue_sync(db.pool(), "sesion", "", op, json{{"titulo", "x"}});
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error().to_json().dump(), R"({"type":"Validation","message":"entityId is required"})") << op;
  }
  // The deletion command has a check of its own to pass, with the same error.
  auto deleted = commands::sync_soft_delete(db.pool(), "sesion", "");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().to_json().dump(), R"({"type":"Validation","message":"entityId is required"})");
  // The same call with an id works, which shows that the type and data used above were acceptable.
  ASSERT_TRUE(commands::enqueue_sync(db.pool(), "sesion", "s1", "crear", json{{"titulo", "x"}}));
  auto c = db.conn();
  // The brackets make an empty id visible: a stray entry would show up as [] beside [s1].
  EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT group_concat('[' || entidad_id || ']') FROM cola_sincronizacion")
                .value(),
            "[s1]");
}

}  // namespace
}  // namespace marvolt::testing
