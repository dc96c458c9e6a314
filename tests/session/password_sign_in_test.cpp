// The password sign-in and the reset request against a fake product server: the local checks,
// the request body, the server's verdicts and the hand-over of the store.
#include "session/password_sign_in.hpp"

#include <atomic>
#include <chrono>

#include "core/server_clock.hpp"
#include "core/time.hpp"
#include "platform/device_fingerprint.hpp"
#include "support/account_fixture.hpp"

namespace marvolt::session {
namespace {

using testing::Reply;

// Runs login() and forgot_password() against a fake server whose replies a test scripts, then
// reads back what the call left in the keychain, the config table and the server's request log.
// The fixture starts with a session already stored, so a test can tell a new pair from the old
// one, and an untouched pair from a replaced one. The last_user_id config value is what a sign-in
// is compared with to decide whether the device has changed hands.
constexpr const char* kLogin = "/api/auth/login";
// An id other than the fixture user's, so a token made for it turns a sign-in into a change of
// owner.
constexpr const char* kOtherUser = "cccccccc-0000-4000-8000-00000000000c";

// The count is of copies, not bytes: repeat("é", 513) is 513 characters but 1026 bytes in UTF-8. A
// count of zero gives an empty string.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

class PasswordSignInTest : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    users_me();
  }
  // The refresh token "r-new" differs from the fixture's "refresh-1", so reading the keychain
  // tells which pair is stored.
  Reply granted(const std::string& user) {
    return Reply::json(200, json{{"access_token", token_of(user)}, {"refresh_token", "r-new"}}.dump());
  }
};

