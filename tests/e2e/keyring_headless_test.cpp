// The keychain of a running program against a real GNOME keyring on a bus of the test's own: a
// keyring restarted under the program is found again, one that stays away is told as not
// running, and a start that waits for the keyring's password says so and goes on once it is
// given.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "build_config.hpp"
#include "core/fs_util.hpp"
#include "support/eventually.hpp"
#include "support/fake_server.hpp"
#include "support/headless.hpp"
#include "support/keyring_daemon.hpp"
#include "support/keyring_prompter.hpp"
#include "support/running_host.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKeyringUser = "aaaaaaaa-1111-4111-8111-00000000000a";

class KeyringHeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("POST", "/api/users/me", {Reply::json(200, "{}")});
    server.route("POST", "/api/auth/login", [](const LoggedRequest&) {
      return Reply::json(200, json{{"access_token", TokenKeys::rs256(TokenKeys::claims(kKeyringUser, unix_now_seconds() + 3600))},
                                   {"refresh_token", "r-1"}}
                                  .dump());
    });
    server.route("POST", "/api/auth/logout", {Reply::json(200, "")});
  }
  std::map<std::string, std::string> env(const KeyringDaemon& keyring) const {
    return {{"DBUS_SESSION_BUS_ADDRESS", keyring.bus_address()},
            {"MARVOLT_TEST_SERVER_URL", server.origin()},
            {"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()}};
  }
  static json login_args() { return {{"request", {{"email", "a@example.org"}, {"password", "pw"}}}}; }
  // The command's answer, or its error's JSON under "error".
  static json answer(RunningHost& host, int id, const std::string& cmd, const json& args = json::object()) {
    const auto reply = host.call(id, cmd, args, std::chrono::seconds(60));
    EXPECT_TRUE(reply) << cmd << " got no reply\n" << host.err();
    if (!reply) return json();
    if (reply->contains("ok")) return (*reply)["ok"];
    return json{{"error", (*reply)["error"]}};
  }

  FakeServer server;
  TempDir outputs;
};

TEST_F(KeyringHeadlessTest, AKeyringRestartedUnderTheRunningProgramIsFoundAgain) {
  KeyringDaemon keyring;
  START_KEYRING_OR_SKIP(keyring, start_unlocked);
  TempDir home;
  RunningHost host(home.path(), outputs / "host", -1, env(keyring));
  ASSERT_EQ(answer(host, 1, "login", login_args()).value("authenticated", false), true) << host.err();
  ASSERT_EQ(read_file(home / build::APP_IDENTIFIER / "keychain-store").value_or(""), "secret-service\n")
      << "the key and the session are in the keyring";

  // A new instance of the keyring, under another name on the bus, serves the very next call.
  keyring.stop();
  ASSERT_TRUE(keyring.start_unlocked()) << keyring.error();
  json status = answer(host, 2, "get_session");
  EXPECT_EQ(status.value("authenticated", false), true) << status.dump() << "\n" << host.err();
  EXPECT_EQ(status.value("user_id", ""), kKeyringUser);
  EXPECT_EQ(answer(host, 3, "logout"), json(nullptr)) << host.err();
  EXPECT_EQ(answer(host, 4, "get_session").value("authenticated", true), false);
  EXPECT_EQ(answer(host, 5, "login", login_args()).value("authenticated", false), true) << host.err();

  // One that stays away is told as not running, in the program's words.
  keyring.stop();
  status = answer(host, 6, "get_session");
  ASSERT_TRUE(status.contains("error")) << status.dump();
  EXPECT_EQ(status["error"]["type"], "Keychain");
  const std::string message = status["error"].value("message", "");
  EXPECT_EQ(message, "Failed to read session_access_v2: the keyring (gnome-keyring-daemon) is not running: start it "
                     "again, then retry");
  EXPECT_EQ(message.find(".service files"), std::string::npos) << message;

  // And once it is back, so is the session.
  ASSERT_TRUE(keyring.start_unlocked()) << keyring.error();
  status = answer(host, 7, "get_session");
  EXPECT_EQ(status.value("authenticated", false), true) << status.dump() << "\n" << host.err();
  host.close_input();
  EXPECT_EQ(host.wait_exit(std::chrono::seconds(60)), 0) << host.err();
}

TEST_F(KeyringHeadlessTest, AStartThatWaitsForTheKeyringsPasswordSaysSoUntilItIsGiven) {
  KeyringDaemon keyring;
  START_KEYRING_OR_SKIP(keyring, start_unlocked);
  HeadlessApp app;
  const auto made = app.run({}, env(keyring));
  ASSERT_EQ(made.process.exit_status, 0) << made.process.err;
  keyring.stop();

  // The login keyring comes back locked, and its password window waits for a person.
  KeyringPrompter prompter(keyring.bus_address());
  ASSERT_TRUE(prompter.serving());
  ASSERT_TRUE(keyring.start_locked()) << keyring.error();
  RunningHost host(app.data_home(), outputs / "host", -1, env(keyring));
  host.send(request(1, "get_current_environment"));

  const std::string waiting =
      "Marvolt is waiting for the keyring \"Login\" of gnome-keyring-daemon to be unlocked: enter its password in the "
      "keyring's own window";
  ASSERT_TRUE(eventually([&] { return host.err().find(waiting) != std::string::npos || host.exited(); },
                         std::chrono::seconds(60), std::chrono::milliseconds(50)))
      << host.err();
  ASSERT_FALSE(host.exited()) << host.err();
  EXPECT_EQ(prompter.open(), 1);
  EXPECT_EQ(host.out().find("\"id\":1"), std::string::npos) << "start-up waits for the keyring";

  prompter.answer(KeyringDaemon::password());
  const auto reply = host.wait_reply(1, std::chrono::seconds(60));
  ASSERT_TRUE(reply) << host.err();
  EXPECT_EQ((*reply)["ok"], "production");
  const std::string unlocked = "the keyring \"Login\" of gnome-keyring-daemon was unlocked; Marvolt goes on";
  EXPECT_NE(host.err().find(unlocked), std::string::npos) << host.err();
  EXPECT_LT(host.err().find(waiting), host.err().find(unlocked));
  EXPECT_EQ(prompter.asked(), 1) << "one prompt for the whole start";
  host.close_input();
  EXPECT_EQ(host.wait_exit(std::chrono::seconds(60)), 0) << host.err();
  const std::vector<std::string> logged = logged_messages(app.data_dir());
  EXPECT_NE(std::find(logged.begin(), logged.end(), waiting), logged.end());
  EXPECT_NE(std::find(logged.begin(), logged.end(), unlocked), logged.end());
}

}  // namespace
}  // namespace marvolt::testing
