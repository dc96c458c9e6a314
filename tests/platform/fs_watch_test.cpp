/*
 * Makes real changes in a folder tree and checks that a recursive watch reports them through a
 * shared channel. Each step changes the tree and then calls saw, which takes messages off the
 * channel until the wanted one arrives. Messages skipped on the way are gone, so the checks must
 * follow the order in which events come.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs_watch.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::platform {
namespace {

namespace fs = std::filesystem;

// Collects messages until one matches (kind and path) or the channel stays quiet.
bool saw(FsEventChannel& ch, FsEventKind kind, const fs::path& path) {
  for (;;) {
    FsMessage m;
    // Five seconds is the quiet time allowed for one message, not a limit on the whole search. A
    // timeout and a closed channel both end it with false.
    if (ch.receive(m, std::chrono::seconds(5)) != FsEventChannel::Received::Message) return false;
    if (auto* e = std::get_if<FsEvent>(&m))
      for (const auto& p : e->paths)
        if (e->kind == kind && p == path) return true;
  }
}

TEST(FsWatchTest, ReportsCreationRemovalRenamesAndLaterFolders) {
  testing::TempDir dir;
  const fs::path root = dir / "music";
  fs::create_directories(root / "old");
  auto ch = std::make_shared<FsEventChannel>();
  auto watch = RecursiveWatch::start(root, ch);
  ASSERT_TRUE(watch) << watch.error().message();

  // The temporary stream closes at the end of the statement, so the file is created, written and
  // closed before the first check.
  std::ofstream(root / "old" / "a.mp3") << "x";
  EXPECT_TRUE(saw(*ch, FsEventKind::Create, root / "old" / "a.mp3"));
  EXPECT_TRUE(saw(*ch, FsEventKind::Written, root / "old" / "a.mp3"));

  // A folder made later is watched, and what is already in it is reported.
  fs::create_directories(root / "new" / "deep");
  std::ofstream(root / "new" / "deep" / "b.flac") << "y";
  EXPECT_TRUE(saw(*ch, FsEventKind::Create, root / "new" / "deep" / "b.flac"));

  // One rename inside the tree has to be reported for both its old and its new path.
  fs::rename(root / "old" / "a.mp3", root / "new" / "c.mp3");
  EXPECT_TRUE(saw(*ch, FsEventKind::Rename, root / "old" / "a.mp3"));
  EXPECT_TRUE(saw(*ch, FsEventKind::Rename, root / "new" / "c.mp3"));

  fs::remove(root / "new" / "c.mp3");
  EXPECT_TRUE(saw(*ch, FsEventKind::Remove, root / "new" / "c.mp3"));

  // The watched folder itself renamed.
  fs::rename(root, dir / "moved");
  EXPECT_TRUE(saw(*ch, FsEventKind::Rename, root));

  watch->reset();
  FsMessage m;
  // The loop ends on a timeout as well as on a closed channel; the last receive tells which it
  // was.
  while (ch->receive(m, std::chrono::seconds(2)) == FsEventChannel::Received::Message) {
  }
  EXPECT_EQ(ch->receive(m, std::chrono::milliseconds(10)), FsEventChannel::Received::Closed);
}

TEST(FsWatchTest, AMissingFolderCannotBeWatched) {
  testing::TempDir dir;
  EXPECT_FALSE(RecursiveWatch::start(dir / "absent", std::make_shared<FsEventChannel>()));
}

}  // namespace
}  // namespace marvolt::platform
