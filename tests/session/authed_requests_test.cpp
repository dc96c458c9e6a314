// Refresh and retry against a fake server: many requests refused at once cause one refresh and
// share its outcome; a refused refresh ends the session once per call; a refresh that cannot
// reach the server keeps it and is the answer.
#include "session/session_server.hpp"

#include <thread>
#include <vector>

#include "session/authed_requests.hpp"
#include "support/file_keychain_session.hpp"

namespace marvolt::session {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LoggedRequest;
using testing::Reply;

constexpr const char* kPath = "/api/things";
constexpr size_t kCallers = 10;

class AuthedRequestsTest : public testing::SessionServerTest {
 protected:
  // The route answers 401 to the first token, held until every caller has been refused at
  // once, and {"ok":n} to any other.
  void refuse_old_token() {
    old_token_ = *stored(security::SESSION_ACCESS);
    server.route("POST", kPath, [this](const LoggedRequest& r) {
      if (r.header("authorization") == "Bearer " + old_token_) return Reply::json(401, "{}").held_by(gate_);
      return Reply::json(200, R"({"ok":1})");
    });
  }

  // Runs the callers in parallel once they are all refused; the results in caller order.
  std::vector<Result<json>> run_callers(size_t callers = kCallers) {
    std::vector<Result<json>> results(callers, fail(AppError::io("not run")));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < callers; ++i)
      threads.emplace_back([&, i] { results[i] = authed_post<json>(app, db.pool(), kPath, json{{"n", i}}); });
    gate_->await_waiting(callers);
    gate_->release();
    for (auto& t : threads) t.join();
    return results;
  }

  size_t sent_with(const std::string& token) const {
    size_t n = 0;
    for (const auto& r : server.requests(kPath)) n += r.header("authorization") == "Bearer " + token;
    return n;
  }

  std::string old_token_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(AuthedRequestsTest, TenRefusedRequestsShareOneRefreshAndAreEachSentAgainOnce) {
  wall_ += 10;  // the new pair differs from the old token, which the route refuses
  server.route("POST", kRefresh, {new_pair()});
  refuse_old_token();
  ASSERT_NE(token(), old_token_);
  for (const auto& r : run_callers()) {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, json::parse(R"({"ok":1})"));
  }
  EXPECT_EQ(server.count(kRefresh), 1u);
  EXPECT_EQ(sent_with(old_token_), kCallers);
  EXPECT_EQ(sent_with(token()), kCallers);
  // Each retry carries the very bytes of its first attempt.
  std::map<std::string, size_t> bodies;
  for (const auto& r : server.requests(kPath)) ++bodies[r.body];
  EXPECT_EQ(bodies.size(), kCallers);
  for (const auto& [body, n] : bodies) EXPECT_EQ(n, 2u) << body;
  EXPECT_TRUE(app.payloads(security::SESSION_EXPIRED_EVENT).empty());
}

TEST_F(AuthedRequestsTest, ARefusedRefreshEndsTheSessionForEveryCaller) {
  server.route("POST", kRefresh, {Reply::json(401, "{}")});
  refuse_old_token();
  for (const auto& r : run_callers()) EXPECT_EQ(r.error(), AppError::unauthorized("Session expired or invalid"));
  // The first caller's refresh is refused; the others find no refresh token and send nothing.
  EXPECT_EQ(server.count(kRefresh), 1u);
  EXPECT_EQ(server.count(kPath), kCallers);
  EXPECT_EQ(app.payloads(security::SESSION_EXPIRED_EVENT), std::vector<json>(kCallers, nullptr));
  EXPECT_FALSE(stored(security::SESSION_ACCESS));
  EXPECT_FALSE(stored(security::SESSION_REFRESH));
}

// Five requests refused at once and a refresh the server never answers: they wait on the one
// refresh and take its time-out, rather than each its own in turn.
TEST_F(AuthedRequestsTest, CallersRefusedAtOnceShareOneSilentRefreshAndItsTimeOut) {
  hooks.set_timeout(2s);
  auto never = std::make_shared<Gate>();
  server.route("POST", kRefresh, {new_pair().held_by(never)});
  refuse_old_token();
  const std::string access = *stored(security::SESSION_ACCESS);
  for (const auto& r : run_callers(5)) EXPECT_EQ(r.error(), AppError::network_timeout());
  never->release();
  EXPECT_EQ(server.count(kRefresh), 1u);
  EXPECT_EQ(server.count(kPath), 5u);
  EXPECT_EQ(stored(security::SESSION_ACCESS), access);
  EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-1");
  EXPECT_TRUE(app.events().empty());
}

