// The hand-over of the local store between users and the orphan dump that keeps the previous
// user's unpushed rows, on a real database and a real data directory.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <sstream>

#include "session/orphan_dump_writer.hpp"
#include "session/user_switch.hpp"
#include "support/account_fixture.hpp"
#include "support/durable_journal.hpp"
#include "support/file_modes.hpp"
#include "support/session_rows.hpp"

namespace marvolt::session {
namespace {

using testing::mode_of;

// A owns the seeded store, and B is the user who signs in over it.
constexpr const char* kA = "aaaaaaaa-0000-4000-8000-00000000000a";
constexpr const char* kB = "bbbbbbbb-0000-4000-8000-00000000000b";

// Opened in binary mode so that the checks on the dump's first and last characters see the file's
// bytes unchanged.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tests start from A's store, present a token and then read back three things that must agree:
// the rows, the recorded owner in "last_user_id" and the dump files in the data directory.
class UserSwitchTest : public testing::AccountTest {
 protected:
  // A's store: a session with an item, a group, a personal song set, a custom dance, the
  // per-user settings, and three outbox rows waiting beside one already pushed.
  void seed_user_a() {
    auto c = db.conn();
    testing::add_usuario(*c, kA);
    sesion_a = testing::add_sesion(*c, kA, "Clase de A");
    // Drops whatever the session above put in the outbox, so that the later counts of 4 rows and 3
    // dumped rows rest on the rows added below alone.
    testing::clear_outbox(*c);
    sql(fmt::format("INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, created_at, updated_at) "
                    "VALUES ('g-a', '{}', 'Grupo A', (SELECT MIN(id) FROM nivel), 'activo', 'regular', 't', 't')",
                    kA));
    // One dance has an owner and the other has NULL, so the wipe has to tell them apart by owner
    // and not empty the table.
    sql(fmt::format("INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
                    "('el-a', 'Mío', 'personalizado', '{}', 't', 't'), ('el-of', 'Oficial', 'oficial', NULL, 't', 't')",
                    kA));
    // The switch test checks this same list of keys for removal; a new per-user setting belongs in
    // both places.
    for (const char* key : {"spotify_proxy_access_token", "spotify_proxy_token_expires_at", "apple_music_user_token",
                            "backfill_marker", "apple_music_storefront", "sync_watermark.sesion", "sync_watermark.grupo"})
      set_config(key, "x");
    set_config("last_user_id", kA);
    // Inserted ahead of the older o1, so a dump in insertion order would fail the order check. Its
    // datos carries quotes and an escaped newline to test the escaping.
    outbox_row("o2", "pendiente", "2024-01-02T00:00:00.000Z", "{\"t\":\"say \\\"hi\\\"\\n\"}");
    outbox_row("o1", "error", "2024-01-01T00:00:00.000Z");
    outbox_row("o3", "pendiente", "2024-01-03T00:00:00.000Z");
    // The oldest row of all, but already pushed: it would come first in the dump if the state were
    // not looked at.
    outbox_row("o0", "sincronizado", "2023-12-31T00:00:00.000Z");
  }
  std::string sesion_a;
};

TEST_F(UserSwitchTest, SwitchToAnotherUserDumpsTheUnpushedRowsAndWipesThePreviousUser) {
  seed_user_a();
  // The templates without an owner are counted before the switch and must be as many after it; the
  // check for more than zero keeps that comparison from passing on an empty table.
  const int64_t templates = scalar("SELECT COUNT(*) FROM plantilla_sesion WHERE usuario_id IS NULL");
  ASSERT_GT(templates, 0);

  const auto switched = apply_user_switch(db.pool(), token_of(kB));
  ASSERT_TRUE(switched) << switched.error().display();
  // True means the store passed from one user to another; the same user or a first user gives
  // false, which is no error.
  EXPECT_TRUE(*switched);

  const auto dumps = data_dir().dumps();
  ASSERT_EQ(dumps.size(), 1u);
  const std::string name = dumps[0].filename().string();
  EXPECT_TRUE(name.starts_with(std::string("unsynced_") + kA + "_")) << name;
  EXPECT_TRUE(name.ends_with(".json")) << name;
  // The length is 9 + 36 + 1 + 10 + 5 = 61: prefix, user id, underscore, ten characters and the
  // extension.
  EXPECT_EQ(name.size(), std::string("unsynced_").size() + std::string(kA).size() + 1 + 10 + 5) << name;
  // The dump holds a user's unsent work, so no one but the file's owner may read or write it.
  EXPECT_EQ(mode_of(dumps[0]), 0600u);

  const std::string text = read_text(dumps[0]);
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n")) << text;
  EXPECT_EQ(text.back(), '}');
  const json doc = json::parse(text);
  EXPECT_EQ(doc["user_id"], kA);
  // 24 characters is the length of a time with milliseconds, such as 2024-01-01T00:00:00.000Z.
  EXPECT_EQ(doc["dumped_at"].get<std::string>().size(), 24u);
  ASSERT_EQ(doc["rows"].size(), 3u);
  EXPECT_EQ(doc["rows"][0]["id"], "o1") << "oldest first, the error row like a pending one";
  EXPECT_EQ(doc["rows"][1]["id"], "o2");
  EXPECT_EQ(doc["rows"][2]["id"], "o3");
  EXPECT_EQ(doc["rows"][1]["datos"], "{\"t\":\"say \\\"hi\\\"\\n\"}") << "datos stays a string";
  // The keys are collected in document order, so a reordered or added field fails. The state is
  // not among them: o1 goes in as an error row and comes back as pendiente in the restore test
  // below.
  std::vector<std::string> keys;
  for (auto& [k, v] : doc["rows"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "entidad_tipo", "entidad_id", "operacion", "datos", "created_at"}));

