// Sign-out and the account deletion core: the outbox pushed first, the server told, every
// token and the cache gone, and for a deletion every user's rows.
#include "session/sign_out.hpp"
#include "commands/sync.hpp"
#include "db/queries/sesiones.hpp"
#include "support/account_fixture.hpp"
#include "support/fake_sync_server.hpp"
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
    // Emptied after the session row is added, so a test starts with nothing to push and the outbox
    // holds just what it queues itself.
    testing::clear_outbox(*c);
    // The cached row belongs to user 'x', not to the one signed in, so its absence later shows
    // that the whole table was cleared.
    sql("INSERT INTO server_state_cache (user_id, payload, fetched_at) VALUES ('x', '{}', 't')");
  }
  // Says nothing of last_user_id, because the two operations differ there: a sign-out keeps it and
  // an accepted deletion removes it.
  void expect_signed_out() {
    for (const char* item : {security::SESSION_ACCESS, security::SESSION_REFRESH, security::ADMIN_ACCESS_TOKEN,
                             security::ADMIN_REFRESH_TOKEN})
      EXPECT_FALSE(stored(item)) << item;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM server_state_cache"), 0);
  }
  // The count of one is the 'x' row from the set-up, so a test that adds cached rows of its own
  // cannot use this.
  void expect_signed_in() {
    EXPECT_TRUE(stored(security::SESSION_ACCESS));
    EXPECT_TRUE(stored(security::ADMIN_ACCESS_TOKEN));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM server_state_cache"), 1);
  }
  // Id of the session row the user owns, by which tests tell whether local data survived.
  std::string sesion;
};

TEST_F(SignOutTest, LogoutTellsTheServerAndKeepsTheLocalData) {
  server.route("POST", kLogout, {Reply::json(200, "")});
  const std::string device = security::get_or_create_device_id().value();
  ASSERT_TRUE(logout(db.pool()));
  expect_signed_out();
  // Kept on purpose: the next sign-in compares its user with this value to learn whether the
  // device has changed owner.
  EXPECT_EQ(config_value("last_user_id"), me.id());
  EXPECT_EQ(security::get_or_create_device_id().value(), device);
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM sesion WHERE id = '{}'", sesion)), 1);
  ASSERT_EQ(server.count(kLogout), 1u);
  // The comparison is exact, so the order of the two keys counts as well. The doubled braces are
  // fmt's escape for single ones.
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
  // Without an access token the push cannot even start, so the refusal carries the flush's own
  // error. Two rows are queued, yet the error counts one.
  ASSERT_TRUE(security::keychain_delete(security::SESSION_ACCESS));
  EXPECT_EQ(logout(db.pool()).error(),
            AppError::pending_changes(1, "Unauthorized: force_flush requires auth"));
  // The refusal comes before the clean-up and before the logout request, so the other tokens are
  // still there.
  EXPECT_TRUE(stored(security::ADMIN_ACCESS_TOKEN));
  EXPECT_EQ(server.count(kLogout), 0u);

  // The token is back, but this server has no route for the push. A deletion passes the same gate
  // as a sign-out and stops before its own request.
  store(security::SESSION_ACCESS, token());
  const auto timed_out = perform_account_deletion(app, db.pool(), "ELIMINAR");
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), AppError::Kind::PendingChanges);
  EXPECT_EQ(server.count(kDelete), 0u);
  expect_signed_in();
}

TEST_F(SignOutTest, DeletionConfirmationMustBeExact) {
  // The word is compared as typed: neither its case nor the spaces around it are forgiven, and an
  // empty text is refused too.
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
  // A 429 and a known error code become validation errors that carry just the code. An unknown
  // code such as "other" stays a network error with its status and body.
  const std::vector<Case> cases = {
      {Reply::json(429, ""), AppError::validation("rate_limited")},
      {Reply::json(400, R"({"error":"invalid_confirmation"})"), AppError::validation("invalid_confirmation")},
      {Reply::json(400, R"({"error":"other"})"), AppError::network(R"(Server error (400 Bad Request): {"error":"other"})")},
  };
  for (const Case& c : cases) {
    server.route("POST", kDelete, {c.reply});
    EXPECT_EQ(perform_account_deletion(app, db.pool(), "ELIMINAR").error(), c.error);
    // The outbox was empty and the push had nothing to hold it back, so it is the server's refusal
    // alone that leaves the session as it was.
    expect_signed_in();
    EXPECT_EQ(config_value("last_user_id"), me.id());
  }
  EXPECT_EQ(server.requests(kDelete).back().body, R"({"confirmation":"ELIMINAR"})");
  EXPECT_TRUE(server.requests(kDelete).back().header("authorization").starts_with("Bearer "));
}

