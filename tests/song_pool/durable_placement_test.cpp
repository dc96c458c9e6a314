// A pool add's copy into the music folder against crashes and power cuts, through the tests'
// form of the storage seam, which also sees the database's commits: the copy is whole and
// named, its folder synced, before the add's rows are committed; a failing step leaves neither
// file nor row; and a copy a power cut cut short is made whole by the next add of its source.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/queries/configuracion_local.hpp"
#include "song_pool/placement.hpp"
#include "song_pool/pool_add.hpp"
#include "support/audio_files.hpp"
#include "support/durable_journal.hpp"
#include "support/fake_server.hpp"
#include "support/recording_app.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::song_pool {
namespace {

namespace fs = std::filesystem;
using testing::Reply;

class DurablePlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root());
    auto c = db.conn();
    ASSERT_TRUE(db::set_config_value(*c, MUSIC_FOLDER_KEY, root().string(), testing::kT0));
    server.route("POST", "/api/canciones/resolve", {Reply::json(500, "{}")});
    source = (files.path() / "in" / "tema.wav").string();
    fs::create_directories(files.path() / "in");
    testing::write_wav(source, testing::tones(8, 22050, 1, 3), 22050, 1);
  }
  fs::path root() const { return files.path() / "Music"; }
  fs::path copy() const { return root() / PRODUCT_SUBFOLDER / "tema.wav"; }
  Result<PoolAddOutcome> add() {
    PoolAddInput in;
    in.usuario_id = me.id();
    in.file_path = source;
    return add_cancion_to_pool_core(PoolServices{db.shared_pool(), nullptr, app, app}, in);
  }
  int64_t rows_for(const fs::path& path) {
    auto c = db.conn();
    return testing::count(*c, "SELECT COUNT(*) FROM archivo_audio_local WHERE ruta_local = '" + path.string() + "'");
  }

  // First, so that the database's files are opened through it and its commits are seen.
  testing::DurableJournal journal;
  testing::TestDb db;
  testing::SignedInUser me{db};
  testing::FakeServer server;
  testing::ScopedClientHooks hooks{server};
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
  testing::TempDir files;
  std::string source;
};

TEST_F(DurablePlacementTest, TheCopyIsWholeAndNamedInASyncedFolderBeforeTheRowsAreCommitted) {
  journal.clear();
  const auto r = add();
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->local_path, copy().string());

  const size_t synced = journal.find("sync", ".mv-copy-");
  const size_t named = journal.find("move", copy().string());
  const size_t folder = journal.find("sync_folder", copy().parent_path().string(), named);
  const size_t committed = journal.find("commit", "", folder);
  ASSERT_NE(synced, std::string::npos);
  ASSERT_NE(named, std::string::npos) << "the copy gets its name from its synced temporary";
  ASSERT_NE(folder, std::string::npos) << "the folder is synced after the name is given";
  ASSERT_NE(committed, std::string::npos) << "the rows are committed after";
  EXPECT_LT(synced, named);
  EXPECT_EQ(journal.find("commit", "", synced), committed) << "nothing is committed while the copy is made";

  // A power cut now keeps what the add answered: the whole file under its recorded name.
  journal.power_cut();
  EXPECT_EQ(testing::file_bytes(copy()), testing::file_bytes(source));
  EXPECT_EQ(rows_for(copy()), 1);
  EXPECT_EQ(testing::folder_names(copy().parent_path()), std::vector<std::string>{"tema.wav"});
}

TEST_F(DurablePlacementTest, AFailingStepOfTheCopyLeavesNoFileAndNoRow) {
  struct Case {
    const char* op;
    const char* part;
    int error;
  };
  const Case cases[] = {{"create", ".mv-copy-", EMFILE}, {"write", "", ENOSPC}, {"sync", ".mv-copy-", EIO},
                        {"move", "tema.wav", EIO}, {"sync_folder", PRODUCT_SUBFOLDER, EIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    journal.fail(c.op, c.error, c.part);
    const auto r = add();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::io("Failed to copy " + source + " → " + copy().string() + ": " + std::strerror(c.error)));
    EXPECT_TRUE(testing::folder_names(copy().parent_path()).empty()) << "neither the copy nor its temporary stays";
    EXPECT_EQ(rows_for(copy()), 0);
  }
  ASSERT_TRUE(add()) << "the same add works once the disk does";
}

TEST_F(DurablePlacementTest, AnAddOverACopyAPowerCutCutShortMakesItWholeAgain) {
  const auto first = add();
  ASSERT_TRUE(first);
  const std::string whole = testing::file_bytes(source);
  // What a power cut leaves of a copy made by an earlier version: its row says the whole size,
  // the disk holds its beginning, or nothing at all.
  for (const size_t kept : {whole.size() / 2, size_t{0}}) {
    SCOPED_TRACE(kept);
    fs::resize_file(copy(), kept);
    const auto again = add();
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->cancion_id, first->cancion_id);
    EXPECT_EQ(again->local_path, copy().string());
    EXPECT_EQ(testing::file_bytes(copy()), whole);
    EXPECT_EQ(testing::folder_names(copy().parent_path()), std::vector<std::string>{"tema.wav"});
  }
  // A file of other bytes under that name is never replaced, even a shorter one.
  testing::write_wav(copy(), testing::tones(2, 22050, 1, 9), 22050, 1);
  const std::string other = testing::file_bytes(copy());
  ASSERT_TRUE(add());
  EXPECT_EQ(testing::file_bytes(copy()), other);
}

}  // namespace
}  // namespace marvolt::song_pool
