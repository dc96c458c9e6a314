// The administrator's tokens, refresh and sign-in commands against a fake administrator API.
#include <future>

#include "admin/local_gate.hpp"
#include "admin/request.hpp"
#include "admin/tokens.hpp"
#include "commands/admin_auth.hpp"
#include "security/account_turn.hpp"
#include "session/authed_requests.hpp"
#include "session/sign_out.hpp"
#include "session/tokens.hpp"
#include "support/eventually.hpp"
#include "support/fake_admin_server.hpp"
#include "support/recording_app.hpp"

namespace marvolt::commands::admin_auth {
namespace {

using namespace marvolt::testing;

// The text is joined without escaping, so the tokens must hold no quotes or backslashes. The user
// is inserted as raw JSON, which lets a test give one with extra or missing fields.
std::string pair_json(const std::string& access, const std::string& refresh, const std::string& user = kAdminUserJson) {
  return R"({"accessToken":")" + access + R"(","refreshToken":")" + refresh + R"(","user":)" + user + "}";
}

// Adds nothing to its base; it gives these tests a suite name of their own, while the server, the
// signed-in user and the database come from the base fixture.
class AdminAuthTest : public AdminServerTest {};

TEST_F(AdminAuthTest, TheRefreshSendsItsTwoKeysAndStoresTheNewPair) {
  sign_in_admin();
  // With the device id gone, the refresh has to make one, send it and store it; the id in the
  // request body is compared below with the one found in the keychain.
  me.keychain().erase(build::APP_IDENTIFIER, security::DEVICE_ID).value();
  // The user in this answer has an unknown field, which must not make the answer unreadable.
  server.route("POST", kAdminRefresh, {Reply::json(200, pair_json("a-1", "r-1", R"({"id":"x","email":"e","auth_role":"admin","extra":1})"))});
  auto token = admin::refresh_admin_token(server.origin());
  ASSERT_TRUE(token) << token.error().display();
  EXPECT_EQ(token->view(), "a-1");
  const std::string device = *stored(security::DEVICE_ID);
  EXPECT_EQ(device.size(), 36u);
  const auto sent = server.requests(kAdminRefresh);
  ASSERT_EQ(sent.size(), 1u);
  // Compared as exact text, so the order of the keys counts as well. The refresh token sent is the
  // old one, r-0.
  EXPECT_EQ(sent[0].body, R"({"refreshToken":"r-0","device_fingerprint":")" + device + R"("})");
  // The refresh token and the device id travel in the body only: no bearer token, which may have
  // expired by then, and no device header.
  EXPECT_FALSE(sent[0].has_header("authorization"));
  EXPECT_FALSE(sent[0].has_header("x-marvolt-device-id"));
  EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), "a-1");
  EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN), "r-1");
}

// A refresh that fails does not sign the administrator out by itself. Whether the tokens go is for
// the caller to decide, as get_admin_session does further down.
TEST_F(AdminAuthTest, AFailedRefreshKeepsBothItems) {
  struct Case {
    Reply reply;
    AppError::Kind kind;
    std::string prefix;
  };
  // A refusing status gives Unauthorized whatever its number, 500 included. A 200 whose body
  // cannot be read gives Network: one has no user, one is empty, and one has text after a complete
  // object.
  const std::vector<Case> cases = {
      {Reply::json(401, "{}"), AppError::Kind::Unauthorized, "refresh failed"},
      {Reply::json(403, "{}"), AppError::Kind::Unauthorized, "refresh failed"},
      {Reply::json(500, "{}"), AppError::Kind::Unauthorized, "refresh failed"},
      {Reply::json(200, R"({"accessToken":"a","refreshToken":"r"})"), AppError::Kind::Network, "invalid refresh response: "},
      {Reply::json(200, ""), AppError::Kind::Network, "invalid refresh response: "},
      {Reply::json(200, pair_json("a", "r") + " trailing"), AppError::Kind::Network, "invalid refresh response: "},
  };
  for (const auto& c : cases) {
    // Lays down a-0 and r-0 afresh for each row, so that a row which changed them cannot hide
    // behind the next.
    sign_in_admin();
    server.route("POST", kAdminRefresh, {c.reply});
    auto r = admin::refresh_admin_token(server.origin());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << r.error().message();
    EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), "a-0");
    EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN), "r-0");
  }
  (void)me.keychain().erase(build::APP_IDENTIFIER, security::ADMIN_REFRESH_TOKEN);
  // Without a refresh token the call is refused before anything is sent.
  EXPECT_EQ(admin::refresh_admin_token(server.origin()).error(), AppError::unauthorized("no admin refresh token"));
  // One request for each row and none for the call just above, which makes six.
  EXPECT_EQ(server.count(kAdminRefresh), cases.size());
}

