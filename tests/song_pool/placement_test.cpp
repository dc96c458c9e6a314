// The music folder placement: the inside test, the names of copies and their exclusive
// creation, and a whole placement on a real database and real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "db/queries/configuracion_local.hpp"
#include "song_pool/placement.hpp"
#include "support/audio_files.hpp"
#include "support/durable_journal.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"
#include "support/windows_drive.hpp"

namespace marvolt::song_pool {
namespace {

namespace fs = std::filesystem;

// The root and the path are compared component by component after "." and ".." are resolved,
// without touching the disk: none of these paths needs to exist. So "/a/Music2" is not inside
// "/a/Music" although the text begins alike, and "/a/Music/../x.mp3" is "/a/x.mp3", outside. The
// root itself counts as inside, with an empty path below it, which is different from no value.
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
    // Whether there is a value is settled first, so that an empty path below the root is not
    // mistaken for "outside".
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
  // A component that is not valid UTF-8 is left out whole, and the components around it are still
  // joined.
  EXPECT_EQ(relative_path_text(fs::path("ok") / std::string("bad\xFF") / "x.mp3"), "ok/x.mp3");
}

// Turns a failed copy into the caller's error. copy_to_free_name takes it as an argument, so the
// tests below can compare the exact destination and reason it was given.
AppError copy_failure(const fs::path& destination, const std::string& why) {
  return AppError::io(destination.string() + ": " + why);
}

// The number goes between the stem and the last extension, and the lowest free one wins: with
// "song.mp3" and "song (2).mp3" present, the copy becomes "song (1).mp3". A leading dot starts no
// extension, so ".hidden" becomes ".hidden (1)".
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
  // The source and the files already there differ in content, so the checks below can tell a fresh
  // copy from an old file that was written over.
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
    // One entry more than before: the copy itself, with its temporary gone.
    EXPECT_EQ(testing::folder_names(dir.path()).size(), c.existing.size() + 1) << "no temporary is left: " << c.name;
  }
}

// A name of `bytes` bytes: "x" repeated, then the extension.
std::string long_name(size_t bytes, const std::string& ext = ".wav") { return std::string(bytes - ext.size(), 'x') + ext; }

