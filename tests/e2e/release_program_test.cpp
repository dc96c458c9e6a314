// The program that scripts/run builds has no test doors: no test variable is read anywhere in
// it, window module included, and a session signed with the tests' own key is not trusted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/headless.hpp"

namespace marvolt::testing {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path release_program() { return MARVOLT_RELEASE_BINARY; }

TEST(ReleaseProgramTest, ReadsNoTestVariable) {
  if (!fs::exists(release_program())) GTEST_SKIP() << "the release configuration is not built (scripts/test builds it)";
  // Every test variable is named MARVOLT_TEST_* or MARVOLT_E2E_*; a door that reads one carries its name.
  const std::string release = file_bytes(release_program());
  EXPECT_EQ(release.find("MARVOLT_TEST_"), std::string::npos);
  EXPECT_EQ(release.find("MARVOLT_E2E_"), std::string::npos);
  if (MARVOLT_TEST_HOOKS_ON) {
    const std::string test_build = file_bytes(MARVOLT_BINARY);
    EXPECT_NE(test_build.find("MARVOLT_TEST_SESSION_PUBLIC_KEY"), std::string::npos);
    EXPECT_NE(test_build.find("MARVOLT_E2E_SCRIPT"), std::string::npos);
  }
}

TEST(ReleaseProgramTest, DoesNotTrustTheTestsSessionKey) {
  if (!fs::exists(release_program())) GTEST_SKIP() << "the release configuration is not built (scripts/test builds it)";
  if (!MARVOLT_TEST_HOOKS_ON) GTEST_SKIP() << "the test build has no hooks to compare with";
  // The same data directory and the same stored session: the test build acts for the user, the
  // release program sees nobody signed in.
  HeadlessApp test_build;
  test_build.sign_in("u-1");
  EXPECT_TRUE(test_build.call("ensure_root_elenco", {{"usuarioId", "u-1"}}).contains("ok"));

  HeadlessApp release(release_program());
  release.sign_in("u-1");
  const json reply = release.call("ensure_root_elenco", {{"usuarioId", "u-1"}});
  EXPECT_EQ(reply["error"], (json{{"type", "Unauthorized"}, {"message", "login required"}})) << reply.dump();
}

}  // namespace
}  // namespace marvolt::testing
