// Durable writes, seen through the tests' form of the storage seam: the order of their calls,
// what a power cut leaves, a failing call, and the sweeps of what a stopped run left behind.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>

#include "core/durable.hpp"
#include "core/fs_util.hpp"
#include "support/durable_journal.hpp"
#include "support/stoppable_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_drive.hpp"

namespace marvolt::durable {
namespace {

namespace fs = std::filesystem;
using testing::DurableJournal;
using testing::file_bytes;
using testing::folder_names;

TEST(DurableReplaceTest, TheFolderIsSyncedAfterTheRenameSoAPowerCutKeepsTheNewFile) {
  testing::TempDir dir;
  const fs::path target = dir / "config.json";
  std::ofstream(target) << "old";
  DurableJournal journal;
  ASSERT_TRUE(write_file_atomically(target, "new"));

  const size_t created = journal.find("create", "config.json.tmp-");
  const size_t synced = journal.find("sync", "config.json.tmp-");
  const size_t renamed = journal.find("rename", target.string());
  const size_t folder = journal.find("sync_folder", dir.path().string(), renamed == std::string::npos ? 0 : renamed);
  ASSERT_NE(created, std::string::npos);
  ASSERT_NE(renamed, std::string::npos);
  ASSERT_NE(folder, std::string::npos) << "the folder is synced after the rename";
  EXPECT_LT(created, synced);
  EXPECT_LT(synced, renamed);

  journal.power_cut();
  EXPECT_EQ(file_bytes(target), "new");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(DurableReplaceTest, AFailingCallAnswersTheSystemsReasonAndKeepsTheOldFile) {
  struct Case {
    std::string op;
    int error;
    std::string old_after;  // what the target holds afterwards
  };
  const std::vector<Case> cases = {
      {"create", EMFILE, "old"}, {"write", ENOSPC, "old"}, {"sync", EIO, "old"},
      {"rename", EIO, "old"},
      // Renamed already: the new bytes are there, but the disk may not keep them.
      {"sync_folder", EIO, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    testing::TempDir dir;
    const fs::path target = dir / "a.m3u";
    std::ofstream(target) << "old";
    DurableJournal journal;
    journal.fail(c.op, c.error);
    const auto r = write_file_atomically(target, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::io(std::strerror(c.error)));
    EXPECT_EQ(file_bytes(target), c.old_after);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a.m3u"}) << "no temporary is left";
  }
}

TEST(DurableReplaceTest, WithoutTheFolderSyncAPowerCutLosesTheNewName) {
  // The journal's power cut itself: a rename no folder sync made lasting is undone.
  testing::TempDir dir;
  std::ofstream(dir / "a") << "whole";
  DurableJournal journal;
  int fd = -1;
  ASSERT_EQ(journal.create(dir / "b", 0644, fd), 0);
  ASSERT_EQ(journal.write(fd, "part", 4), 4);
  ASSERT_EQ(journal.close(fd), 0);
  ASSERT_EQ(journal.rename(dir / "b", dir / "a"), 0);
  journal.power_cut();
  EXPECT_EQ(file_bytes(dir / "a"), "whole");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a"});
}

TEST(StagedCopyTest, TheCopyHasItsNameOnlyOnceWholeAndSynced) {
  testing::TempDir dir;
  const fs::path source = dir / "source.wav";
  std::ofstream(source) << std::string(300000, 'x');
  fs::create_directories(dir / "music");
  DurableJournal journal;
  {
    auto staged = StagedCopy::make(source, dir / "music");
    ASSERT_TRUE(staged);
    EXPECT_TRUE(is_copy_leftover(staged->temporary().filename().string()));
    EXPECT_EQ(staged->size(), 300000u);
    ASSERT_TRUE(staged->publish("song.wav").value());
  }
  const size_t synced = journal.find("sync", ".mv-copy-");
  const size_t moved = journal.find("move", (dir / "music" / "song.wav").string());
  const size_t folder = journal.find("sync_folder", (dir / "music").string(), moved == std::string::npos ? 0 : moved);
  ASSERT_NE(synced, std::string::npos);
  ASSERT_NE(moved, std::string::npos);
  ASSERT_NE(folder, std::string::npos);
  EXPECT_LT(synced, moved);
  journal.power_cut();
  EXPECT_EQ(file_bytes(dir / "music" / "song.wav").size(), 300000u);
  EXPECT_EQ(folder_names(dir / "music"), std::vector<std::string>{"song.wav"});
}

TEST(StagedCopyTest, ATakenNameIsNeverReplacedAndAnUnpublishedCopyGoes) {
  testing::TempDir dir;
  std::ofstream(dir / "source") << "new";
  std::ofstream(dir / "taken") << "old";
  {
    auto staged = StagedCopy::make(dir / "source", dir.path());
    ASSERT_TRUE(staged);
    EXPECT_FALSE(staged->publish("taken").value());
  }
  EXPECT_EQ(file_bytes(dir / "taken"), "old");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"source", "taken"}));
}

TEST(LeftoverSweepTest, OnlyTheExactNamesOfUnfinishedWritesGo) {
  testing::TempDir dir;
  const std::vector<std::string> leftovers = {"config.json.tmp-0123456789ab", "keychain-store.tmp-abcdef012345",
                                              ".mv-copy-0123456789abcdef"};
  const std::vector<std::string> kept = {
      "config.json", "config.json.tmp-0123456789a", "config.json.tmp-0123456789AB", "config.json.tmp-0123456789abc",
      "config.json.tmp-0123456789ab.bak", "other.json.tmp-0123456789ab", ".mv-copy-0123456789abcde",
      ".mv-copy-0123456789abcdef.wav", "mv-copy-0123456789abcdef", "song.wav"};
  for (const auto& n : leftovers) std::ofstream(dir / n) << "x";
  for (const auto& n : kept) std::ofstream(dir / n) << "x";
  // Named like leftovers, but a folder and a link: never touched.
  fs::create_directory(dir / "config.json.tmp-aaaaaaaaaaaa");
  fs::create_symlink(dir / "song.wav", dir / "keychain-store.tmp-bbbbbbbbbbbb");

  const auto ours = [](std::string_view name) {
    return is_replace_leftover(name, "config.json") || is_replace_leftover(name, "keychain-store") ||
           is_copy_leftover(name);
  };
  EXPECT_EQ(remove_leftovers(dir.path(), ours), leftovers.size());
  std::vector<std::string> expected = kept;
  expected.push_back("config.json.tmp-aaaaaaaaaaaa");
  expected.push_back("keychain-store.tmp-bbbbbbbbbbbb");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(dir.path()), expected);
}