// Number 0 asks for the name itself, a higher one for the name with " (n)" before its extension.
// An empty result means that the rules leave no room for such a name.
TEST(NumberedNameTest, NamesAreShortenedAndCleanedAsTheFileSystemNeeds) {
  const NameRules ext4{};
  // The first value limits the name's length and the second turns on the Windows rules for
  // characters and endings. With those rules on, the name is also held to 255 UTF-16 units,
  // whatever larger byte limit is given.
  const NameRules fat{255, true, "FAT"};
  const NameRules short_names{20, false, ""};
  const std::string n2 = "\xC3\xB1";  // ñ, two bytes
  struct Case {
    std::string name;
    int n;
    NameRules rules;
    std::optional<std::string> expected;
  };
  // The stem gets what the limit leaves after the number and the extension. With 255 bytes, " (1)"
  // and ".wav" take 4 each and leave 247; " (10)" takes 5 and leaves 246. With the limit of 20 the
  // stem has 12: "abcdefghijk" is 11 bytes, so the two-byte letter after it would end at 13 and is
  // dropped whole. The extension of 17 bytes and the number already make 21, which leaves no name
  // at all.
  const std::vector<Case> cases = {
      // What fits stays as it is, whatever it holds, on a file system without Windows rules.
      {"a:b?.wav", 0, ext4, "a:b?.wav"},
      {"a:b?.wav", 1, ext4, "a:b? (1).wav"},
      {long_name(255), 0, ext4, long_name(255)},
      // The number takes its room from the end of the stem; the extension stays.
      {long_name(255), 1, ext4, std::string(247, 'x') + " (1).wav"},
      {long_name(252), 1, ext4, std::string(247, 'x') + " (1).wav"},
      {long_name(251), 1, ext4, std::string(247, 'x') + " (1).wav"},
      {long_name(255), 10, ext4, std::string(246, 'x') + " (10).wav"},
      {long_name(30), 3, short_names, std::string(12, 'x') + " (3).wav"},
      // Never half a character: a two-byte letter that does not fit goes whole.
      {"ab" + n2 + n2 + ".wav", 1, short_names, "ab" + n2 + n2 + " (1).wav"},
      {"abcdefghij" + n2 + ".wav", 1, short_names, "abcdefghij" + n2 + " (1).wav"},
      {"abcdefghijk" + n2 + ".wav", 1, short_names, "abcdefghijk (1).wav"},
      {"abcdefghi" + n2 + n2 + ".wav", 1, short_names, "abcdefghi" + n2 + " (1).wav"},
      // A name too long for the folder is shortened even as the first one tried.
      {long_name(30), 0, short_names, std::string(16, 'x') + ".wav"},
      // No room for a single character of the stem: no name.
      {"a." + std::string(16, 'e'), 1, short_names, std::nullopt},
      // Windows rules: refused characters and a final space or dot become "_".
      {"Track 1: Intro?.wav", 0, fat, "Track 1_ Intro_.wav"},
      {"a<b>c|d*e\"f\\g.wav", 0, fat, "a_b_c_d_e_f_g.wav"},
      {"a:b.w?v", 1, fat, "a_b (1).w_v"},
      {"ends with dot.", 0, fat, "ends with dot_"},
      {"ends with space ", 0, fat, "ends with space_"},
      {"ends with space ", 2, fat, "ends with space  (2)"},
      {"tab\there.mp3", 0, fat, "tab_here.mp3"},
      {"Canci\xC3\xB3n.mp3", 0, fat, "Canci\xC3\xB3n.mp3"},
      // There a name counts UTF-16 units: 200 two-byte letters are 400 bytes and fit.
      {[&] { std::string t; for (int i = 0; i < 200; ++i) t += n2; return t + ".wav"; }(), 0, NameRules{1530, true, "FAT"},
       [&] { std::string t; for (int i = 0; i < 200; ++i) t += n2; return t + ".wav"; }()},
      {long_name(260), 0, NameRules{1530, true, "FAT"}, long_name(255)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_name(c.name, c.n, c.rules), c.expected) << c.name << " #" << c.n;
  }
}

// From 252 bytes on, adding the 4 bytes of " (1)" passes the limit of 255, so each of these
// lengths has its stem cut, and always to the same 247 characters.
TEST(UniqueDestinationTest, ANameOfTheLongestLengthIsCopiedAgainUnderAShortenedNumberedName) {
  testing::TempDir sources;
  std::ofstream(sources / "source") << "new";
  for (const size_t bytes : {252u, 253u, 254u, 255u}) {
    SCOPED_TRACE(bytes);
    testing::TempDir dir;
    const std::string name = long_name(bytes);
    std::ofstream(dir.path() / name) << "old";
    // The plain name is taken, so the first copy already gets number 1 and the second finds that
    // shortened name taken in turn. The search for a free number must therefore test the shortened
    // names, not the long ones.
    const auto first = copy_to_free_name(sources / "source", dir.path(), name, copy_failure);
    ASSERT_TRUE(first) << first.error().display();
    const auto second = copy_to_free_name(sources / "source", dir.path(), name, copy_failure);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(first->path.filename().string(), std::string(247, 'x') + " (1).wav");
    EXPECT_EQ(second->path.filename().string(), std::string(247, 'x') + " (2).wav");
    EXPECT_EQ(testing::file_bytes(second->path), "new");
    EXPECT_EQ(testing::file_bytes(dir.path() / name), "old");
  }
}

