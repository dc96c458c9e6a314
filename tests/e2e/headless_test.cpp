#include <gtest/gtest.h>

#include <fstream>

#include "core/fs_util.hpp"
#include "support/headless.hpp"

namespace marvolt::testing {
namespace {

TEST(HeadlessHostTest, AnswersByNameAndRejectsUnknownNames) {
  HeadlessApp app;
  auto run = app.run({
      request(1, "get_current_environment"),
      request("two", "nope"),
      request(3, "Get_current_environment"),
      request(4, " get_current_environment"),
      json{{"id", 5}, {"cmd", "get_current_environment"}},  // args may be left out
  });
  ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
  EXPECT_EQ(run.reply(1).dump(), R"({"id":1,"ok":"production"})");
  EXPECT_EQ(run.reply("two").dump(), R"({"id":"two","error":"Command nope not found"})");
  EXPECT_EQ(run.reply(3)["error"], "Command Get_current_environment not found");
  EXPECT_EQ(run.reply(4)["error"], "Command  get_current_environment not found");
  EXPECT_EQ(run.reply(5)["ok"], "production");
}

TEST(HeadlessHostTest, MalformedRequestsAreAnsweredNotFatal) {
  HeadlessApp app;
  auto run_lines = run_process({MARVOLT_BINARY, "--headless"}, "not json\n{\"id\":7}\n{\"id\":8,\"cmd\":\"get_current_environment\",\"args\":[1]}\n",
                               {{"XDG_DATA_HOME", app.data_home().string()}});
  EXPECT_EQ(run_lines.exit_status, 0);
  EXPECT_NE(run_lines.out.find(R"({"id":null,"error":"invalid request:)"), std::string::npos) << run_lines.out;
  EXPECT_NE(run_lines.out.find(R"({"id":7,"error":"invalid request:)"), std::string::npos);
  EXPECT_NE(run_lines.out.find(R"({"id":8,"error":"invalid request: \"args\" must be an object"})"), std::string::npos);
}

TEST(HeadlessHostTest, EnvironmentSettingRoundTrip) {
  HeadlessApp app;
  const auto config = app.data_dir() / "config.json";

  auto refused = app.run({request(1, "set_current_environment", {{"environment", "test"}}),
                          request(2, "set_current_environment")});
  EXPECT_EQ(refused.reply(1)["error"],
            "invalid args `environment` for command `set_current_environment`: unknown variant `test`, expected "
            "`staging` or `production`");
  EXPECT_EQ(refused.reply(2)["error"],
            "invalid args `environment` for command `set_current_environment`: command set_current_environment "
            "missing required key environment");
  EXPECT_FALSE(std::filesystem::exists(config));

  auto set = app.run({request(1, "set_current_environment", {{"environment", "staging"}}),
                      request(2, "get_current_environment")});
  EXPECT_EQ(set.reply(1).dump(), R"({"id":1,"ok":null})");
  EXPECT_EQ(set.reply(2)["ok"], "staging");
  EXPECT_EQ(read_file(config).value(), "{\n  \"environment\": \"staging\"\n}");

  auto again = app.run({request(1, "set_current_environment", {{"environment", "test"}})});
  EXPECT_TRUE(again.reply(1).contains("error"));
  EXPECT_EQ(read_file(config).value(), "{\n  \"environment\": \"staging\"\n}");
}

TEST(HeadlessHostTest, ConsoleLogGoesToStandardErrorAndTheDailyFile) {
  HeadlessApp app;
  auto run = app.run({request(1, "get_current_environment")}, {{"NO_COLOR", kUnset}});
  EXPECT_NE(run.process.err.find("INFO"), std::string::npos);
  EXPECT_NE(run.process.err.find("marvolt_lib: Marvolt starting up (v0.1.82-beta.1)"), std::string::npos) << run.process.err;
  EXPECT_NE(run.process.err.find("\x1b["), std::string::npos);  // colours whether or not a terminal

  std::vector<std::filesystem::path> logs;
  for (const auto& e : std::filesystem::directory_iterator(app.data_dir() / "logs")) logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].filename().string().starts_with("marvolt.log."));
  std::ifstream in(logs[0]);
  std::string first;
  std::getline(in, first);
  const auto line = json::parse(first);
  EXPECT_EQ(line["level"], "INFO");
  EXPECT_EQ(line["target"], "marvolt_lib");
  EXPECT_EQ(line["fields"]["message"], "Marvolt starting up (v0.1.82-beta.1)");
}

TEST(HeadlessHostTest, LogFilterAndColourSettings) {
  HeadlessApp app;
  EXPECT_EQ(app.run({request(1, "get_current_environment")}, {{"MARVOLT_LOG", ""}}).process.err, "");
  EXPECT_EQ(app.run({}, {{"NO_COLOR", "1"}}).process.err.find("\x1b["), std::string::npos);
  EXPECT_NE(app.run({}, {{"NO_COLOR", ""}}).process.err.find("\x1b["), std::string::npos);
  // An unusable filter falls back to the default: the start-up line is still there.
  EXPECT_NE(app.run({}, {{"MARVOLT_LOG", "info,marvolt_lib=loud"}}).process.err.find("Marvolt starting up"),
            std::string::npos);
  EXPECT_EQ(app.run({}, {{"MARVOLT_LOG", "marvolt_lib=warn"}}).process.err.find("Marvolt starting up"),
            std::string::npos);
}

TEST(HeadlessHostTest, AnUnusableDataDirectoryStopsStartUp) {
  TempDir home;
  std::ofstream(home / "app.marvolt.desktop") << "a file where the directory should be";
  auto r = run_process({MARVOLT_BINARY, "--headless"}, "", {{"XDG_DATA_HOME", home.path().string()}});
  EXPECT_EQ(r.exit_status, 101);
  EXPECT_NE(r.err.find("Failed to setup app: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace marvolt::testing
