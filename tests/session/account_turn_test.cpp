// Account operations that meet: a sign-out still pushing behind a sync cycle that a slow server
// holds while another user signs in, a sign-out or an account deletion asked while another
// user's sign-in is under way, and a token refresh the server answers after the session it
// renews has ended or changed hands.
#include <future>

#include "commands/sync.hpp"
#include "security/account_turn.hpp"
#include "session/authed_requests.hpp"
#include "session/password_sign_in.hpp"
#include "session/session_restore.hpp"
#include "session/sign_out.hpp"
#include "support/account_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_sync_server.hpp"
#include "sync/flush.hpp"

namespace marvolt::session {
namespace {

using testing::eventually;
using testing::Reply;

constexpr const char* kUserB = "bbbbbbbb-0000-4000-8000-00000000000b";
constexpr const char* kLoginRoute = "/api/auth/login";
constexpr const char* kLogoutRoute = "/api/auth/logout";
constexpr const char* kDeleteRoute = "/api/users/me/delete";
constexpr int kRowsOfUserA = 10;

// Opens the gate when the test ends, however it ends, so no operation waits on it for good.
struct OpenAtExit {
  std::shared_ptr<testing::Gate> gate;
  ~OpenAtExit() { gate->release(); }
};

class AccountTurnTest : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    set_config("last_user_id", me.id());
    sync.http().route("POST", kUsersMe, {Reply::json(200, R"({"badges":[]})")});
    sync.http().route("POST", kLogoutRoute, {Reply::json(200, "{}")});
  }
  // A's unpushed work: ten sessions waiting in the outbox.
  void queue_rows_of_a() {
    for (int i = 0; i < kRowsOfUserA; ++i)
      outbox_row(fmt::format("o{}", i), "pendiente", fmt::format("2024-01-01T00:00:{:02}.000Z", i));
  }
  int64_t pending() { return scalar("SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'pendiente'"); }
  // The next sign-in's server grants this user a pair ending in `refresh`.
  void grant(const std::string& user, const std::string& refresh) {
    sync.http().route("POST", kLoginRoute,
                      {Reply::json(200, json{{"access_token", token_of(user)}, {"refresh_token", refresh}}.dump())});
  }
  std::future<Result<SessionStatus>> sign_in_in_background() {
    return std::async(std::launch::async, [this] { return login(app, db.pool(), {"someone@example.org", "pw"}); });
  }
  // A sync cycle whose push the server holds until the gate opens, then answers with no result,
  // so every row it sent is still waiting afterwards.
  void hold_a_sync_cycle() {
    sync.prefix("/api/sync/push", {Reply::json(200, R"({"results":[]})").held_by(gate)});
    cycle = std::async(std::launch::async, [this] { return commands::run_sync_cycle(app, db.pool()); });
    gate->await_waiting(1);
  }
  // The dumps of A in the data directory, and the rows they hold.
  size_t dumped_rows_of_a() {
    size_t rows = 0;
    const auto dumps = data_dir().dumps();
    for (const auto& path : dumps) {
      std::ifstream in(path);
      const json doc = json::parse(in);
      EXPECT_EQ(doc["user_id"], me.id());
      rows += doc["rows"].size();
    }
    return rows;
  }

  std::shared_ptr<testing::Gate> gate = std::make_shared<testing::Gate>();
  std::future<Result<commands::SyncCycleResult>> cycle;
  testing::FakeSyncServer sync;
  testing::ScopedClientHooks sync_hooks{sync.http()};
};