// Two ways for the search to end without a copy: no numbered name fits, or a name cannot be
// probed. Both must return an error and leave the folder as it was.
TEST(UniqueDestinationTest, ANameThatCannotBeMadeSaysWhyAndAFailedProbeIsNoFreeName) {
  testing::TempDir sources;
  std::ofstream(sources / "source") << "new";
  testing::TempDir dir;
  // Its extension fills the name: no numbered name has room.
  const std::string name = "a." + std::string(253, 'e');
  std::ofstream(dir.path() / name) << "old";
  const auto made = copy_to_free_name(sources / "source", dir.path(), name, copy_failure);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(),
            AppError::io((dir.path() / name).string() +
                         ": the folder's file system allows names of 255 bytes at most, too short for this name with "
                         "its extension and number"));
  EXPECT_EQ(testing::folder_names(dir.path()), std::vector<std::string>{name});

  // A name whose probe fails otherwise than with "no such file" is no free name: the copy
  // stops there and says why.
  fs::create_symlink("loop.wav", dir.path() / "loop.wav");
  const auto looped = copy_to_free_name(sources / "source", dir.path(), "loop.wav", copy_failure);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), AppError::io((dir.path() / "loop.wav").string() + ": " + std::strerror(ELOOP)));
  EXPECT_EQ(testing::folder_names(dir.path()), (std::vector<std::string>{name, "loop.wav"}));
}

// The plain name and the numbers 1 to 9999 are all taken, so the search by number is exhausted and
// the copy must still get a name.
TEST(UniqueDestinationTest, AfterNineThousandNineHundredNinetyNineNamesAUuidIsUsed) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "song.mp3");
  for (int n = 1; n <= 9999; ++n) std::ofstream(dir.path() / numbered_name("song.mp3", n).value());
  testing::TempDir sources;
  std::ofstream(sources / "source") << "new";
  const auto made = copy_to_free_name(sources / "source", dir.path(), "song.mp3", copy_failure);
  ASSERT_TRUE(made);
  const std::string name = made->path.filename().string();
  // The name is the stem, a dot, the 36 characters of a UUID in text form and the extension: 9 +
  // 36 = 45 characters. The UUID is random, so only the length and both ends can be checked.
  ASSERT_EQ(name.size(), std::string("song..mp3").size() + 36) << name;
  EXPECT_EQ(name.substr(0, 5), "song.");
  EXPECT_EQ(name.substr(name.size() - 4), ".mp3");
}

// Finding a free name and taking it must be one step: if two threads could both see "same.mp3" as
// free, one copy would replace the other.
TEST(UniqueDestinationTest, ThreadsClaimingOneNameGetDistinctFiles) {
  testing::TempDir dir;
  testing::TempDir sources;
  constexpr int kThreads = 8;
  // Every source has its own content, so a copy that was overwritten or mixed with another shows
  // up in the comparison at the end.
  for (int i = 0; i < kThreads; ++i) std::ofstream(sources / std::to_string(i)) << "copy " << i;
  // Each thread writes only its own element and the vector does not grow, so no lock is needed. A
  // failed copy leaves its element empty.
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
  // Without this, a single failed copy would pass the count above, since one empty name is as
  // distinct as the rest.
  EXPECT_FALSE(distinct.count(""));
  for (int i = 0; i < kThreads; ++i) {
    if (names[i].empty()) continue;
    EXPECT_EQ(testing::file_bytes(dir.path() / names[i]), "copy " + std::to_string(i)) << "each copy whole";
  }
}

// A fresh database and a fresh folder for every test. No music folder is set until a test calls
// configure, which is what the first-use test relies on.
class PlacementTest : public ::testing::Test {
 protected:
  // Writes eight seconds of mono tones and makes the parent folders. Different seeds are used
  // where a test needs to tell one song's bytes from another's.
  void write_song(const fs::path& p, uint32_t seed = 1) {
    fs::create_directories(p.parent_path());
    testing::write_wav(p, testing::tones(8, 22050, 1, seed), 22050, 1);
  }
  // Stores the setting only: the folder is neither created nor checked, so a test can also store a
  // root that does not exist or is a file.
  void configure(const fs::path& root) {
    auto c = db.conn();
    ASSERT_TRUE(db::set_config_value(*c, MUSIC_FOLDER_KEY, root.string(), "2024-01-01T00:00:00.000Z"));
  }
  testing::TestDb db;
  testing::TempDir files;
};

