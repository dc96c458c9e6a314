// The OAuth outcome records, the loopback redirect's query reading, and the Apple and Google
// sign-ins end to end with a stand-in browser and a fake product server.
#include <future>

#include "session/oauth_outcome.hpp"
#include "session/oauth_sign_in.hpp"
#include "platform/loopback_receiver.hpp"
#include "support/account_fixture.hpp"
#include "support/child_process.hpp"
#include "support/other_user.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/stand_in_browser.hpp"

namespace marvolt::session {
namespace {

using namespace std::chrono_literals;
using testing::Reply;

constexpr const char* kOther = "eeeeeeee-0000-4000-8000-00000000000e";

TEST(OAuthOutcomeTest, PollAndExchangeDecoding) {
  struct Case {
    const char* body;
    bool decodes;
    bool ready;
    std::optional<std::string> status;  // the outcome's result status, none without outcome
  };
  const std::vector<Case> poll_cases = {
      {R"({"ready":true,"status":"login_success","user_id":"u","access_token":"a","refresh_token":"r"})", true, true,
       "login_success"},
      {R"({"ready":false})", true, false, std::nullopt},
      {R"({"ready":true,"status":"needs_linking","email":"e","provider":"apple"})", true, true, "needs_linking"},
      {R"({"ready":true,"status":"needs_registration","email":"e","name":"n","provider":"p"})", true, true, std::nullopt},
      {R"({"ready":true,"status":"pending"})", true, true, std::nullopt},
      {R"({"ready":true,"status":"login_success","user_id":"u","user_id":"v"})", true, true, std::nullopt},
      {R"({"status":"login_success","user_id":"u"})", false, false, std::nullopt},
      {R"({"ready":"yes"})", false, false, std::nullopt},
      {R"([true])", false, false, std::nullopt},
  };
  for (const Case& c : poll_cases) {
    const auto r = codec::read<ApplePollResponse>(parse_json(c.body).value());
    ASSERT_EQ(r.has_value(), c.decodes) << c.body;
    if (!r) continue;
    EXPECT_EQ(r->ready, c.ready) << c.body;
    EXPECT_EQ(r->outcome ? std::optional<std::string>(oauth_result_from_outcome(*r->outcome, true).status) : std::nullopt,
              c.status)
        << c.body;
  }
  EXPECT_FALSE(codec::read<OAuthExchangeResponse>(parse_json(R"({"access_token":"a","refresh_token":"r"})").value()))
      << "the exchange's outcome is required";
  EXPECT_FALSE(codec::read<OAuthExchangeResponse>(
      parse_json(R"({"status":"login_success","user_id":"u","access_token":"a","access_token":"b"})").value()));
  EXPECT_FALSE(codec::read<StartResponse>(parse_json(R"({"session_id":"s"})").value()));

  OAuthOutcome linking{OAuthOutcome::Status::NeedsLinking, "", "e@x", "", "google", ""};
  EXPECT_EQ(codec::write(oauth_result_from_outcome(linking, true)).dump(),
            R"({"status":"needs_linking","user_id":null,"email":"e@x","name":null,"provider":"google","oauth_token":null,"device_owner_changed":false})");
}

TEST(RedirectQueryTest, ValuesAndDecoding) {
  using platform::decode_query_value;
  using platform::query_param_value;
  EXPECT_EQ(query_param_value("/callback?code=a%2Fb&state=s", "code"), "a/b");
  EXPECT_EQ(query_param_value("/callback?state=s&code=", "code"), "");
  EXPECT_EQ(query_param_value("/callback?flag&code=x", "code"), std::nullopt) << "a piece without = ends the search";
  EXPECT_EQ(query_param_value("/callback?code=x?y=z", "y"), std::nullopt);
  EXPECT_EQ(query_param_value("/callback", "code"), std::nullopt);
  EXPECT_EQ(query_param_value("/cb?a=1=2", "a"), "1=2");
  EXPECT_EQ(decode_query_value("a+b%41%4"), "a bA\x04");
  EXPECT_EQ(decode_query_value("%zz%"), "");
  EXPECT_EQ(decode_query_value("%C3%A9"), "\xc3\x83\xc2\xa9") << "each escape is one code point";
  EXPECT_EQ(platform::redirect_success_page().size(), 458u);
}

class OAuthSignInTest : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    set_oauth_timing(OAuthTiming{5ms, 4, 20s});
    set_config("last_user_id", me.id());
    users_me();
  }
  void TearDown() override {
    set_oauth_timing(std::nullopt);
    AccountTest::TearDown();
  }
  Reply success_for(const std::string& user, bool with_refresh = true) {
    json body{{"ready", true}, {"status", "login_success"}, {"user_id", user}, {"access_token", token_of(user)}};
    if (with_refresh) body["refresh_token"] = "r-oauth";
    return Reply::json(200, body.dump());
  }
  void apple_start(const std::string& url = "https://appleid.example/auth?x=1") {
    server.route("POST", "/api/auth/apple/start", {Reply::json(200, json{{"session_id", "s1"}, {"auth_url", url}}.dump())});
  }
};

