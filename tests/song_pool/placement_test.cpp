// The music folder placement: the inside test, the names of copies and their exclusive
// creation, and a whole placement on a real database and real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "db/queries/configuracion_local.hpp"
#include "song_pool/placement.hpp"
#include "support/audio_files.hpp"
#include "support/durable_journal.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::song_pool {
namespace {

namespace fs = std::filesystem;

TEST(PathInsideTest, ComparesLexicallyNormalisedComponents) {
  struct Case {
    std::string path, root;
    std::optional<std::string> below;
  };
  const std::vector<Case> cases = {
      {"/a/Music/x.mp3", "/a/Music", "x.mp3"},
      {"/a/Music/Albums/x/song.flac", "/a/Music/", "Albums/x/song.flac"},
      {"/a/Music2/x.mp3", "/a/Music", std::nullopt},
      {"/a/Music/../x.mp3", "/a/Music", std::nullopt},
      {"/a/Music/sub/../x.mp3", "/a/Music", "x.mp3"},
      {"/a/Music/./Marvolt//x.mp3", "/a/Music", "Marvolt/x.mp3"},
      {"/a/x.mp3", "/a/Music/../", "x.mp3"},
      {"/a/Music", "/a/Music", ""},
      {"relative/x.mp3", "/a/Music", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto below = path_inside(c.path, c.root);
    ASSERT_EQ(below.has_value(), c.below.has_value()) << c.path << " in " << c.root;
    if (below) {
      EXPECT_EQ(relative_path_text(*below), *c.below) << c.path;
    }
  }
}

TEST(RelativePathTextTest, JoinsComponentsWithSlashes) {
  EXPECT_EQ(relative_path_text("Marvolt/song.mp3"), "Marvolt/song.mp3");
  EXPECT_EQ(relative_path_text("a//./b/c"), "a/b/c");
  EXPECT_EQ(relative_path_text(""), "");
  EXPECT_EQ(relative_path_text(fs::path("ok") / std::string("bad\xFF") / "x.mp3"), "ok/x.mp3");
}

AppError copy_failure(const fs::path& destination, const std::string& why) {
  return AppError::io(destination.string() + ": " + why);
}

TEST(UniqueDestinationTest, TakesTheNextFreeNumberAndNeverOpensAnExistingFile) {
  struct Case {
    std::vector<std::string> existing;
    std::string name, expected;
  };
  const std::vector<Case> cases = {
      {{}, "song.mp3", "song.mp3"},
      {{"song.mp3"}, "song.mp3", "song (1).mp3"},
      {{"song.mp3", "song (1).mp3"}, "song.mp3", "song (2).mp3"},
      {{"song.mp3", "song (2).mp3"}, "song.mp3", "song (1).mp3"},
      {{"song"}, "song", "song (1)"},
      {{".hidden"}, ".hidden", ".hidden (1)"},
      {{"a.b.mp3"}, "a.b.mp3", "a.b (1).mp3"},
      {{"Song.MP3"}, "Song.MP3", "Song (1).MP3"},
  };
  testing::TempDir sources;
  const fs::path source = sources / "source";
  std::ofstream(source) << "new";
  for (const auto& c : cases) {
    testing::TempDir dir;
    for (const auto& e : c.existing) std::ofstream(dir.path() / e) << "old";
    const auto made = copy_to_free_name(source, dir.path(), c.name, copy_failure);
    ASSERT_TRUE(made) << c.name;
    EXPECT_TRUE(made->copied);
    EXPECT_EQ(made->path.filename().string(), c.expected) << c.name;
    EXPECT_EQ(testing::file_bytes(made->path), "new") << c.name;
    for (const auto& e : c.existing) EXPECT_EQ(testing::file_bytes(dir.path() / e), "old") << e;
    EXPECT_EQ(testing::folder_names(dir.path()).size(), c.existing.size() + 1) << "no temporary is left: " << c.name;
  }
}

TEST(UniqueDestinationTest, AfterNineThousandNineHundredNinetyNineNamesAUuidIsUsed) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "song.mp3");
  for (int n = 1; n <= 9999; ++n) std::ofstream(dir.path() / numbered_name("song.mp3", n));
  testing::TempDir sources;
  std::ofstream(sources / "source") << "new";
  const auto made = copy_to_free_name(sources / "source", dir.path(), "song.mp3", copy_failure);
  ASSERT_TRUE(made);
  const std::string name = made->path.filename().string();
  ASSERT_EQ(name.size(), std::string("song..mp3").size() + 36) << name;
  EXPECT_EQ(name.substr(0, 5), "song.");
  EXPECT_EQ(name.substr(name.size() - 4), ".mp3");
}