// The sign-out waits for the held cycle and runs out of time; the sign-in asked meanwhile waits
// for the sign-out's answer, then for the cycle, and only then hands the store over: A is
// still signed in when the sign-out refuses, B is signed in afterwards, and A's ten sessions,
// which never reached the server, are in the dump, back in the outbox at A's next sign-in and
// on the server after A's next push.
TEST_F(AccountTurnTest, ASignInWaitsForASignOutStillPushingAndTheFirstUsersWorkIsKept) {
  queue_rows_of_a();
  hold_a_sync_cycle();
  auto signing_out = std::async(std::launch::async, [this] { return logout(db.pool()); });
  std::future<Result<SessionStatus>> signing_in;
  const OpenAtExit open{gate};
  ASSERT_TRUE(eventually([] { return sync::push_run_lock().waiting() == 1; })) << "the sign-out waits for the cycle";
  grant(kUserB, "refresh-B");
  signing_in = sign_in_in_background();

  const auto signed_out = signing_out.get();
  ASSERT_FALSE(signed_out) << "A's rows reached neither the server nor a dump: the sign-out cannot succeed";
  EXPECT_EQ(signed_out.error(), AppError::pending_changes(kRowsOfUserA, "Sync error: force_flush timed out with 10 pending rows"));
  gate->release();
  ASSERT_TRUE(cycle.get());
  const auto signed_in = signing_in.get();
  ASSERT_TRUE(signed_in) << signed_in.error().display();
  EXPECT_TRUE(signed_in->device_owner_changed);
  EXPECT_EQ(stored(security::SESSION_ACCESS), token_of(kUserB)) << "B stays signed in";
  EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-B");
  EXPECT_EQ(config_value("last_user_id"), kUserB);
  EXPECT_EQ(sync.http().count(kLogoutRoute), 0u);
  EXPECT_TRUE(sync.entities().empty());
  EXPECT_EQ(dumped_rows_of_a(), static_cast<size_t>(kRowsOfUserA));

  grant(me.id(), "refresh-A2");
  const auto back = login(app, db.pool(), {"a@example.org", "pw"});
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(pending(), kRowsOfUserA) << "A's work is queued again at A's sign-in";
  EXPECT_TRUE(data_dir().dumps().empty());
  ASSERT_TRUE(sync::force_flush(db.pool(), std::chrono::seconds(5)));
  EXPECT_EQ(sync.entities().size(), static_cast<size_t>(kRowsOfUserA));
}

// Asked under A's session while B's sign-in waits for the held cycle to hand the store over:
// when its turn comes, the store and the session are B's, and neither is its to end.
TEST_F(AccountTurnTest, ASignOutOrDeletionAskedDuringAnotherUsersSignInLeavesThatSessionAlone) {
  struct Case {
    const char* name;
    std::function<Result<void>()> operation;
    std::optional<AppError> answer;
  };
  const std::vector<Case> cases = {
      {"logout", [this] { return logout(db.pool()); }, std::nullopt},
      {"account deletion",
       [this]() -> Result<void> {
         MV_TRY(perform_account_deletion(app, db.pool(), "ELIMINAR"));
         return {};
       },
       AppError::unauthorized("Another user signed in before the deletion could run; no account was deleted")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(security::SESSION_ACCESS, token());
    store(security::SESSION_REFRESH, "refresh-1");
    set_config("last_user_id", me.id());
    data_dir().clear();
    queue_rows_of_a();
    gate = std::make_shared<testing::Gate>();
    std::future<Result<SessionStatus>> signing_in;
    std::future<Result<void>> asked;
    const OpenAtExit open{gate};
    hold_a_sync_cycle();
    grant(kUserB, "refresh-B");
    signing_in = sign_in_in_background();
    ASSERT_TRUE(eventually([] { return sync::push_run_lock().waiting() == 1; })) << "B's switch waits for the cycle";
    asked = std::async(std::launch::async, c.operation);
    ASSERT_TRUE(eventually([] { return security::account_turns_waiting() == 1; })) << "the operation waits for its turn";
    gate->release();
    ASSERT_TRUE(cycle.get());
    ASSERT_TRUE(signing_in.get());

    const auto answer = asked.get();
    ASSERT_EQ(answer.has_value(), !c.answer);
    if (c.answer) {
      EXPECT_EQ(answer.error(), *c.answer);
    }
    EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-B");
    EXPECT_EQ(config_value("last_user_id"), kUserB);
    EXPECT_EQ(sync.http().count(kLogoutRoute), 0u);
    EXPECT_EQ(sync.http().count(kDeleteRoute), 0u);
    EXPECT_EQ(dumped_rows_of_a(), static_cast<size_t>(kRowsOfUserA));
  }
}

// The server renews A's session while A signs out, or while B signs in: the pair it answers
// afterwards is dropped, so it neither signs A back in nor replaces B's session.
TEST_F(AccountTurnTest, ARefreshAnsweredAfterTheSessionEndedOrChangedHandsIsDropped) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::optional<std::string> refresh_left;
  };
  const std::vector<Case> cases = {
      {"sign-out", [this] { ASSERT_TRUE(logout(db.pool())); }, std::nullopt},
      {"another user's sign-in",
       [this] {
         grant(kUserB, "refresh-B");
         ASSERT_TRUE(login(app, db.pool(), {"b@example.org", "pw"}));
       },
       "refresh-B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_refresh_state();
    store(security::SESSION_ACCESS, token());
    store(security::SESSION_REFRESH, "refresh-1");
    set_config("last_user_id", me.id());
    gate = std::make_shared<testing::Gate>();
    std::future<Result<SessionStatus>> refreshing;
    const OpenAtExit open{gate};
    sync.http().route("POST", kRefresh,
                      {Reply::json(200, json{{"access_token", token()}, {"refresh_token", "refresh-2"}}.dump()).held_by(gate)});
    refreshing = std::async(std::launch::async, [this] { return refresh_session(db.pool()); });
    gate->await_waiting(1);
    c.meanwhile();
    gate->release();
    const auto refreshed = refreshing.get();
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().kind(), AppError::Kind::Network);
    EXPECT_EQ(stored(security::SESSION_REFRESH), c.refresh_left);
    EXPECT_EQ(stored(security::SESSION_ACCESS).has_value(), c.refresh_left.has_value());
  }
}

