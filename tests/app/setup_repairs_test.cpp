// Start-up's private directories and its account of a database its key does not open.
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "app/setup.hpp"
#include "session/orphan_dump_writer.hpp"
#include "community/cleanup.hpp"
#include "db/pool.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::mode_of;

TEST(SetupRepairsTest, DirectoriesAndTheirFilesBecomeTheUsersAloneUnderUmask022) {
  const mode_t old = ::umask(022);
  TempDir home;
  const fs::path data = home / "share" / "app.marvolt.desktop";
  EXPECT_FALSE(make_private_dir(data));
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data.parent_path()), 0755u) << "the parents are the system's usual folders";

  fs::create_directories(data / "logs");
  fs::permissions(data / "logs", fs::perms(0755));
  EXPECT_FALSE(make_private_dir(data / "logs"));
  EXPECT_EQ(mode_of(data / "logs"), 0700u);

  std::ofstream(data / "config.json") << "{}";
  std::ofstream(data / "run.sh") << "#!/bin/sh";
  fs::permissions(data / "run.sh", fs::perms(0775));
  fs::create_directory(data / "webview");
  fs::create_symlink("/etc/hostname", data / "link");
  const unsigned target_before = mode_of("/etc/hostname");
  make_files_private(data);
  EXPECT_EQ(mode_of(data / "config.json"), 0600u);
  EXPECT_EQ(mode_of(data / "run.sh"), 0700u);
  EXPECT_EQ(mode_of(data / "webview"), 0755u) << "only files are touched";
  EXPECT_EQ(mode_of("/etc/hostname"), target_before) << "a link is not followed";
  ::umask(old);

  std::ofstream(home / "a-file") << "x";
  EXPECT_EQ(make_private_dir(home / "a-file"), std::make_error_code(std::errc::not_a_directory));
}

TEST(SetupRepairsTest, ADatabaseItsKeyDoesNotOpenIsNamedAsSuch) {
  TempDir dir;
  const fs::path path = dir / "marvolt.db";
  {
    auto pool = db::DbPool::open(path, std::string(64, 'a'), {}).value();
    ASSERT_TRUE(pool->get().value()->exec("CREATE TABLE t (x)"));
  }
  db::PoolOptions quick;
  quick.create_timeout = std::chrono::seconds(2);
  const std::string want = "Database error: the database could not be opened with its key: wrong key or damaged file (" +
                           path.string() + ": file is not a database)";

  auto wrong = open_app_database(path, SecretString(std::string(64, 'b')), quick);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), want);

  // A damaged file reads the same: the engine cannot tell the two apart.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(8192, '\x5a');
  auto damaged = open_app_database(path, SecretString(std::string(64, 'a')), quick);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().display(), want);

  // The right key on a good file opens as before.
  TempDir other;
  auto good = open_app_database(other / "marvolt.db", SecretString(std::string(64, 'a')), quick);
  ASSERT_TRUE(good) << good.error().display();
}

// A user switch away and back within one launch: the dump holds the user's unsent new session and
// its item, whose rows the switch wiped. At the next start-up the one-time cleanup must not take
// them for leftovers pointing at nothing: they stay queued for the next sync cycle.
TEST(SetupRepairsTest, RowsReplayedFromADumpStayQueuedThroughTheFirstCleanup) {
  testing::TestDb db;
  TempDir data;
  const std::string user = "11111111-1111-4111-8111-111111111111";
  {
    auto c = db.conn();
    // An earlier leftover of the kind the cleanup exists for.
    ASSERT_TRUE(c->exec("DELETE FROM cola_sincronizacion; "
                        "INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, "
                        "estado, intentos) VALUES ('q-leftover', 'sesion', 's-long-gone', 'actualizar', '{}', "
                        "'2024-01-01T00:00:00.000Z', 'pendiente', 0)"));
  }
  const session::OrphanDump dump{
      sync::orphan_dump::kSchemaVersion,
      user,
      "2024-01-02T00:00:00.000Z",
      {{"q-sesion", "sesion", "s-new", "crear", R"({"id":"s-new","titulo":"Nueva"})", "2024-01-02T00:00:00.000Z"},
       {"q-item", "item_sesion", "i-new", "crear", R"({"id":"i-new","sesion_id":"s-new","posicion":0})",
        "2024-01-02T00:00:01.000Z"}}};
  const fs::path file = data / sync::orphan_dump::dump_file_name(user, 1704153600);
  ASSERT_TRUE(session::write_orphan_dump(file, session::serialize_orphan_dump(dump).value()));

  run_signed_in_repairs(db.pool(), data.path(), user);

  auto c = db.conn();
  auto queued = db::query(*c, "SELECT id || ' ' || estado FROM cola_sincronizacion ORDER BY id",
                          [](const db::Row& r) { return r.get<std::string>(0); })
                    .value();
  EXPECT_EQ(queued, (std::vector<std::string>{"q-item pendiente", "q-sesion pendiente"}));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM configuracion_local WHERE clave = ?1",
                                      community::kOrphanPublicCleanupMarker)
                .value(),
            1);
}

}  // namespace
}  // namespace marvolt::app
