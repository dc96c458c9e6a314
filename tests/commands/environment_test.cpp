// The environment setting's command: config.json replaced whole and lasting once answered, and
// a failed write told in the answer and once in the log.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/environment.hpp"
#include "config/paths.hpp"
#include "support/durable_journal.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::commands {
namespace {

// The same call is made twice over one file, first with a sync failure armed and then without, so
// the refused write and the lasting one are compared on the same starting content.
TEST(EnvironmentCommandsTest, TheSettingLastsOnceAnsweredAndAFailedWriteIsLoggedOnce) {
  testing::TempDir dir;
  config::APP_ROOT_DIR.set(dir.path());
  const auto file = dir / "config.json";
  std::ofstream(file) << R"({"environment": "production"})";

  testing::DurableJournal journal;
  // The failure is tied to the temporary file's name. Its sync comes before the rename, so
  // config.json itself still reads as production below.
  journal.fail("sync", EIO, "config.json.tmp-");
  testing::LogCapture::instance().clear();
  const auto refused = commands::set_current_environment(config::Environment::Staging);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::io("failed to write config file: Input/output error"));
  EXPECT_EQ(config::current_environment(dir.path()), config::Environment::Production);
  const auto warned = testing::LogCapture::instance().find("config file write failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].fields["file"], "config.json");
  EXPECT_EQ(warned[0].fields["error"], "failed to write config file: Input/output error");
  // The failed write also takes its temporary file away, leaving the one name in the folder.
  EXPECT_EQ(testing::folder_names(dir.path()), std::vector<std::string>{"config.json"});

  // Without this the sync failure armed above would still be in force for the second call.
  journal.clear();
  ASSERT_TRUE(commands::set_current_environment(config::Environment::Staging));
  const size_t renamed = journal.find("rename", file.string());
  ASSERT_NE(renamed, std::string::npos);
  // The search starts at the rename, so a folder sync made earlier would not count: only one that
  // follows the rename makes the new name last.
  EXPECT_NE(journal.find("sync_folder", dir.path().string(), renamed), std::string::npos);
  journal.power_cut();
  EXPECT_EQ(config::current_environment(dir.path()), config::Environment::Staging) << "a power cut keeps the setting";
}

}  // namespace
}  // namespace marvolt::commands
