// The account check against /api/users/me, the statuses made from it, the token store and the
// session restore, with the product server on loopback and a real database.
#include "session/session_restore.hpp"
#include "session/sign_in.hpp"
#include "security/auth_retry.hpp"
#include "support/account_fixture.hpp"
#include "session/log_target.hpp"
#include "support/log_capture.hpp"

namespace marvolt::session {
namespace {

using testing::Reply;
using Kind = AccountCheck::Kind;

// Follows a session from the account check to the status built from it. Tests script the replies
// of /api/users/me and of the refresh, then call check_account_state(), complete_sign_in() or
// get_session() and compare the returned status with what is left in the keychain and the
// database. A fetched reply is cached per user, and that cache answers later when the server
// cannot. The refresh state, the test clock and the stored tokens are shared by the rows of a
// table, so the loops put them back before the next row.
class SignInStateTest : public testing::AccountTest {};

TEST_F(SignInStateTest, AccountCheckOutcomes) {
  // failure is a prefix of the expected text, and an empty one accepts whatever the check reports.
  // An empty refresh list means the row expects no refresh.
  struct Case {
    const char* name;
    std::vector<Reply> users_me;
    std::vector<Reply> refresh;
    Kind kind;
    std::string failure;
  };
  // An empty object is a complete reply, while an explicit null for badges fails to decode. A 401
  // is what leads to a refresh: a refresh answered with 401 means the refresh token is dead, but
  // one answered with 502 proves nothing, so there is no verdict.
  const std::vector<Case> cases = {
      {"empty reply", {Reply::json(200, "{}")}, {}, Kind::Fetched, ""},
      {"null badges", {Reply::json(200, R"({"badges":null})")}, {}, Kind::Transient, "decode /users/me: "},
      {"500", {Reply::json(500, "x")}, {}, Kind::Transient, "/users/me HTTP 500"},
      {"404", {Reply::json(404, "x")}, {}, Kind::Transient, "/users/me HTTP 404"},
      {"401 then refreshed", {Reply::json(401, ""), Reply::json(200, "{}")}, {new_pair()}, Kind::Fetched, ""},
      {"401, refresh refused", {Reply::json(401, "")}, {Reply::json(401, "")}, Kind::RefreshTokenDead, ""},
      {"401, refresh fails", {Reply::json(401, "")}, {Reply::json(502, "down")}, Kind::NoVerdict, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refresh keeps state between calls, so without this reset one row's outcome could decide
    // the next. The five seconds move the monotonic reading alone and leave token expiry as it
    // was.
    reset_refresh_state();
    advance(std::chrono::seconds(5));
    // token() expires an hour after wall_. new_pair() ran when the table was built, so its token
    // expires at start + 3600 s, while this one in the fifth row, after four steps of one second,
    // expires at start + 3604 s. The two texts therefore differ.
    const std::string first = token();
    store(security::SESSION_ACCESS, first);
    store(security::SESSION_REFRESH, "refresh-1");
    server.route("POST", kUsersMe, c.users_me);
    // A row without a refresh script gets a 404 here, which also replaces the route the previous
    // row left behind.
    server.route("POST", kRefresh, c.refresh.empty() ? std::vector<Reply>{Reply::json(404, "")} : c.refresh);
    wall_ += 1;  // the refreshed token differs from the first one
    const AccountCheck check = check_account_state(db.pool(), app).value();
    EXPECT_EQ(check.kind, c.kind);
    EXPECT_TRUE(check.failure.starts_with(c.failure)) << check.failure;
    if (c.kind == Kind::Fetched && c.refresh.size() == 1) {
      EXPECT_NE(check.token.view(), first) << "the new token";
    }
    if (c.kind == Kind::NoVerdict) {
      EXPECT_EQ(stored(security::SESSION_ACCESS), first) << "the pair stays";
    }
    // Unlike NoVerdict, where the pair is kept for another try, a dead refresh token takes the
    // stored access token away.
    if (c.kind == Kind::RefreshTokenDead) {
      EXPECT_FALSE(stored(security::SESSION_ACCESS));
    }
  }
}

TEST_F(SignInStateTest, FetchedStatusTakesTheServersRolesAndKeepsTheTokensEmail) {
  const auto claims = security::decode_jwt_claims(token(), security::jwt_lenient_validation()).value();
  AccountCheck check;
  check.kind = Kind::Fetched;
  check.reply.badges = {};
  const SessionStatus bare = status_from_account_check(check, claims, db.pool());
  EXPECT_EQ(bare.auth_role, "") << "no authRole: empty, not the token's role";
  EXPECT_EQ(bare.perfil_rol, std::nullopt);
  EXPECT_EQ(bare.email, claims.email);
  EXPECT_TRUE(bare.badges.empty()) << "the server's empty list, though the token has badges";
  EXPECT_TRUE(bare.server_reachable);

  check.reply.email = "nuevo@example.org";
  check.reply.welcome_seen_at = "2024-05-01";
  // Called for its side effect, the write to server_state_cache; the returned status is not
  // needed.
  status_from_account_check(check, claims, db.pool());
  // The cache now answers the offline status.
  const SessionStatus offline = offline_status(claims, db.pool());
  EXPECT_FALSE(offline.server_reachable);
  // The claims are the same as before and still hold the token's address, so this one can only
  // have come from the cache.
  EXPECT_EQ(offline.email, "nuevo@example.org");
  EXPECT_EQ(offline.welcome_seen_at, "2024-05-01");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM server_state_cache"), 1) << "one row per user";

  // A dead refresh token signs the user out and drops the cached row too. offline_status() then
  // has just the claims to go by: still authenticated, but with no welcome_seen_at.
  check.kind = Kind::RefreshTokenDead;
  EXPECT_EQ(status_from_account_check(check, claims, db.pool()), signed_out_status());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM server_state_cache"), 0);
  const SessionStatus baseline = offline_status(claims, db.pool());
  EXPECT_TRUE(baseline.authenticated);
  EXPECT_FALSE(baseline.server_reachable);
  EXPECT_EQ(baseline.welcome_seen_at, std::nullopt);
}

// No mixed pair: a refresh token that cannot be written takes the new access token with it.
TEST_F(SignInStateTest, AFailedSecondWriteLeavesNoHalfPair) {
  // An older token is in place so that the end state is telling: after the failure neither it nor
  // the new one is there. store_session_tokens() does not go back to the earlier pair.
  store(security::SESSION_ACCESS, "old-access");
  // The failure is set for the refresh token's account alone, so the access token's write succeeds
  // first and has to be undone.
  me.keychain().fail(platform::MemoryKeychainStore::Op::Set, security::SESSION_REFRESH, "locked");
  const auto stored_pair = store_session_tokens("new-access", "new-refresh");
  ASSERT_FALSE(stored_pair);
  EXPECT_EQ(stored_pair.error().kind(), AppError::Kind::Keychain);
  me.keychain().clear_failures();
  EXPECT_FALSE(stored(security::SESSION_ACCESS));
  EXPECT_FALSE(stored(security::SESSION_REFRESH));
}

TEST_F(SignInStateTest, CompleteSignInRetriesOnceAfterATransientFailure) {
  // Replies are handed out in order, one per request: the 500 goes to the first try and the 200 to
  // the retry.
  server.route("POST", kUsersMe, {Reply::json(500, "x"), Reply::json(200, R"({"authRole":"admin"})")});
  const SessionStatus online = complete_sign_in(token(), db.pool(), app).value();
  EXPECT_TRUE(online.server_reachable);
  EXPECT_EQ(online.auth_role, "admin");
  EXPECT_EQ(server.count(kUsersMe), 2u);

  // A single scripted reply serves both tries, since the last one repeats. The request count runs
  // on across routes, so two more requests bring it from 2 to 4.
  server.route("POST", kUsersMe, {Reply::json(503, "x")});
  const SessionStatus offline = complete_sign_in(token(), db.pool(), app).value();
  EXPECT_FALSE(offline.server_reachable);
  EXPECT_EQ(offline.auth_role, "admin") << "from the cache";
  EXPECT_EQ(server.count(kUsersMe), 4u);
}

// A device clock a day ahead sees the fresh token as expired; the sign-in still completes.
TEST_F(SignInStateTest, CompleteSignInDoesNotCheckTheFreshTokensExpiry) {
  users_me();
  // Issued by a clock one day behind the device's and valid for 600 s there, which by the device's
  // clock is 85,800 s past its expiry.
  const std::string fresh = token(wall_.load() - 86400 + 600);
  store(security::SESSION_ACCESS, fresh);
  EXPECT_TRUE(complete_sign_in(fresh, db.pool(), app).value().authenticated);
  // This token is not expired, but its signature is foreign. Waiving the expiry does not waive the
  // signature check.
  const std::string foreign = testing::TokenKeys::sign({{"alg", "RS256"}, {"typ", "JWT"}},
                                                       testing::TokenKeys::claims(me.id(), wall_.load() + 600), true);
  EXPECT_EQ(complete_sign_in(foreign, db.pool(), app).error().kind(), AppError::Kind::Unauthorized);
}

TEST_F(SignInStateTest, CatalogPullIsTriggeredAtMostOnceEvery1800Seconds) {
  SessionStatus reachable = identity_status(security::decode_jwt_claims(token(), security::jwt_lenient_validation()).value());
  SessionStatus offline = reachable;
  offline.server_reachable = false;

  // The counter covers the whole process, so the test compares with its value at the start and not
  // with zero.
  const uint64_t before = catalog_pull_trigger_count();
  catalog_pull_after_sign_in(app, db.pool(), offline);
  EXPECT_EQ(catalog_pull_trigger_count(), before) << "an offline sign-in starts nothing";
  set_config("catalog_publication_version", "7");
  catalog_pull_after_sign_in(app, db.pool(), reachable);
  EXPECT_EQ(catalog_pull_trigger_count(), before) << "a catalogue is installed";
  sql("DELETE FROM configuracion_local WHERE clave = 'catalog_publication_version'");
  // The two refused calls above must not have used up the 1800 s, or this one would start nothing.
  // The call after it comes at the same test time and adds no second pull.
  catalog_pull_after_sign_in(app, db.pool(), reachable);
  catalog_pull_after_sign_in(app, db.pool(), reachable);
  EXPECT_EQ(catalog_pull_trigger_count(), before + 1) << "once within 1800 s";
}

TEST_F(SignInStateTest, GetSessionOutcomes) {
  enum class Token { None, Valid, Expired, Foreign };
  struct Case {
    const char* name;
    Token token;
    std::vector<Reply> users_me;  // empty: the server is down
    std::vector<Reply> refresh;
    bool authenticated, reachable, cleared, expired_event;
  };
  // The last two rows have the same expired time and the same stopped server and differ in the
  // signature. An expired token that is really ours keeps the user signed in offline; a foreign
  // one is cleared and announced as an expired session.
  const std::vector<Case> cases = {
      {"no token", Token::None, {Reply::json(200, "{}")}, {}, false, true, true, false},
      {"valid, fetched", Token::Valid, {Reply::json(200, "{}")}, {}, true, true, false, false},
      {"valid, server error", Token::Valid, {Reply::json(500, "x")}, {}, true, false, false, false},
      {"expired, refreshed", Token::Expired, {Reply::json(200, "{}")}, {new_pair()}, true, true, false, false},
      {"expired, refresh rejected", Token::Expired, {Reply::json(200, "{}")}, {Reply::json(401, "")}, false, true, true, true},
      {"expired, server down", Token::Expired, {}, {}, true, false, false, false},
      {"foreign signature, server down", Token::Foreign, {}, {}, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each row, because some rows stop theirs. The hooks are declared after it and so
    // are destroyed first, before the server they refer to.
    testing::FakeServer local;
    testing::ScopedClientHooks hooks_here(local);
    if (!c.users_me.empty()) local.route("POST", kUsersMe, c.users_me);
    if (!c.refresh.empty()) local.route("POST", kRefresh, c.refresh);
    if (c.users_me.empty()) local.stop();
    reset_refresh_state();
    app.clear();
    // Clears what the last row left. The refresh token is then put back for all rows, including
    // the one without an access token.
    me.sign_out();
    store(security::SESSION_REFRESH, "refresh-1");
    switch (c.token) {
      case Token::None: break;
      case Token::Valid: store(security::SESSION_ACCESS, token()); break;
      case Token::Expired: store(security::SESSION_ACCESS, token(wall_.load() - 60)); break;
      case Token::Foreign:
        store(security::SESSION_ACCESS,
              testing::TokenKeys::sign({{"alg", "RS256"}, {"typ", "JWT"}},
                                       testing::TokenKeys::claims(me.id(), wall_.load() - 60), true));
        break;
    }
    const auto status = get_session(app, db.pool());
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_EQ(status->authenticated, c.authenticated);
    // A signed-out status reports the server as reachable even in the row where it is down; false
    // is kept for a session that goes on offline.
    EXPECT_EQ(status->server_reachable, c.reachable);
    // With no access token to begin with, its absence afterwards would show nothing.
    if (c.token != Token::None) {
      EXPECT_EQ(!stored(security::SESSION_ACCESS), c.cleared);
    }
    EXPECT_EQ(app.payloads(security::SESSION_EXPIRED_EVENT).size(), c.expired_event ? 1u : 0u);
    // complete_sign_in() asks twice after a transient failure; the restore asks once, also in the
    // row answered with 500.
    if (c.token == Token::Valid) {
      EXPECT_EQ(local.count(kUsersMe), 1u) << "no 1.5 s retry here";
    }
  }
}

// A restore whose check repeats what is stored writes nothing, not even a transaction that
// would change nothing: it completes while another connection holds the write lock. Whatever
// differs, in the reply or in either row, is written.
TEST_F(SignInStateTest, GetSessionWritesOnlyAStateThatChanged) {
  struct Stored {
    std::string payload, fetched_at, auth_role, updated_at;
  };
  // The join needs both the cached row and the user's row, and value() relies on finding them, so
  // a restore must have succeeded before the first call.
  const auto read_stored = [&] {
    auto c = db.conn();
    return db::query_one(*c,
                         "SELECT s.payload, s.fetched_at, u.auth_role, u.updated_at FROM server_state_cache s "
                         "JOIN usuario u ON u.id = s.user_id WHERE s.user_id = ?1",
                         [](const db::Row& r) {
                           return Stored{r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2),
                                         r.get<std::string>(3)};
                         },
                         me.id())
        .value();
  };
  const std::string admin = R"({"email":"srv@example.org","authRole":"admin","badges":[]})";
  const std::string editor = R"({"email":"srv@example.org","authRole":"editor","badges":[]})";
  struct Case {
    const char* name;
    std::string reply;
    std::string behind;  // SQL run on the stored state before the restore
    bool lock;           // another connection holds the write lock meanwhile
    bool payload_written, row_written;
    std::string auth_role;
  };
  // The rows build on each other and their order matters. The third changes the user's row behind
  // the restore and expects just that row to be rewritten; the fourth does the same to the cached
  // payload. The first and last find nothing to change, so they can run under another connection's
  // lock.
  const std::vector<Case> cases = {
      {"the same reply", admin, "", true, false, false, "admin"},
      {"a changed reply", editor, "", false, true, true, "editor"},
      {"the row changed", editor, "UPDATE usuario SET auth_role = 'usuario'", false, false, true, "editor"},
      {"the cache changed", editor, "UPDATE server_state_cache SET payload = '{}'", false, true, false, "editor"},
      {"the same again", editor, "", true, false, false, "editor"},
  };
  store(security::SESSION_ACCESS, token());
  users_me(admin);
  // Fills both rows with the admin reply, which is what the first case then repeats.
  ASSERT_TRUE(get_session(app, db.pool()).value().server_reachable);
  auto& logs = testing::LogCapture::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.behind.empty()) sql(c.behind);
    const Stored before = read_stored();
    wall_ += 10;  // a write now stamps another time
    users_me(c.reply);
    logs.clear();
    std::optional<db::PooledConnection> writer;
    if (c.lock) {
      writer.emplace(db.conn());
      // BEGIN IMMEDIATE takes SQLite's write lock at once, so a restore that opened a write
      // transaction would be held up or fail, even if it changed nothing.
      ASSERT_TRUE((*writer)->exec("BEGIN IMMEDIATE"));
    }
    const auto status = get_session(app, db.pool());
    // The lock is released before the assertions on the status, so a failing one does not return
    // with the transaction open.
    if (writer) {
      ASSERT_TRUE((*writer)->exec("ROLLBACK"));
    }
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_TRUE(status->server_reachable);
    EXPECT_EQ(status->auth_role, c.auth_role);
    EXPECT_EQ(logs.count(log::Level::Warn, kLogTarget), 0u) << "no write failed";
    EXPECT_EQ(logs.count(log::Level::Warn, "marvolt_lib::db::queries::usuarios"), 0u);
    const Stored after = read_stored();
    // The payload and its fetched_at must move together: both unchanged where no write is
    // expected, and a new stamp where one is.
    EXPECT_EQ(after.payload == before.payload && after.fetched_at == before.fetched_at, !c.payload_written);
    EXPECT_EQ(after.fetched_at != before.fetched_at, c.payload_written);
    EXPECT_EQ(after.updated_at != before.updated_at, c.row_written);
    EXPECT_EQ(after.auth_role, c.auth_role);
    EXPECT_NE(after.payload, "{}");
  }
}

TEST_F(SignInStateTest, RefreshSessionWithoutARefreshTokenKeepsTheAccessToken) {
  store(security::SESSION_ACCESS, token());
  ASSERT_TRUE(me.keychain().set(build::APP_IDENTIFIER, security::SESSION_REFRESH, "x"));
  ASSERT_TRUE(security::keychain_delete(security::SESSION_REFRESH));
  EXPECT_EQ(refresh_session(db.pool()).error(), AppError::unauthorized("No refresh token available"));
  // Minting the token again gives the same text, because wall_ has not moved and RS256 signatures
  // are deterministic.
  EXPECT_EQ(stored(security::SESSION_ACCESS), token());
}

}  // namespace
}  // namespace marvolt::session