  EXPECT_EQ(config_value("last_user_id"), kB);
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM sesion WHERE id = '{}'", sesion_a)), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM grupo"), 0);
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM usuario WHERE id = '{}'", kA)), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cola_sincronizacion"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM elenco WHERE id = 'el-a'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM elenco WHERE id = 'el-of'"), 1) << "the catalogue stays";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM plantilla_sesion WHERE usuario_id IS NULL"), templates);
  for (const char* key : {"spotify_proxy_access_token", "spotify_proxy_token_expires_at", "apple_music_user_token",
                          "backfill_marker", "apple_music_storefront", "sync_watermark.sesion", "sync_watermark.grupo"})
    EXPECT_FALSE(config_value(key)) << key;
}

TEST_F(UserSwitchTest, SameUserOrFirstUserChangesNoRow) {
  seed_user_a();
  const int64_t sesiones = scalar("SELECT COUNT(*) FROM sesion");
  EXPECT_FALSE(apply_user_switch(db.pool(), token_of(kA)).value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cola_sincronizacion"), 4);

  // With no owner recorded the switch cannot tell whose rows these are: it records B as the owner
  // and neither dumps nor wipes, so A's session and all four outbox rows stay.
  sql("DELETE FROM configuracion_local WHERE clave = 'last_user_id'");
  EXPECT_FALSE(apply_user_switch(db.pool(), token_of(kB)).value()) << "no user recorded: the rows stay";
  EXPECT_EQ(config_value("last_user_id"), kB);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sesion"), sesiones);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cola_sincronizacion"), 4);
  EXPECT_TRUE(data_dir().dumps().empty());
}

TEST_F(UserSwitchTest, AnExpiredTokenStillSwitchesButAForeignOneDoesNot) {
  set_config("last_user_id", kA);
  // The token ran out two hours (7200 s) ago and still names the new owner, since the switch does
  // not check expiry.
  EXPECT_TRUE(apply_user_switch(db.pool(), token_of(kB, wall_.load() - 7200)).value());
  // Signed with a foreign key, but naming A: were it accepted, the owner would go back from B to A
  // and the last check would show it.
  const std::string foreign = testing::TokenKeys::sign({{"alg", "RS256"}, {"typ", "JWT"}},
                                                       testing::TokenKeys::claims(kA, wall_.load() + 600), true);
  EXPECT_EQ(apply_user_switch(db.pool(), foreign).error().kind(), AppError::Kind::Unauthorized);
  EXPECT_EQ(config_value("last_user_id"), kB);
}

// Rows that cannot be saved are not thrown away: the switch stops and the store stays A's.
TEST_F(UserSwitchTest, ADumpThatCannotBeWrittenStopsTheSwitch) {
  seed_user_a();
  // The dump has to be on disk before the wipe begins, so a folder that takes no files stops the
  // switch while the store is still untouched.
  data_dir().writable(false);
  const auto switched = apply_user_switch(db.pool(), token_of(kB));
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().kind(), AppError::Kind::Io);
  EXPECT_TRUE(switched.error().message().starts_with("open orphan dump for write: ")) << switched.error().message();
  EXPECT_EQ(config_value("last_user_id"), kA);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cola_sincronizacion"), 4);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM grupo"), 1);
}