TEST_F(AdminAuthTest, APairWhoseSecondWriteFailsIsNotLeftHalfStored) {
  sign_in_admin();
  // Only the write of the refresh token fails; the access token, written first, goes through. If
  // that were left as it is, a-1 would stand beside r-0, and the next refresh would bring back the
  // session of the previous administrator.
  me.keychain().fail(platform::MemoryKeychainStore::Op::Set, security::ADMIN_REFRESH_TOKEN, "disk full");
  // store_admin_pair takes the turn as an argument, so a caller has to hold it before it can write
  // the pair.
  const security::AccountTurn turn;
  auto r = admin::store_admin_pair(turn, std::nullopt, "a-1", "r-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Keychain);
  me.keychain().clear_failures();
  // Neither the new access token nor the previous administrator's refresh token stays.
  EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), std::nullopt);
  EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN), std::nullopt);
}

TEST_F(AdminAuthTest, LoginStoresThePairAndNamesEachRefusal) {
  // One handler answers every sign-in by the password it receives, so the test can go through all
  // the outcomes without changing the route.
  server.route("POST", kAdminLogin, [](const LoggedRequest& r) {
    auto body = nlohmann::json::parse(r.body);
    const std::string pw = body["password"];
    if (pw == "ok") return Reply::json(200, pair_json("a-1", "r-1"));
    if (pw == "forbidden") return Reply::text(403, "whatever");
    // This answer has status 200 but no refresh token and an empty user.
    if (pw == "partial") return Reply::json(200, R"({"accessToken":"a","user":{}})");
    return Reply::text(401, "bad password");
  });
  AdminLoginRequest good;
  good.email = "admin@example.org";
  good.password = "ok";
  auto session = admin_login(std::move(good));
  ASSERT_TRUE(session) << session.error().display();
  // The answer handed to the caller names the user and carries neither token; those go to the
  // keychain only.
  EXPECT_EQ(codec::write(*session).dump(),
            R"({"authenticated":true,"user":{"id":"adm-1","email":"admin@example.org","nombre":"Ada","auth_role":"admin","perfil_rol":null}})");
  // The device id is sent in the body under device_fingerprint, as in the refresh.
  EXPECT_EQ(server.requests(kAdminLogin).back().body,
            R"({"email":"admin@example.org","password":"ok","device_fingerprint":"dev-1"})");
  EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), "a-1");
  EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN), "r-1");

  auto attempt = [](const char* pw) {
    AdminLoginRequest r;
    r.email = "admin@example.org";
    r.password = pw;
    return admin_login(std::move(r));
  };
  // For a 401 the message quotes the status and the server's own text; for a 403 it is a fixed
  // sentence, and the server's text is dropped.
  EXPECT_EQ(attempt("wrong").error(), AppError::unauthorized("Credenciales inválidas (401 Unauthorized): bad password"));
  EXPECT_EQ(attempt("forbidden").error(), AppError::unauthorized("Las credenciales no tienen permisos de admin"));
  EXPECT_TRUE(attempt("partial").error().message().starts_with("invalid login response: "));
  // After three failed attempts the pair of the successful sign-in is still stored; in particular,
  // the access token of the partial answer was not written.
  EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), "a-1");
}

