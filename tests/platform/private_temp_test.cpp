// The user's private temporary directory and the exclusive files made in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/private_temp.hpp"
#include "support/child_process.hpp"
#include "support/file_modes.hpp"
#include "support/other_user.hpp"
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
  const char* const runtimes[] = {nullptr, "", "relative/dir", open_runtime.path().c_str()};
  for (const char* runtime : runtimes) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    EXPECT_EQ(private_temp_dir().value(), own_folder(tmp)) << (runtime ? runtime : "(unset)");
    EXPECT_EQ(mode_of(own_folder(tmp)), 0700u);
  }
}

TEST(PrivateTempTest, AFolderThatIsALinkOrOpenIsHandledSafely) {
  TempDir tmp, elsewhere, data;
  ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  ScopedEnv data_home("XDG_DATA_HOME", data.path().c_str());
  // A link planted where the folder goes is refused, and nothing is made through it: the
  // folder beside the user's data serves instead.
  fs::create_directory_symlink(elsewhere.path(), own_folder(tmp));
  const fs::path beside_data = data.path() / "app.marvolt.desktop" / "run";
  EXPECT_EQ(private_temp_dir().value(), beside_data);
  EXPECT_EQ(PrivateFile::create("mv-x-", ".bin").value().path().parent_path(), beside_data);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_EQ(mode_of(beside_data), 0700u);
  // Our own folder left open to others is closed again.
  fs::remove(own_folder(tmp));
  fs::create_directory(own_folder(tmp));
  ::chmod(own_folder(tmp).c_str(), 0777);
  EXPECT_EQ(private_temp_dir().value(), own_folder(tmp));
  EXPECT_EQ(mode_of(own_folder(tmp)), 0700u);
}

// With no XDG_RUNTIME_DIR, another user who makes "marvolt-<uid>" in the shared temporary
// folder first (open to all, or closed to us) takes nothing from us: every use of the folder
// (files, the single-instance socket, the keychain's lock) goes beside the user's data.
TEST(PrivateTempTest, AFolderAnotherUserPlantedIsPassedOver) {
  std::string why;
  const auto other = testing::other_user(&why);
  if (!other) GTEST_SKIP() << why;
  for (const char* mode : {"0777", "0700"}) {
    SCOPED_TRACE(mode);
    testing::SharedTempDir tmp;
    TempDir data;
    ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmpdir("TMPDIR", tmp.path());
    ScopedEnv data_home("XDG_DATA_HOME", data.path().c_str());
    const fs::path planted = fs::path(tmp.path()) / ("marvolt-" + std::to_string(::geteuid()));
    testing::ChildProcess plant(testing::as_user(*other, {"/bin/mkdir", "-m", mode, planted.string()}), {});
    ASSERT_EQ(plant.wait_exit(std::chrono::seconds(30)), 0) << plant.err();

    const fs::path dir = private_temp_dir().value();
    EXPECT_EQ(dir, data.path() / "app.marvolt.desktop" / "run");
    EXPECT_EQ(mode_of(dir), 0700u);
    auto lock = PrivateLock::take("app.keychain-create.lock", std::chrono::seconds(5));
    EXPECT_TRUE(lock) << lock.error().display();
    EXPECT_TRUE(fs::exists(dir / "app.keychain-create.lock"));
    struct stat st {};
    ASSERT_EQ(::stat(planted.c_str(), &st), 0);
    EXPECT_NE(st.st_uid, ::geteuid()) << "the planted folder was left to its owner";
    if (std::string(mode) == "0777") {
      EXPECT_TRUE(fs::is_empty(planted));
    }
  }
}

// A lock another process of the user holds is waited for only so long, then refused with an
// error that says where.
TEST(PrivateTempTest, ALockHeldTooLongEndsInAClearError) {
  TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto held = PrivateLock::take("held.lock", std::chrono::seconds(5));
  ASSERT_TRUE(held) << held.error().display();
  // flock: a second open of the file is another holder, as another process's would be.
  const auto refused = PrivateLock::take("held.lock", std::chrono::milliseconds(300));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), (runtime.path() / "held.lock").string() + " is held by another process (waited 0.3 s)");
  { auto moved = std::move(*held); }  // released
  EXPECT_TRUE(PrivateLock::take("held.lock", std::chrono::seconds(5)));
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
