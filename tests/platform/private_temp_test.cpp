// The user's private temporary directory and the exclusive files made in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/private_temp.hpp"
#include "support/file_modes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::platform {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::ScopedEnv;
using testing::TempDir;

fs::path own_folder(const TempDir& tmp) { return tmp.path() / ("marvolt-" + std::to_string(::geteuid())); }

TEST(PrivateTempTest, UsesTheRuntimeDirectoryWhenItIsPrivate) {
  TempDir runtime, tmp;
  ::chmod(runtime.path().c_str(), 0700);
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  EXPECT_EQ(private_temp_dir().value(), runtime.path());
}

TEST(PrivateTempTest, OtherwiseACheckedFolderOfTheUserInTheSystemTemp) {
  TempDir open_runtime, tmp;
  ::chmod(open_runtime.path().c_str(), 0755);
  for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/dir", open_runtime.path().c_str()}) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    EXPECT_EQ(private_temp_dir().value(), own_folder(tmp)) << (runtime ? runtime : "(unset)");
    EXPECT_EQ(mode_of(own_folder(tmp)), 0700u);
  }
}

TEST(PrivateTempTest, AFolderThatIsALinkOrOpenIsHandledSafely) {
  TempDir tmp, elsewhere;
  ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  // A link planted where the folder goes is refused, and nothing is made through it.
  fs::create_directory_symlink(elsewhere.path(), own_folder(tmp));
  EXPECT_FALSE(private_temp_dir());
  EXPECT_FALSE(PrivateFile::create("mv-x-", ".bin"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  // Our own folder left open to others is closed again.
  fs::remove(own_folder(tmp));
  fs::create_directory(own_folder(tmp));
  ::chmod(own_folder(tmp).c_str(), 0777);
  EXPECT_EQ(private_temp_dir().value(), own_folder(tmp));
  EXPECT_EQ(mode_of(own_folder(tmp)), 0700u);
}

TEST(PrivateTempTest, FilesAreNewPrivateAndDistinct) {
  TempDir tmp;
  ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  testing::ScopedUmask loose(0);
  std::set<fs::path> names;
  for (int i = 0; i < 20; ++i) {
    auto f = PrivateFile::create("mv-upload-", ".zip").value();
    EXPECT_EQ(f.path().parent_path(), own_folder(tmp));
    EXPECT_TRUE(f.path().filename().string().starts_with("mv-upload-"));
    EXPECT_EQ(f.path().extension(), ".zip");
    EXPECT_EQ(mode_of(f.path()), 0600u);
    names.insert(f.path());
  }
  EXPECT_EQ(names.size(), 20u);

  auto f = PrivateFile::create("mv-b-", "").value();
  ASSERT_TRUE(f.write("hello"));
  std::ifstream in(f.path());
  std::string text;
  in >> text;
  EXPECT_EQ(text, "hello");
  const fs::path path = f.path();
  f.remove();
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace marvolt::platform