TEST_F(SignOutTest, AcceptedDeletionWipesEveryUser) {
  // Templates without an owner belong to no user. They are counted before the wipe because the
  // same number must still be there after it.
  const int64_t templates = scalar("SELECT COUNT(*) FROM plantilla_sesion WHERE usuario_id IS NULL");
  server.route("POST", kDelete, {Reply::json(200, R"({"scheduled_deletion":"2025-01-31","grace_period_days":30})")});
  const auto done = perform_account_deletion(app, db.pool(), "ELIMINAR");
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->scheduled_deletion, "2025-01-31");
  EXPECT_EQ(done->grace_period_days, 30u);
  expect_signed_out();
  // Here the deletion differs from a sign-out, which leaves this value in place.
  EXPECT_FALSE(config_value("last_user_id"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM usuario"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sesion"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM plantilla_sesion WHERE usuario_id IS NULL"), templates);
}

// Once the server has accepted, a keychain that refuses one deletion does not leave the
// user's rows on the device; its error is still the answer.
TEST_F(SignOutTest, AcceptedDeletionCleansUpEvenWhenAKeychainDeletionFails) {
  server.route("POST", kDelete, {Reply::json(200, R"({"scheduled_deletion":"s","grace_period_days":1})")});
  // One token's erasure fails and the others work. The admin refresh token must still go, so the
  // clean-up may not stop at the first error.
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
  // Makes the wipe fail part-way: the trigger aborts a DELETE on elenco, but a row trigger fires
  // only when there is a row to delete.
  sql("CREATE TRIGGER refuse_wipe BEFORE DELETE ON elenco BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Gives the trigger its row; with elenco holding nothing to delete, the wipe would go through
  // and the test would show nothing.
  sql(fmt::format("INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
                  "('el-x', 'Mío', 'personalizado', '{}', 't', 't')",
                  me.id()));
  const int64_t users = scalar("SELECT COUNT(*) FROM usuario");
  ASSERT_TRUE(perform_account_deletion(app, db.pool(), "ELIMINAR")) << "the server's answer stands";
  // The tokens and the cached state are gone although the wipe was undone, so they are not part of
  // its transaction.
  expect_signed_out();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM usuario"), users);
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM sesion WHERE id = '{}'", sesion)), 1);
  // This value is removed within the wipe, so the rollback brings it back along with the rows.
  EXPECT_EQ(config_value("last_user_id"), me.id());
}

TEST_F(SignOutTest, DeletionWithoutATokenAnnouncesTheEndOfTheSession) {
  // With no token the deletion fails before it asks the server, and the one recorded event is the
  // notice that the session is over.
  me.sign_out();
  EXPECT_EQ(perform_account_deletion(app, db.pool(), "ELIMINAR").error(),
            AppError::unauthorized("No access token available"));
  EXPECT_EQ(app.events().size(), 1u);
}

// The outbox pushed against the stand-in sync server, which also answers the sign-out's own
// request (and anything else it is not told of) with a plain refusal.
class SignOutWithSyncServerTest : public SignOutTest {
 protected:
  // Restores what a completed sign-out removed. After a refused one the 'x' row is still there,
  // and OR IGNORE keeps the insert from failing on it, so the table ends with that one row either
  // way.
  void sign_back_in() {
    store(security::SESSION_ACCESS, token());
    store(security::SESSION_REFRESH, "refresh-1");
    store(security::ADMIN_ACCESS_TOKEN, "adm");
    store(security::ADMIN_REFRESH_TOKEN, "adm-r");
    sql("INSERT OR IGNORE INTO server_state_cache (user_id, payload, fetched_at) VALUES ('x', '{}', 't')");
  }
  // Queues a row as if an earlier push had been refused once. A missing kind is stored as NULL.
  // The row q1 stands for the entity e-q1, which is the name the refusals show.
  void failed_row(const std::string& id, const std::optional<std::string>& kind, const std::string& error) {
    outbox_row(id, "error", "2024-01-01T00:00:00.000Z");
    auto c = db.conn();
    ASSERT_TRUE(db::execute(*c, "UPDATE cola_sincronizacion SET ultimo_error = ?2, ultimo_error_kind = ?3, intentos = 1 "
                                "WHERE id = ?1", id, error, kind));
  }
  testing::FakeSyncServer sync;
  testing::ScopedClientHooks sync_hooks{sync.http()};
};

// A session too large for the server: the first sign-out's push is refused with 413, a sync then
// sets the row aside, and the next sign-out still refuses, naming it, with the user signed in.
TEST_F(SignOutWithSyncServerTest, ARowTheServerRefusedKeepsTheSessionOpenAndIsNamed) {
  // The description alone is 8000 bytes, so a push that carries this session cannot fit into 4096.
  sync.set_push_body_limit(4096);
  std::string big;
  {
    auto c = db.conn();
    db::CreateSesionInput in;
    in.titulo = "Grande";
    in.descripcion = std::string(8000, 'x');
    big = db::insert_sesion_with_owner(*c, in, me.id()).value().id;
  }
  const auto before_sync = logout(db.pool());
  ASSERT_FALSE(before_sync);
  EXPECT_EQ(before_sync.error().kind(), AppError::Kind::PendingChanges);
  EXPECT_NE(before_sync.error().message().find("413"), std::string::npos) << before_sync.error().display();
  // Refused with 413, the push has delivered nothing, so the user must stay signed in.
  expect_signed_in();

  // The cycle as a whole succeeds: it sets the oversized row aside instead of failing on it. The
  // server still lacks the session, as the next check shows.
  ASSERT_TRUE(commands::run_sync_cycle(app, db.pool()));
  ASSERT_FALSE(sync.entity("sesion", big));
  const auto after_sync = logout(db.pool());
  ASSERT_FALSE(after_sync);
  EXPECT_EQ(after_sync.error().kind(), AppError::Kind::PendingChanges);
  EXPECT_EQ(after_sync.error().pending_count(), 1u);
  const std::string& reason = after_sync.error().message();
  // The answer now names the row, where the first one gave the status of the failed push.
  EXPECT_TRUE(reason.starts_with("1 change the server has not accepted: sesion:" + big + " (")) << reason;
  EXPECT_NE(reason.find("too large for the server"), std::string::npos) << reason;
  expect_signed_in();
}

// A change the server refused earlier, then a newer change of the same row: the sign-out's push
// sends the newer one, which the server takes, and the older failure is not left behind it to
// hold the session open (or to go to a dump and put its older values back).
TEST_F(SignOutWithSyncServerTest, AFailureBehindANewerChangeTheServerTakesLetsTheSignOutComplete) {
  failed_row("q1", "server_error", "server_error: boom");
  {
    auto c = db.conn();
    // The same entity as the failed row, with a newer value. The push sends this one, and the
    // older failure then has nothing left to say.
    ASSERT_TRUE(db::enqueue(*c, "sesion", "e-q1", db::SyncOperation::Update, json{{"k", 2}}));
  }
  const auto out = logout(db.pool());
  ASSERT_TRUE(out) << out.error().display();
  expect_signed_out();
  ASSERT_TRUE(sync.entity("sesion", "e-q1"));
  EXPECT_EQ(sync.entity("sesion", "e-q1")->data.value("k", 0), 2);
  // Counts rows in any state but synchronised, so the old failure must be gone too, not just
  // passed over.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cola_sincronizacion WHERE estado != 'sincronizado'"), 0);
}

// Whatever the outbox marks a row the server has not accepted with, sign-out and account deletion
// refuse with PendingChanges naming it; rows of a type this server version does not serve do not
// hold the session alone (nothing the user does could get them accepted), but are named beside
// the others; a failure the server holds a newer change of is no change it lacks; with nothing
// left unaccepted the sign-out completes.
TEST_F(SignOutWithSyncServerTest, EveryKindOfUnacceptedRowIsNamedAndOnlyParkedOnesLetTheSessionEnd) {
  // The text of a parked row. The failure carries no kind, so it is told from a refusal by this
  // message.
  const std::string parked = "not served by this server version: Handler no registrado para este tipo";
  // seed fills the outbox just before the calls, and named lists the rows the refusal must
  // mention, in order.
  struct Case {
    std::string name;
    std::function<void()> seed;
    std::vector<std::string> named;  // empty: the sign-out completes
  };
  // A parked row is harmless alone but is named, and counted, next to a real refusal. In the
  // superseded row the newer change is already synchronised, so nothing is pending and the old
  // failure must still not hold the session.
  const std::vector<Case> cases = {
      {"refused by the flush itself", [&] {
         outbox_row("q1", "pendiente", "2024-01-01T00:00:00.000Z");
         sync.script_push("sesion", "e-q1", testing::PushScript::rejected("server_error", "boom"));
       }, {"sesion:e-q1 (server_error: boom)"}},
      {"transient refusal", [&] { failed_row("q1", "server_error", "server_error: boom"); },
       {"sesion:e-q1 (server_error: boom)"}},
      {"missing parent", [&] { failed_row("q1", "invalid", "invalid: no detail"); }, {"sesion:e-q1 (invalid: no detail)"}},
      {"owner check", [&] { failed_row("q1", "forbidden", "forbidden: no"); }, {"sesion:e-q1 (forbidden: no)"}},
      {"set aside as too large", [&] { failed_row("q1", std::nullopt, "Network error: sesion e-q1 is too large"); },
       {"sesion:e-q1 (Network error: sesion e-q1 is too large)"}},
      {"parked beside a refusal", [&] {
         failed_row("q1", std::nullopt, parked);
         failed_row("q2", "server_error", "server_error: boom");
       }, {"sesion:e-q1 (" + parked + ")", "sesion:e-q2 (server_error: boom)"}},
      {"parked alone", [&] { failed_row("q1", std::nullopt, parked); }, {}},
      {"superseded by a newer change the server took, nothing pending", [&] {
         failed_row("q1", "server_error", "server_error: boom");
         sql("INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, estado) "
             "VALUES ('q1-newer', 'sesion', 'e-q1', 'actualizar', '{\"k\":2}', '2024-01-02T00:00:00.000Z', 'sincronizado')");
       }, {}},
      {"accepted already", [&] { outbox_row("q1", "sincronizado", "2024-01-01T00:00:00.000Z"); }, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    {
      auto c = db.conn();
      testing::clear_outbox(*c);
    }
    sign_back_in();
    k.seed();
    std::string expected;
    // Joins the names with "; " and puts no separator before the first one.
    for (const std::string& n : k.named) expected += (expected.empty() ? "" : "; ") + n;
    const auto deleted = perform_account_deletion(app, db.pool(), "ELIMINAR");
    const auto out = logout(db.pool());
    if (k.named.empty()) {
      EXPECT_TRUE(out) << out.error().display();
      expect_signed_out();
      // In the superseded case two rows were seeded and one is left, so the outdated failure was
      // dropped. In the other two cases the single row is untouched.
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM cola_sincronizacion"), 1) << "the row stays";
      continue;
    }
    // With two names this reads "2 changes the server has not accepted: ...; ...", and with one it
    // says "1 change".
    const std::string reason =
        fmt::format("{} {} the server has not accepted: {}", k.named.size(), k.named.size() == 1 ? "change" : "changes", expected);
    // Both calls must give this same error, count and text alike, even though the deletion has
    // already tried the push when logout() runs.
    const AppError refusal = AppError::pending_changes(k.named.size(), reason);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), refusal);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), refusal);
    expect_signed_in();
  }
  // Three rows of the table have no names, and each sent one request. The refused rows sent none.
  EXPECT_EQ(sync.http().count(kDelete), 3u) << "asked only where nothing held the deletion back";
}

TEST(AccountErrorCodeTest, MapsRateLimitsAndKnownCodesOnly) {
  struct Case {
    AppError in, out;
  };
  // A code is taken from a body that is either an object with an error key or a list holding the
  // code, with spaces around it allowed. "Too_Short" fails on its case, " x" leaves text after the
  // JSON, and a repeated key makes the object invalid; such errors come back unchanged. So does an
  // error that is not a network error, even when its message is a known code.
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