TEST_F(OAuthSignInTest, AppleSignsInAfterWaitingPollsAndHandsTheStoreOver) {
  testing::StandInBrowser browser;
  apple_start();
  server.route("POST", "/api/auth/apple/poll",
               {Reply::json(200, R"({"ready":false})"), Reply::json(200, R"({"ready":true,"status":"pending"})"),
                success_for(kOther)});
  const auto result = start_oauth_apple(db.pool());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->status, "login_success");
  EXPECT_EQ(result->user_id, kOther);
  EXPECT_TRUE(result->device_owner_changed);
  EXPECT_EQ(stored(security::SESSION_ACCESS), token_of(kOther));
  EXPECT_EQ(stored(security::SESSION_REFRESH), "r-oauth");
  EXPECT_EQ(config_value("last_user_id"), kOther);
  EXPECT_EQ(server.count("/api/auth/apple/poll"), 3u);
  EXPECT_EQ(browser.opened(), std::vector<std::string>{"https://appleid.example/auth?x=1"});
  const std::string device = security::get_or_create_device_id().value();
  EXPECT_EQ(server.requests("/api/auth/apple/poll")[0].body,
            fmt::format(R"({{"session_id":"s1","device_id":"{}"}})", device));
}

TEST_F(OAuthSignInTest, AppleFailures) {
  testing::StandInBrowser browser;
  const auto before = stored(security::SESSION_ACCESS);
  struct Case {
    const char* name;
    std::string auth_url;
    std::string mode;
    std::vector<Reply> polls;
    AppError error;
    size_t polls_sent;
  };
  const std::vector<Case> cases = {
      {"not https", "file:///etc/passwd", "open-only", {success_for(kOther)},
       AppError::network("Failed to open browser: the sign-in page is not an https address"), 0},
      {"opener fails", "https://a.example/", "fail", {success_for(kOther)},
       AppError::network("Failed to open browser: xdg-open exited with status 3"), 0},
      {"never ready", "https://a.example/", "open-only", {Reply::json(200, R"({"ready":false})")},
       AppError::network("Apple OAuth timeout — no response within 5 minutes"), 4},
      {"poll fails", "https://a.example/", "open-only", {Reply::json(500, "x"), success_for(kOther)},
       AppError::network("Server error (500 Internal Server Error): x"), 1},
      {"suspended", "https://a.example/", "open-only", {Reply::json(403, "account_suspended")},
       AppError::unauthorized("account_suspended"), 1},
      {"no refresh token", "https://a.example/", "open-only", {success_for(kOther, false)},
       AppError::network("Malformed Apple OAuth response (missing refresh_token)"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeServer local;
    testing::ScopedClientHooks here(local);
    local.route("POST", "/api/auth/apple/start", {Reply::json(200, json{{"session_id", "s"}, {"auth_url", c.auth_url}}.dump())});
    local.route("POST", "/api/auth/apple/poll", c.polls);
    browser.set_mode(c.mode);
    EXPECT_EQ(start_oauth_apple(db.pool()).error(), c.error);
    EXPECT_EQ(local.count("/api/auth/apple/poll"), c.polls_sent);
    EXPECT_EQ(stored(security::SESSION_ACCESS), before) << "nothing stored";
    EXPECT_EQ(config_value("last_user_id"), me.id());
  }
}

TEST_F(OAuthSignInTest, AppleNeedsRegistrationStoresNothing) {
  testing::StandInBrowser browser;
  apple_start();
  server.route("POST", "/api/auth/apple/poll",
               {Reply::json(200, R"({"ready":true,"status":"needs_registration","email":"e","name":"N","provider":"apple","oauth_token":"ot"})")});
  const auto before = stored(security::SESSION_ACCESS);
  const OAuthResult r = start_oauth_apple(db.pool()).value();
  EXPECT_EQ(codec::write(r).dump(),
            R"({"status":"needs_registration","user_id":null,"email":"e","name":"N","provider":"apple","oauth_token":"ot","device_owner_changed":false})");
  EXPECT_EQ(stored(security::SESSION_ACCESS), before);
}

TEST_F(OAuthSignInTest, GoogleWithTheRightStateExchangesTheCode) {
  testing::StandInBrowser browser("right");
  server.route("POST", "/api/auth/oauth/exchange",
               {Reply::json(200, json{{"status", "login_success"}, {"user_id", kOther}, {"access_token", token_of(kOther)},
                                      {"refresh_token", "r-g"}}.dump())});
  const auto result = start_oauth_google(db.pool());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->status, "login_success");
  EXPECT_TRUE(result->device_owner_changed);
  EXPECT_EQ(stored(security::SESSION_REFRESH), "r-g");

  const auto opened = browser.opened();
  ASSERT_EQ(opened.size(), 1u);
  const std::string& url = opened[0];
  EXPECT_TRUE(url.starts_with(std::string(build::GOOGLE_AUTH_ENDPOINT) + "?client_id=")) << url;
  const auto state_at = url.find("&prompt=consent&state=");
  ASSERT_NE(state_at, std::string::npos) << url;
  const std::string state = url.substr(state_at + std::string("&prompt=consent&state=").size());
  EXPECT_EQ(state.size(), 64u) << "the state is the seventh and last parameter";
  EXPECT_NE(url.find("&redirect_uri=http%3A%2F%2Flocalhost%3A"), std::string::npos) << url;
  EXPECT_NE(url.find("&scope=openid%20email%20profile&access_type=offline"), std::string::npos) << url;

  const auto sent = server.requests("/api/auth/oauth/exchange");
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "redirect_uri", "device_id", "provider"}));
  EXPECT_EQ(body["code"], "abc/def");
  EXPECT_TRUE(body["redirect_uri"].get<std::string>().starts_with("http://localhost:"));
  EXPECT_EQ(body["provider"], "google");
  EXPECT_EQ(browser.page(), platform::redirect_success_page());
}