TEST(LeftoverSweepTest, ACopyAtWorkIsPassedByAndOneLeftByAStoppedRunGoes) {
  testing::TempDir dir;
  std::ofstream(dir / "source") << "bytes";
  auto staged = StagedCopy::make(dir / "source", dir.path());
  ASSERT_TRUE(staged);
  const std::string working = staged->temporary().filename().string();
  const std::string stopped = ".mv-copy-00000000000000ff";
  std::ofstream(dir / stopped) << "half";
  EXPECT_EQ(remove_leftover_copies(dir.path()), 1u);
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{working, "source"}));
  ASSERT_TRUE(staged->publish("copy").value());
  EXPECT_EQ(file_bytes(dir / "copy"), "bytes");
}

// Where the file system has neither the no-replace rename nor hard links (FAT and exFAT through
// FUSE) or has them (the kernel's drivers), a copy still gets only a free name, never replaces a
// file that has it (in any letter case, as these drives compare names), and a name the drive
// cannot hold is refused as such, leaving the drive as it was.
class StagedCopyOnDrive : public ::testing::TestWithParam<testing::DriveFormat> {};

TEST_P(StagedCopyOnDrive, OnlyAFreeNameIsTakenAndARefusedNameSaysSo) {
  testing::WindowsDrive drive(GetParam());
  if (drive.root().empty()) GTEST_SKIP() << drive.name() << ": " << drive.skip_reason();
  SCOPED_TRACE(drive.name());
  testing::TempDir sources;
  std::ofstream(sources / "source") << "new";
  const fs::path folder = drive.root();
  std::ofstream(folder / "taken.wav") << "old";
  struct Case {
    std::string name;
    std::optional<bool> published;  // none: refused with the reason
  };
  const std::vector<Case> cases = {
      {"taken.wav", false},
      {"TAKEN.wav", false},
      {"a:b?.wav", std::nullopt},
      {"free.wav", true},
      {"free.wav", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto staged = StagedCopy::make(sources / "source", folder);
    ASSERT_TRUE(staged) << staged.error().display();
    const auto published = staged->publish(c.name);
    if (c.published) {
      ASSERT_TRUE(published) << published.error().display();
      EXPECT_EQ(*published, *c.published);
    } else {
      ASSERT_FALSE(published);
      EXPECT_TRUE(published.error().message().starts_with("the folder's file system does not accept this name ("))
          << published.error().message();
    }
  }
  EXPECT_EQ(file_bytes(folder / "taken.wav"), "old");
  EXPECT_EQ(file_bytes(folder / "free.wav"), "new");
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"free.wav", "taken.wav"})) << "no temporary is left";
}