// A's refresh, or the resend after it, is refused slowly while B signs in: the refusal was about
// A's session, which B's sign-in has already replaced; B stays signed in and hears of no expiry.
TEST_F(AccountTurnTest, ARefusalOfTheLastUsersSessionLeavesTheUserWhoHasJustSignedIn) {
  constexpr const char* kPath = "/api/things";
  struct Case {
    const char* name;
    bool refresh_refused;  // else the refresh succeeds and the resend is refused
    bool by_get_session;   // else an authenticated request of A's
  };
  const std::vector<Case> cases = {{"get_session, refresh refused", true, true},
                                   {"a request, refresh refused", true, false},
                                   {"a request refused again after its refresh", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_refresh_state();
    app.clear();
    const std::string expired = token(wall_.load() - 60);
    store(security::SESSION_ACCESS, expired);
    store(security::SESSION_REFRESH, "refresh-1");
    set_config("last_user_id", me.id());
    gate = std::make_shared<testing::Gate>();
    const OpenAtExit open{gate};
    if (c.refresh_refused) {
      sync.http().route("POST", kRefresh, {Reply::json(401, "{}").held_by(gate)});
      sync.http().route("POST", kPath, {Reply::json(401, "{}")});
    } else {
      sync.http().route("POST", kRefresh, {new_pair()});
      sync.http().route("POST", kPath, [this, expired](const testing::LoggedRequest& r) {
        if (r.header("authorization") == "Bearer " + expired) return Reply::json(401, "{}");
        return Reply::json(401, "{}").held_by(gate);
      });
    }
    std::future<bool> of_a = std::async(std::launch::async, [&] {
      if (c.by_get_session) return get_session(app, db.pool()).has_value();
      return authed_post<json>(app, db.pool(), kPath, json::object()).has_value();
    });
    gate->await_waiting(1);
    grant(kUserB, "refresh-B");
    const auto signed_in = login(app, db.pool(), {"b@example.org", "pw"});
    ASSERT_TRUE(signed_in) << signed_in.error().display();
    gate->release();
    of_a.get();

    EXPECT_EQ(stored(security::SESSION_ACCESS), token_of(kUserB));
    EXPECT_EQ(stored(security::SESSION_REFRESH), "refresh-B");
    EXPECT_TRUE(app.payloads(security::SESSION_EXPIRED_EVENT).empty());
    const auto now = get_session(app, db.pool());
    ASSERT_TRUE(now) << now.error().display();
    EXPECT_TRUE(now->authenticated);
    EXPECT_EQ(now->user_id, kUserB);
  }
}

}  // namespace
}  // namespace marvolt::session
