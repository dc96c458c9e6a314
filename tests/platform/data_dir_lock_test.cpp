/*
 * Checks a data directory's lock from two sides: what lock_data_dir answers inside the test
 * process, and whether a separate flock(1) process can take the same lock file. The outside probe
 * serves both as an assertion and as the condition polled while a child process takes or drops the
 * lock. Each test has a temporary directory of its own, so a lock kept by this process in one test
 * does not disturb another.
 */
#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/data_dir_lock.hpp"
#include "support/child_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Whether another process could take the lock now (flock(1) answers 1 when it cannot).
int other_process_locks(const fs::path& file) {
  return testing::run_process({"/usr/bin/flock", "--nonblock", file.string(), "true"}, "").exit_status;
}

TEST(DataDirLockTest, HeldForTheProcessAndRefusedToAnother) {
  // With umask 022 a file created as 0666 would end up 0644, so the 0600 found below cannot be the
  // work of a strict umask in the caller's shell.
  const mode_t old = ::umask(022);
  TempDir dir;
  ASSERT_TRUE(lock_data_dir(dir.path()));
  ::umask(old);
  const fs::path file = dir / kDataDirLockFile;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(lock_data_dir(dir.path())) << "again in the same process";
  // The two paths differ as text but name one directory, so a lock already held cannot be
  // recognised by comparing path strings.
  EXPECT_TRUE(lock_data_dir(dir.path() / ".")) << "the same directory by another name";
  EXPECT_EQ(other_process_locks(file), 1);
}

TEST(DataDirLockTest, ADirectoryAnotherProcessHoldsIsInUse) {
  TempDir dir;
  const fs::path file = dir / kDataDirLockFile;
  testing::ChildProcess holder({"/usr/bin/flock", file.string(), "sleep", "30"}, {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A probe that answers 0 has itself held the lock for a moment. The holder runs flock without
  // --nonblock, so it waits for such a probe instead of giving up.
  while (other_process_locks(file) == 0 && std::chrono::steady_clock::now() < deadline) {
  }
  auto refused = lock_data_dir(dir.path());
  ASSERT_FALSE(refused);
  const std::string held = fmt::format("{}: {} is held by another Marvolt process", kDataDirInUse, dir.path().string());
  EXPECT_TRUE(refused.error().message().starts_with(held)) << refused.error().message();
  EXPECT_TRUE(refused.error().message().ends_with("; only one may use it at a time")) << refused.error().message();

  // The lock goes with its process (flock(1) and the command it runs, which shares its file).
  ::kill(-holder.pid(), SIGKILL);
  holder.wait_exit(std::chrono::seconds(10));
  const auto released = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (other_process_locks(file) != 0 && std::chrono::steady_clock::now() < released) {
  }
  EXPECT_TRUE(lock_data_dir(dir.path()));
}

TEST(DataDirLockTest, AMissingDirectoryIsAnIoError) {
  TempDir dir;
  // The error names the lock file inside the missing directory, not the directory itself.
  auto r = lock_data_dir(dir / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), (dir / "missing" / kDataDirLockFile).string() + ": No such file or directory");
}

}  // namespace
}  // namespace marvolt::platform
