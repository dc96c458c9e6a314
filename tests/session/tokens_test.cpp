// The token refresh, the freshness check and the unauthenticated POST against a fake server,
// with the expiry and reuse-window clocks under the test's hand.
#include "session/session_server.hpp"

#include "commands/sesiones.hpp"
#include "config/environment.hpp"
#include "db/connection.hpp"
#include "support/fake_proxy.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace marvolt::session {
namespace {

using namespace std::chrono_literals;
using testing::Reply;

class TokensTest : public testing::SessionServerTest {};

TEST_F(TokensTest, RefreshStoresTheNewPairAndAnswersTheSignedInStatus) {
  server.route("POST", kRefresh, {new_pair()});
  const SessionStatus status = refresh_session_tokens(db.pool()).value();
  EXPECT_TRUE(status.authenticated);
  EXPECT_TRUE(status.server_reachable);
  EXPECT_EQ(status.user_id, me.id());
  EXPECT_EQ(status.email, "ana@example.org");
  EXPECT_EQ(status.badges, std::vector<std::string>{"pionera"});
  EXPECT_EQ(codec::write(status).dump(),
            fmt::format(R"({{"authenticated":true,"needs_verification":false,"user_id":"{}","email":"ana@example.org",)"
                        R"("badges":["pionera"],"auth_role":"usuario","perfil_rol":"facilitador","server_reachable":true,)"
                        R"("device_owner_changed":false,"welcome_seen_at":null,"diagnostic_requested_at":null}})",
                        me.id()));
  EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-2");
  EXPECT_EQ(stored(security::SESSION_ACCESS), token());

  const auto sent = server.requests(kRefresh);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].has_header("authorization"));
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  const std::string device = security::get_or_create_device_id().value();
  EXPECT_EQ(sent[0].body, fmt::format(R"({{"refresh_token":"refresh-1","device_id":"{}"}})", device));
}

// The window runs on the monotonic clock: a wall clock stepped back an hour does not hold it
// open, so the refresh after it still reaches the server.
TEST_F(TokensTest, ReuseWindowRunsOnTheMonotonicClock) {
  server.route("POST", kRefresh, {new_pair()});
  ASSERT_TRUE(refresh_session_tokens(db.pool()));
  advance(1999ms);
  wall_ -= 3600;
  ASSERT_TRUE(refresh_session_tokens(db.pool()));
  EXPECT_EQ(server.count(kRefresh), 1u) << "within 2 s the stored pair is reused";
  advance(1ms);
  ASSERT_TRUE(refresh_session_tokens(db.pool()));
  EXPECT_EQ(server.count(kRefresh), 2u);
}

TEST_F(TokensTest, ReuseWindowWithoutAStoredTokenFails) {
  server.route("POST", kRefresh, {new_pair()});
  ASSERT_TRUE(refresh_session_tokens(db.pool()));
  me.sign_out();
  EXPECT_EQ(refresh_session_tokens(db.pool()).error(), AppError::unauthorized("no access token after recent refresh"));
  EXPECT_EQ(server.count(kRefresh), 1u);
}

// A device clock a day ahead of the server sees every fresh token as expired; the refresh
// still succeeds, so the user stays signed in.
TEST_F(TokensTest, AJustIssuedTokenIsNotCheckedForExpiry) {
  wall_ += 86400;
  const uint64_t server_now = wall_.load() - 86400;
  server.route("POST", kRefresh, {new_pair(server_now + 600)});
  auto status = refresh_session_tokens(db.pool());
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_EQ(status->user_id, me.id());

  // Signature, issuer and audience still count.
  server.route("POST", kRefresh,
               {Reply::json(200, json{{"access_token", testing::TokenKeys::sign({{"alg", "RS256"}, {"typ", "JWT"}},
                                                                              testing::TokenKeys::claims(me.id(), server_now + 600),
                                                                              /*foreign_key=*/true)},
                                      {"refresh_token", "refresh-3"}}
                                     .dump())});
  advance(3s);
  auto forged = refresh_session_tokens(db.pool());
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().kind(), AppError::Kind::Unauthorized);
  EXPECT_TRUE(forged.error().message().starts_with("Token validation failed: ")) << forged.error().message();
}

// The refresh token is written first: when the second write fails the stored refresh token is
// the new one, and the next refresh spends it.
TEST_F(TokensTest, AFailedSecondWriteLeavesAPairThatStillRefreshes) {
  const std::string old_access = *stored(security::SESSION_ACCESS);
  server.route("POST", kRefresh, {new_pair()});
  me.keychain().fail(platform::MemoryKeychainStore::Op::Set, security::SESSION_ACCESS, "locked");
  auto r = refresh_session_tokens(db.pool());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Keychain);
  EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-2");
  EXPECT_EQ(stored(security::SESSION_ACCESS), old_access);

  // A failed refresh opens no reuse window.
  me.keychain().clear_failures();
  ASSERT_TRUE(refresh_session_tokens(db.pool()));
  const auto sent = server.requests(kRefresh);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].body.find(R"("refresh_token":"refresh-2")"), std::string::npos) << sent[1].body;
}