TEST_F(AdminAuthTest, LogoutDeletesBothItemsEvenWhenTheFirstDeletionFails) {
  // Signing out with no administrator signed in is a success, not an error.
  EXPECT_TRUE(admin_logout());
  sign_in_admin();
  // The first deletion fails, yet the second must still be tried, and the failure must still be
  // reported. Stopping at the error would leave a refresh token behind that can fetch new access
  // tokens.
  me.keychain().fail(platform::MemoryKeychainStore::Op::Erase, security::ADMIN_ACCESS_TOKEN, "locked");
  EXPECT_EQ(admin_logout().error().kind(), AppError::Kind::Keychain);
  EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN), std::nullopt);
  me.keychain().clear_failures();
  // A second sign-out finishes the work: it deletes the access token and accepts that the refresh
  // token is already gone.
  EXPECT_TRUE(admin_logout());
  EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), std::nullopt);
  // Signing out is purely local; the server is not told.
  EXPECT_TRUE(server.requests().empty());
}

// get_admin_session: each branch, with what it sends and what stays stored.
TEST_F(AdminAuthTest, TheSessionQueryTakesEachBranch) {
  const std::string signed_out = R"({"authenticated":false,"user":null})";
  const std::string signed_in =
      R"({"authenticated":true,"user":{"id":"adm-1","email":"admin@example.org","nombre":"Ada","auth_role":"admin","perfil_rol":null}})";
  // Signs a user token valid for an hour with the given role, so that the role alone decides which
  // branch is taken.
  auto user_token = [](const std::string& role) {
    auto c = TokenKeys::claims("u-1", unix_now_seconds() + 3600);
    c["auth_role"] = role;
    return TokenKeys::rs256(c);
  };
  struct Case {
    const char* name;
    std::optional<std::string> admin_access;
    std::optional<std::string> user_access;
    // An empty vector means that no route is set up for that call.
    std::vector<Reply> promote;
    std::vector<Reply> me_replies;
    std::vector<Reply> refresh;
    std::string answer;  // the session's JSON, or the error's display text
    size_t me_calls;
    size_t promote_calls;
    std::optional<std::string> access_after;
  };
  // With no administrator token, the user's token decides: a readable role other than admin ends
  // the query without a request, while a token that cannot be decoded is left for the server to
  // judge by promotion. With a token, /me is asked. A 500 answers signed out but keeps the tokens,
  // a body without a user is an error, and a 401 leads to a refresh. When that succeeds the user
  // comes from its answer, adm-2, and /me is not asked again; when it fails the access token is
  // deleted.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, std::nullopt, {}, {}, {}, signed_out, 0, 0, std::nullopt},
      {"user of another role", std::nullopt, user_token("usuario"), {}, {}, {}, signed_out, 0, 0, std::nullopt},
      {"promotion refused", std::nullopt, user_token("admin"), {Reply::json(403, "{}")}, {}, {}, signed_out, 0, 1, std::nullopt},
      {"undecodable user token is promoted", std::nullopt, "not-a-jwt", {Reply::json(200, pair_json("a-1", "r-1"))},
       {Reply::json(200, kAdminUserJson)}, {}, signed_in, 1, 1, "a-1"},
      {"role absent is promoted", std::nullopt, user_token(""), {Reply::json(200, pair_json("a-1", "r-1"))},
       {Reply::json(200, kAdminUserJson)}, {}, signed_in, 1, 1, "a-1"},
      {"/me 200", "a-0", std::nullopt, {}, {Reply::json(200, kAdminUserJson)}, {}, signed_in, 1, 0, "a-0"},
      {"/me 500 keeps the tokens", "a-0", std::nullopt, {}, {Reply::json(500, "{}")}, {}, signed_out, 1, 0, "a-0"},
      {"/me {}", "a-0", std::nullopt, {}, {Reply::json(200, "{}")}, {}, "Network error: invalid /me response: ", 1, 0, "a-0"},
      {"/me 401, refresh succeeds", "a-0", std::nullopt, {}, {Reply::json(401, "{}")},
       {Reply::json(200, pair_json("a-1", "r-1", R"({"id":"adm-2","email":"b@example.org","auth_role":"admin"})"))},
       R"({"authenticated":true,"user":{"id":"adm-2","email":"b@example.org","nombre":null,"auth_role":"admin","perfil_rol":null}})",
       1, 0, "a-1"},
      {"/me 401, refresh fails", "a-0", std::nullopt, {}, {Reply::json(401, "{}")}, {Reply::json(500, "{}")}, signed_out,
       1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row, so that the counts start from zero and no route is left over from
    // the row before.
    FakeServer peer;
    ScopedClientHooks peer_hooks(peer);
    clear_keychain();
    // Clearing the keychain takes the device id with it, and the promotion header is compared with
    // this value.
    store(security::DEVICE_ID, "dev-1");
    if (c.admin_access) sign_in_admin(*c.admin_access);
    if (c.user_access) store(security::SESSION_ACCESS, *c.user_access);
    if (!c.promote.empty()) peer.route("POST", kAdminPromote, c.promote);
    if (!c.me_replies.empty()) peer.route("GET", kAdminMe, c.me_replies);
    if (!c.refresh.empty()) peer.route("POST", kAdminRefresh, c.refresh);
    auto r = get_admin_session();
    const std::string got = r ? codec::write(*r).dump() : r.error().display();
    // A prefix is enough, because the error for an unreadable /me answer ends in the parser's own
    // words.
    EXPECT_TRUE(got.starts_with(c.answer)) << got;
    // The counts are asserted and not merely expected, since the checks below index the first
    // logged request.
    ASSERT_EQ(peer.count(kAdminMe), c.me_calls);
    ASSERT_EQ(peer.count(kAdminPromote), c.promote_calls);
    EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), c.access_after);
    if (c.promote_calls) {
      // The promotion is authorised by the user's own token, as no administrator token exists yet.
      EXPECT_EQ(peer.requests(kAdminPromote)[0].header("authorization"), "Bearer " + *c.user_access);
      EXPECT_EQ(peer.requests(kAdminPromote)[0].header("x-marvolt-device-id"), "dev-1");
    }
    // Holds only for rows that promote and then ask /me. There /me must carry the new token a-1,
    // not the user's token that was used for the promotion.
    if (c.me_calls && c.access_after && c.promote_calls) {
      EXPECT_EQ(peer.requests(kAdminMe)[0].header("authorization"), "Bearer " + *c.access_after);
    }
  }
}

