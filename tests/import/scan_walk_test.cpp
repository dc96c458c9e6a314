// The music-folder walk over one tree that holds every kind of entry the walk must tell apart.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/text.hpp"
#include "import/scan_walk.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::import {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p, size_t bytes = 3) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// Root passes every permission check; these walks run on a thread that gave up that power, so
// an unreadable folder is unreadable to it as to anyone else. Capabilities belong to the
// thread, so the rest of the test program keeps them.
template <class F>
void without_permission_override(F&& f) {
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << cap);
      ::syscall(SYS_capset, &header, data);
    }
    f();
  }).join();
}

class WalkTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    touch(root / "a.MP3", 10);
    touch(root / "notes.txt");
    touch(root / ".hidden.flac");
    touch(root / ".mp3");
    touch(root / "Marvolt" / "pool.mp3");
    touch(root / "marvolt" / "other_case.wav");
    touch(root / "Salsa" / "Lentas" / "b.ogg");
    touch(root / "Salsa" / "Marvolt" / "deeper.mp3");
    touch(outside / "d.m4a");
    fs::create_directory_symlink(outside, root / "linked_dir");
    fs::create_symlink(root / "a.MP3", root / "link.mp3");
    fs::create_symlink(root / "nowhere.mp3", root / "dangling.mp3");
    // Two loops: a link back to the root, and two folders pointing at each other.
    fs::create_directory_symlink(root, root / "Salsa" / "back_to_root");
    touch(root / "p" / "in_p.wav");
    touch(root / "q" / "in_q.wav");
    fs::create_directory_symlink(root / "q", root / "p" / "to_q");
    fs::create_directory_symlink(root / "p", root / "q" / "to_p");
    touch(root / "locked" / "hidden_from_walk.mp3");
    ::chmod((root / "locked").c_str(), 0);
    touch(root / std::string("bad\xff name.mp3"));
  }
  void TearDown() override { ::chmod((root / "locked").c_str(), 0755); }

  testing::TempDir tmp;
  fs::path root = tmp.path() / "music";
  fs::path outside = tmp.path() / "elsewhere";
};

TEST_F(WalkTreeTest, ListsEachAudioFileOnceAndSkipsWhatItMust) {
  testing::LogCapture::instance().clear();
  std::optional<Result<MusicFolderScanResult>> scanned;
  std::vector<ScanProgress> events;
  without_permission_override(
      [&] { scanned = run_scan_phase(root.string(), [&](const ScanProgress& p) { events.push_back(p); }); });
  ASSERT_TRUE(*scanned);
  const MusicFolderScanResult& r = **scanned;

  std::map<std::string, AudioFileInfo> by_path;
  for (const auto& f : r.audio_files) EXPECT_TRUE(by_path.emplace(f.path, f).second) << "listed twice: " << f.path;
  // Files reachable twice (through the root's own link, or p and q through each other) are
  // listed under the path the walk met first, so only their names are stable.
  std::map<std::string, int> names;
  for (const auto& f : r.audio_files) ++names[fs::path(f.path).filename().string()];
  const std::map<std::string, int> expected_names = {
      {"a.MP3", 1},      {".hidden.flac", 1}, {"other_case.wav", 1}, {"b.ogg", 1}, {"deeper.mp3", 1},
      {"d.m4a", 1},      {"link.mp3", 1},     {"in_p.wav", 1},       {"in_q.wav", 1}};
  EXPECT_EQ(names, expected_names);

  const AudioFileInfo& a = by_path.at((root / "a.MP3").string());
  EXPECT_EQ(a.format, "mp3");
  EXPECT_EQ(a.size_bytes, 10u);
  // A link is listed under its own path, with its own size (the length of its target's name).
  const AudioFileInfo& link = by_path.at((root / "link.mp3").string());
  EXPECT_EQ(link.size_bytes, (root / "a.MP3").string().size());
  EXPECT_TRUE(by_path.contains((root / "linked_dir" / "d.m4a").string()));
  EXPECT_TRUE(by_path.contains((root / "Salsa" / "Marvolt" / "deeper.mp3").string()));
  for (const auto& f : r.audio_files) EXPECT_TRUE(is_valid_utf8(f.path)) << f.path;

  // Regular files examined: the nine listed plus notes.txt and .mp3; the dangling link, the
  // program's own folder, the locked folder and the badly named file count for nothing.
  EXPECT_EQ(r.total_examined, 11u);

  auto& log = testing::LogCapture::instance();
  const auto unreadable = log.find("Skipping unreadable directory");
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].fields["path"], (root / "locked").string());
  EXPECT_EQ(unreadable[0].level, log::Level::Warn);
  const auto bad_name = log.find("Skipping entry whose name is not valid UTF-8");
  ASSERT_EQ(bad_name.size(), 1u);
  EXPECT_EQ(bad_name[0].level, log::Level::Warn);

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(codec::write(events.back()),
            (json{{"total_examined", 11}, {"audio_files_found", 9}, {"current_directory", ""}}));
}

TEST(WalkTest, EmptyAndUnreadableRootsAnswerNothingFound) {
  testing::TempDir tmp;
  const fs::path empty = tmp.path() / "empty";
  fs::create_directory(empty);
  std::vector<ScanProgress> events;
  auto r = run_scan_phase(empty.string(), [&](const ScanProgress& p) { events.push_back(p); });
  ASSERT_TRUE(r);
  EXPECT_EQ(serialize_scan_result(*r), (json{{"audio_files", json::array()}, {"total_examined", 0}}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(codec::write(events[0]), (json{{"total_examined", 0}, {"audio_files_found", 0}, {"current_directory", ""}}));

  auto missing = run_scan_phase((tmp.path() / "gone").string());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->audio_files.empty());
}

TEST(WalkTest, ScanResultKeysComeInTheirOrder) {
  MusicFolderScanResult r{{AudioFileInfo{"/m/x.flac", "flac", 12}}, 3};
  EXPECT_EQ(serialize_scan_result(r).dump(),
            R"({"audio_files":[{"path":"/m/x.flac","format":"flac","size_bytes":12}],"total_examined":3})");
}

}  // namespace
}  // namespace marvolt::import
