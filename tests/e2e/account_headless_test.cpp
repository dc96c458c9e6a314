// The account commands through the real program's headless host against a fake product
// server: two users signing in one after the other on one device, the offline restore, the
// sign-out, and every account command answering once; the stored pair never two users', through
// a kill at either of its writes and a refresh that answers another user's pair; a failure the
// server holds a newer change of never holding the sign-out; and one computer of two users against the
// stand-in product server, where the store's recorded owner and the stored session name one user
// through a keychain that refuses the new pair, a kill at each step of the hand-over, and writes
// made while the other user signs in.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "build_config.hpp"
#include "community/cleanup.hpp"
#include "core/digest.hpp"
#include "core/durable.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/fake_product_server.hpp"
#include "support/fake_server.hpp"
#include "support/eventually.hpp"
#include "support/fake_sync_server.hpp"
#include "support/file_modes.hpp"
#include "support/headless.hpp"
#include "support/running_host.hpp"
#include "support/stand_in_browser.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {
namespace {

constexpr const char* kA = "aaaaaaaa-1111-4111-8111-00000000000a";
constexpr const char* kB = "bbbbbbbb-1111-4111-8111-00000000000b";

class AccountHeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("POST", "/api/users/me", {Reply::json(200, "{}")});
    server.route("POST", "/api/auth/login", [](const LoggedRequest& r) {
      const std::string user = json::parse(r.body)["email"] == "a@example.org" ? kA : kB;
      return Reply::json(200, json{{"access_token", TokenKeys::rs256(TokenKeys::claims(user, unix_now_seconds() + 3600))},
                                   {"refresh_token", "r-" + user}}
                                  .dump());
    });
  }
  std::map<std::string, std::string> env(std::string origin = "") const {
    return {{"MARVOLT_TEST_SERVER_URL", origin.empty() ? server.origin() : origin},
            {"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()}};
  }
  json ok(const HeadlessRun& run, const json& id) {
    const json r = run.reply(id);
    EXPECT_TRUE(r.contains("ok")) << id << ": " << r.dump() << "\n" << run.process.err;
    return r.value("ok", json());
  }
  json login(const std::string& email) {
    const HeadlessRun run = app.run({request(1, "login", {{"request", {{"email", email}, {"password", "pw"}}}})}, env());
    return ok(run, 1);
  }
  int64_t count(const std::string& sql) {
    auto pool = app.open_database();
    auto c = pool->get().value();
    return db::query_scalar<int64_t>(*c, sql).value();
  }
  std::optional<std::string> config(const std::string& key) {
    auto pool = app.open_database();
    auto c = pool->get().value();
    return db::query_optional(*c, "SELECT valor FROM configuracion_local WHERE clave = ?1",
                              [](const db::Row& r) { return r.get<std::string>(0); }, key)
        .value();
  }
  platform::FileKeychainStore keyring() const {
    return app.keyring();
  }
  std::optional<std::string> item(const char* account) {
    auto v = keyring().get(build::APP_IDENTIFIER, account).value();
    return v ? std::optional<std::string>(std::string(v->view())) : std::nullopt;
  }

  FakeServer server;
  HeadlessApp app;
};

TEST_F(AccountHeadlessTest, SecondUserTakesTheDeviceOverAndTheFirstUsersRowsAreDumped) {
  const json first = login("a@example.org");
  EXPECT_EQ(first["authenticated"], true);
  EXPECT_EQ(first["device_owner_changed"], false);

  const HeadlessRun created = app.run(
      {request(1, "create_sesion", {{"input", {{"titulo", "Clase de A"}}}, {"usuarioId", kA}})}, env());
  ok(created, 1);
  {
    auto pool = app.open_database();
    auto c = pool->get().value();
    ASSERT_TRUE(c->exec("INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) "
                        "VALUES ('cat', 'Catálogo', 'oficial', NULL, 't', 't')"));
  }
  const int64_t pending = count("SELECT COUNT(*) FROM cola_sincronizacion WHERE estado IN ('pendiente', 'error')");
  ASSERT_GT(pending, 0);

  const json second = login("b@example.org");
  EXPECT_EQ(second["authenticated"], true);
  EXPECT_EQ(second["user_id"], kB);
  EXPECT_EQ(second["device_owner_changed"], true);

  std::vector<std::filesystem::path> dumps;
  for (const auto& e : std::filesystem::directory_iterator(app.data_dir()))
    if (e.path().filename().string().starts_with(std::string("unsynced_") + kA + "_")) dumps.push_back(e.path());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(mode_of(dumps[0]), 0600u);
  std::ifstream in(dumps[0]);
  const json dump = json::parse(in);
  EXPECT_EQ(dump["user_id"], kA);
  EXPECT_EQ(static_cast<int64_t>(dump["rows"].size()), pending);

  EXPECT_EQ(config("last_user_id"), kB);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sesion WHERE titulo = 'Clase de A'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM elenco WHERE id = 'cat'"), 1);
  EXPECT_EQ(item(security::SESSION_REFRESH), std::string("r-") + kB);
}

// A's session made before any sync, then B's sign-in on the same computer, then A's again (twice
// over, so the rows given back go to a dump and back once more): A's session is A's at once, and
// after the program is closed and started again, when the start's one-time cleanup runs, it is
// still there, and the next sync takes it to the server.
TEST(AccountDumpHeadlessTest, WorkFromBeforeAnotherUsersSignInIsBackAtOnceAndReachesTheServerAfterARestart) {
  FakeSyncServer sync;
  sync.http().route("POST", "/api/users/me", {Reply::json(200, "{}")});
  sync.http().route("POST", "/api/auth/login", [](const LoggedRequest& r) {
    const std::string user = json::parse(r.body)["email"] == "a@example.org" ? kA : kB;
    return Reply::json(200, json{{"access_token", TokenKeys::rs256(TokenKeys::claims(user, unix_now_seconds() + 3600))},
                                 {"refresh_token", "r-" + user}}
                                .dump());
  });
  const std::map<std::string, std::string> env = {{"MARVOLT_TEST_SERVER_URL", sync.http().origin()},
                                                  {"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()}};
  HeadlessApp app;
  const auto listed_ids = [](const json& list) {
    std::vector<std::string> ids;
    for (const json& s : list) ids.push_back(s["sesion"]["id"]);
    return ids;
  };
  const auto dumps_of_a = [&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(app.data_dir()))
      n += e.path().filename().string().starts_with(std::string("unsynced_") + kA + "_");
    return n;
  };
  std::string sesion;
  {
    TempDir outputs;
    RunningHost host(app.data_home(), outputs / "host", -1, env);
    int id = 0;
    const auto call = [&](const std::string& cmd, const json& args) {
      const auto reply = host.call(++id, cmd, args);
      EXPECT_TRUE(reply && reply->contains("ok")) << cmd << ": " << (reply ? reply->dump() : "no reply") << "\n"
                                                  << host.err();
      return reply ? reply->value("ok", json()) : json();
    };
    const auto login = [&](const char* email) {
      return call("login", {{"request", {{"email", email}, {"password", "pw"}}}});
    };
    login("a@example.org");
    sesion = call("create_sesion", {{"input", {{"titulo", "Clase de A"}}}, {"usuarioId", kA}}).value("id", "");
    ASSERT_FALSE(sesion.empty());
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      EXPECT_EQ(login("b@example.org")["device_owner_changed"], true);
      EXPECT_EQ(dumps_of_a(), 1u) << "A's unsent rows went to a dump";
      EXPECT_EQ(login("a@example.org")["device_owner_changed"], true);
      EXPECT_EQ(dumps_of_a(), 0u);
      EXPECT_EQ(listed_ids(call("list_sesiones", json::object())), std::vector<std::string>{sesion})
          << "A's session is A's again at once";
    }
    host.close_input();
    ASSERT_EQ(host.wait_exit(std::chrono::seconds(60)), 0) << host.err();
  }
  EXPECT_TRUE(sync.entities().empty()) << "nothing was sent before the restart";

  const HeadlessRun restarted = app.run({request(1, "list_sesiones")}, env);
  EXPECT_EQ(listed_ids(restarted.reply(1).value("ok", json())), std::vector<std::string>{sesion})
      << restarted.reply(1).dump() << restarted.process.err;
  {
    auto pool = app.open_database();
    auto c = pool->get().value();
    EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM configuracion_local WHERE clave = ?1",
                                        community::kOrphanPublicCleanupMarker)
                  .value(),
              1)
        << "the start's one-time cleanup has run";
    EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT COUNT(*) FROM sesion_autor WHERE sesion_id = ?1 AND usuario_id = ?2 "
                                            "AND rol = 'propietario'",
                                        sesion, std::string(kA))
                  .value(),
              1)
        << "A owns the session here as before";
  }
  const HeadlessRun synced = app.run({request(1, "trigger_sync")}, env);
  const json pushed = synced.reply(1);
  ASSERT_TRUE(pushed.contains("ok")) << pushed.dump() << synced.process.err;
  EXPECT_EQ(pushed["ok"].value("errors", -1), 0) << pushed.dump();
  const auto on_server = sync.entity("sesion", sesion);
  ASSERT_TRUE(on_server);
  EXPECT_EQ(on_server->data.value("titulo", ""), "Clase de A");
  EXPECT_TRUE(sync.entity("sesion_autor", sesion + ":" + kA));
}