TEST_F(PasswordSignInTest, LocalChecksComeInOrderAndSendNothing) {
  struct Case {
    std::string email, password, message;
  };
  // The second row breaks two rules at once and expects the email's message, which pins the order
  // of the checks. The "é" row has 513 characters, under the limit, but 1026 bytes, over it: the
  // length is counted in bytes.
  const std::vector<Case> cases = {
      {"   ", "pw", "email is required"},
      {"   ", std::string(1025, 'p'), "email is required"},
      {std::string(1025, 'e'), "pw", "email exceeds maximum length (1024 bytes)"},
      {repeat("é", 513), "pw", "email exceeds maximum length (1024 bytes)"},
      {"a@b.c", std::string(1025, 'p'), "password exceeds maximum length (1024 bytes)"},
      {"a@b.c", "", "Password is required"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(login(app, db.pool(), {c.email, c.password}).error(), AppError::validation(c.message)) << c.message;
  }
  // With no request logged, the checks are known to come before the network call, not after a
  // reply.
  EXPECT_EQ(server.count(kLogin), 0u);
}

TEST_F(PasswordSignInTest, SignInSendsTheDeviceAndStoresThePair) {
  server.route("POST", kLogin, {granted(me.id())});
  // The stored owner is the user who signs in, so device_owner_changed must stay false.
  set_config("last_user_id", me.id());
  const std::string email(1024, 'e');
  // The email is 1022 letters and two spaces, exactly 1024 bytes, so the limit is inclusive even
  // with the spaces counted. A password of three spaces passes as well: it is an empty one that is
  // refused, not a blank one.
  const auto status = login(app, db.pool(), {" " + email.substr(2) + " ", "   "});
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_TRUE(status->authenticated);
  EXPECT_FALSE(status->device_owner_changed);
  EXPECT_EQ(stored(security::SESSION_REFRESH), "r-new");

  const auto sent = server.requests(kLogin);
  ASSERT_EQ(sent.size(), 1u);
  // The fixture's session is still stored at this point, and its token must not travel with a
  // sign-in.
  EXPECT_FALSE(sent[0].has_header("authorization"));
  const json body = json::parse(sent[0].body);
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  // Comparing vectors checks the order of the keys as well as their names; sorted alphabetically,
  // device_id would come first.
  EXPECT_EQ(keys, (std::vector<std::string>{"email", "password", "device_id", "device_type", "device_name", "fingerprint"}));
  EXPECT_EQ(body["email"], " " + email.substr(2) + " ") << "sent untrimmed";
  EXPECT_EQ(body["password"], "   ");
  EXPECT_EQ(body["device_id"], security::get_or_create_device_id().value());
  EXPECT_EQ(body["device_type"], "Linux");
  EXPECT_EQ(body["device_name"], platform::device_host_name());
  EXPECT_EQ(body["fingerprint"], platform::compute_device_fingerprint());
}

TEST_F(PasswordSignInTest, AnotherUsersSignInHandsTheStoreOver) {
  set_config("last_user_id", me.id());
  // The unsent row gives the hand-over something to save, which is the one dump expected at the
  // end.
  outbox_row("o1", "pendiente", "2024-01-01T00:00:00.000Z");
  server.route("POST", kLogin, {granted(kOtherUser)});
  const auto status = login(app, db.pool(), {"b@example.org", "secret"});
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_TRUE(status->device_owner_changed);
  EXPECT_EQ(config_value("last_user_id"), kOtherUser);
  EXPECT_EQ(data_dir().dumps().size(), 1u);
}

// When the switch cannot save the previous user's rows, the new user's tokens do not stay over
// that user's data: the previous session is stored again.
TEST_F(PasswordSignInTest, AFailedSwitchStoresNoTokens) {
  set_config("last_user_id", me.id());
  outbox_row("o1", "pendiente", "2024-01-01T00:00:00.000Z");
  // Taken before the sign-in, since the new user's token has a different text: equality afterwards
  // shows that the old one is back.
  const auto before = stored(security::SESSION_ACCESS);
  // The dump of the unsent row has nowhere to go now, so the switch fails with an Io error after
  // the server has already granted the sign-in.
  data_dir().writable(false);
  server.route("POST", kLogin, {granted(kOtherUser)});
  EXPECT_EQ(login(app, db.pool(), {"b@example.org", "secret"}).error().kind(), AppError::Kind::Io);
  EXPECT_EQ(stored(security::SESSION_ACCESS), before);
  EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-1");
  EXPECT_EQ(config_value("last_user_id"), me.id());
}

// The sign-in's reply tells the server's time, to the millisecond: from then on what this device
// stamps reads it (here three hours ahead of the device's own clock), and it is kept for the next
// start. A reply that tells no time, or none that reads, leaves the device's own clock.
TEST_F(PasswordSignInTest, TheSignInsServerTimeSetsTheDateClock) {
  using namespace std::chrono;
  // The server's time is held outside the fixture, so it is cleared here and again at the end;
  // otherwise three hours of offset would reach other tests in the same process.
  server_clock::reset();
  // The clocks are read at slightly different moments, so readings less than two seconds apart, in
  // either direction, count as the same.
  const auto near = [](system_clock::time_point a, system_clock::time_point b) { return a - b < 2s && b - a < 2s; };
  const auto at = [](system_clock::time_point t) {
    // Splits the time into whole seconds and the nanoseconds left over: 1,500,000,000 ns becomes 1
    // s and 500,000,000 ns.
    const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    return format_utc_iso(ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000));
  };
  const auto with_time = [&](const json& stamp) {
    json body = json::parse(granted(me.id()).body);
    body["server_timestamp"] = stamp;
    return Reply::json(200, body.dump());
  };
  // Atomic because the handler runs while login() is still blocking the test's own thread.
  std::atomic<int> answered{0};
  server.route("POST", kLogin, [&](const testing::LoggedRequest&) {
    // The first sign-in gets no timestamp, the second one that cannot be read, and later ones a
    // time three hours ahead, computed as the request is answered.
    switch (answered++) {
      case 0: return granted(me.id());
      case 1: return with_time("yesterday");
      default: return with_time(at(system_clock::now() + hours(3)));
    }
  });
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(login(app, db.pool(), {"a@b.c", "pw"}));
    EXPECT_TRUE(near(clock_now(), system_clock::now())) << i;
    // A useless timestamp must also leave nothing in the config table, or the next start would
    // restore from it.
    EXPECT_EQ(config_value(server_clock::SERVER_CLOCK_KEY), std::nullopt) << i;
  }
  ASSERT_TRUE(login(app, db.pool(), {"a@b.c", "pw"}));
  EXPECT_TRUE(near(clock_now(), system_clock::now() + hours(3))) << utc_now_iso();
  const auto kept = config_value(server_clock::SERVER_CLOCK_KEY);
  ASSERT_TRUE(kept);
  // Stands in for a restart: after the reset, the three hours can come back only from the text
  // that was kept.
  server_clock::reset();
  ASSERT_TRUE(server_clock::restore(*kept));
  EXPECT_TRUE(near(clock_now(), system_clock::now() + hours(3))) << utc_now_iso();
  server_clock::reset();
}

