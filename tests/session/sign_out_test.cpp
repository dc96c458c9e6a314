// Sign-out and the account deletion core: the outbox pushed first, the server told, every
// token and the cache gone, and for a deletion every user's rows.
#include "session/sign_out.hpp"
#include "support/account_fixture.hpp"
#include "support/session_rows.hpp"

namespace marvolt::session {
namespace {

using testing::Reply;

constexpr const char* kLogout = "/api/auth/logout";
constexpr const char* kDelete = "/api/users/me/delete";

class SignOutTest : public testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    store(security::SESSION_ACCESS, token());
    store(security::ADMIN_ACCESS_TOKEN, "adm");
    store(security::ADMIN_REFRESH_TOKEN, "adm-r");
    set_config("last_user_id", me.id());
    auto c = db.conn();
    sesion = testing::add_sesion(*c, me.id(), "Mía");
    testing::clear_outbox(*c);
    sql("INSERT INTO server_state_cache (user_id, payload, fetched_at) VALUES ('x', '{}', 't')");
  }
  void expect_signed_out() {
    for (const char* item : {security::SESSION_ACCESS, security::SESSION_REFRESH, security::ADMIN_ACCESS_TOKEN,
                             security::ADMIN_REFRESH_TOKEN})
      EXPECT_FALSE(stored(item)) << item;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM server_state_cache"), 0);
  }
  void expect_signed_in() {
    EXPECT_TRUE(stored(security::SESSION_ACCESS));
    EXPECT_TRUE(stored(security::ADMIN_ACCESS_TOKEN));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM server_state_cache"), 1);
  }
  std::string sesion;
};

TEST_F(SignOutTest, LogoutTellsTheServerAndKeepsTheLocalData) {
  server.route("POST", kLogout, {Reply::json(200, "")});
  const std::string device = security::get_or_create_device_id().value();
  ASSERT_TRUE(logout(db.pool()));
  expect_signed_out();
  EXPECT_EQ(config_value("last_user_id"), me.id());
  EXPECT_EQ(security::get_or_create_device_id().value(), device);
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM sesion WHERE id = '{}'", sesion)), 1);
  ASSERT_EQ(server.count(kLogout), 1u);
  EXPECT_EQ(server.requests(kLogout)[0].body, fmt::format(R"({{"refresh_token":"refresh-1","device_id":"{}"}})", device));
}

TEST_F(SignOutTest, LogoutWithTheServerDownOrNoRefreshTokenStillSignsOut) {
  server.stop();
  ASSERT_TRUE(logout(db.pool()));
  expect_signed_out();
  ASSERT_TRUE(logout(db.pool())) << "signed out already: nothing to send, still a success";
}

TEST_F(SignOutTest, PendingRowsThatCannotBePushedKeepTheSessionOpen) {
  outbox_row("o1", "pendiente", "2024-01-01T00:00:00.000Z");
  outbox_row("o2", "error", "2024-01-01T00:00:00.000Z");
  ASSERT_TRUE(security::keychain_delete(security::SESSION_ACCESS));
  EXPECT_EQ(logout(db.pool()).error(),
            AppError::pending_changes(1, "Unauthorized: force_flush requires auth"));
  EXPECT_TRUE(stored(security::ADMIN_ACCESS_TOKEN));
  EXPECT_EQ(server.count(kLogout), 0u);

  store(security::SESSION_ACCESS, token());
  const auto timed_out = perform_account_deletion(app, db.pool(), "ELIMINAR");
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), AppError::Kind::PendingChanges);
  EXPECT_EQ(server.count(kDelete), 0u);
  expect_signed_in();
}

TEST_F(SignOutTest, DeletionConfirmationMustBeExact) {
  for (const char* text : {"eliminar", " ELIMINAR", "ELIMINAR ", ""})
    EXPECT_EQ(perform_account_deletion(app, db.pool(), text).error(),
              AppError::validation("Must type ELIMINAR to confirm account deletion"))
        << text;
  EXPECT_EQ(server.count(kDelete), 0u);
}

TEST_F(SignOutTest, ARefusedDeletionChangesNothing) {
  struct Case {
    Reply reply;
    AppError error;
  };
  const std::vector<Case> cases = {
      {Reply::json(429, ""), AppError::validation("rate_limited")},
      {Reply::json(400, R"({"error":"invalid_confirmation"})"), AppError::validation("invalid_confirmation")},
      {Reply::json(400, R"({"error":"other"})"), AppError::network(R"(Server error (400 Bad Request): {"error":"other"})")},
  };
  for (const Case& c : cases) {
    server.route("POST", kDelete, {c.reply});
    EXPECT_EQ(perform_account_deletion(app, db.pool(), "ELIMINAR").error(), c.error);
    expect_signed_in();
    EXPECT_EQ(config_value("last_user_id"), me.id());
  }
  EXPECT_EQ(server.requests(kDelete).back().body, R"({"confirmation":"ELIMINAR"})");
  EXPECT_TRUE(server.requests(kDelete).back().header("authorization").starts_with("Bearer "));
}