// With no setting stored, the first placement picks "Music" under HOME, creates it and stores it;
// the second one finds the setting and no longer reports an automatic choice.
TEST_F(PlacementTest, FirstUseConfiguresTheHomeMusicFolder) {
  const fs::path home = files.path() / "home";
  fs::create_directories(home);
  const fs::path source = files.path() / "in" / "song.wav";
  write_song(source);
  const char* old_home = std::getenv("HOME");
  // The text is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  auto first = place_audio_file_in_music_folder(db.pool(), source.string());
  auto second = place_audio_file_in_music_folder(db.pool(), source.string());
  // HOME is restored before the first ASSERT, which would return from the test and leave the
  // changed value to the tests after it.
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

// A file already below the root is used where it lies and is not the app's to manage; any other is
// copied into "Marvolt" and is.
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
  // Not even the folder for copies is made when nothing has to be copied.
  EXPECT_FALSE(fs::exists(root / "Marvolt"));

  // root/../outside.wav lies outside the folder: it is copied in, and no stored path climbs.
  const fs::path outside = files.path() / "outside.wav";
  write_song(outside, 2);
  // Taken as text, this path begins with the root, but once ".." is resolved it lies beside it.
  // Its stored relative path must be that of the copy, with no ".." in it.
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
  // The root of the first two cases does not exist either, yet the error names the source: the
  // source is checked before the folder. The last case stores a regular file as the root, which
  // exists but is no directory.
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
    // Each case overwrites the setting that the case before it left in the shared database.
    if (c.root) configure(*c.root);
    auto placed = place_audio_file_in_music_folder(db.pool(), c.source);
    ASSERT_FALSE(placed) << c.source;
    EXPECT_EQ(placed.error(), c.error);
  }
  // A configured folder that is missing is refused, not created; only the automatic choice on
  // first use makes one.
  EXPECT_FALSE(fs::exists(root));
}

// The name is exactly 255 bytes, so the first copy keeps it whole. The second loses 4 characters
// of its stem to make room for " (1)": 247 + 4 + 4 = 255.
TEST_F(PlacementTest, ALongNameAddedTwiceGetsAShortenedNumberedCopy) {
  const fs::path root = files.path() / "Music";
  fs::create_directories(root);
  configure(root);
  const std::string name = std::string(251, 'y') + ".wav";
  // The same name in two folders with different audio, so that the content check at the end shows
  // which source the numbered copy came from.
  const fs::path first_source = files.path() / "a" / name;
  const fs::path second_source = files.path() / "b" / name;
  write_song(first_source, 3);
  write_song(second_source, 4);
  auto first = place_audio_file_in_music_folder(db.pool(), first_source.string());
  ASSERT_TRUE(first) << first.error().display();
  auto second = place_audio_file_in_music_folder(db.pool(), second_source.string());
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(first->relative_path, "Marvolt/" + name);
  EXPECT_EQ(second->relative_path, "Marvolt/" + std::string(247, 'y') + " (1).wav");
  EXPECT_EQ(testing::file_bytes(second->absolute_path), testing::file_bytes(second_source));
}

// Songs added to a music folder on a FAT or exFAT drive: their copies' names hold no character
// the drive refuses, a clash still gets the next number, and the longest names fit.
class PlacementOnDrive : public PlacementTest, public ::testing::WithParamInterface<testing::DriveFormat> {};