TEST_F(PasswordSignInTest, ServerVerdicts) {
  struct Case {
    const char* name;
    Reply reply;
    Result<SessionStatus> expected;
  };
  // The first row carries a full token pair beside the pending status, and still nothing may be
  // stored. A blank body is reported as a missing access token, not as a parse failure. A 403
  // gives its error code when the body has one, as with account_suspended, and the raw text
  // otherwise.
  const std::vector<Case> cases = {
      {"pending", Reply::json(200, json{{"status", "pending_verification"}, {"user_id", "u1"},
                                        {"access_token", token_of(kOtherUser)}, {"refresh_token", "r"}}.dump()),
       pending_verification_status("u1")},
      {"pending without user", Reply::json(200, R"({"status":"pending_verification"})"),
       fail(AppError::network("Malformed pending_verification response (missing user_id)"))},
      {"blank body", Reply::json(200, "  \n"), fail(AppError::network("Malformed login response (missing access_token)"))},
      {"no refresh token", Reply::json(200, json{{"access_token", token_of(kOtherUser)}}.dump()),
       fail(AppError::network("Malformed login response (missing refresh_token)"))},
      {"401", Reply::json(401, "{}"), fail(AppError::unauthorized("Invalid credentials"))},
      {"suspended", Reply::json(403, R"({"error":"account_suspended"})"), fail(AppError::unauthorized("account_suspended"))},
      {"403", Reply::json(403, "nope"), fail(AppError::unauthorized("Forbidden: nope"))},
      {"429", Reply::json(429, ""), fail(AppError::network("Rate limited. Please try again later."))},
      {"500", Reply::json(500, "boom"), fail(AppError::network("Server error (500 Internal Server Error): boom"))},
      {"duplicate key", Reply::json(200, R"({"status":"a","status":"b"})"), fail(AppError::network(""))},
  };
  const auto before = stored(security::SESSION_ACCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("POST", kLogin, {c.reply});
    const auto got = login(app, db.pool(), {"a@example.org", "pw"});
    // This row's expected value is a placeholder: the parser's message is matched by a fragment,
    // and the other rows are compared whole.
    if (std::string(c.name) == "duplicate key") {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message().find("duplicate field `status`"), std::string::npos) << got.error().message();
    } else {
      EXPECT_EQ(got, c.expected);
    }
    EXPECT_EQ(stored(security::SESSION_ACCESS), before) << "nothing stored";
    EXPECT_FALSE(config_value("last_user_id"));
  }
}

TEST_F(PasswordSignInTest, ForgotPassword) {
  EXPECT_EQ(forgot_password({"  "}).error(), AppError::validation("Email is required"));
  EXPECT_EQ(server.count("/api/auth/forgot-password"), 0u);
  // An empty body and an object both count as success. The bare true further down is valid JSON
  // too, yet is refused as a reply that cannot be parsed.
  for (const char* body : {"", R"({"ok":true})"}) {
    server.route("POST", "/api/auth/forgot-password", {Reply::json(200, body)});
    EXPECT_TRUE(forgot_password({"a@b.c"})) << body;
  }
  server.route("POST", "/api/auth/forgot-password", {Reply::json(200, "true")});
  const auto refused = forgot_password({"a@b.c"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Failed to parse response: ")) << refused.error().message();
  EXPECT_EQ(server.requests("/api/auth/forgot-password").back().body, R"({"email":"a@b.c"})");
}

}  // namespace
}  // namespace marvolt::session