TEST_F(SignOutTest, AcceptedDeletionWipesEveryUser) {
  const int64_t templates = scalar("SELECT COUNT(*) FROM plantilla_sesion WHERE usuario_id IS NULL");
  server.route("POST", kDelete, {Reply::json(200, R"({"scheduled_deletion":"2025-01-31","grace_period_days":30})")});
  const auto done = perform_account_deletion(app, db.pool(), "ELIMINAR");
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->scheduled_deletion, "2025-01-31");
  EXPECT_EQ(done->grace_period_days, 30u);
  expect_signed_out();
  EXPECT_FALSE(config_value("last_user_id"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM usuario"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sesion"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM plantilla_sesion WHERE usuario_id IS NULL"), templates);
}

// Once the server has accepted, a keychain that refuses one deletion does not leave the
// user's rows on the device; its error is still the answer.
TEST_F(SignOutTest, AcceptedDeletionCleansUpEvenWhenAKeychainDeletionFails) {
  server.route("POST", kDelete, {Reply::json(200, R"({"scheduled_deletion":"s","grace_period_days":1})")});
  me.keychain().fail(platform::MemoryKeychainStore::Op::Erase, security::ADMIN_ACCESS_TOKEN, "locked");
  const auto done = perform_account_deletion(app, db.pool(), "ELIMINAR");
  me.keychain().clear_failures();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), AppError::Kind::Keychain);
  EXPECT_FALSE(stored(security::SESSION_ACCESS));
  EXPECT_FALSE(stored(security::ADMIN_REFRESH_TOKEN));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sesion"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM server_state_cache"), 0);
}

// The wipe is one transaction: a statement that fails half-way leaves every row in place.
TEST_F(SignOutTest, AFailedWipeAfterDeletionRollsBack) {
  server.route("POST", kDelete, {Reply::json(200, R"({"scheduled_deletion":"s","grace_period_days":1})")});
  sql("CREATE TRIGGER refuse_wipe BEFORE DELETE ON elenco BEGIN SELECT RAISE(ABORT, 'refused'); END");
  sql(fmt::format("INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
                  "('el-x', 'Mío', 'personalizado', '{}', 't', 't')",
                  me.id()));
  const int64_t users = scalar("SELECT COUNT(*) FROM usuario");
  ASSERT_TRUE(perform_account_deletion(app, db.pool(), "ELIMINAR")) << "the server's answer stands";
  expect_signed_out();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM usuario"), users);
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM sesion WHERE id = '{}'", sesion)), 1);
  EXPECT_EQ(config_value("last_user_id"), me.id());
}

TEST_F(SignOutTest, DeletionWithoutATokenAnnouncesTheEndOfTheSession) {
  me.sign_out();
  EXPECT_EQ(perform_account_deletion(app, db.pool(), "ELIMINAR").error(),
            AppError::unauthorized("No access token available"));
  EXPECT_EQ(app.events().size(), 1u);
}

TEST(AccountErrorCodeTest, MapsRateLimitsAndKnownCodesOnly) {
  struct Case {
    AppError in, out;
  };
  const std::vector<Case> cases = {
      {AppError::network("Rate limited. Please try again later."), AppError::validation("rate_limited")},
      {AppError::network(R"(Server error (400 Bad Request): {"error":"too_short"})"), AppError::validation("too_short")},
      {AppError::network(R"(Server error (422 Unprocessable Entity):  ["no_password_set"] )"),
       AppError::validation("no_password_set")},
      {AppError::network(R"(Server error (400 Bad Request): {"error":"Too_Short"})"),
       AppError::network(R"(Server error (400 Bad Request): {"error":"Too_Short"})")},
      {AppError::network(R"(Server error (400 Bad Request): {"error":"too_short"} x)"),
       AppError::network(R"(Server error (400 Bad Request): {"error":"too_short"} x)")},
      {AppError::network(R"(Server error (400 Bad Request): {"error":"too_short","error":"x"})"),
       AppError::network(R"(Server error (400 Bad Request): {"error":"too_short","error":"x"})")},
      {AppError::network("Server error (500)"), AppError::network("Server error (500)")},
      {AppError::unauthorized("rate_limited"), AppError::unauthorized("rate_limited")},
  };
  for (const Case& c : cases) EXPECT_EQ(map_account_error_code(c.in), c.out) << c.in.display();
}

}  // namespace
}  // namespace marvolt::session