TEST_F(UserSwitchTest, AFailingWipeRollsEverythingBack) {
  seed_user_a();
  // The trigger fires on deleting A's own dance, el-a, so the wipe fails inside its transaction.
  // The session must still be there afterwards, whether or not it had been deleted by then.
  sql("CREATE TRIGGER refuse_wipe BEFORE DELETE ON elenco BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto switched = apply_user_switch(db.pool(), token_of(kB));
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().kind(), AppError::Kind::Database);
  EXPECT_EQ(config_value("last_user_id"), kA);
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM sesion WHERE id = '{}'", sesion_a)), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cola_sincronizacion"), 4);
  // A file is outside the database transaction, so the rollback does not take it back; A's unsent
  // rows are then both in the outbox and in the dump.
  EXPECT_EQ(data_dir().dumps().size(), 1u) << "the dump written before the wipe stays";
}

TEST_F(UserSwitchTest, SwitchOnSignInUsesTheStoredTokenAndSignsOutWhenItFails) {
  me.sign_out();
  // With no stored token there is nobody to switch to: the call succeeds with false. The failure
  // further down is different, a result that holds an error and no value.
  EXPECT_FALSE(switch_user_on_sign_in(db.pool()).value());

  seed_user_a();
  store(security::SESSION_ACCESS, token_of(kB));
  store(security::SESSION_REFRESH, "r");
  data_dir().writable(false);
  EXPECT_FALSE(switch_user_on_sign_in(db.pool()));
  // Both tokens go, because B's session over a store that still holds A's rows would mix the two
  // users' data.
  EXPECT_FALSE(stored(security::SESSION_ACCESS));
  EXPECT_FALSE(stored(security::SESSION_REFRESH));
}

// A sign-in flow that stores its pair itself (Apple, Google) gets the user's saved work back at
// once, as a sign-in that hands its pair over does.
TEST_F(UserSwitchTest, SwitchOnSignInPutsTheUsersDumpedRowsBack) {
  seed_user_a();
  ASSERT_TRUE(apply_user_switch(db.pool(), token_of(kB)).value());
  ASSERT_EQ(data_dir().dumps().size(), 1u);
  // The outbox must be empty here, so that the three rows found after A's return can only have
  // come from the dump.
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM cola_sincronizacion"), 0);

  store(security::SESSION_ACCESS, token_of(kA));
  store(security::SESSION_REFRESH, "r");
  EXPECT_TRUE(switch_user_on_sign_in(db.pool()).value());
  EXPECT_EQ(config_value("last_user_id"), kA);
  // The row that had failed, o1, is waiting again like the other two; o0 was already pushed and so
  // was not in the dump.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'pendiente' AND id IN ('o1', 'o2', 'o3')"),
            3);
  // The dump is removed once its rows are back, and B's empty outbox left no dump of its own.
  EXPECT_TRUE(data_dir().dumps().empty());
}

TEST_F(UserSwitchTest, DumpKeepsOnlyPendingAndErrorRowsAndNeverReplacesAnEarlierDump) {
  outbox_row("s", "sincronizado", "2024-01-01T00:00:00.000Z");
  EXPECT_FALSE(dump_unsynced_rows(*db.conn(), kA).value()) << "nothing unpushed: no file";
  EXPECT_TRUE(data_dir().dumps().empty());

  outbox_row("p", "pendiente", "2024-01-01T00:00:00.000Z");
  const auto first = dump_unsynced_rows(*db.conn(), kA).value();
  // Dumping does not take rows out of the outbox, so the second call finds the same row. It comes
  // right after the first for the same user, and must still choose another name.
  const auto second = dump_unsynced_rows(*db.conn(), kA).value();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(data_dir().dumps().size(), 2u);
}