// A refresh answered with a server error, a portal's page or a cut reply: the session is kept
// and the command answers what went wrong with the refresh, not that the session expired.
TEST_F(AuthedRequestsTest, ARefreshTheNetworkFailedIsTheAnswer) {
  struct Case {
    Reply reply;
    AppError error;
  };
  const std::vector<Case> cases = {
      {Reply::text(500, "boom"), AppError::network("Server error (500 Internal Server Error): boom")},
      {Reply::text(200, "<html>Sign in to the hotel wifi</html>", "text/html"),
       AppError::network("Failed to parse response: ")},
      {Reply::json(200, R"({"access_token":"a)"), AppError::network("Failed to parse response: ")},
  };
  server.route("POST", kPath, {Reply::json(401, "{}")});
  for (const auto& c : cases) {
    server.route("POST", kRefresh, {c.reply});
    const auto r = authed_post<json>(app, db.pool(), kPath, json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.error.kind()) << r.error().display();
    // The parser's own words follow.
    EXPECT_TRUE(r.error().message().starts_with(c.error.message())) << r.error().display();
    EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-1");
  }
  EXPECT_EQ(server.count(kRefresh), cases.size());
  EXPECT_TRUE(app.events().empty());
}

// A request refused with 401, and a refresh token the keychain cannot read: the answer is the
// keychain's failure, not an expired session; nothing reaches the refresh, and the session is
// neither cleared nor told as expired.
TEST_F(AuthedRequestsTest, ARefreshTokenTheKeychainCannotReadIsTheAnswer) {
  testing::TempDir keyring;
  const std::string access = *stored(security::SESSION_ACCESS);
  auto files = testing::file_keychain_session_without_a_readable_refresh(keyring, access);
  server.route("POST", kPath, {Reply::json(401, "{}")});
  const auto r = authed_post<json>(app, db.pool(), kPath, json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Keychain) << r.error().display();
  EXPECT_NE(r.error().message().find(security::SESSION_REFRESH), std::string::npos) << r.error().display();
  EXPECT_EQ(server.count(kRefresh), 0u);
  EXPECT_EQ(files->get(build::APP_IDENTIFIER, security::SESSION_ACCESS).value()->view(), access);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(AuthedRequestsTest, ARetryRefusedAgainEndsTheSessionWithItsOwnError) {
  server.route("POST", kRefresh, {new_pair()});
  server.route("POST", kPath, {Reply::json(401, "{}")});
  EXPECT_EQ(authed_post<json>(app, db.pool(), kPath, json::object()).error(),
            AppError::unauthorized("Session expired or invalid"));
  EXPECT_EQ(server.count(kPath), 2u);
  EXPECT_EQ(server.count(kRefresh), 1u);
  EXPECT_FALSE(stored(security::SESSION_ACCESS));
  EXPECT_EQ(app.payloads(security::SESSION_EXPIRED_EVENT).size(), 1u);
}

TEST_F(AuthedRequestsTest, OtherFailuresAndAMissingTokenAreNotRetried) {
  server.route("POST", kPath, {Reply::text(500, "boom")});
  EXPECT_EQ(authed_post<json>(app, db.pool(), kPath, json::object()).error(),
            AppError::network("Server error (500 Internal Server Error): boom"));
  EXPECT_EQ(server.count(kPath), 1u);
  EXPECT_EQ(server.count(kRefresh), 0u);
  EXPECT_TRUE(app.events().empty());

  me.sign_out();
  EXPECT_EQ(authed_post<json>(app, db.pool(), kPath, json::object()).error(),
            AppError::unauthorized("No access token available"));
  EXPECT_EQ(server.count(kPath), 1u);
  EXPECT_EQ(app.payloads(security::SESSION_EXPIRED_EVENT).size(), 1u);
  EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-1") << "nothing is cleared";
}

TEST_F(AuthedRequestsTest, RefreshAfterUnauthorizedRefreshesAStaleTokenOnce) {
  server.route("POST", kRefresh, {new_pair()});
  const std::string sent = *stored(security::SESSION_ACCESS);
  EXPECT_EQ(refresh_after_unauthorized(db.pool(), app, sent), Result<bool>(true));
  EXPECT_EQ(stored(security::SESSION_ACCESS), token());

  // No token before and none now: the refresh is still tried, and its refusal ends the session.
  advance(3s);
  me.sign_out();
  ASSERT_TRUE(me.keychain().erase(build::APP_IDENTIFIER, security::SESSION_REFRESH));
  EXPECT_EQ(refresh_after_unauthorized(db.pool(), app, "").error(), AppError::unauthorized("No refresh token available"));
  EXPECT_EQ(server.count(kRefresh), 1u);
  EXPECT_EQ(app.payloads(security::SESSION_EXPIRED_EVENT).size(), 1u);
}

// The request went out with one token and another caller refreshed before this one decided,
// long enough ago that its refresh is no longer reused: the stored tokens are taken as they are.
// A request refused with the token still stored, or with none stored any more, is another case.
TEST_F(AuthedRequestsTest, RefreshAfterUnauthorizedComparesWithTheTokenTheRequestCarried) {
  server.route("POST", kRefresh, {new_pair()});
  const std::string sent = *stored(security::SESSION_ACCESS);
  wall_ += 10;
  const std::string theirs = token();
  store(security::SESSION_ACCESS, theirs);
  store(security::SESSION_REFRESH, "refresh-their");
  advance(REFRESH_REUSE_WINDOW + 1s);
  EXPECT_EQ(refresh_after_unauthorized(db.pool(), app, sent), Result<bool>(false));
  EXPECT_EQ(server.count(kRefresh), 0u);
  EXPECT_EQ(stored(security::SESSION_ACCESS), theirs);
  EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-their");

  me.sign_out();
  EXPECT_EQ(refresh_after_unauthorized(db.pool(), app, sent), Result<bool>(false)) << "the session ended meanwhile";
  EXPECT_EQ(server.count(kRefresh), 0u);
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace marvolt::session