// A renewed pair is the renewed session's user's and the store owner's ("last_user_id"), or it
// is not stored: the session ends (the administrator's with it), the store's rows stay, and the
// refused refresh token is not sent again. Either user may be unknown (no access token beside
// the refresh token, no owner recorded yet).
TEST_F(TokensTest, APairOfAnotherUserEndsTheSessionInsteadOfBeingStored) {
  const std::string other = "22222222-2222-4222-8222-222222222222";
  struct Case {
    std::string name;
    std::optional<std::string> access_user;  // of the stored access token; none: no access token
    std::optional<std::string> store_owner;
    std::string renewed_for;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"the session's own user, the store's owner", me.id(), me.id(), me.id(), true},
      {"no owner recorded yet", me.id(), std::nullopt, me.id(), true},
      {"another user than the session's", me.id(), std::nullopt, other, false},
      {"another user than the store's owner", me.id(), other, me.id(), false},
      {"another user than the owner, no access token", std::nullopt, me.id(), other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_refresh_state();
    store(security::SESSION_REFRESH, "refresh-1");
    store(security::ADMIN_ACCESS_TOKEN, "adm");
    if (c.access_user)
      store(security::SESSION_ACCESS, testing::TokenKeys::rs256(testing::TokenKeys::claims(*c.access_user, wall_.load() - 60)));
    else
      ASSERT_TRUE(me.keychain().erase(build::APP_IDENTIFIER, security::SESSION_ACCESS));
    {
      auto conn = db.conn();
      ASSERT_TRUE(db::execute(*conn, "DELETE FROM configuracion_local WHERE clave = 'last_user_id'"));
      if (c.store_owner)
        ASSERT_TRUE(db::execute(*conn,
                                "INSERT INTO configuracion_local (clave, valor, updated_at) VALUES ('last_user_id', ?1, 't')",
                                *c.store_owner));
    }
    const std::string renewed = testing::TokenKeys::rs256(testing::TokenKeys::claims(c.renewed_for, wall_.load() + 3600));
    server.route("POST", kRefresh, {Reply::json(200, json{{"access_token", renewed}, {"refresh_token", "refresh-2"}}.dump())});
    const size_t sent = server.count(kRefresh);
    const auto r = refresh_session_tokens(db.pool());
    EXPECT_EQ(server.count(kRefresh), sent + 1);
    if (c.stored) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->user_id, c.renewed_for);
      EXPECT_EQ(stored(security::SESSION_ACCESS), renewed);
      EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-2");
      EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), "adm");
      continue;
    }
    ASSERT_FALSE(r) << "stored for " << r->user_id.value_or("nobody");
    EXPECT_EQ(r.error(), AppError::unauthorized("the session's refresh answered another user's session; signed out"));
    EXPECT_FALSE(stored(security::SESSION_ACCESS));
    EXPECT_FALSE(stored(security::SESSION_REFRESH));
    EXPECT_FALSE(stored(security::ADMIN_ACCESS_TOKEN));
    // The same refresh token met again (restored by hand here) is answered without the server.
    store(security::SESSION_REFRESH, "refresh-1");
    advance(REFRESH_REUSE_WINDOW);
    EXPECT_EQ(refresh_session_tokens(db.pool()).error().kind(), AppError::Kind::Unauthorized);
    EXPECT_EQ(server.count(kRefresh), sent + 1);
  }
}

TEST_F(TokensTest, NoRefreshTokenSendsNothing) {
  ASSERT_TRUE(me.keychain().erase(build::APP_IDENTIFIER, security::SESSION_REFRESH));
  EXPECT_EQ(refresh_session_tokens(db.pool()).error(), AppError::unauthorized("No refresh token available"));
  EXPECT_EQ(server.count(kRefresh), 0u);
}

TEST_F(TokensTest, RefreshRepliesMapToErrors) {
  struct Case {
    Reply reply;
    AppError error;
  };
  const std::vector<Case> cases = {
      {Reply::json(401, "{}"), AppError::unauthorized("Invalid credentials")},
      {Reply::text(403, "x account_suspended y"), AppError::unauthorized("account_suspended")},
      {Reply::text(403, ""), AppError::unauthorized("Forbidden: ")},
      {Reply::json(409, R"({"error":"email taken"})"), AppError::conflict(ConflictKind::email_exists())},
      {Reply::json(429, "{}"), AppError::network("Rate limited. Please try again later.")},
      {Reply::text(404, "nope"), AppError::network("Server error (404 Not Found): nope")},
      {Reply::text(200, ""), AppError::network("Failed to parse response: missing field `access_token`")},
  };
  for (const auto& c : cases) {
    // Each case is a first answer: a refused token is otherwise never sent again.
    reset_refresh_state();
    server.route("POST", kRefresh, {c.reply});
    EXPECT_EQ(refresh_session_tokens(db.pool()).error(), c.error) << c.reply.status;
    EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-1") << "a failed refresh keeps the stored pair";
  }
}