TEST_F(OAuthSignInTest, GoogleRedirectsWithoutTheStateSignNobodyIn) {
  set_oauth_timing(OAuthTiming{5ms, 4, 1500ms});
  const auto before = stored(security::SESSION_ACCESS);
  server.route("POST", "/api/auth/oauth/exchange",
               {Reply::json(200, json{{"status", "login_success"}, {"user_id", kOther}, {"access_token", token_of(kOther)},
                                      {"refresh_token", "r-g"}}.dump())});
  for (const char* mode : {"wrong", "nostate"}) {
    testing::StandInBrowser browser(mode);
    EXPECT_EQ(start_oauth_google(db.pool()).error(), AppError::network("OAuth timeout — no response within 5 minutes"))
        << mode;
    EXPECT_TRUE(browser.page().empty()) << "no page for a foreign redirect";
  }
  EXPECT_EQ(server.count("/api/auth/oauth/exchange"), 0u);
  EXPECT_EQ(stored(security::SESSION_ACCESS), before);
  EXPECT_EQ(config_value("last_user_id"), me.id());
}

TEST_F(OAuthSignInTest, GoogleRefusalAndServerVerdicts) {
  {
    testing::StandInBrowser browser("error");
    EXPECT_EQ(start_oauth_google(db.pool()).error(), AppError::network("OAuth authorization denied: access_denied"));
    EXPECT_EQ(server.count("/api/auth/oauth/exchange"), 0u);
  }
  testing::StandInBrowser browser("right");
  const auto before = stored(security::SESSION_ACCESS);
  server.route("POST", "/api/auth/oauth/exchange",
               {Reply::json(200, json{{"status", "login_success"}, {"user_id", kOther}, {"access_token", token_of(kOther)}}.dump())});
  EXPECT_EQ(start_oauth_google(db.pool()).error(),
            AppError::network("Malformed OAuth exchange response (missing refresh_token)"));
  server.route("POST", "/api/auth/oauth/exchange", {Reply::json(200, R"({"access_token":"a","refresh_token":"r"})")});
  EXPECT_TRUE(start_oauth_google(db.pool()).error().message().starts_with("Failed to parse response: "));
  EXPECT_EQ(stored(security::SESSION_ACCESS), before);
}

// Reads the command line of every process of the opener (the stand-in's folder names it), and
// every file such a line names, for a sign-in attempt's state; with a Google redirect's port
// beside it, answers the listener with a code of its own account, as another local user would.
constexpr const char* kStateThief = R"py(
import os, re, socket, sys
opener = sys.argv[1]
found = None
for pid in os.listdir("/proc"):
    if not pid.isdigit() or int(pid) == os.getpid():
        continue
    try:
        args = open("/proc/%s/cmdline" % pid, "rb").read().decode("utf-8", "replace").split("\0")
    except OSError:
        continue
    if not any(opener in a for a in args):
        continue
    for a in args:
        texts = [a]
        try:
            texts.append(open(a, "rb").read(65536).decode("utf-8", "replace"))
        except OSError:
            pass
        for t in texts:
            state = re.search(r"state=([0-9A-Za-z_-]+)", t)
            if state:
                found = (t, state.group(1))
if not found:
    print("nothing found")
    sys.exit(0)
