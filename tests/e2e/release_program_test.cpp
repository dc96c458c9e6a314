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

// A script that pipes the host through scripts/run reads only the protocol on standard output:
// the installer's and the build's progress go to standard error.
TEST(ReleaseProgramTest, TheRunScriptWritesOnlyTheProtocolOnStandardOutput) {
  // The build folders beside this test build; scripts/run would build the program where none is.
  const fs::path root = fs::path(MARVOLT_RELEASE_BINARY).parent_path().parent_path().parent_path();
  if (!fs::exists(root / "release" / "marvolt")) GTEST_SKIP() << "the release program is not built (scripts/test builds it)";
  TempDir home;
  const auto run = run_process({std::string(MARVOLT_SOURCE_DIR) + "/scripts/run", "--headless"},
                               request(1, "get_current_environment").dump() + "\n",
                               {{"XDG_DATA_HOME", home.path().string()},
                                {"MARVOLT_BUILD_ROOT", root.string()},
                                {"DBUS_SESSION_BUS_ADDRESS", kUnset}},
                               std::chrono::seconds(300));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, R"({"id":1,"ok":"production"})" "\n") << run.err;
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