// A's student and group reach the server; then, offline, A takes a payment from that student for
// that group; B signs in on the same computer (A's payment goes to a dump, and A's student and
// group, which only the server holds now, go with the wipe); A signs in again and the server is
// unreachable from then on: A's accounts show the payment at once, with its student and group,
// also after a restart; once the server is back, the next sync takes the payment there.
TEST(AccountDumpHeadlessTest, APaymentMadeOfflineForRowsTheServerHoldsIsBackAtOnceAndReachesTheServer) {
  const ProductUser ana{"a0a0a0a0-1111-4111-8111-00000000000a", "ana@example.org"};
  const ProductUser bea{"b0b0b0b0-1111-4111-8111-00000000000b", "bea@example.org"};
  FakeProductServer server({ana, bea});
  const std::map<std::string, std::string> env = {{"MARVOLT_TEST_SERVER_URL", server.origin()},
                                                  {"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()}};
  HeadlessApp app;
  TempDir outputs;
  int starts = 0, id = 0;
  auto host = std::make_unique<RunningHost>(app.data_home(), outputs / fmt::format("host-{}", ++starts), -1, env);
  const auto call = [&](const std::string& cmd, const json& args) {
    const auto reply = host->call(++id, cmd, args);
    EXPECT_TRUE(reply) << cmd << ": no reply\n" << host->err();
    return reply ? *reply : json();
  };
  const auto ok = [&](const std::string& cmd, const json& args) {
    const json r = call(cmd, args);
    EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r.dump() << "\n" << host->err();
    return r.value("ok", json());
  };
  const auto login = [&](const ProductUser& u) {
    return ok("login", {{"request", {{"email", u.email}, {"password", "pw"}}}});
  };
  const auto payments = [&] {
    std::vector<std::string> seen;
    for (const json& m : ok("cuentas_movimientos", {{"usuarioId", ana.id}, {"desde", "2025-01-01"}, {"hasta", "2025-12-31"}}))
      seen.push_back(fmt::format("{} {} {} {}", m.value("id", ""), m.value("importe_centimos", 0),
                                 m.value("alumno_nombre", json()).dump(), m.value("grupo_nombre", json()).dump()));
    return seen;
  };

  login(ana);
  const std::string alumno = ok("create_alumno", {{"usuarioId", ana.id}, {"input", {{"nombre", "Lucía"}}}}).value("id", "");
  const std::string grupo =
      ok("create_grupo", {{"usuarioId", ana.id}, {"input", {{"nombre", "Martes"}, {"nivel_id", 1}, {"tipo", "regular"}}}})
          .value("id", "");
  ASSERT_EQ(ok("trigger_sync", json::object()).value("errors", -1), 0);
  ASSERT_TRUE(server.store(ana.id).entity("alumno", alumno));
  ASSERT_TRUE(server.store(ana.id).entity("grupo", grupo));

  server.set_offline(true);
  const json cobro = ok("cuentas_crear_cobro", {{"input", {{"alumno_id", alumno}, {"grupo_id", grupo},
                                                            {"importe_centimos", 4500}, {"fecha", "2025-03-10"}}}});
  const std::string pago = cobro["cobro"].value("id", "");
  ASSERT_FALSE(pago.empty());
  const std::vector<std::string> listed = {fmt::format(R"({} 4500 "Lucía" "Martes")", pago)};
  ASSERT_EQ(payments(), listed);

  server.set_offline(false);
  EXPECT_EQ(login(bea).value("device_owner_changed", false), true);
  server.set_offline(false);
  EXPECT_EQ(login(ana).value("device_owner_changed", false), true);
  server.set_offline(true);
  EXPECT_EQ(payments(), listed) << "A's payment is in A's accounts at once, with its student and group";
  EXPECT_TRUE(call("trigger_sync", json::object()).contains("error")) << "nothing reached the server meanwhile";

  host->close_input();
  ASSERT_EQ(host->wait_exit(std::chrono::seconds(60)), 0) << host->err();
  host = std::make_unique<RunningHost>(app.data_home(), outputs / fmt::format("host-{}", ++starts), -1, env);
  EXPECT_EQ(payments(), listed) << "and after a restart";
  EXPECT_FALSE(server.store(ana.id).entity("registro_pago", pago));

  server.set_offline(false);
  const json synced = ok("trigger_sync", json::object());
  EXPECT_EQ(synced.value("errors", -1), 0) << synced.dump();
  const auto on_server = server.store(ana.id).entity("registro_pago", pago);
  ASSERT_TRUE(on_server);
  EXPECT_EQ(on_server->data.value("importe_centimos", 0), 4500);
  EXPECT_FALSE(on_server->eliminado);
  EXPECT_EQ(payments(), listed);
  host->close_input();
  ASSERT_EQ(host->wait_exit(std::chrono::seconds(60)), 0) << host->err();
}

TEST_F(AccountHeadlessTest, ExpiredTokenWithTheServerDownRestoresAnOfflineSession) {
  login("a@example.org");
  ASSERT_TRUE(keyring().set(build::APP_IDENTIFIER, security::SESSION_ACCESS,
                            TokenKeys::rs256(TokenKeys::claims(kA, unix_now_seconds() - 60))));
  std::string down;
  {
    FakeServer gone;
    down = gone.origin();
  }
  const HeadlessRun run = app.run({request(1, "get_session")}, env(down));
  const json status = ok(run, 1);
  EXPECT_EQ(status["authenticated"], true);
  EXPECT_EQ(status["server_reachable"], false);
  EXPECT_EQ(status["user_id"], kA);
  EXPECT_TRUE(item(security::SESSION_ACCESS));
  EXPECT_TRUE(item(security::SESSION_REFRESH));
  EXPECT_TRUE(run.events("session-expired-irrecoverable").empty());
}

TEST_F(AccountHeadlessTest, LogoutKeepsTheDataAndRemovesEverySessionItem) {
  login("a@example.org");
  ok(app.run({request(1, "create_sesion", {{"input", {{"titulo", "Queda"}}}, {"usuarioId", kA}})}, env()), 1);
  {
    auto pool = app.open_database();
    auto c = pool->get().value();
    ASSERT_TRUE(c->exec("UPDATE cola_sincronizacion SET estado = 'sincronizado'"));
  }
  ASSERT_TRUE(keyring().set(build::APP_IDENTIFIER, security::ADMIN_ACCESS_TOKEN, "adm"));
  const auto device = item(security::DEVICE_ID);
  ASSERT_TRUE(device);
  server.route("POST", "/api/auth/logout", {Reply::json(200, "")});
  const HeadlessRun run = app.run({request(1, "logout")}, env());
  EXPECT_EQ(ok(run, 1), json(nullptr));
  EXPECT_EQ(config("last_user_id"), kA);
  EXPECT_EQ(item(security::DEVICE_ID), device);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sesion WHERE titulo = 'Queda'"), 1);
  for (const char* account : {security::SESSION_ACCESS, security::SESSION_REFRESH, security::ADMIN_ACCESS_TOKEN})
    EXPECT_FALSE(item(account)) << account;
  EXPECT_EQ(server.count("/api/auth/logout"), 1u);
}

TEST_F(AccountHeadlessTest, EveryAccountCommandAnswers) {
  login("a@example.org");
  StandInBrowser browser("fail");  // neither OAuth flow gets past the browser
  server.route("POST", "/api/auth/apple/start", {Reply::json(200, R"({"session_id":"s","auth_url":"https://a.example/"})")});
  server.route("GET", "/api/app/version", {Reply::json(200, R"({"min_version":"0.0.1","download_url":"https://dl"})")});
  server.route("POST", "/api/auth/devices", {Reply::json(200, "[]")});
  const std::vector<json> requests = {
      request("register", "register", {{"request", {{"email", ""}, {"password", ""}, {"name", ""}, {"surname", ""},
                                                    {"phone", ""}, {"school", ""}, {"role", ""}, {"country", ""}}}}),
      request("countries", "fetch_countries"),
      request("schools", "fetch_schools"),
      request("verify", "verify_phone", {{"request", {{"user_id", "u"}, {"code", "1"}}}}),
      request("resend", "resend_sms", {{"request", {{"user_id", ""}}}}),
      request("status", "check_verification_status", {{"userId", ""}}),
      request("forgot", "forgot_password", {{"request", {{"email", ""}}}}),
      request("login", "login", {{"request", {{"email", ""}, {"password", "x"}}}}),
      request("session", "get_session"),
      request("refresh", "refresh_session"),
      request("google", "start_oauth_google"),
      request("apple", "start_oauth_apple"),
      request("complete", "oauth_complete_registration",
              {{"request", {{"oauth_token", "t"}, {"role", "x"}, {"phone", ""}, {"school", ""}}}}),
      request("link", "oauth_link_account",
              {{"request", {{"email", ""}, {"password", ""}, {"oauth_token", "t"}, {"provider", "google"}}}}),
      request("devices", "get_devices"),
      request("disconnect", "disconnect_device", {{"targetDeviceId", "other"}}),
      request("disconnect_all", "disconnect_all_devices"),
      request("version", "get_update_requirement"),
  };
  auto with_browser = env();
  with_browser["PATH"] = std::getenv("PATH");
  const HeadlessRun run = app.run(requests, with_browser);
  const std::map<std::string, std::string> validation = {
      {"register", "Email is required"},           {"verify", "SMS code must be exactly 6 digits"},
      {"resend", "User ID is required"},           {"status", "User ID is required"},
      {"forgot", "Email is required"},             {"login", "email is required"},
      {"complete", "Phone is required"},           {"link", "Email and password are required"},
  };
  for (const json& r : requests) {
    const std::string id = r["id"];
    const json reply = run.reply(id);
    ASSERT_FALSE(reply.is_null()) << id << "\n" << run.process.err;
    if (validation.contains(id)) {
      EXPECT_EQ(reply["error"], (json{{"type", "Validation"}, {"message", validation.at(id)}})) << id;
    } else if (id == "google" || id == "apple") {
      EXPECT_EQ(reply["error"]["message"], "Failed to open browser: xdg-open exited with status 3") << id;
    } else if (id == "countries" || id == "schools" || id == "disconnect" || id == "disconnect_all" || id == "refresh") {
      EXPECT_TRUE(reply.contains("error")) << id << ": " << reply.dump();
    } else {
      EXPECT_TRUE(reply.contains("ok")) << id << ": " << reply.dump();
    }
  }
  EXPECT_EQ(run.reply("version")["ok"], (json{{"update_required", false}, {"download_url", "https://dl"}}));
  EXPECT_EQ(run.reply("session")["ok"]["authenticated"], true);
}

// Ana and Bea on one computer against the stand-in product server, through one program kept
// running (started again where a test kills it).
class OneOwnerHeadlessTest : public ::testing::Test {
 protected:
  const ProductUser ana{"a0a0a0a0-2222-4222-8222-00000000000a", "ana@example.org"};
  const ProductUser bea{"b0b0b0b0-2222-4222-8222-00000000000b", "bea@example.org"};

  void start(std::map<std::string, std::string> extra = {}) {
    host.reset();
    extra["MARVOLT_TEST_SERVER_URL"] = server.origin();
    extra["MARVOLT_TEST_SESSION_PUBLIC_KEY"] = TokenKeys::public_pem();
    host = std::make_unique<RunningHost>(home->data_home(), outputs / fmt::format("host-{}", ++starts), -1, extra);
  }
  json call(const std::string& cmd, const json& args = json::object()) {
    const auto reply = host->call(++id, cmd, args);
    EXPECT_TRUE(reply) << cmd << ": no reply\n" << host->err();
    return reply ? *reply : json();
  }
  json ok(const std::string& cmd, const json& args = json::object()) {
    const json r = call(cmd, args);
    EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r.dump() << "\n" << host->err();
    return r.value("ok", json());
  }
  static json credentials(const ProductUser& u) { return {{"request", {{"email", u.email}, {"password", "pw"}}}}; }
  json login(const ProductUser& u) { return ok("login", credentials(u)); }
  std::string create_grupo(const ProductUser& u, const std::string& nombre) {
    return ok("create_grupo", {{"usuarioId", u.id}, {"input", {{"nombre", nombre}, {"nivel_id", 1}, {"tipo", "regular"}}}})
        .value("id", "");
  }
  std::optional<std::string> item(const char* account) {
    auto v = home->keyring().get(build::APP_IDENTIFIER, account).value();
    return v ? std::optional<std::string>(std::string(v->view())) : std::nullopt;
  }
  // Whose the stored tokens are: the access token's user as the server knows it, and the
  // refresh token's as the stand-in names it ("r-<user>-<n>").
  std::optional<std::string> access_user() {
    const auto access = item(security::SESSION_ACCESS);
    return access ? server.holder_of(*access).value_or("an unknown user") : std::optional<std::string>();
  }
  std::optional<std::string> refresh_user() {
    const auto refresh = item(security::SESSION_REFRESH);
    if (!refresh) return std::nullopt;
    for (const ProductUser& u : {ana, bea})
      if (refresh->starts_with("r-" + u.id + "-")) return u.id;
    return "an unknown user";
  }
  int64_t count(const std::string& sql) {
    auto pool = home->open_database();
    auto c = pool->get().value();
    return db::query_scalar<int64_t>(*c, sql).value();
  }

  FakeProductServer server{{ana, bea}};
  std::unique_ptr<HeadlessApp> home = std::make_unique<HeadlessApp>();
  TempDir outputs;
  std::unique_ptr<RunningHost> host;
  int starts = 0, id = 0;
};

// Bea signs in over Ana's session, and the program is killed in the middle of writing one item
// of Bea's pair (held there, its temporary made, as a crash or a power cut stops it), each item
// in turn: after the next start the keychain holds one user's tokens or none, and the session
// answered is that user's or nobody's.
// Also on a fresh home, whose first sign-in is killed: the session left stored is the store's
// recorded owner's after the restart.
TEST_F(OneOwnerHeadlessTest, AKillAtEitherKeychainWriteOfASignInLeavesNoPairOfTwoUsers) {
  const std::vector<const char*> held_items = {security::SESSION_ACCESS, security::SESSION_REFRESH};
  for (const bool over_another : {true, false})
  for (const char* held : held_items) {
    SCOPED_TRACE(fmt::format("{}, {}", held, over_another ? "over another user's session" : "a first sign-in"));
    host.reset();
    home = std::make_unique<HeadlessApp>();
    if (over_another) {
      start();
      login(ana);
      host->close_input();
      ASSERT_EQ(host->wait_exit(std::chrono::seconds(60)), 0) << host->err();
    }

    start({{"MARVOLT_TEST_HOLD_KEYCHAIN_WRITE", held}});
    host->send(request(++id, "login", credentials(bea)));
    const std::filesystem::path item_path = home->keyring().item_path(build::APP_IDENTIFIER, held);
    const auto half_written = [&] {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(item_path.parent_path(), ec))
        if (durable::is_replace_leftover(e.path().filename().string(), item_path.filename().string())) return true;
      return false;
    };
    ASSERT_TRUE(eventually(half_written, std::chrono::seconds(60))) << host->err();
    host->kill_now();

    start();
    const json session = ok("get_session");
    const auto access = access_user(), refresh = refresh_user();
    if (access && refresh) {
      EXPECT_EQ(*access, *refresh) << "the access token's user beside another's refresh token";
    }
    const std::optional<std::string> answered =
        session.value("authenticated", false) ? session.value("user_id", json()).get<std::string>() : std::optional<std::string>();
    EXPECT_EQ(answered, access);
    if (answered) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM configuracion_local WHERE clave = 'last_user_id' AND valor = '" + *answered + "'"), 1)
          << "the session's user is the store's recorded owner";
    }
    host->close_input();
    ASSERT_EQ(host->wait_exit(std::chrono::seconds(60)), 0) << host->err();
  }
}

// An earlier build killed between a sign-in's two writes left Bea's access token beside Ana's
// refresh token. Once the server refuses Bea's access token, the sync's refresh answers Ana's
// pair: the session ends there instead of becoming Ana's, nothing of Bea's store reaches Ana's
// account, and Bea's group waits in the outbox for her next sign-in, which sends it to hers.
TEST_F(OneOwnerHeadlessTest, ARefreshThatAnswersAnotherUsersPairEndsTheSessionAndPushesNothing) {
  start();
  login(ana);
  const auto anas_refresh = item(security::SESSION_REFRESH);
  ASSERT_TRUE(anas_refresh);
  login(bea);
  const std::string grupo = create_grupo(bea, "Martes");
  ASSERT_TRUE(home->keyring().set(build::APP_IDENTIFIER, security::SESSION_REFRESH, *anas_refresh));
  server.expire_session(bea.id, /*refresh_too=*/false);

  call("trigger_sync");
  EXPECT_FALSE(server.store(ana.id).entity("grupo", grupo)) << "Bea's group was pushed as Ana's";
  EXPECT_TRUE(server.store(ana.id).entities().empty());
  EXPECT_EQ(ok("get_session").value("authenticated", true), false);
  EXPECT_FALSE(item(security::SESSION_ACCESS));
  EXPECT_FALSE(item(security::SESSION_REFRESH));
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_id = '{}' AND estado IN "
                              "('pendiente', 'error')",
                              grupo)),
            1)
      << "the group waits in the outbox";
  EXPECT_EQ(count("SELECT COUNT(*) FROM configuracion_local WHERE clave = 'last_user_id' AND valor = '" + bea.id + "'"), 1);

  EXPECT_EQ(login(bea).value("device_owner_changed", true), false);
  EXPECT_EQ(ok("trigger_sync").value("errors", -1), 0);
  EXPECT_TRUE(server.store(bea.id).entity("grupo", grupo));
  EXPECT_TRUE(server.store(ana.id).entities().empty());
  host->close_input();
  ASSERT_EQ(host->wait_exit(std::chrono::seconds(60)), 0) << host->err();
}

// Ana's new group was refused once; a newer change of it reached the server, and the program was
// killed before it had dropped the older failure (its sign-out's push reached the server, whose
// reply never came back; the row is then marked as the program marks it on that reply). With
// nothing pending, the next sign-out answers ok: the server holds the group as last written.
TEST_F(OneOwnerHeadlessTest, AFailureTheServerHoldsNewerDoesNotHoldTheSignOut) {
  start();
  login(ana);
  const std::string grupo = create_grupo(ana, "Martes");
  server.store(ana.id).script_push("grupo", grupo, PushScript::rejected("server_error"));
  call("trigger_sync");
  ASSERT_EQ(count("SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'error'"), 1);
  ok("update_grupo", {{"id", grupo}, {"input", {{"nombre", "Jueves"}}}});

  auto gate = server.hold_next("/api/sync/push");
  host->send(request(++id, "logout"));
  gate->await_waiting(1);
  host->kill_now();
  gate->release();
  {
    auto pool = home->open_database();
    auto c = pool->get().value();
    ASSERT_EQ(db::execute(*c, "UPDATE cola_sincronizacion SET estado = 'sincronizado' WHERE estado = 'pendiente'").value(), 1);
  }
  ASSERT_EQ(server.store(ana.id).entity("grupo", grupo)->data.value("nombre", ""), "Jueves");

  start();
  EXPECT_EQ(ok("logout"), json(nullptr));
  EXPECT_FALSE(item(security::SESSION_ACCESS));
  host->close_input();
  ASSERT_EQ(host->wait_exit(std::chrono::seconds(60)), 0) << host->err();
}

// ---- one computer, two users: one owner of the store and the session -------------------------

namespace one_owner {

constexpr const char* kU1 = "c1c1c1c1-2222-4333-8444-000000000001";
constexpr const char* kU2 = "c2c2c2c2-2222-4333-8444-000000000002";
constexpr const char* kU1Email = "uno@example.org";
constexpr const char* kU2Email = "dos@example.org";

// A tiny tmpfs mounted on a folder, so that the folder's writes fail as on a full disk once it is
// filled. Only root can mount: elsewhere skip_reason() says why.
class TinyFileSystem {
 public:
  explicit TinyFileSystem(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0)
      skip_reason_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
  }
  ~TinyFileSystem() {
    if (skip_reason_.empty() && ::umount(folder_.c_str()) != 0) (void)::umount2(folder_.c_str(), MNT_DETACH);
  }
  const std::string& skip_reason() const { return skip_reason_; }
  // Fills the file system to its last byte. The items are linked into a folder beside them
  // first, so that a sign-in that deletes the stored pair before it writes the new one gets no
  // room back.
  void fill() {
    std::filesystem::create_directory(folder_ / "held");
    for (const auto& e : std::filesystem::directory_iterator(folder_))
      if (e.is_regular_file()) std::filesystem::create_hard_link(e.path(), folder_ / "held" / e.path().filename());
    std::ofstream filler(folder_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  void free_space() {
    std::filesystem::remove(folder_ / "filler");
    std::filesystem::remove_all(folder_ / "held");
  }

 private:
  std::filesystem::path folder_;
  std::string skip_reason_;
};

// The names made in a folder (a create or a rename into it), seen as the kernel tells them.
class FolderWatch {
 public:
  explicit FolderWatch(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    std::filesystem::create_directories(folder);
    if (fd_ >= 0) (void)::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  // True once a name beginning with `prefix` has appeared; false when none did within `bound`.
  bool wait_for(const std::string& prefix, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    alignas(inotify_event) char buffer[8192];
    while (fd_ >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && std::string(e->name).starts_with(prefix)) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return false;
  }

 private:
  int fd_;
};

// One computer of two users against the stand-in product server: the program's host, what its
// store and its keychain say, and what the server holds of each user.
class OneComputer {
 public:
  OneComputer() : server_({{kU1, kU1Email}, {kU2, kU2Email}}) {}

  std::map<std::string, std::string> env() const {
    return {{"MARVOLT_TEST_SERVER_URL", server_.origin()},
            {"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()}};
  }
  HeadlessApp& app() { return app_; }
  FakeProductServer& server() { return server_; }
  std::filesystem::path keyring_dir() const { return app_.keyring().dir(); }

  void start() {
    host_.reset();
    host_ = std::make_unique<RunningHost>(app_.data_home(), outputs_ / fmt::format("host-{}", ++starts_), -1, env());
    ASSERT_TRUE(host_->call(++id_, "get_session", json::object())) << host_->err();
  }
  void stop() {
    host_->close_input();
    ASSERT_EQ(host_->wait_exit(std::chrono::seconds(60)), 0) << host_->err();
    host_.reset();
  }
  void kill() {
    host_->kill_now();
    host_.reset();
  }
  RunningHost& host() { return *host_; }

  int send(const std::string& cmd, const json& args = json::object()) {
    host_->send(request(++id_, cmd, args));
    return id_;
  }
  json await(int id) {
    const auto reply = host_->wait_reply(id, std::chrono::seconds(60));
    EXPECT_TRUE(reply) << "no answer to request " << id << "\n" << host_->err();
    return reply ? *reply : json();
  }
  json call(const std::string& cmd, const json& args = json::object()) { return await(send(cmd, args)); }
  json ok(const std::string& cmd, const json& args = json::object()) {
    const json r = call(cmd, args);
    EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r.dump() << "\n" << host_->err();
    return r.value("ok", json());
  }
  static json login_args(const char* email) { return {{"request", {{"email", email}, {"password", "pw"}}}}; }
  static json grupo_args(const char* user, int n) {
    return {{"usuarioId", user}, {"input", {{"nombre", fmt::format("Grupo {}", n)}, {"nivel_id", 1}, {"tipo", "regular"}}}};
  }
  // The group's id, or empty when the write was refused.
  std::string create_grupo(const char* user, int n) {
    const json r = call("create_grupo", grupo_args(user, n));
    return r.contains("ok") ? r["ok"].value("id", "") : "";
  }
  void sync() {
    const json r = ok("trigger_sync");
    EXPECT_EQ(r.value("errors", -1), 0) << r.dump();
  }

  // The subject of the stored access token; none when none is stored.
  std::optional<std::string> session_subject() const {
    auto token = app_.keyring().get(build::APP_IDENTIFIER, security::SESSION_ACCESS).value();
    if (!token) return std::nullopt;
    const std::string text(token->view());
    const size_t a = text.find('.'), b = text.find('.', a + 1);
    const auto payload = base64url_decode(std::string_view(text).substr(a + 1, b - a - 1));
    return payload ? json::parse(*payload).value("sub", "") : "undecodable";
  }
  std::optional<std::string> store_owner() const {
    auto pool = app_.open_database();
    auto c = pool->get().value();
    return db::query_optional(*c, "SELECT valor FROM configuracion_local WHERE clave = 'last_user_id'",
                              [](const db::Row& r) { return r.get<std::string>(0); })
        .value();
  }
  // The group ids the store's outbox still has to send.
  std::set<std::string> waiting_grupos() const {
    auto pool = app_.open_database();
    auto c = pool->get().value();
    const auto ids = db::query(*c, "SELECT entidad_id FROM cola_sincronizacion WHERE entidad_tipo = 'grupo' AND estado = 'pendiente'",
                               [](const db::Row& r) { return r.get<std::string>(0); })
                         .value();
    return {ids.begin(), ids.end()};
  }
  // The group ids of the user's dumps.
  std::set<std::string> dumped_grupos(const char* user) const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(app_.data_dir())) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with(std::string("unsynced_") + user + "_") || !name.ends_with(".json")) continue;
      std::ifstream in(e.path());
      const json dump = json::parse(in);
      for (const json& row : dump["rows"])
        if (row["entidad_tipo"] == "grupo") out.insert(row["entidad_id"].get<std::string>());
    }
    return out;
  }
  // What a failure shows: the owners, the data directory's names, the waiting groups and the end
  // of the host's standard error.
  std::string debug_text() const {
    std::string t = "\nowner " + store_owner().value_or("-") + ", session " + session_subject().value_or("-") + "\n";
    for (const auto& e : std::filesystem::directory_iterator(app_.data_dir())) t += e.path().filename().string() + "\n";
    for (const auto& g : waiting_grupos()) t += "waiting " + g + "\n";
    const std::string err = host_ ? host_->err() : "";
    return t + (err.size() > 3000 ? err.substr(err.size() - 3000) : err);
  }
  bool on_server(const char* user, const std::string& grupo) { return server_.store(user).entity("grupo", grupo).has_value(); }

  // The store's recorded owner and the stored session's user are one (or nobody is signed in),
  // and the first user's group is theirs: waiting in their store, in their dump or on their
  // account, and never on the other user's.
  void expect_one_owner(const std::string& grupo, const std::string& when) {
    SCOPED_TRACE(when);
    const auto subject = session_subject();
    const auto owner = store_owner();
    if (subject) {
      EXPECT_EQ(subject, owner) << "the stored session's user and the store's recorded owner";
    }
    const bool kept = (owner == kU1 && waiting_grupos().contains(grupo)) || dumped_grupos(kU1).contains(grupo) ||
                      on_server(kU1, grupo);
    EXPECT_TRUE(kept) << "the first user's group is in their store, their dump or on their account" << debug_text();
    EXPECT_FALSE(on_server(kU2, grupo)) << "the first user's group reached the other user's account";
  }

  // The rest of the day: the second user signs in and syncs, then the first: the group reaches
  // the first user's account and never the second's.
  void expect_group_reaches_only_its_owner(const std::string& grupo) {
    EXPECT_EQ(ok("login", login_args(kU2Email))["user_id"], kU2);
    expect_one_owner(grupo, "the second user signed in");
    sync();
    EXPECT_FALSE(on_server(kU2, grupo)) << "the first user's group was pushed under the second user";
    EXPECT_EQ(ok("login", login_args(kU1Email))["user_id"], kU1);
    sync();
    EXPECT_TRUE(on_server(kU1, grupo)) << "the first user's group reached their account";
    EXPECT_FALSE(on_server(kU2, grupo));
  }

 private:
  FakeProductServer server_;
  HeadlessApp app_;
  TempDir outputs_;
  std::unique_ptr<RunningHost> host_;
  int starts_ = 0;
  int id_ = 0;
};

// The keyring folder is full when the second user signs in: the sign-in answers the keychain's
// error, the first user's store stands as it was (with their session, or nobody signed in), and
// after a restart (space freed)
// the first user's unsent group goes to their account alone.
TEST(OneOwnerHandOverHeadlessTest, AKeychainThatCannotStoreTheNewPairLeavesTheStoreAndTheSessionAsTheyWere) {
  OneComputer pc;
  TinyFileSystem keyring(pc.keyring_dir());
  if (!keyring.skip_reason().empty()) GTEST_SKIP() << keyring.skip_reason();
  pc.start();
  pc.ok("login", OneComputer::login_args(kU1Email));
  const std::string grupo = pc.create_grupo(kU1, 1);
  ASSERT_FALSE(grupo.empty());

  keyring.fill();
  const json refused = pc.call("login", OneComputer::login_args(kU2Email));
  EXPECT_EQ(refused.value("error", json()).value("type", ""), "Keychain") << refused.dump();
  // The sign-in deletes the stored pair before it writes the new one: the first user stays
  // signed in, or nobody is; the store is theirs either way.
  const auto subject = pc.session_subject();
  EXPECT_TRUE(!subject || *subject == kU1) << subject.value_or("");
  EXPECT_EQ(pc.store_owner(), kU1);
  EXPECT_TRUE(pc.waiting_grupos().contains(grupo)) << "the first user's group still waits in their store";
  EXPECT_TRUE(pc.dumped_grupos(kU1).empty());
  if (subject) {
    EXPECT_EQ(pc.ok("list_grupos", {{"usuarioId", kU1}}).size(), 1u);
  }

  keyring.free_space();
  pc.stop();
  pc.start();
  pc.expect_one_owner(grupo, "after the restart");
  pc.expect_group_reaches_only_its_owner(grupo);
  pc.stop();
}

// The program is killed as the second user's sign-in writes each of its files: the new session's
// two keychain items and the first user's dump. After the restart the store and the session name
// one user, and the first user's unsent group is in their store or their dump, then on their
// account alone.
TEST(OneOwnerHandOverHeadlessTest, AKillAtEachStepOfTheHandOverLeavesOneOwnerAfterTheRestart) {
  struct Step {
    const char* what;
    bool in_keyring;  // else the data directory
    std::string prefix;
  };
  // The temporaries the writes make beside their files: "<item>.tmp-…" in the keyring folder,
  // "<dump>.new-…" in the data directory.
  const auto item_file = [](const char* account) {
    return platform::FileKeychainStore("/").item_path(build::APP_IDENTIFIER, account).filename().string() + ".";
  };
  const std::vector<Step> steps = {
      {"the new access token", true, item_file(security::SESSION_ACCESS)},
      {"the new refresh token", true, item_file(security::SESSION_REFRESH)},
      {"the first user's dump", false, std::string("unsynced_") + kU1 + "_"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    OneComputer pc;
    pc.start();
    pc.ok("login", OneComputer::login_args(kU1Email));
    const std::string grupo = pc.create_grupo(kU1, 1);
    ASSERT_FALSE(grupo.empty());

    FolderWatch watch(step.in_keyring ? pc.keyring_dir() : pc.app().data_dir());
    pc.send("login", OneComputer::login_args(kU2Email));
    EXPECT_TRUE(watch.wait_for(step.prefix, std::chrono::seconds(60))) << "the sign-in never wrote " << step.what;
    pc.kill();

    pc.start();
    pc.expect_one_owner(grupo, "after the restart");
    pc.expect_group_reaches_only_its_owner(grupo);
    pc.stop();
  }
}

// Groups are made for the first user while the second user's sign-in waits for the server and
// then hands the store over, again and again: each write answered ok is in the first user's dump
// (or refused), and at the end on the first user's account, never on the second's.
TEST(OneOwnerHandOverHeadlessTest, EveryWriteAnsweredOkWhileAnotherUserSignsInIsInTheDump) {
  OneComputer pc;
  pc.start();
  pc.ok("login", OneComputer::login_args(kU1Email));
  std::vector<std::string> answered;
  int n = 0;
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    auto gate = pc.server().hold_next("/api/auth/login");
    const int signing_in = pc.send("login", OneComputer::login_args(kU2Email));
    gate->await_waiting(1);
    // A first batch of writes is answered while the sign-in waits for the server; the server's
    // reply comes while the second is on its way, and batches follow until the sign-in has
    // answered.
    std::vector<std::string> this_round;
    bool answered_sign_in = false;
    for (int batch = 0; batch < 200 && !answered_sign_in; ++batch) {
      std::vector<int> ids;
      for (int i = 0; i < 8; ++i) ids.push_back(pc.send("create_grupo", OneComputer::grupo_args(kU1, ++n)));
      if (batch == 1) gate->release();
      for (const int id : ids) {
        const json r = pc.await(id);
        if (r.contains("ok")) this_round.push_back(r["ok"].value("id", ""));
      }
      answered_sign_in = pc.host().wait_reply(signing_in, std::chrono::milliseconds(0)).has_value();
    }
    const json signed_in = pc.await(signing_in);
    ASSERT_EQ(signed_in.value("ok", json()).value("user_id", ""), kU2) << signed_in.dump();
    const std::set<std::string> dumped = pc.dumped_grupos(kU1);
    for (const std::string& id : this_round) EXPECT_TRUE(dumped.contains(id)) << "answered ok, yet not in the dump: " << id;
    answered.insert(answered.end(), this_round.begin(), this_round.end());
    EXPECT_EQ(pc.ok("login", OneComputer::login_args(kU1Email))["user_id"], kU1);
  }
  ASSERT_FALSE(answered.empty());
  pc.sync();
  for (const std::string& id : answered) {
    EXPECT_TRUE(pc.on_server(kU1, id)) << id;
    EXPECT_FALSE(pc.on_server(kU2, id)) << id;
  }
  pc.stop();
}

}  // namespace one_owner

}  // namespace
}  // namespace marvolt::testing