TEST(UniqueDestinationTest, ThreadsClaimingOneNameGetDistinctFiles) {
  testing::TempDir dir;
  testing::TempDir sources;
  constexpr int kThreads = 8;
  for (int i = 0; i < kThreads; ++i) std::ofstream(sources / std::to_string(i)) << "copy " << i;
  std::vector<std::string> names(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      auto made = copy_to_free_name(sources / std::to_string(i), dir.path(), "same.mp3", copy_failure);
      if (made) names[i] = made->path.filename().string();
    });
  for (auto& t : threads) t.join();
  const std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_FALSE(distinct.count(""));
  for (int i = 0; i < kThreads; ++i) {
    if (names[i].empty()) continue;
    EXPECT_EQ(testing::file_bytes(dir.path() / names[i]), "copy " + std::to_string(i)) << "each copy whole";
  }
}

class PlacementTest : public ::testing::Test {
 protected:
  void write_song(const fs::path& p, uint32_t seed = 1) {
    fs::create_directories(p.parent_path());
    testing::write_wav(p, testing::tones(8, 22050, 1, seed), 22050, 1);
  }
  void configure(const fs::path& root) {
    auto c = db.conn();
    ASSERT_TRUE(db::set_config_value(*c, MUSIC_FOLDER_KEY, root.string(), "2024-01-01T00:00:00.000Z"));
  }
  testing::TestDb db;
  testing::TempDir files;
};

TEST_F(PlacementTest, FirstUseConfiguresTheHomeMusicFolder) {
  const fs::path home = files.path() / "home";
  fs::create_directories(home);
  const fs::path source = files.path() / "in" / "song.wav";
  write_song(source);
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  auto first = place_audio_file_in_music_folder(db.pool(), source.string());
  auto second = place_audio_file_in_music_folder(db.pool(), source.string());
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_TRUE(first->music_folder_auto_configured);
  EXPECT_FALSE(second->music_folder_auto_configured);
  EXPECT_TRUE(fs::is_directory(home / "Music" / "Marvolt"));
  auto c = db.conn();
  EXPECT_EQ(db::get_config_value(*c, MUSIC_FOLDER_KEY).value(), (home / "Music").string());
  EXPECT_EQ(first->relative_path, "Marvolt/song.wav");
  EXPECT_TRUE(first->file_managed_by_app);
  // Nothing is registered yet, so the second add copies again under the next number.
  EXPECT_EQ(second->relative_path, "Marvolt/song (1).wav");
  EXPECT_FALSE(first->fingerprint.empty());
  EXPECT_NEAR(first->duration_secs, 8.0, 0.1);
}

TEST_F(PlacementTest, InsideFilesStayAndClimbingPathsAreCopied) {
  const fs::path root = files.path() / "Music";
  configure(root);
  const fs::path inside = root / "Albums" / "x" / "song.wav";
  write_song(inside);
  auto placed = place_audio_file_in_music_folder(db.pool(), inside.string());
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->absolute_path, inside.string());
  EXPECT_EQ(placed->relative_path, "Albums/x/song.wav");
  EXPECT_FALSE(placed->file_managed_by_app);
  EXPECT_FALSE(fs::exists(root / "Marvolt"));

  // root/../outside.wav lies outside the folder: it is copied in, and no stored path climbs.
  const fs::path outside = files.path() / "outside.wav";
  write_song(outside, 2);
  const std::string climbing = (root / ".." / "outside.wav").string();
  placed = place_audio_file_in_music_folder(db.pool(), climbing);
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->relative_path, "Marvolt/outside.wav");
  EXPECT_TRUE(placed->file_managed_by_app);
  EXPECT_TRUE(fs::exists(root / "Marvolt" / "outside.wav"));
}

TEST_F(PlacementTest, RefusalsComeBeforeAnyCopy) {
  const fs::path root = files.path() / "Music";
  const fs::path source = files.path() / "song.wav";
  write_song(source);
  std::ofstream(files.path() / "notes.txt") << "x";
  struct Case {
    std::optional<std::string> root;  // stored setting
    std::string source;
    AppError error;
  };
  const std::vector<Case> cases = {
      {root.string(), (files.path() / "missing.wav").string(),
       AppError::validation("File not found: " + (files.path() / "missing.wav").string())},
      {root.string(), (files.path() / "notes.txt").string(),
       AppError::validation("Unsupported audio extension: " + (files.path() / "notes.txt").string())},
      {root.string(), source.string(), AppError::validation("Music folder path is not a directory: " + root.string())},
      {"", source.string(), AppError::validation("Music folder path is not a directory: ")},
      {source.string(), source.string(), AppError::validation("Music folder path is not a directory: " + source.string())},
  };
  for (const auto& c : cases) {
    if (c.root) configure(*c.root);
    auto placed = place_audio_file_in_music_folder(db.pool(), c.source);
    ASSERT_FALSE(placed) << c.source;
    EXPECT_EQ(placed.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace marvolt::song_pool
