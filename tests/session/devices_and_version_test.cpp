// The device list and remote sign-outs, and the version requirement with its strict versions.
#include "session/devices.hpp"
#include "session/update_check.hpp"
#include "build_config.hpp"
#include "http/test_hooks.hpp"
#include "support/account_fixture.hpp"

namespace marvolt::session {
namespace {

using testing::Reply;

class DevicesTest : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    store(security::SESSION_ACCESS, token());
  }
  static std::string device(const std::string& id, bool current) {
    return json{{"device_id", id}, {"name", "n"}, {"device_type", "t"}, {"category", "c"}, {"last_activity", "l"},
                {"status", "s"}, {"is_current", current}, {"extra", 1}}
        .dump();
  }
};

TEST_F(DevicesTest, ListRecomputesWhichDeviceIsThisOne) {
  const std::string me_id = security::get_or_create_device_id().value();
  std::string upper = me_id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  server.route("POST", "/api/auth/devices",
               {Reply::json(200, "[" + device("other", true) + "," + device(me_id, false) + "," + device(upper, false) + "]")});
  const auto list = get_devices(app, db.pool()).value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_FALSE(list[0].is_current);
  EXPECT_TRUE(list[1].is_current);
  EXPECT_FALSE(list[2].is_current) << "ids differ in case";
  EXPECT_EQ(codec::write(list[1]).dump(),
            fmt::format(R"({{"device_id":"{}","name":"n","device_type":"t","category":"c","last_activity":"l","status":"s","is_current":true}})",
                        me_id));
  EXPECT_EQ(server.requests("/api/auth/devices")[0].body, fmt::format(R"({{"device_id":"{}"}})", me_id));

  server.route("POST", "/api/auth/devices", {Reply::json(200, "[]")});
  EXPECT_TRUE(get_devices(app, db.pool()).value().empty());
  server.route("POST", "/api/auth/devices", {Reply::json(200, R"([{"device_id":"x","name":null}])")});
  EXPECT_TRUE(get_devices(app, db.pool()).error().message().starts_with("Failed to parse response: "));
}

// The list only reads: when the server closes the kept connection as the request goes out
// (an idle close), the list is asked for again on a fresh connection. A disconnect changes
// something and is not sent again.
TEST_F(DevicesTest, TheListSurvivesAKeptConnectionClosingButADisconnectIsNotRepeated) {
  testing::FakeServer kept({.keep_alive = true});
  ASSERT_TRUE(http::set_test_server_url(kept.origin()));
  kept.route("POST", "/api/auth/devices", {Reply::json(200, "[]"), Reply::connection_reset(),
                                           Reply::json(200, "[]").header("Connection", "close")});
  ASSERT_TRUE(get_devices(app, db.pool()));
  const auto again = get_devices(app, db.pool());
  EXPECT_TRUE(again) << again.error().display();
  EXPECT_EQ(kept.count("/api/auth/devices"), 3u);

  kept.route("POST", "/api/auth/devices/disconnect", {Reply::json(200, "{}"), Reply::connection_reset(),
                                                      Reply::json(200, "{}").header("Connection", "close")});
  ASSERT_TRUE(disconnect_device(app, db.pool(), "other"));
  EXPECT_EQ(disconnect_device(app, db.pool(), "other").error(),
            AppError::network("the connection closed before the reply; the request was not sent again, since the "
                              "server may have carried it out"));
  EXPECT_EQ(kept.count("/api/auth/devices/disconnect"), 2u);
}

TEST_F(DevicesTest, DisconnectRefusesThisDeviceAndSendsOthersAsGiven) {
  const std::string me_id = security::get_or_create_device_id().value();
  me.sign_out();
  EXPECT_EQ(disconnect_device(app, db.pool(), me_id).error(),
            AppError::validation("Cannot disconnect current device — use logout instead"));
  store(security::SESSION_ACCESS, token());
  for (const char* body : {"", "{}", R"({"a":1})", "[]"}) {
    server.route("POST", "/api/auth/devices/disconnect", {Reply::json(200, body)});
    EXPECT_TRUE(disconnect_device(app, db.pool(), "")) << body;
  }
  EXPECT_EQ(server.requests("/api/auth/devices/disconnect").back().body, R"({"target_device_id":""})");

  server.route("POST", "/api/auth/devices/disconnect-all", {Reply::json(401, ""), Reply::json(200, "{}")});
  server.route("POST", kRefresh, {new_pair()});
  EXPECT_TRUE(disconnect_all_devices(app, db.pool()));
  EXPECT_EQ(server.count("/api/auth/devices/disconnect-all"), 2u) << "one refresh, one repeat";
  EXPECT_EQ(server.requests("/api/auth/devices/disconnect-all").back().body,
            fmt::format(R"({{"current_device_id":"{}"}})", me_id));
}

TEST(UpdateVersionTest, BuiltInVersionAgainstServerMinimums) {
  ASSERT_STREQ(build::VERSION, "0.1.82-beta.1");
  struct Case {
    const char* minimum;
    bool required;
  };
  const std::vector<Case> cases = {
      {"0.1.82", true},          {"0.1.82-beta.1", false}, {"0.1.82-beta.2", true},  {"0.1.82-beta.10", true},
      {"0.1.82-beta", false},    {"0.1.82-alpha", false},  {"0.1.81", false},        {"0.2.0", true},
      {"1.0.0", true},           {"0.1.82-beta.1+1", true}, {"0.2", false},          {"0.2.0.1", false},
      {"00.2.0", false},         {"v0.2.0", false},        {" 0.2.0", false},        {"", false},
      {"0.2.0-", false},         {"0.2.0-01", false},      {"0.2.0+01", true},       {"18446744073709551616.0.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(update_required(build::VERSION, c.minimum), c.required) << c.minimum;
  EXPECT_LT(compare_semver(*parse_semver("1.0.0+1"), *parse_semver("1.0.0+01")), 0) << "fewer leading zeros rank below";
  EXPECT_LT(compare_semver(*parse_semver("1.0.0-1"), *parse_semver("1.0.0-a")), 0);
}

class VersionRequirementTest : public testing::AccountTest {};

TEST_F(VersionRequirementTest, NeverFailsAndFallsBackToTheReleaseHost) {
  struct Case {
    Reply reply;
    UpdateRequirement expected;
  };
  const std::vector<Case> cases = {
      {Reply::json(200, R"({"min_version":"0.2.0","download_url":"https://dl/x"})"), {true, "https://dl/x"}},
      {Reply::json(200, R"({"min_version":"0.2","download_url":"https://dl/y"})"), {false, "https://dl/y"}},
      {Reply::json(200, R"({"min_version":"0.2.0"})"), {false, build::UPDATER_ENDPOINT}},
      {Reply::json(200, ""), {false, build::UPDATER_ENDPOINT}},
      {Reply::json(401, ""), {false, build::UPDATER_ENDPOINT}},
      {Reply::json(500, ""), {false, build::UPDATER_ENDPOINT}},
  };
  for (const Case& c : cases) {
    server.route("GET", "/api/app/version", {c.reply});
    const UpdateRequirement got = get_update_requirement().value();
    EXPECT_EQ(got.update_required, c.expected.update_required) << c.reply.body;
    EXPECT_EQ(got.download_url, c.expected.download_url) << c.reply.body;
  }
  EXPECT_FALSE(server.requests("/api/app/version").back().has_header("authorization"));
  EXPECT_EQ(server.count(kRefresh), 0u);
  server.stop();
  EXPECT_FALSE(get_update_requirement().value().update_required);
}

}  // namespace
}  // namespace marvolt::session
