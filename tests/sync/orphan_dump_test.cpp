/*
 * Checks how dumps of unsynced changes are read, replayed into the tables and the outbox, gathered
 * with the rows they refer to, and purged by age. Most cases build a dump as JSON text, put it in
 * a temporary directory, run the replay over that directory for user u1, and then look at the
 * files left, the tables, the outbox and the captured warnings. The tests that replay share a
 * fixture with one database and one directory, both new for each test. The log capture is one
 * instance for the whole program, so a test clears it before the step whose warnings it counts.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "db/queries/sync_backfill.hpp"
#include "sync/backfill_rows.hpp"
#include "sync/orphan_dump.hpp"
#include "support/bookkeeping_fixture.hpp"
#include "support/groups_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::sync::orphan_dump {
namespace {

namespace fs = std::filesystem;

// The raw string keeps its backslashes, so `datos` is a JSON text inside a JSON string and reads
// back as {"titulo":"x"}. Doubled braces are how fmt writes a single one. Ids are pasted in
// unescaped, so they must be plain text.
std::string row_json(const std::string& id, const std::string& entidad_id = "s1") {
  return fmt::format(R"({{"id":"{}","entidad_tipo":"sesion","entidad_id":"{}","operacion":"crear",)"
                     R"("datos":"{{\"titulo\":\"x\"}}","created_at":"2024-01-01T00:00:00.000Z"}})",
                     id, entidad_id);
}

// Rows are pasted in as they come, with a comma before each but the first; no rows give an empty
// list. `version` is there for the cases that need a dump of another format.
std::string dump_json(const std::string& user, const std::vector<std::string>& rows, int version = 1) {
  std::string list;
  for (const auto& r : rows) list += (list.empty() ? "" : ",") + r;
  return fmt::format(R"({{"schema_version":{},"user_id":"{}","dumped_at":"2024-01-01T00:00:00.000Z","rows":[{}]}})",
                     version, user, list);
}

// The stream is a temporary, closed at the end of the statement, so the whole text is in the file
// before the caller goes on.
void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Splits the time into whole seconds and the nanoseconds left over: 1,800,000,000.5 s becomes
// 1800000000 and 500000000. The function returns void because ASSERT_EQ needs that; a failure
// leaves this helper, not the test that called it.
void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Strict about the shape, lenient about what it does not know: an extra key and trailing white
// space pass, while trailing text, a missing or repeated field, a wrong type, or a list in place
// of an object is refused. The kept rows may be absent, but when present they are held to the same
// rules.
TEST(OrphanDumpTest, TheReaderIsStrict) {
  struct Case {
    std::string text;
    bool ok;
    const char* error_part;
  };
  const std::string good = dump_json("u1", {row_json("q1")});
  // New members are spliced into the good dump: `substr(1)` drops its opening brace to put a key
  // in front, and cutting the last character drops the closing brace to add `context` at the end.
  // An empty `error_part` is found in any message, so those cases check only that the text is
  // refused.
  const Case cases[] = {
      {good, true, ""},
      {R"({"extra":1,)" + good.substr(1), true, ""},
      {good + "  \n", true, ""},
      {good + " x", false, ""},
      {R"({"schema_version":1,"user_id":"u1","rows":[]})", false, "missing field `dumped_at`"},
      {R"({"schema_version":1,"user_id":"u1","user_id":"u2","dumped_at":"t","rows":[]})", false,
       "duplicate field `user_id`"},
      {R"({"schema_version":"1","user_id":"u1","dumped_at":"t","rows":[]})", false, ""},
      {R"({"schema_version":1,"user_id":"u1","dumped_at":"t","rows":[{"id":"q"}]})", false, "missing field"},
      {"[]", false, "expected struct OrphanDump"},
      {R"([1,"u1","t",[]])", false, "expected struct OrphanDump"},
      {R"({"schema_version":1,"user_id":"u1","dumped_at":"t","rows":[["q","tag","t","crear","{}","c"]]})", false,
       "expected struct OrphanRow"},
      {good.substr(0, good.size() - 1) + R"(,"context":[{"entidad_tipo":"alumno","entidad_id":"a1","datos":"{}"}]})",
       true, ""},
      {good.substr(0, good.size() - 1) + R"(,"context":[["alumno","a1","{}"]]})", false, "expected struct OrphanContextRow"},
      {good.substr(0, good.size() - 1) + R"(,"context":[{"entidad_tipo":"alumno","entidad_id":"a1"}]})", false,
       "missing field `datos`"},
      {good.substr(0, good.size() - 1) + R"(,"context":{}})", false, ""},
  };
  for (const auto& k : cases) {
    auto r = parse_orphan_dump(k.text);
    EXPECT_EQ(r.has_value(), k.ok) << k.text;
    if (!r) {
      EXPECT_NE(r.error().message().find(k.error_part), std::string::npos) << r.error().message();
    }
  }
  // One level of escaping is gone after parsing; what remains is the change's own JSON text.
  EXPECT_EQ(parse_orphan_dump(good).value().rows.at(0).datos, R"({"titulo":"x"})");
  EXPECT_TRUE(parse_orphan_dump(good).value().context.empty()) << "a dump from before the kept rows reads as one without";
}

// A dump as the builds before the kept rows read it: the same record without them.
struct DumpBeforeKeptRows {
  uint32_t schema_version = 0;
  std::string user_id;
  std::string dumped_at;
  std::vector<OrphanRow> rows;
};

}  // namespace
}  // namespace marvolt::sync::orphan_dump

// The record is described at global scope under its full name, so the namespaces close above and
// open again below. It has to come before the test that reads the type through the codec.
MV_RECORD(marvolt::sync::orphan_dump::DumpBeforeKeptRows, schema_version, user_id, dumped_at, rows);

namespace marvolt::sync::orphan_dump {
namespace {

// The kept rows are a member an older build does not know: its reader, which ignores the keys it
// does not know, reads a newer dump's changes as they are; and a newer dump keeps the format
// version, which an older build would refuse.
TEST(OrphanDumpTest, ADumpWithKeptRowsReadsAsItsChangesWhereTheKeptRowsAreUnknown) {
  // The members go in by position: version, user, time, changes, kept rows.
  const OrphanDump newer{kSchemaVersion,
                         "u1",
                         "2024-01-01T00:00:00.000Z",
                         {{"q1", "registro_pago", "p1", "crear", R"({"alumno_id":"a1"})", "2024-01-01T00:00:00.000Z"}},
                         {{"alumno", "a1", R"({"id":"a1","nombre":"Lucía"})"}}};
  const std::string text = codec::write(newer).dump(2);
  const auto older = codec::read<DumpBeforeKeptRows>(json::parse(text));
  ASSERT_TRUE(older) << older.error();
  // A literal 1, not the constant, so raising `kSchemaVersion` fails here, where the older reader
  // is at stake.
  EXPECT_EQ(older->schema_version, 1u);
  ASSERT_EQ(older->rows.size(), 1u);
  EXPECT_EQ(older->rows[0].datos, R"({"alumno_id":"a1"})");
  // The current reader takes the same text and must still find the kept row, with its accented
  // name unchanged.
  const auto again = parse_orphan_dump(text);
  ASSERT_TRUE(again) << again.error().display();
  ASSERT_EQ(again->context.size(), 1u);
  EXPECT_EQ(again->context[0].datos, R"({"id":"a1","nombre":"Lucía"})");
}

// A dump is known by the prefix `unsynced_` and the suffix `.json`, both matched by case and at
// the very ends of the name. Nothing need stand between them, so `unsynced_.json` counts; a `.bak`
// behind the suffix does not.
TEST(OrphanDumpTest, FileNames) {
  EXPECT_EQ(dump_file_name("u-1", 1700000000), "unsynced_u-1_1700000000.json");
  struct Case {
    const char* name;
    bool dump;
  };
  const Case cases[] = {{"unsynced_u1_1.json", true},  {"unsynced_.json", true},   {"unsynced_u1_1.JSON", false},
                        {"xunsynced_u1_1.json", false}, {"Unsynced_u1_1.json", false}, {"unsynced_u1_1.json.bak", false}};
  for (const auto& k : cases) EXPECT_EQ(is_dump_file_name(k.name), k.dump) << k.name;
}

class OrphanReplayTest : public ::testing::Test {
 protected:
  // Takes a connection of its own for each call, so it shows what the replay left in the database,
  // not the state of a connection the test still holds.
  std::vector<testing::OutboxEntry> queued() {
    auto c = db_.conn();
    return testing::outbox(*c);
  }
  testing::TestDb db_;
  testing::TempDir dir_;
};

// Each file stands for one way to be taken or left. Two are replayed and deleted, one of them
// without rows; the rest stay: another user's, another version, broken JSON, an upper-case suffix,
// and a directory with the name of a dump.
TEST_F(OrphanReplayTest, OnlyTheUsersOwnDumpsReturnAndAreDeleted) {
  const fs::path mine = dir_ / "unsynced_u1_100.json";
  const fs::path empty = dir_ / "unsynced_u1_200.json";
  const fs::path theirs = dir_ / "unsynced_u2_100.json";
  const fs::path v2 = dir_ / "unsynced_u1_300.json";
  const fs::path broken = dir_ / "unsynced_u1_400.json";
  const fs::path upper = dir_ / "unsynced_u1_500.JSON";
  write(mine, dump_json("u1", {row_json("q1", "s1"), row_json("q2", "s2")}));
  write(empty, dump_json("u1", {}));
  write(theirs, dump_json("u2", {row_json("q3", "s3")}));
  write(v2, dump_json("u1", {row_json("q4", "s4")}, 2));
  write(broken, "{not json");
  write(upper, dump_json("u1", {row_json("q5", "s5")}));
  fs::create_directory(dir_ / "unsynced_u1_600.json");
  testing::LogCapture::instance().clear();

  // Two rows from the first file and none from the empty one; the count is of rows, not of files.
  EXPECT_EQ(replay_orphan_dumps(db_.pool(), dir_.path(), "u1").value(), 2u);

  EXPECT_FALSE(fs::exists(mine));
  EXPECT_FALSE(fs::exists(empty));
  for (const auto& kept : {theirs, v2, broken, upper}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_directory(dir_ / "unsynced_u1_600.json"));
  const auto rows = queued();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "s1");
  EXPECT_EQ(rows[1].id, "s2");
  EXPECT_EQ(testing::LogCapture::instance()
                .find(fmt::format("orphan dump {} schema version mismatch (got 2, want 1)", v2.string()))
                .size(),
            1u);
  // Only the other version and the broken file are worth a warning. Another user's dump, a name
  // that is not a dump's and a directory are passed over without one.
  EXPECT_EQ(testing::LogCapture::instance().count(log::Level::Warn, "sync::orphan_dump"), 2u);
}

// A dump can hold a row the outbox already has. That row counts as replayed, or the file could
// never go, but the outbox's own line stays as it is.
TEST_F(OrphanReplayTest, RowsAlreadyQueuedCountAndReplayedRowsArePendingAgain) {
  {
    auto c = db_.conn();
    // The same id as the dump's first row, already sent, so a replay that overwrote it would turn
    // it back to `pendiente`.
    testing::exec_ok(*c, "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, "
                         "estado) VALUES ('q1', 'sesion', 's1', 'crear', '{}', 'x', 'sincronizado')");
  }
  const fs::path f = dir_ / "unsynced_u1_1.json";
  write(f, dump_json("u1", {row_json("q1", "s1"), row_json("q2", "s2")}));
  EXPECT_EQ(replay_orphan_dumps(db_.pool(), dir_.path(), "u1").value(), 2u);
  EXPECT_FALSE(fs::exists(f));
  auto c = db_.conn();
  // A row the outbox did not have starts over, waiting and with no attempts counted.
  EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE id = 'q2' AND estado = 'pendiente' AND "
                               "intentos = 0"),
            1);
  EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE id = 'q1' AND estado = 'sincronizado'"),
            1);
}

// A file goes in whole or not at all. The good row comes before the refused one, so the empty
// outbox at the end shows that its insert was undone as well.
TEST_F(OrphanReplayTest, AStatementErrorKeepsTheWholeFileAndItsRowsOut) {
  {
    auto c = db_.conn();
    // ABORT makes the insert of that one id fail with a database error, while other ids go
    // through.
    testing::exec_ok(*c, "CREATE TRIGGER refuse_bad BEFORE INSERT ON cola_sincronizacion WHEN NEW.id = 'bad' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  const fs::path f = dir_ / "unsynced_u1_1.json";
  write(f, dump_json("u1", {row_json("q1", "s1"), row_json("bad", "s2")}));
  auto r = replay_orphan_dumps(db_.pool(), dir_.path(), "u1");
  // Unlike a file that cannot be read, a database error is returned to the caller and not just
  // logged.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Database error: refused");
  EXPECT_TRUE(fs::exists(f));
  EXPECT_TRUE(queued().empty());
}

// Builds the row through the JSON type, so any value is escaped properly, which the pasted text of
// `row_json` does not do. `datos` is serialised on its own first and then goes in as a string, the
// form the reader expects.
std::string dumped_row(const std::string& id, const std::string& tipo, const std::string& entidad,
                       const std::string& operacion, const json& datos, const std::string& created_at) {
  return json{{"id", id},       {"entidad_tipo", tipo},  {"entidad_id", entidad},
              {"operacion", operacion}, {"datos", datos.dump()}, {"created_at", created_at}}
      .dump();
}

// What a user switch saved of u1's work, as the outbox held it: a new session with its owner row
// and a later change of its title, an item of a session only the server holds, the removal of a
// session and a change of one the user has changed again here since, and another user's group.
TEST_F(OrphanReplayTest, TheRowsAreBackInTheUsersTablesAndWaitingInTheOutbox) {
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
    // The two dates lie on either side of the dumped changes of February 2024. `s-del`, last
    // changed in January, gives way to its removal; `s-newer`, changed in March, outlasts the
    // dumped title.
    testing::exec_ok(*c, "INSERT INTO sesion (id, titulo, created_at, updated_at, sync_version) VALUES "
                         "('s-del', 'Borrada', 't', '2024-01-01T00:00:00.000Z', 3), "
                         "('s-newer', 'Local', 't', '2024-03-01T00:00:00.000Z', 4)");
  }
  // Each use adds the last digit of the day and the time: "2024-02-0" and "1T00:00:00.000Z" make
  // the first of February.
  const std::string t = "2024-02-0";
  const std::vector<std::string> rows = {
      dumped_row("q1", "sesion", "s-new", "crear",
                 {{"id", "s-new"}, {"titulo", "Primera"}, {"created_at", t + "1T00:00:00.000Z"},
                  {"updated_at", t + "1T00:00:00.000Z"}},
                 t + "1T00:00:00.000Z"),
      dumped_row("q2", "sesion_autor", "s-new:u1", "crear",
                 {{"fecha_incorporacion", t + "1T00:00:00.000Z"}, {"rol", "propietario"}, {"sesion_id", "s-new"},
                  {"usuario_id", "u1"}},
                 t + "1T00:00:01.000Z"),
      dumped_row("q3", "sesion", "s-new", "actualizar",
                 {{"id", "s-new"}, {"titulo", "Segunda"}, {"created_at", t + "1T00:00:00.000Z"},
                  {"updated_at", t + "2T00:00:00.000Z"}},
                 t + "2T00:00:00.000Z"),
      dumped_row("q4", "item_sesion", "i-far", "crear", {{"id", "i-far"}, {"sesion_id", "s-server"}, {"posicion", 0}},
                 t + "3T00:00:00.000Z"),
      dumped_row("q5", "sesion", "s-del", "eliminar", {{"eliminado", true}, {"eliminado_at", t + "4T00:00:00.000Z"}},
                 t + "4T00:00:00.000Z"),
      dumped_row("q6", "sesion", "s-newer", "actualizar",
                 {{"id", "s-newer"}, {"titulo", "Vieja"}, {"updated_at", t + "5T00:00:00.000Z"}}, t + "5T00:00:00.000Z"),
      dumped_row("q7", "grupo", "g-b", "crear",
                 {{"id", "g-b"}, {"usuario_id", "u2"}, {"nombre", "Ajeno"}, {"nivel_id", 1}, {"estado", "activo"},
                  {"tipo", "regular"}},
                 t + "6T00:00:00.000Z"),
  };
  const fs::path f = dir_ / "unsynced_u1_1700000000.json";
  // Reads the tables and the outbox as sorted lines of text, so two states can be compared as a
  // whole. It is called after each of the two replays.
  const auto state = [&] {
    auto c = db_.conn();
    const auto lines = [&](const std::string& sql) {
      return db::query(*c, sql, [](const db::Row& r) { return r.get<std::string>(0); }).value();
    };
    // Joining with NULL gives NULL in SQL, so a change without a title needs the `-`, or its whole
    // line would be lost.
    return std::pair{
        lines("SELECT id || ' ' || titulo || ' ' || eliminado FROM sesion WHERE id LIKE 's-%' "
              "UNION ALL SELECT 'autor ' || sesion_id || ' ' || usuario_id FROM sesion_autor "
              "UNION ALL SELECT 'item ' || id FROM item_sesion WHERE id = 'i-far' "
              "UNION ALL SELECT 'grupo ' || id FROM grupo WHERE id = 'g-b' ORDER BY 1"),
        lines("SELECT id || ' ' || entidad_id || ' ' || operacion || ' ' || estado || ' ' || "
              "ifnull(json_extract(datos, '$.titulo'), '-') FROM cola_sincronizacion ORDER BY id")};
  };

  write(f, dump_json("u1", rows));
  // All seven rows count, though the outbox ends with six lines: q3 is folded into q1, which stays
  // a `crear` and takes the later title.
  EXPECT_EQ(replay_orphan_dumps(db_.pool(), dir_.path(), "u1").value(), rows.size());
  EXPECT_FALSE(fs::exists(f));
  const auto after = state();
  EXPECT_EQ(after.first, (std::vector<std::string>{"autor s-new u1", "s-del Borrada 1", "s-new Segunda 0",
                                                   "s-newer Local 0"}))
      << "the user's own rows are back at once, the later change on top; a removal leaves its row deleted; a row "
         "changed here since stays as it is; an item whose session is not here and another user's group are not "
         "written";
  EXPECT_EQ(after.second, (std::vector<std::string>{"q1 s-new crear pendiente Segunda", "q2 s-new:u1 crear pendiente -",
                                                    "q4 i-far crear pendiente -", "q5 s-del eliminar pendiente -",
                                                    "q6 s-newer actualizar pendiente Vieja",
                                                    "q7 g-b crear pendiente -"}))
      << "every row waits for the server, the two of one entity as one";

  // The same dump again (its deletion failed, say) changes nothing more.
  write(f, dump_json("u1", rows));
  // q3 has no line of its own after the first run, so the second must fold it into q1 again and
  // not leave the title at 'Primera'.
  EXPECT_EQ(replay_orphan_dumps(db_.pool(), dir_.path(), "u1").value(), rows.size());
  EXPECT_EQ(state(), after);
}

// The rows u1's dumped changes refer to that the wipe would take with it: a payment's student
// and group (once, for two payments), a session u1 is an author of with u1's author row, u1's own
// dance, a course and the group above it; not the catalogue's dance, not another user's session
// or group, not a row the dump holds a change of, nothing under another user's change.
TEST_F(OrphanReplayTest, TheRowsTheChangesReferToAreTheUsersOwnOnceParentsFirst) {
  auto c = db_.conn();
  testing::add_usuario(*c, "u1");
  testing::add_usuario(*c, "u2");
  // The last two arguments are pieces of SQL, a further column and its value, here for a row that
  // has been synced.
  testing::add_alumno(*c, "a1", "u1", "Lucía", ", sync_version", ", 3");
  testing::add_grupo(*c, "g1", "u1", "Martes");
  testing::add_grupo(*c, "g-u2", "u2", "Ajeno");
  testing::add_grupo(*c, "g-only", "u1", "Solo de un gasto ajeno");
  testing::exec_ok(*c, "INSERT INTO grupo_curso (id, grupo_id, nombre, inicio, fin, frecuencia, created_at, updated_at) "
                       "VALUES ('gc1', 'g1', 'Curso', '2025-01-01', '2025-06-30', 'semanal', 't0', 't0')");
  const std::string s1 = testing::add_sesion(*c, "u1", "De u1");
  const std::string s2 = testing::add_sesion(*c, "u2", "De u2");
  testing::add_danza(*c, {"d-of"});
  testing::add_danza(*c, {"d-mine"});
  // The two dances differ only in what these updates set: one is marked official, the other names
  // u1 as its maker.
  testing::exec_ok(*c, "UPDATE danza SET es_oficial = 1 WHERE id = 'd-of'");
  testing::exec_ok(*c, "UPDATE danza SET creado_por_usuario_id = 'u1' WHERE id = 'd-mine'");
  // Operation and time are the same for each change, since only the type, the id and the fields of
  // `datos` vary between the cases.
  const auto change = [](const std::string& id, const std::string& tipo, const std::string& entidad, const json& datos) {
    return OrphanRow{id, tipo, entidad, "crear", datos.dump(), "2024-01-01T00:00:00.000Z"};
  };
  // The first two payments share student and group, which must come back once. The course of q5
  // brings in the group above it. The group g3 is left out because q8 carries it, and a-gone
  // because no table holds it. The change q10 belongs to u2, so its group is not followed although
  // u1 owns it.
  const std::vector<OrphanRow> rows = {
      change("q1", "registro_pago", "p1", {{"id", "p1"}, {"alumno_id", "a1"}, {"grupo_id", "g1"}}),
      change("q2", "registro_pago", "p2", {{"id", "p2"}, {"alumno_id", "a1"}, {"grupo_id", "g1"}}),
      change("q3", "item_sesion", "i1", {{"id", "i1"}, {"sesion_id", s1}, {"danza_id", "d-of"}}),
      change("q4", "item_sesion", "i2", {{"id", "i2"}, {"sesion_id", s1}, {"danza_id", "d-mine"}}),
      change("q5", "tarifa", "t1", {{"id", "t1"}, {"curso_id", "gc1"}}),
      change("q6", "item_sesion", "i3", {{"id", "i3"}, {"sesion_id", s2}}),
      change("q7", "registro_pago", "p3", {{"id", "p3"}, {"alumno_id", "a1"}, {"grupo_id", "g-u2"}}),
      change("q8", "grupo", "g3", {{"id", "g3"}, {"usuario_id", "u1"}, {"nombre", "Nuevo"}}),
      change("q9", "registro_pago", "p4", {{"id", "p4"}, {"alumno_id", "a-gone"}, {"grupo_id", "g3"}}),
      change("q10", "gasto", "x1", {{"id", "x1"}, {"usuario_id", "u2"}, {"grupo_id", "g-only"}}),
  };
  const auto kept = referred_rows(*c, rows, "u1");
  ASSERT_TRUE(kept) << kept.error().display();
  std::vector<std::string> names;
  for (const OrphanContextRow& k : *kept) names.push_back(k.entidad_tipo + " " + k.entidad_id);
  // A sorted copy checks which rows came, and that none came twice; `names` keeps the order they
  // were returned in for the checks of place below.
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"alumno a1", "danza d-mine", "grupo g1", "grupo_curso gc1", "sesion " + s1,
                                               "sesion_autor " + s1 + ":u1"}));
  // A name that is not there gives the length of the list, and `at` further down would then throw
  // instead of reading past the end.
  const auto place = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  // Parents come first so that a replay writing the rows in this order finds the parent there when
  // it reaches the child.
  EXPECT_LT(place("grupo g1"), place("grupo_curso gc1"));
  EXPECT_LT(place("sesion " + s1), place("sesion_autor " + s1 + ":u1"));
  const json alumno = json::parse(kept->at(static_cast<size_t>(place("alumno a1"))).datos);
  EXPECT_EQ(alumno.value("nombre", ""), "Lucía");
  EXPECT_EQ(alumno.value("usuario_id", ""), "u1");
  EXPECT_EQ(alumno.value("sync_version", 0), 3) << "the row whole, as its table holds it";
}

// A payment made for a student and a group the server holds, dumped with them by a switch: once
// the wipe has taken all three, the replay writes the student and the group back first, as they
// were, then the payment, and queues the payment alone. A kept row of another user is not
// written, and one the tables hold in a newer state stays as the tables hold it.
TEST_F(OrphanReplayTest, TheKeptRowsAreWrittenBeforeTheChangesAndAreNotQueued) {
  // Declared outside the block because both must outlive the wipe: they are all that is left of
  // the rows when the dump is written.
  std::vector<OrphanRow> rows;
  std::vector<OrphanContextRow> kept;
  {
    auto c = db_.conn();
    testing::add_usuario(*c, "u1");
    testing::add_usuario(*c, "u2");
    testing::add_alumno(*c, "a1", "u1", "Lucía", ", sync_version", ", 3");
    testing::add_grupo(*c, "g1", "u1", "Martes", ", sync_version", ", 4");
    testing::add_pago(*c, {.id = "p1", .grupo_id = "g1", .alumno_id = "a1", .centimos = 4500});
    testing::add_grupo(*c, "g-newer", "u1", "Local", ", sync_version", ", 9");
    json pago;
    // The payment is turned into the same JSON the sync uses for a table row, so the dumped change
    // holds the real columns and not a hand-made few.
    ASSERT_TRUE(db::visit_row_by_id(*c, "registro_pago", "p1", [&](const db::Row& r) -> Result<void> {
      pago = MV_TRY(backfill::row_to_sync_json(r, backfill::column_names(r)));
      return {};
    }));
    rows.push_back({"q1", "registro_pago", "p1", "crear", pago.dump(), "2025-01-10T00:00:00.000Z"});
    // Has to run before the wipe, since it reads the student and the group from their tables.
    kept = referred_rows(*c, rows, "u1").value();
    ASSERT_EQ(kept.size(), 2u);
    // Added by hand: the replay must turn away another user's row itself, even when a dump lists
    // it.
    kept.push_back({"grupo", "g-u2", json{{"id", "g-u2"}, {"usuario_id", "u2"}, {"nombre", "Ajeno"}, {"nivel_id", 1},
                                          {"estado", "activo"}, {"tipo", "regular"}, {"created_at", "t0"},
                                          {"updated_at", "t0"}}.dump()});
    kept.push_back({"grupo", "g-newer", json{{"id", "g-newer"}, {"usuario_id", "u1"}, {"nombre", "Vieja"},
                                             {"nivel_id", 1}, {"estado", "activo"}, {"tipo", "regular"},
                                             {"created_at", "t0"}, {"updated_at", "2024-01-01T00:00:00.000Z"}}.dump()});
    // Later than the January date of the kept copy above, so the group keeps the name 'Local' and
    // version 9.
    testing::exec_ok(*c, "UPDATE grupo SET updated_at = '2024-06-01T00:00:00.000Z' WHERE id = 'g-newer'");
    // The switch's wipe.
    testing::exec_ok(*c, "DELETE FROM registro_pago; DELETE FROM grupo WHERE id = 'g1'; DELETE FROM alumno; "
                         "DELETE FROM cola_sincronizacion");
  }
  const fs::path f = dir_ / "unsynced_u1_1.json";
  // Written through the codec because `dump_json` has no place for kept rows.
  write(f, codec::write(OrphanDump{kSchemaVersion, "u1", "2025-01-10T00:00:00.000Z", rows, kept}).dump(2));
  // Only the payment counts; the four kept rows do not, whether they were written or not.
  EXPECT_EQ(replay_orphan_dumps(db_.pool(), dir_.path(), "u1").value(), 1u);
  EXPECT_FALSE(fs::exists(f));
  auto c = db_.conn();
  const auto lines = [&](const std::string& sql) {
    return db::query(*c, sql, [](const db::Row& r) { return r.get<std::string>(0); }).value();
  };
  // The student and the group return with versions 3 and 4, as they had before the wipe, and the
  // group of u2 is absent.
  EXPECT_EQ(lines("SELECT id || ' ' || nombre || ' ' || sync_version FROM alumno "
                  "UNION ALL SELECT id || ' ' || nombre || ' ' || sync_version FROM grupo "
                  "UNION ALL SELECT id || ' ' || importe_centimos || ' ' || eliminado FROM registro_pago ORDER BY 1"),
            (std::vector<std::string>{"a1 Lucía 3", "g-newer Local 9", "g1 Martes 4", "p1 4500 0"}));
  EXPECT_EQ(lines("SELECT entidad_tipo || ' ' || entidad_id || ' ' || estado FROM cola_sincronizacion"),
            (std::vector<std::string>{"registro_pago p1 pendiente"}))
      << "the kept rows are the server's already";
}

// A dump it cannot take at its word is kept for a later start-up and named in a warning; none of
// it is replayed, neither as whole nor as empty.
TEST_F(OrphanReplayTest, ADumpThatCannotBeReadIsKeptAndNamed) {
  // Cutting this text in half gives JSON that breaks off; the other cases use it whole or change
  // one thing about it.
  const std::string whole = dump_json("u1", {row_json("q1", "s1"), row_json("q2", "s2")});
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    std::string warning;
  };
  // Each case names the reason its warning must give. The file named for u9 holds a dump of u1, so
  // name and content disagree; a dump on which both agree that it is another user's is passed over
  // without a warning. An empty file is unparseable, not a dump without rows.
  const std::vector<Case> cases = {
      {"cut in the middle", "unsynced_u1_1.json", whole.substr(0, whole.size() / 2), "unparseable"},
      {"cut before its first byte", "unsynced_u1_2.json", "", "unparseable"},
      {"another version", "unsynced_u1_3.json", dump_json("u1", {row_json("q1")}, 2), "schema version mismatch"},
      {"named for another user", "unsynced_u9_4.json", whole, "whom its name does not name"},
      {"a row of no syncable type", "unsynced_u1_5.json",
       dump_json("u1", {dumped_row("q1", "usuario", "u1", "crear", json::object(), "t")}), "cannot be replayed"},
      {"a kept row of no syncable type", "unsynced_u1_7.json",
       whole.substr(0, whole.size() - 1) + R"(,"context":[{"entidad_tipo":"usuario","entidad_id":"u1","datos":"{}"}]})",
       "cannot be replayed"},
      {"unreadable", "unsynced_u1_6.json", whole, "unreadable"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // `name` is a plain pointer, so comparing it directly would compare addresses and not the
    // text.
    const bool unreadable = std::string_view(k.name) == "unreadable";
    if (unreadable && ::geteuid() == 0) continue;  // root reads every file
    // A directory for each case, so the kept file of one is not met again, and warned about again,
    // by the next.
    testing::TempDir dir;
    const fs::path f = dir / k.file;
    write(f, k.text);
    if (unreadable) fs::permissions(f, fs::perms::none);
    testing::LogCapture::instance().clear();
    EXPECT_EQ(replay_orphan_dumps(db_.pool(), dir.path(), "u1").value(), 0u);
    EXPECT_TRUE(fs::exists(f));
    EXPECT_TRUE(queued().empty());
    // A warning counts only if it has both the file's path and the reason, and there must be
    // exactly one.
    size_t named = 0;
    const auto events = testing::LogCapture::instance().events();
    for (const auto& e : events)
      if (e.level == log::Level::Warn && e.message.find(f.string()) != std::string::npos &&
          e.message.find(k.warning) != std::string::npos)
        ++named;
    EXPECT_EQ(named, 1u);
  }
}

// A directory that does not exist is no error for either call: both report 0.
TEST_F(OrphanReplayTest, AMissingDirectoryReplaysNothing) {
  EXPECT_EQ(replay_orphan_dumps(db_.pool(), dir_ / "absent", "u1").value(), 0u);
  EXPECT_EQ(purge_stale_dumps(dir_ / "absent"), 0u);
}

// Age is taken from the file's modification time, not from the number in its name: the first file
// has a 1 there and still stays.
TEST(OrphanPurgeTest, DumpsOlderThanNinetyDaysGoWhateverTheirUser) {
  testing::TempDir dir;
  // A fixed time, given to the purge as well, so the ages are exact and the result does not hang
  // on the clock.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool kept;
  };
  // The limit itself is still kept and one second more is not. A file dated a minute ahead stays,
  // and so do two files twice the limit old whose names are not those of dumps.
  const Case cases[] = {
      {"unsynced_u1_1.json", kTimeToLive, true},
      {"unsynced_u2_2.json", kTimeToLive + std::chrono::seconds(1), false},
      {"unsynced_u3_3.json", std::chrono::seconds(-60), true},
      {"unsynced_u4_4.JSON", kTimeToLive * 2, true},
      {"other_u5_5.json", kTimeToLive * 2, true},
  };
  for (const auto& k : cases) {
    write(dir / k.name, "{}");
    set_mtime(dir / k.name, now - k.age);
  }
  EXPECT_EQ(purge_stale_dumps(dir.path(), now), 1u);
  for (const auto& k : cases) EXPECT_EQ(fs::exists(dir / k.name), k.kept) << k.name;
}

}  // namespace
}  // namespace marvolt::sync::orphan_dump