// A failure whose entity's newer change the server has taken is not the user's unsent work: the
// dump leaves it out (its replay would write its older values over the server's), and keeps a
// failure whose newer change has not been taken.
TEST_F(UserSwitchTest, TheDumpLeavesOutAFailureANewerTakenChangeSupersedes) {
  // For g1, the failed f1 (second 1) is older than the taken s1 (second 2): replaying it would
  // turn "Grupo 6" back into "Grupo 4", so neither row is dumped. For g2, the newer p2 is still
  // pending, so the server has neither change and both f2 and p2 are kept.
  for (const char* row : {"('f1', 'grupo', 'g1', 'crear', '{\"nombre\":\"Grupo 4\"}', '2024-01-01T00:00:01.000Z', 'error')",
                          "('s1', 'grupo', 'g1', 'actualizar', '{\"nombre\":\"Grupo 6\"}', '2024-01-01T00:00:02.000Z', "
                          "'sincronizado')",
                          "('f2', 'grupo', 'g2', 'crear', '{\"nombre\":\"Otro\"}', '2024-01-01T00:00:03.000Z', 'error')",
                          "('p2', 'grupo', 'g2', 'actualizar', '{\"nombre\":\"Otro 2\"}', '2024-01-01T00:00:04.000Z', "
                          "'pendiente')"})
    sql(std::string("INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, estado) "
                    "VALUES ") + row);
  const auto written = dump_unsynced_rows(*db.conn(), kA).value();
  ASSERT_TRUE(written);
  const json dump = json::parse(read_text(*written));
  std::vector<std::string> ids;
  for (const json& r : dump["rows"]) ids.push_back(r["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"f2", "p2"}));
}

// The dump is written as every kept file is: whole under a temporary, synced, then its name and
// the folder synced, so that a power cut keeps it whole; a failure at any step leaves neither a
// cut dump under its name nor the temporary, and the switch stops with the step's error.
TEST_F(UserSwitchTest, TheDumpGetsItsNameOnlyWholeAndSynced) {
  outbox_row("p", "pendiente", "2024-01-01T00:00:00.000Z");
  {
    testing::DurableJournal journal;
    const auto written = dump_unsynced_rows(*db.conn(), kA);
    ASSERT_TRUE(written && *written) << (written ? "" : written.error().display());
    const std::string path = (*written)->string();
    const size_t created = journal.find("create", path + ".new-");
    const size_t synced = journal.find("sync", path + ".new-");
    const size_t moved = journal.find("move", path);
    // The search starts at the move, since a folder sync before it would not protect the new name.
    // If there was no move it starts at 0, and the assertions below report what is missing.
    const size_t folder = journal.find("sync_folder", "", moved == std::string::npos ? 0 : moved);
    ASSERT_NE(created, std::string::npos);
    ASSERT_NE(moved, std::string::npos);
    ASSERT_NE(folder, std::string::npos) << "the folder is synced after the name is given";
    // A missing sync is caught by this pair as well: npos is the largest size_t, so it cannot be
    // less than the move's position.
    EXPECT_LT(created, synced);
    EXPECT_LT(synced, moved);
    journal.power_cut();
    EXPECT_EQ(json::parse(testing::file_bytes(**written))["rows"].size(), 1u);
  }
  // The dump just written would otherwise make the checks for an empty folder below fail.
  data_dir().clear();

  struct Case {
    std::string op;
    int error;
    std::string says;
  };
  // Two steps share each of the write and sync messages, so the traced step name tells which case
  // failed.
  const std::vector<Case> cases = {
      {"create", EMFILE, "open orphan dump for write: "}, {"write", ENOSPC, "write orphan dump: "},
      {"sync", EIO, "sync orphan dump: "},               {"move", EIO, "write orphan dump: "},
      {"sync_folder", EIO, "sync orphan dump: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    testing::DurableJournal journal;
    // The folder's path need not contain the dump's name, so its sync is matched by an empty
    // pattern, while the other steps fail just for the dump's files.
    journal.fail(c.op, c.error, c.op == "sync_folder" ? "" : "unsynced_");
    const auto written = dump_unsynced_rows(*db.conn(), kA);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), AppError::io(c.says + std::strerror(c.error)));
    // For sync_folder the move has already given the dump its final name, so cleaning up has to
    // remove that file and not just the temporary.
    EXPECT_TRUE(data_dir().dumps().empty()) << "no dump and no temporary";
  }
  // A write cut part-way leaves nothing under the dump's name either.
  testing::DurableJournal journal;
  journal.fail_writes_after(10, EIO);
  EXPECT_FALSE(dump_unsynced_rows(*db.conn(), kA));
  EXPECT_TRUE(data_dir().dumps().empty());
}

// The id names the user whose rows are kept. An empty one matches nobody, so A's rows go as well
// and what remains is the rows whose owner is NULL.
TEST_F(UserSwitchTest, WipeWithAnEmptyIdKeepsOnlyOwnerlessRows) {
  seed_user_a();
  const int64_t templates = scalar("SELECT COUNT(*) FROM plantilla_sesion WHERE usuario_id IS NULL");
  {
    auto c = db.conn();
    db::Transaction tx = db::Transaction::begin(*c).value();
    // SQLite drops this setting at the end of a transaction, so it is set after the begin. Until
    // the commit, rows may be deleted in an order that leaves references dangling for a while.
    ASSERT_TRUE(c->exec("PRAGMA defer_foreign_keys = ON"));
    ASSERT_TRUE(wipe_other_users_data(*c, ""));
    // The deferred references are checked here, so a wipe that left a row pointing at a deleted
    // one would fail at the commit and not at the delete.
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM usuario"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sesion"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM elenco WHERE tipo = 'oficial'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM plantilla_sesion WHERE usuario_id IS NULL"), templates);
}

}  // namespace
}  // namespace marvolt::session
