// The single-file import's copy against crashes and power cuts, through the tests' form of the
// storage seam (which also sees the database's commits): the copy is whole and named, its
// folder synced, before the song is committed; a failing step leaves the folder as it was; a
// copy a power cut cut short is made whole by the next import of its source.
#include <gtest/gtest.h>

#include <filesystem>

#include "import/single_import.hpp"
#include "support/audio_files.hpp"
#include "support/durable_journal.hpp"
#include "support/fake_external_audio.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::import {
namespace {

namespace fs = std::filesystem;

class DurableSingleImport : public ::testing::Test {
 protected:
  DurableSingleImport() {
    fs::create_directories(music);
    fs::create_directories(outside);
    testing::write_tagged_wav(source, 10, 7);
  }
  Result<std::string> import() {
    return import_audio_file(SingleImportServices{db.shared_pool(), nullptr, nullptr}, source.string(),
                             music.string(), std::nullopt);
  }
  int64_t count(const std::string& sql) {
    auto c = db.conn();
    return db::query_scalar<int64_t>(*c, sql).value();
  }

  // First, so that the database's files are opened through it and its commits are seen.
  testing::DurableJournal journal;
  testing::TestDb db;
  testing::TempDir dir;
  fs::path music = dir.path() / "Music";
  fs::path outside = dir.path() / "Downloads";
  fs::path source = outside / "b.wav";
  fs::path copy = music / "b.wav";
};

TEST_F(DurableSingleImport, TheCopyIsWholeAndNamedInASyncedFolderBeforeTheSongIsCommitted) {
  journal.clear();
  const auto id = import();
  ASSERT_TRUE(id) << id.error().display();
  const size_t synced = journal.find("sync", ".mv-copy-");
  const size_t named = journal.find("move", copy.string());
  const size_t folder = journal.find("sync_folder", music.string(), named);
  const size_t committed = journal.find("commit", "", folder);
  ASSERT_NE(synced, std::string::npos);
  ASSERT_NE(named, std::string::npos);
  ASSERT_NE(folder, std::string::npos);
  ASSERT_NE(committed, std::string::npos);
  EXPECT_LT(synced, named);
  EXPECT_EQ(journal.find("commit", "", synced), committed) << "nothing is committed while the copy is made";

  journal.power_cut();
  EXPECT_EQ(testing::file_bytes(copy), testing::file_bytes(source));
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local WHERE ruta_local = '" + copy.string() + "'"), 1);
}

TEST_F(DurableSingleImport, AFailingStepOfTheCopyLeavesTheFolderAsItWas) {
  struct Case {
    const char* op;
    const char* part;
  };
  const Case cases[] = {{"create", ".mv-copy-"}, {"write", ""}, {"sync", ".mv-copy-"}, {"move", "b.wav"},
                        {"sync_folder", "Music"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    journal.fail(c.op, EIO, c.part);
    const auto r = import();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::io("Failed to copy " + source.string() + " to " + copy.string() +
                                      ": Input/output error"));
    EXPECT_TRUE(testing::folder_names(music).empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local"), 0);
  }
}

TEST_F(DurableSingleImport, AReImportOverAMainFileAPowerCutCutShortMakesItWholeAgain) {
  const std::string id = import().value();
  const std::string whole = testing::file_bytes(source);
  for (const size_t kept : {whole.size() / 2, size_t{0}}) {
    SCOPED_TRACE(kept);
    fs::resize_file(copy, kept);
    const auto again = import();
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, id);
    EXPECT_EQ(testing::file_bytes(copy), whole) << "the main file is whole again";
    EXPECT_EQ(testing::folder_names(music), std::vector<std::string>{"b.wav"}) << "no second file beside it";
    EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local"), 1);
  }
  // A shorter file of other bytes is another file: it stays, the import copies beside it.
  fs::remove(copy);
  testing::write_tagged_wav(copy, 2, 8);
  const std::string other = testing::file_bytes(copy);
  ASSERT_TRUE(import());
  EXPECT_EQ(testing::file_bytes(copy), other);
  EXPECT_EQ(testing::file_bytes(music / "b (1).wav"), whole);
}

}  // namespace
}  // namespace marvolt::import
