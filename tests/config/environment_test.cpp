/*
 * Checks which environment is read from config.json in a given folder. Staging needs a file that
 * parses completely and holds exactly that text; a missing, malformed or unreadable file gives
 * production.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config/environment.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::config {
namespace {

TEST(CurrentEnvironmentTest, OnlyTheExactTextStagingSelectsStaging) {
  // An array is read as the fields in order, so one element works and a second is refused. A
  // repeated key is refused even when both values agree, and after the closing brace only blanks
  // may follow.
  const std::pair<const char*, Environment> cases[] = {
      {R"({"environment": "staging"})", Environment::Staging},
      {R"({"environment": "production"})", Environment::Production},
      {R"({"environment": "Staging"})", Environment::Production},
      {R"({"environment": 1})", Environment::Production},
      {R"({"environment": null})", Environment::Production},
      {R"({})", Environment::Production},
      {R"({"other": 3, "environment": "staging"})", Environment::Staging},
      {R"(["staging"])", Environment::Staging},
      {R"(["staging", 1])", Environment::Production},
      {R"({"environment": "staging", "environment": "staging"})", Environment::Production},
      {R"({"environment": "staging"} trailing)", Environment::Production},
      {R"({"environment": "staging"}   )", Environment::Staging},
      {"not json", Environment::Production},
  };
  testing::TempDir dir;
  EXPECT_EQ(current_environment(dir.path()), Environment::Production);  // no file
  for (const auto& [text, env] : cases) {
    // The unnamed stream closes at the end of this statement, so the text is on file before it is
    // read.
    std::ofstream(dir / "config.json", std::ios::trunc) << text;
    EXPECT_EQ(current_environment(dir.path()), env) << text;
  }
  // The file has to go first, since a folder cannot be created under a name already in use.
  std::filesystem::remove(dir / "config.json");
  std::filesystem::create_directory(dir / "config.json");
  EXPECT_EQ(current_environment(dir.path()), Environment::Production);
}

// A file nested far past any real setting reads as unreadable, like any malformed file, and
// does not take the reader down; a deep member beside "environment" is refused the same way.
TEST(CurrentEnvironmentTest, ADeeplyNestedFileReadsAsProduction) {
  testing::TempDir dir;
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  // The second text has a valid "staging" ahead of the deep member, so a reader that stopped at
  // the first match would wrongly answer staging.
  for (const std::string& text : {deep, R"({"environment": "staging", "x": )" + deep + "}"}) {
    std::ofstream(dir / "config.json", std::ios::trunc) << text;
    EXPECT_EQ(current_environment(dir.path()), Environment::Production);
  }
  // Three levels in an unknown member are accepted, which shows that depth is what gets refused,
  // not nesting itself.
  std::ofstream(dir / "config.json", std::ios::trunc) << R"({"x": [[[1]]], "environment": "staging"})";
  EXPECT_EQ(current_environment(dir.path()), Environment::Staging);
}

}  // namespace
}  // namespace marvolt::config