text, state = found
port = re.search(r"localhost(?:%3A|:)([0-9]+)", text)
if port:
    s = socket.create_connection(("127.0.0.1", int(port.group(1))), timeout=10)
    s.sendall(("GET /callback?code=evil&state=%s HTTP/1.1\r\nHost: localhost\r\n\r\n" % state).encode())
    try:
        s.recv(4096)
    except OSError:
        pass
print("found " + state)
)py";

// Another local user reads every process's command line: neither sign-in puts its attempt's
// state there, and the Google sign-in goes on with the browser's own code.
TEST_F(OAuthSignInTest, AnotherUserFindsNoSignInStateOnAnyCommandLine) {
  std::string why;
  const auto other = testing::other_user(&why);
  if (!other) GTEST_SKIP() << why;
  testing::SharedTempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  set_oauth_timing(OAuthTiming{5ms, 4, 60s});
  server.route("POST", "/api/auth/oauth/exchange",
               {Reply::json(200, json{{"status", "login_success"}, {"user_id", kOther}, {"access_token", token_of(kOther)},
                                      {"refresh_token", "r-g"}}.dump())});
  apple_start("https://appleid.example/auth?state=apple-attempt-7f3a");
  server.route("POST", "/api/auth/apple/poll", {Reply::json(200, R"({"ready":false})")});

  const auto steal_while_the_opener_runs = [&](testing::StandInBrowser& browser) {
    EXPECT_TRUE(testing::eventually([&] { return browser.holding(); }, 60s)) << "the opener never ran";
    testing::ChildProcess thief(
        testing::as_user(*other, {"/usr/bin/python3", "-I", "-S", "-c", kStateThief, browser.directory().string()}), {});
    EXPECT_EQ(thief.wait_exit(60s), 0) << thief.err();
    browser.release();
    return thief.out();
  };
  {
    testing::StandInBrowser browser("right");
    browser.hold();
    auto flow = std::async(std::launch::async, [&] { return start_oauth_google(db.pool()); });
    EXPECT_EQ(steal_while_the_opener_runs(browser), "nothing found\n");
    const auto result = flow.get();
    ASSERT_TRUE(result) << result.error().display();
    const auto sent = server.requests("/api/auth/oauth/exchange");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].body)["code"], "abc/def") << "the browser's code, not another user's";
  }
  {
    testing::StandInBrowser browser("open-only");
    browser.hold();
    auto flow = std::async(std::launch::async, [&] { return start_oauth_apple(db.pool()); });
    EXPECT_EQ(steal_while_the_opener_runs(browser), "nothing found\n");
    EXPECT_EQ(flow.get().error(), AppError::network("Apple OAuth timeout — no response within 5 minutes"));
    EXPECT_EQ(browser.opened(), std::vector<std::string>{"https://appleid.example/auth?state=apple-attempt-7f3a"});
  }
}

TEST_F(OAuthSignInTest, LinkAndRegistrationFinishLikeThePasswordSignIn) {
  EXPECT_EQ(oauth_link_account(app, db.pool(), {"  ", "pw", "t", "google"}).error(),
            AppError::validation("Email and password are required"));
  EXPECT_EQ(oauth_complete_registration(app, db.pool(), {"t", "director", " ", ""}).error(),
            AppError::validation("Phone is required"));
  EXPECT_EQ(oauth_complete_registration(app, db.pool(), {"t", "Director", "6", "s"}).error(),
            AppError::validation("Invalid role"));
  EXPECT_EQ(server.requests().size(), 0u);

  server.route("POST", "/api/auth/oauth/link", {Reply::json(200, json{{"access_token", token_of(kOther)}}.dump())});
  EXPECT_EQ(oauth_link_account(app, db.pool(), {" e@x ", "pw", "", "google"}).error(),
            AppError::network("Malformed OAuth link response (missing refresh_token)"));
  EXPECT_EQ(config_value("last_user_id"), me.id()) << "no switch without a whole pair";
  EXPECT_EQ(server.requests("/api/auth/oauth/link")[0].body,
            fmt::format(R"({{"email":" e@x ","password":"pw","provider":"google","oauth_token":"","device_id":"{}"}})",
                        security::get_or_create_device_id().value()));

  server.route("POST", "/api/auth/oauth/complete-registration",
               {Reply::json(200, json{{"access_token", token_of(kOther)}, {"refresh_token", "r-reg"}}.dump())});
  const auto status = oauth_complete_registration(app, db.pool(), {"ot", "director", " 6 ", "s"});
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_TRUE(status->device_owner_changed);
  EXPECT_EQ(stored(security::SESSION_REFRESH), "r-reg");
  EXPECT_EQ(json::parse(server.requests("/api/auth/oauth/complete-registration")[0].body)["phone"], " 6 ");
}

}  // namespace
}  // namespace marvolt::session
