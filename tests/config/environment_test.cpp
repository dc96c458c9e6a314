#include <gtest/gtest.h>

#include <fstream>

#include "config/environment.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::config {
namespace {

TEST(CurrentEnvironmentTest, OnlyTheExactTextStagingSelectsStaging) {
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
    std::ofstream(dir / "config.json", std::ios::trunc) << text;
    EXPECT_EQ(current_environment(dir.path()), env) << text;
  }
  std::filesystem::remove(dir / "config.json");
  std::filesystem::create_directory(dir / "config.json");
  EXPECT_EQ(current_environment(dir.path()), Environment::Production);
}

}  // namespace
}  // namespace marvolt::config