// An administrator session is its maker's: used while the user signed in when it was made is
// the one signed in now, and deleted, unused, as soon as another user (or nobody, or somebody,
// or no recorded owner at all) is found in that place.
TEST_F(AdminAuthTest, AnAdministratorSessionIsUsedOnlyWhileItsOwnerIsSignedIn) {
  const std::string user_a = me.id();
  const std::string user_b = "bbbbbbbb-3333-4333-8333-00000000000b";
  struct Case {
    const char* name;
    // Two levels of absence: the outer optional is empty when no owner was recorded, the inner one
    // when the owner recorded is nobody. The first is never usable, the second is as long as
    // nobody is signed in.
    std::optional<std::optional<std::string>> owner;  // none: no owner recorded
    std::optional<std::string> signed_in;
    bool usable;
  };
  // An explicitly empty optional string fills the outer level with nobody, whereas a plain nullopt
  // leaves the outer level itself empty. Swapping the two would turn the second row into the last
  // one.
  const std::vector<Case> cases = {
      {"made by A, A signed in", std::optional<std::string>(user_a), user_a, true},
      {"made with nobody signed in, nobody signed in", std::optional<std::string>(), std::nullopt, true},
      {"made by A, B signed in", std::optional<std::string>(user_a), user_b, false},
      {"made by A, nobody signed in", std::optional<std::string>(user_a), std::nullopt, false},
      {"made with nobody signed in, A signed in", std::optional<std::string>(), user_a, false},
      {"owner never recorded", std::nullopt, std::nullopt, false},
  };
  constexpr const char* kPath = "/api/admin/danzas";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer peer;
    ScopedClientHooks peer_hooks(peer);
    peer.route("GET", kAdminMe, {Reply::json(200, kAdminUserJson)});
    peer.route("GET", kPath, {Reply::json(200, "[]")});
    clear_keychain();
    // The items are written directly, not through a sign-in helper, so that the owner can be
    // chosen for each row or left unrecorded.
    store(security::ADMIN_ACCESS_TOKEN, admin_token());
    store(security::ADMIN_REFRESH_TOKEN, "r-0");
    if (c.owner) {
      ASSERT_TRUE(record_admin_owner(me.keychain(), *c.owner));
    }
    if (c.signed_in)
      store(security::SESSION_ACCESS, TokenKeys::rs256(TokenKeys::claims(*c.signed_in, unix_now_seconds() + 3600)));

    // Three ways to use the session, one after another on the same keychain: the offline gate, a
    // request to the server and the session query. All three must agree on whether the session is
    // usable.
    auto gate = admin::require_local_admin("admin session required");
    auto sent = admin::admin_request(admin::AdminMethod::get(), kPath);
    auto session = get_admin_session();
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->authenticated, c.usable);
    EXPECT_EQ(gate.has_value(), c.usable) << (gate ? "" : gate.error().display());
    EXPECT_EQ(sent ? std::string() : sent.error().display(), c.usable ? "" : "Unauthorized: no admin session");
    // In a refused row nothing reaches the server, so the token of another user's administrator
    // session is never sent.
    EXPECT_EQ(peer.count(kPath), c.usable ? 1u : 0u);
    EXPECT_EQ(peer.count(kAdminMe), c.usable ? 1u : 0u);
    // Both items go together; a refresh token left behind could bring the session back.
    EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN).has_value(), c.usable);
    EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN).has_value(), c.usable);
  }
}

