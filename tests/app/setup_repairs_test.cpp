// Start-up's private directories and its account of a database its key does not open.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "app/setup.hpp"
#include "session/orphan_dump_writer.hpp"
#include "community/cleanup.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "support/log_capture.hpp"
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

// A file that no retry opens is named at once for what it is; an empty file opens as a new
// store, with a warning that names it.
TEST(SetupRepairsTest, ADatabaseThatCannotOpenIsNamedAsSuch) {
  struct Case {
    const char* name;
    char key;
    std::function<void(const fs::path&)> spoil;
    std::string says;  // after "Database error: " and before " (<path>: …)"
    const char* engine;
  };
  const std::string key_failure = "the database could not be opened with its key: wrong key or damaged file";
  const Case cases[] = {
      {"a wrong key", 'b', nullptr, key_failure, "file is not a database"},
      // A damaged first page reads the same: the engine cannot tell the two apart.
      {"a file that is no database", 'a',
       [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(8192, '\x5a'); },
       key_failure, "file is not a database"},
      {"a truncated file", 'a', [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); },
       "the database file is damaged and could not be opened", "database disk image is malformed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const fs::path path = dir / "marvolt.db";
    {
      auto pool = db::DbPool::open(path, std::string(64, 'a'), {}).value();
      auto c = pool->get().value();
      ASSERT_TRUE(db::run_migrations(*c));
    }
    if (k.spoil) k.spoil(path);
    auto opened = open_app_database(path, SecretString(std::string(64, k.key)));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(), "Database error: " + k.says + " (" + path.string() + ": " + k.engine + ")");
  }

  // The right key on a good file opens as before, and an empty file as a new store.
  TempDir other;
  testing::LogCapture::instance().clear();
  auto good = open_app_database(other / "marvolt.db", SecretString(std::string(64, 'a')));
  ASSERT_TRUE(good) << good.error().display();
  EXPECT_TRUE(testing::LogCapture::instance().find("the database file is empty; starting with an empty library").empty());
  TempDir empty;
  std::ofstream(empty / "marvolt.db").close();
  auto fresh = open_app_database(empty / "marvolt.db", SecretString(std::string(64, 'a')));
  ASSERT_TRUE(fresh) << fresh.error().display();
  const auto warned = testing::LogCapture::instance().find("the database file is empty; starting with an empty library");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].fields["path"], (empty / "marvolt.db").string());
}

// A user switch away and back within one launch: the dump holds the user's unsent new session and
// its item, whose rows the switch wiped. The start-up gives them back to the user's tables and the
// outbox, and the one-time cleanup after it never takes them, nor another waiting row whose
// session is not here, for leftovers, whether it succeeds at the first start-up or fails there
// (any passing database error) and is retried at the next. The dump goes once they are back.
TEST(SetupRepairsTest, RowsReplayedFromADumpStayQueuedThroughTheCleanup) {
  struct Case {
    const char* name;
    bool cleanup_fails_at_first_start;
  };
  const Case cases[] = {{"the cleanup succeeds at once", false}, {"the cleanup fails once, then succeeds", true}};
  const std::string user = "11111111-1111-4111-8111-111111111111";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::TestDb db;
    TempDir data;
    {
      auto c = db.conn();
      // A change the server has not taken yet, to a session only the server holds now.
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
    const auto queued = [&] {
      auto c = db.conn();
      return db::query(*c, "SELECT id || ' ' || estado FROM cola_sincronizacion ORDER BY id",
                       [](const db::Row& r) { return r.get<std::string>(0); })
          .value();
    };
    const std::vector<std::string> all_queued = {"q-item pendiente", "q-leftover pendiente", "q-sesion pendiente"};
    const auto stored = [&] {
      auto c = db.conn();
      return db::query_scalar<std::string>(
                 *c, "SELECT (SELECT titulo FROM sesion WHERE id = 's-new') || ':' || "
                     "(SELECT COUNT(*) FROM item_sesion WHERE id = 'i-new' AND sesion_id = 's-new')")
          .value_or("none");
    };

    if (k.cleanup_fails_at_first_start) {
      ASSERT_TRUE(db.conn()->exec("CREATE TRIGGER passing_failure BEFORE INSERT ON configuracion_local "
                                  "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"));
      run_signed_in_repairs(db.pool(), data.path(), user);
      EXPECT_EQ(queued(), all_queued);
      EXPECT_FALSE(fs::exists(file)) << "the rows are back whatever the cleanup does";
      ASSERT_TRUE(db.conn()->exec("DROP TRIGGER passing_failure"));
    }
    run_signed_in_repairs(db.pool(), data.path(), user);
    EXPECT_EQ(queued(), all_queued);
    EXPECT_EQ(stored(), "Nueva:1") << "the session and its item are in the user's tables";
    EXPECT_FALSE(fs::exists(file));

    // Later start-ups leave them as they are.
    run_signed_in_repairs(db.pool(), data.path(), user);
    EXPECT_EQ(queued(), all_queued);
    EXPECT_EQ(stored(), "Nueva:1");
    auto c = db.conn();
    EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM configuracion_local WHERE clave = ?1",
                                        community::kOrphanPublicCleanupMarker)
                  .value(),
              1);
  }
}

}  // namespace
}  // namespace marvolt::app