TEST_P(PlacementOnDrive, TheCopysNameIsOneTheDriveHolds) {
  testing::WindowsDrive drive(GetParam());
  // Without a mounted drive there is nothing to test, so the test is skipped with the reason
  // instead of failing.
  if (drive.root().empty()) GTEST_SKIP() << drive.name() << ": " << drive.skip_reason();
  SCOPED_TRACE(drive.name());
  struct Case {
    std::string name, copy;
  };
  // The order matters, since all copies go into one folder. The second "Track 1: Intro?.wav"
  // clashes with the cleaned name of the first, not with its own original name, so the clash must
  // be looked for after cleaning.
  const std::vector<Case> cases = {
      {"Track 1: Intro?.wav", "Track 1_ Intro_.wav"},
      {"Track 1: Intro?.wav", "Track 1_ Intro_ (1).wav"},
      {"a<b>c|d*e\"f\\g.wav", "a_b_c_d_e_f_g.wav"},
      {"plain name.wav", "plain name.wav"},
      {std::string(251, 'z') + ".wav", std::string(251, 'z') + ".wav"},
      {std::string(251, 'z') + ".wav", std::string(247, 'z') + " (1).wav"},
  };
  configure(drive.root());
  uint32_t seed = 10;
  for (const auto& c : cases) {
    // The seed names the source's folder as well, so two cases with the same file name do not
    // overwrite each other's source. It goes up only after the song is written.
    const fs::path source = files.path() / std::to_string(seed) / c.name;
    write_song(source, seed++);
    auto placed = place_audio_file_in_music_folder(db.pool(), source.string());
    ASSERT_TRUE(placed) << c.name << ": " << placed.error().display();
    EXPECT_EQ(placed->relative_path, "Marvolt/" + c.copy);
    EXPECT_EQ(testing::file_bytes(drive.root() / "Marvolt" / c.copy), testing::file_bytes(source)) << c.copy;
  }
  // The names are sorted to compare them with the folder's listing, which also shows a leftover
  // temporary or a copy too many.
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.copy);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::folder_names(drive.root() / "Marvolt"), expected) << "nothing else is left on the drive";
}

// A driver that takes only ASCII names (fusefat) refuses the others as well: the name is tried
// again with each of their characters as "_", and its next number follows from there. A drive
// that takes them keeps the name as it is.
TEST_P(PlacementOnDrive, ANameTheDriveRefusesForItsAccentsIsTriedWithoutThem) {
  testing::WindowsDrive drive(GetParam());
  if (drive.root().empty()) GTEST_SKIP() << drive.name() << ": " << drive.skip_reason();
  SCOPED_TRACE(drive.name());
  // Asks the mounted drive itself, since whether accents are accepted depends on its driver and
  // not only on its format. The probe counts only if the file can be opened and is then found
  // under the same name.
  const bool takes_accents = [&] {
    const fs::path probe = drive.root() / "Río.probe";
    const bool made = std::ofstream(probe).good() && fs::exists(probe);
    fs::remove(probe);
    return made;
  }();
  const std::string accented = takes_accents ? "Canción del Río" : "Canci_n del R_o";
  // Each refused character becomes one "_", however many bytes it has: the four Japanese
  // characters give "____", and the ":" and "?" are replaced on either kind of drive, so the name
  // ends as "_____ 2_.wav" where accents are refused. The repeated first name shows that the
  // number is added to the replaced name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Canción del Río.wav", accented + ".wav"},
      {"Canción del Río.wav", accented + " (1).wav"},
      {"水の踊り: 2?.wav", (takes_accents ? "水の踊り" : "____") + std::string("_ 2_.wav")},
  };
  configure(drive.root());
  uint32_t seed = 40;
  // Filled as the copies are made, because the expected names depend on what the probe found.
  std::vector<std::string> expected;
  for (const auto& [name, copy] : cases) {
    const fs::path source = files.path() / std::to_string(seed) / name;
    write_song(source, seed++);
    auto placed = place_audio_file_in_music_folder(db.pool(), source.string());
    ASSERT_TRUE(placed) << name << ": " << placed.error().display();
    EXPECT_EQ(placed->relative_path, "Marvolt/" + copy);
    EXPECT_EQ(testing::file_bytes(drive.root() / "Marvolt" / copy), testing::file_bytes(source)) << copy;
    expected.push_back(copy);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::folder_names(drive.root() / "Marvolt"), expected) << "nothing else is left on the drive";
}

// Runs both drive tests once for each format, with the format's label in the test's name.
INSTANTIATE_TEST_SUITE_P(Formats, PlacementOnDrive,
                         ::testing::Values(testing::DriveFormat::Fat, testing::DriveFormat::Exfat),
                         [](const auto& info) { return testing::format_label(info.param); });

}  // namespace
}  // namespace marvolt::song_pool