// A redirect would carry the refresh token in the body on: within the server's origin it is
// followed; to another port of the same host the refresh stops, naming the redirect, and the
// pair stays as it was.
TEST_F(TokensTest, ARefreshFollowsNoRedirectToAnotherOrigin) {
  testing::FakeServer elsewhere;
  elsewhere.route("POST", kRefresh, {new_pair()});
  server.route("POST", "/api/auth/moved", {new_pair()});
  server.route("POST", kRefresh,
               {Reply::redirect(308, "/api/auth/moved"), Reply::redirect(307, elsewhere.origin() + kRefresh)});
  ASSERT_TRUE(refresh_session_tokens(db.pool()));
  EXPECT_EQ(server.count("/api/auth/moved"), 1u);

  advance(REFRESH_REUSE_WINDOW);
  const auto r = refresh_session_tokens(db.pool());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::network(fmt::format(
                           "redirect (307 Temporary Redirect) to {} not followed: the request carries credentials",
                           elsewhere.origin())));
  EXPECT_EQ(elsewhere.count(kRefresh), 0u);
  EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-2");
}

// A proxy that refuses the tunnel is not the server refusing the refresh token: the failure is
// the proxy's Network error, nothing is remembered of it, and once the proxy lets traffic through
// the same refresh token is sent and renews the session.
TEST_F(TokensTest, AProxysRefusalIsNoVerdictOnTheRefreshToken) {
  testing::FakeServer named({.tls = true, .extra_names = {"api.marvolt.test"}});
  named.route("POST", kRefresh, {new_pair()});
  hooks.route_host("api.marvolt.test", named);
  config::set_api_base_url_override("https://api.marvolt.test");
  testing::FakeProxy proxy;
  testing::ScopedEnv via("https_proxy", proxy.url()), exempt("no_proxy", nullptr), exempt_upper("NO_PROXY", nullptr);

  proxy.refuse(403, "Forbidden");
  EXPECT_EQ(refresh_session_tokens(db.pool()).error(),
            AppError::network("the proxy refused the connection to api.marvolt.test:443 (403 Forbidden)"));
  proxy.refuse(407, "Proxy Authentication Required");
  EXPECT_EQ(refresh_session_tokens(db.pool()).error().kind(), AppError::Kind::Network);
  EXPECT_EQ(named.count(kRefresh), 0u);
  EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-1");

  proxy.tunnel();
  const auto renewed = refresh_session_tokens(db.pool());
  ASSERT_TRUE(renewed) << renewed.error().display();
  EXPECT_EQ(named.count(kRefresh), 1u);
  EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-2");
}

TEST_F(TokensTest, EnsureFreshTokenRefreshesOnlyATokenThatNoLongerValidates) {
  server.route("POST", kRefresh, {Reply::json(401, "{}")});
  // exp equal to the current second still passes; nothing is sent.
  store(security::SESSION_ACCESS, token(wall_.load()));
  ASSERT_TRUE(ensure_fresh_token(db.pool()));
  EXPECT_EQ(server.count(kRefresh), 0u);

  // A second later it is expired: a refresh is tried, its refusal only logged.
  testing::LogCapture::instance().clear();
  wall_ += 1;
  const std::string expired = *stored(security::SESSION_ACCESS);
  ASSERT_TRUE(ensure_fresh_token(db.pool()));
  EXPECT_EQ(server.count(kRefresh), 1u);
  EXPECT_EQ(stored(security::SESSION_ACCESS), expired);
  EXPECT_EQ(testing::LogCapture::instance()
                .find("ensure_fresh_token: refresh failed (Unauthorized: Invalid credentials) — letting downstream "
                      "check surface")
                .size(),
            1u);

  // Nobody signed in: nothing to check, nothing sent.
  me.sign_out();
  ASSERT_TRUE(ensure_fresh_token(db.pool()));
  EXPECT_EQ(server.count(kRefresh), 1u);
}

// A session created with an expired token: the pair is renewed first, so the creation goes
// through instead of failing with "Session expired".
TEST_F(TokensTest, CreateSesionRenewsAnExpiredTokenFirst) {
  store(security::SESSION_ACCESS, token(wall_.load() - 60));
  server.route("POST", kRefresh, {new_pair()});
  auto created = commands::create_sesion(db.pool(), db::CreateSesionInput{.titulo = "Martes"}, me.id());
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(created->titulo, "Martes");
  EXPECT_EQ(server.count(kRefresh), 1u);
}

}  // namespace
}  // namespace marvolt::session