// The administrator sign-in is under way, the server holding its answer, when the user's session
// ends: by a sign-out, which waits for the sign-in to finish and then ends both sessions, or by
// a refusal of the user's refresh, after which the pair that arrives is dropped. Either way no
// administrator session is left for whoever comes next.
TEST_F(AdminAuthTest, AnAdministratorPairAnsweredAfterItsUsersSessionEndedIsNotKept) {
  testing::RecordingApp app;
  // Made once and used in both rows: it is stored as the session and also handed to the refresh as
  // the token that was refused.
  const std::string user_token = TokenKeys::rs256(TokenKeys::claims(me.id(), unix_now_seconds() + 3600));
  struct Case {
    const char* name;
    bool sign_out;  // else the user's refresh is refused
    bool login_answered;
  };
  // In the first row the sign-in succeeds and its pair is deleted by the sign-out that follows. In
  // the second the sign-in itself fails, since its user's session ended before the pair came.
  const std::vector<Case> cases = {{"sign-out", true, true}, {"refused refresh", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refresh state lives outside the test, so each row starts by resetting it.
    session::reset_refresh_state();
    clear_keychain();
    store(security::DEVICE_ID, "dev-1");
    store(security::SESSION_ACCESS, user_token);
    store(security::SESSION_REFRESH, "refresh-1");
    // Shared, because both the server's reply and this test hold on to the gate.
    auto held = std::make_shared<Gate>();
    server.route("POST", kAdminLogin, {Reply::json(200, pair_json("a-1", "r-1")).held_by(held)});
    server.route("POST", "/api/auth/refresh", {Reply::json(401, "{}")});
    server.route("POST", "/api/auth/logout", {Reply::json(200, "{}")});
    // Needs a thread of its own: the call blocks until the gate opens, and a deferred task would
    // not start before get(), leaving the wait below without end.
    auto signing_in = std::async(std::launch::async, [] {
      AdminLoginRequest r;
      r.email = "admin@example.org";
      r.password = "pw";
      return admin_login(std::move(r));
    });
    // Goes on only once the server holds the request, so the session surely ends while the sign-in
    // is under way and not before it.
    held->await_waiting(1);
    std::future<Result<void>> signing_out;
    if (c.sign_out) {
      signing_out = std::async(std::launch::async, [this] { return session::logout(db.pool()); });
      // Waits until the sign-out is queued behind the sign-in. The second condition ends the wait
      // early if the sign-out finishes without queueing, so the checks below can report it.
      EXPECT_TRUE(eventually([&] {
        return security::account_turns_waiting() == 1 ||
               signing_out.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      }));
    } else {
      // Runs on this thread and returns while the sign-in is still held, so the user's session is
      // gone before the pair is answered.
      EXPECT_EQ(session::refresh_after_unauthorized(db.pool(), app, user_token).error().kind(),
                AppError::Kind::Unauthorized);
    }
    // Must come before either get(): the sign-in waits for this gate and the sign-out waits for
    // the sign-in.
    held->release();
    const auto signed_in = signing_in.get();
    EXPECT_EQ(signed_in.has_value(), c.login_answered) << (signed_in ? "" : signed_in.error().display());
    if (c.sign_out) {
      EXPECT_TRUE(signing_out.get());
    }
    EXPECT_FALSE(stored(security::SESSION_ACCESS));
    EXPECT_EQ(stored(security::ADMIN_ACCESS_TOKEN), std::nullopt);
    EXPECT_EQ(stored(security::ADMIN_REFRESH_TOKEN), std::nullopt);
    // With the user's token gone as well, the query has nothing to promote and answers signed out.
    EXPECT_EQ(get_admin_session()->authenticated, false);
  }
}

// The local gate reads the stored administrator token and checks it fully, offline.
TEST_F(AdminAuthTest, TheLocalGateRefusesEveryTokenThatIsNotAValidAdministratorsOne) {
  const std::string expired = "Unauthorized: admin session expired or invalid; please re-login";
  const std::string role = "Unauthorized: admin role required for this command";
  // Starts from valid administrator claims and signs them after the edit, so the signature is good
  // and the edited claim is the only reason for a refusal.
  auto with = [](auto edit) {
    auto c = TokenKeys::claims("adm-1", unix_now_seconds() + 3600);
    c["aud"] = "marvolt-admin";
    c["auth_role"] = "admin";
    edit(c);
    return TokenKeys::rs256(c);
  };
  // The role is looked at only once the token itself has passed, so the role message appears just
  // for tokens that are otherwise valid. The audience may be a list, as long as marvolt-admin is
  // in it. A token ten seconds past its expiry is already refused, and Admin with a capital letter
  // is not the admin role.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "Unauthorized: admin session required to read media files"},
      {admin_token(), ""},
      {admin_token("admin", 3600, nlohmann::ordered_json::array({"other", "marvolt-admin"})), ""},
      {TokenKeys::rs256(TokenKeys::claims("adm-1", unix_now_seconds() + 3600)), expired},  // a user's token
      {admin_token("admin", -10), expired},
      {with([](auto& c) { c["iss"] = "someone-else"; }), expired},
      {with([](auto& c) { c.erase("sub"); }), expired},
      {TokenKeys::sign({{"alg", "RS256"}, {"typ", "JWT"}}, TokenKeys::claims("adm-1", unix_now_seconds() + 3600), true), expired},
      {"garbage", expired},
      {admin_token(""), role},
      {admin_token("Admin"), role},
      {admin_token("usuario"), role},
  };
  for (const auto& [token, answer] : cases) {
    clear_keychain();
    if (token) store(security::ADMIN_ACCESS_TOKEN, *token);
    // A session with no recorded owner is refused whatever its token, which would hide the check
    // meant here. The keychain was just cleared, so the owner has to be recorded again for each
    // row.
    ASSERT_TRUE(record_admin_owner(me.keychain()));
    // The text passed in is used only when no token is stored; the other refusals have wording of
    // their own.
    auto r = admin::require_local_admin("admin session required to read media files");
    EXPECT_EQ(r ? std::string() : r.error().display(), answer) << token.value_or("(none)");
  }
}

}  // namespace
}  // namespace marvolt::commands::admin_auth