INSTANTIATE_TEST_SUITE_P(Formats, StagedCopyOnDrive,
                         ::testing::Values(testing::DriveFormat::Fat, testing::DriveFormat::Exfat),
                         [](const auto& info) { return testing::format_label(info.param); });

// Where the drive has neither the no-replace rename nor hard links, the free name is claimed
// before the copy takes it. A copy named on a drive that stops answering in the middle of that
// claim holds no copy named on another such drive.
TEST(PlainMoveTest, ACopyWaitingOnADriveThatStoppedAnsweringHoldsNoCopyOnAnother) {
  testing::TempDir dir;
  testing::StoppableFuseFolder hung(dir / "hung");
  testing::StoppableFuseFolder healthy(dir / "healthy");
  if (!hung.unusable().empty()) GTEST_SKIP() << hung.unusable();
  ASSERT_TRUE(healthy.unusable().empty()) << healthy.unusable();
  std::ofstream(dir / "first") << "first";
  std::ofstream(dir / "second") << "second";
  const auto named = [](const fs::path& source, const fs::path& folder, const std::string& name) -> Result<bool> {
    auto staged = StagedCopy::make(source, folder);
    if (!staged) return fail(staged.error());
    return staged->publish(name);
  };
  // Its name stops the daemon as the name is claimed.
  auto first = std::async(std::launch::async, [&] { return named(dir / "first", hung.path(), "stall-create.wav"); });
  testing::ResumedAtTheEnd resumed{hung};
  ASSERT_TRUE(hung.wait_stopped());
  auto second = std::async(std::launch::async, [&] { return named(dir / "second", healthy.path(), "other.wav"); });
  const bool answered = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  hung.resume();
  EXPECT_TRUE(answered) << "the second copy waited for the first drive";
  for (auto* copy : {&second, &first}) {
    const auto given = copy->get();
    ASSERT_TRUE(given) << given.error().display();
    EXPECT_TRUE(*given);
  }
  EXPECT_EQ(file_bytes(hung.path() / "stall-create.wav"), "first");
  EXPECT_EQ(file_bytes(healthy.path() / "other.wav"), "second");
  EXPECT_EQ(folder_names(hung.path()), (std::vector<std::string>{"stall-create.wav"})) << "no temporary is left";
}

}  // namespace
}  // namespace marvolt::durable
