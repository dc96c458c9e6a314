/*
 * Exercises three start-up steps: the sweep of old logs, the removal of stale diagnostic bundles
 * and the logging set-up. The two sweeps work on backdated files in a temporary folder, where a
 * file goes when both its name and its age match.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/setup.hpp"
#include "app/run.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::app {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p, std::chrono::hours age) {
  std::ofstream(p) << "x";
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

TEST(StartupSweepTest, OnlyOldLogFilesGo) {
  testing::TempDir dir;
  // The one file here that is both old and named as a log, hence the count of 1.
  touch(dir / "marvolt.log.2020-01-01", std::chrono::hours(24 * 30));
  touch(dir / "marvolt.log", std::chrono::hours(1));
  touch(dir / "notes.txt", std::chrono::hours(24 * 30));
  // One letter short of the log prefix, so its age does not matter.
  touch(dir / "marvolt.lo", std::chrono::hours(24 * 30));
  EXPECT_EQ(sweep_old_logs(dir.path()).value(), 1u);
  EXPECT_FALSE(fs::exists(dir / "marvolt.log.2020-01-01"));
  EXPECT_TRUE(fs::exists(dir / "marvolt.log"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_EQ(sweep_old_logs(dir.path()).value(), 0u);
  EXPECT_FALSE(sweep_old_logs(dir / "missing"));
}

TEST(StartupSweepTest, OnlyStaleDiagnosticBundlesGo) {
  testing::TempDir dir;
  touch(dir / "bundle-BUNDLE-X7.zip", std::chrono::hours(48));
  touch(dir / "bundle-BUNDLE-Q2.zip", std::chrono::hours(1));
  touch(dir / "bundle-OTHER.zip", std::chrono::hours(48));
  delete_stale_bundles(dir.path());
  EXPECT_FALSE(fs::exists(dir / "bundle-BUNDLE-X7.zip"));
  EXPECT_TRUE(fs::exists(dir / "bundle-BUNDLE-Q2.zip"));
  EXPECT_TRUE(fs::exists(dir / "bundle-OTHER.zip"));
  delete_stale_bundles(dir / "missing");  // ignored
}

TEST(LoggingSetupDeathTest, ASecondSubscriberIsFatalWithStatus101) {
  // The statement runs in a child process, so its exit does not end the test run.
  EXPECT_EXIT(
      {
        set_up_logging(stderr);
        set_up_logging(stderr);
      },
      ::testing::ExitedWithCode(101), "failed to set global default subscriber");
}

}  // namespace
}  // namespace marvolt::app
