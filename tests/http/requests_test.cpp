// The request functions against a scripted server over TLS: what they send, how each status
// maps to a result, and what each send leaves in the recent-request log.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "build_config.hpp"
#include "core/server_clock.hpp"
#include "core/time.hpp"
#include "diagnostic/http_recent.hpp"
#include "http/client.hpp"
#include "http/test_hooks.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_server.hpp"

namespace marvolt::http {
namespace {

using testing::FakeServer;
using testing::Reply;
using testing::ScopedClientHooks;

class RequestsTest : public ::testing::Test {
 protected:
  FakeServer server{{.tls = true}};
  ScopedClientHooks hooks{server};
};

enum class Fn { PostJson, GetJson, PostWithClient, GetPublic };

Result<json> call(Fn fn, const std::string& path, const std::string& token = "tok") {
  switch (fn) {
    case Fn::PostJson: return post_json<json>(path, token, R"({"k":1})");
    case Fn::GetJson: return get_json<json>(path, token);
    case Fn::PostWithClient: {
      const Client client = build_api_client().value();
      return post_json_with_client<json>(client, path, token, json{{"k", 1}});
    }
    case Fn::GetPublic: return get_json_public<json>(path);
  }
  return fail(AppError::network("unreachable"));
}

const char* method_of(Fn fn) { return fn == Fn::GetJson || fn == Fn::GetPublic ? "GET" : "POST"; }

TEST_F(RequestsTest, EveryStatusMapsByFunction) {
  const AppError unauthorized = AppError::unauthorized("Session expired or invalid");
  const AppError limited = AppError::network("Rate limited. Please try again later.");
  auto server_error = [](const std::string& s) { return AppError::network("Server error (" + s); };
  auto get_error = [](const std::string& s) { return AppError::network("GET /api/x returned " + s); };
  struct Case {
    Reply reply;
    Result<json> post, get, with_client, public_get;
  };
  const json ok = {{"a", 1}};
  const std::string conflict_body = R"({"error":"Email taken"})";
  const std::vector<Case> cases = {
      {Reply::json(200, R"({"a":1})"), ok, ok, ok, ok},
      {Reply::json(201, R"({"a":1})"), ok, ok, ok, ok},
      {Reply::text(204, ""), json(nullptr), json(nullptr), json(nullptr), json(nullptr)},
      {Reply::json(401, "nope"), fail(unauthorized), fail(unauthorized), fail(unauthorized),
       fail(get_error("401 Unauthorized: nope"))},
      {Reply::json(409, conflict_body), fail(AppError::conflict(ConflictKind::email_exists())),
       fail(get_error("409 Conflict: " + conflict_body)), fail(server_error("409 Conflict): " + conflict_body)),
       fail(get_error("409 Conflict: " + conflict_body))},
      {Reply::json(429, "slow down"), fail(limited), fail(limited), fail(limited), fail(limited)},
      {Reply::text(503, "down"), fail(server_error("503 Service Unavailable): down")),
       fail(get_error("503 Service Unavailable: down")), fail(server_error("503 Service Unavailable): down")),
       fail(get_error("503 Service Unavailable: down"))},
      {Reply::text(404, ""), fail(server_error("404 Not Found): ")), fail(get_error("404 Not Found: ")),
       fail(server_error("404 Not Found): ")), fail(get_error("404 Not Found: "))},
      {Reply::text(599, "odd"), fail(server_error("599 <unknown status code>): odd")),
       fail(get_error("599 <unknown status code>: odd")), fail(server_error("599 <unknown status code>): odd")),
       fail(get_error("599 <unknown status code>: odd"))},
      // A redirect to another base domain is not followed: the 3xx is the reply.
      {Reply::redirect(302, "https://elsewhere.example/x"), fail(server_error("302 Found): ")),
       fail(get_error("302 Found: ")), fail(server_error("302 Found): ")), fail(get_error("302 Found: "))},
  };
  for (const Case& c : cases) {
    server.route("POST", "/api/x", {c.reply});
    server.route("GET", "/api/x", {c.reply});
    const std::vector<std::pair<Fn, const Result<json>*>> expected = {
        {Fn::PostJson, &c.post}, {Fn::GetJson, &c.get}, {Fn::PostWithClient, &c.with_client}, {Fn::GetPublic, &c.public_get}};
    for (const auto& [fn, want] : expected) {
      const Result<json> got = call(fn, "/api/x");
      SCOPED_TRACE(::testing::Message() << "status " << c.reply.status << " via " << method_of(fn) << " fn " << int(fn));
      ASSERT_EQ(got.has_value(), want->has_value()) << (got ? got->dump() : got.error().display());
      if (got) {
        EXPECT_EQ(*got, **want);
      } else {
        EXPECT_EQ(got.error(), want->error()) << got.error().display();
      }
    }
  }
}

TEST_F(RequestsTest, SendsTheTokenTypeAndBodyAsGiven) {
  server.route("POST", "/api/items/1", {Reply::json(200, "{}")});
  server.route("GET", "/api/items/1", {Reply::json(200, "{}")});
  ASSERT_TRUE(post_json<json>("/api/items/1?x=1", "tok-1", R"({"b": [1, 2]})"));
  ASSERT_TRUE(get_json<json>("/api/items/1?y=2", "tok-2"));
  ASSERT_TRUE(get_json_public<json>("/api/items/1"));
  ASSERT_TRUE(post_json_with_client<json>(build_api_client().value(), "/api/items/1", "tok-3",
                                          PullBatchRequest{{{"sesion", -3}, {"grupo", 9}}}));
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 4u);
  const std::string agent = std::string("Marvolt/") + build::VERSION;
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("user-agent"), agent);
    EXPECT_EQ(r.header("accept"), "*/*");
  }
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/api/items/1?x=1");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"b": [1, 2]})");
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].path, "/api/items/1?y=2");
  EXPECT_EQ(sent[1].header("authorization"), "Bearer tok-2");
  EXPECT_FALSE(sent[1].has_header("content-type"));
  EXPECT_FALSE(sent[2].has_header("authorization"));
  EXPECT_EQ(sent[3].header("authorization"), "Bearer tok-3");
  EXPECT_EQ(sent[3].body,
            R"({"buckets":[{"entity_type":"sesion","last_sync_version":-3},{"entity_type":"grupo","last_sync_version":9}]})");
}

// The handles a client keeps serve requests of every kind in turn: each goes out with its own
// method, body, token and headers, nothing carried over from the requests before it.
TEST(KeptHandleTest, EachRequestGoesOutAsGivenWhateverCameBefore) {
  FakeServer server({.tls = true});
  ScopedClientHooks hooks{server};
  for (const char* m : {"GET", "HEAD", "POST", "PATCH", "PUT", "DELETE"}) server.route(m, "/api/m", {Reply::json(200, "{}")});
  struct Case {
    std::string method, body, token;
    std::vector<Header> headers;
  };
  const std::vector<Case> cases = {
      {"POST", R"({"a":1})", "tok-1", {{"content-type", "application/json"}}},
      {"HEAD", "", "", {}},
      {"PATCH", "bb", "tok-2", {}},
      {"GET", "", "", {}},
      {"POST", "", "", {{"User-Agent", "Other/1"}}},
      {"DELETE", "", "tok-3", {}},
      {"GET", "", "tok-4", {{"x-extra", "1"}}},
      {"PUT", "ccc", "", {}},
      {"HEAD", "", "", {}},
      {"POST", "d", "", {}},
  };
  const Client client = build_api_client().value();
  for (const Case& c : cases) {
    Request r;
    r.method = c.method;
    r.url = server.origin() + "/api/m";
    r.headers = c.headers;
    r.body = c.body;
    if (!c.token.empty()) with_bearer(r, c.token);
    const auto reply = client.send(std::move(r));
    ASSERT_TRUE(reply) << c.method << ": " << reply.error().text;
    EXPECT_EQ(reply->status, 200) << c.method;
  }
  const auto sent = server.requests("/api/m");
  ASSERT_EQ(sent.size(), cases.size());
  const std::string agent = std::string("Marvolt/") + build::VERSION;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message() << i << " " << c.method);
    EXPECT_EQ(sent[i].method, c.method);
    EXPECT_EQ(sent[i].body, c.body);
    EXPECT_EQ(sent[i].header("authorization"), c.token.empty() ? "" : "Bearer " + c.token);
    EXPECT_EQ(sent[i].headers.count("user-agent"), 1u);
    EXPECT_EQ(sent[i].header("user-agent"), c.headers.empty() || c.headers[0].name != "User-Agent" ? agent : "Other/1");
    // libcurl names a form for a body whose type the request does not give.
    EXPECT_EQ(sent[i].has_header("content-type"), c.method != "GET" && c.method != "HEAD");
    EXPECT_EQ(sent[i].header("content-type") == "application/json", i == 0);
    EXPECT_EQ(sent[i].has_header("x-extra"), !c.headers.empty() && c.headers[0].name == "x-extra");
  }
}

// The server's time is read off the sync cycle's replies alone (POSTs on the cycle's client, which
// no cache answers), and only off a success: a proxy's error page carries the proxy's clock, and a
// GET may be a cached copy as old as it was first made.
TEST_F(RequestsTest, OnlyTheSyncRepliesTellTheServersTime) {
  using namespace std::chrono;
  server.set_clock_ahead(hours(3));
  const auto near = [](system_clock::time_point a, system_clock::time_point b) { return a - b < 3s && b - a < 3s; };
  server_clock::reset();
  server.route("POST", "/api/x", {Reply::json(200, "{}")});
  server.route("GET", "/api/x", {Reply::json(200, "{}")});
  for (Fn fn : {Fn::PostJson, Fn::GetJson, Fn::GetPublic}) ASSERT_TRUE(call(fn, "/api/x")) << method_of(fn);
  server.route("POST", "/api/x", {Reply::json(502, "bad gateway"), Reply::json(200, "{}")});
  EXPECT_FALSE(call(Fn::PostWithClient, "/api/x"));
  EXPECT_FALSE(server_clock::offset());
  EXPECT_TRUE(near(clock_now(), system_clock::now()));
  ASSERT_TRUE(call(Fn::PostWithClient, "/api/x"));
  EXPECT_TRUE(near(clock_now(), system_clock::now() + hours(3))) << utc_now_iso();
  server_clock::reset();
}

TEST_F(RequestsTest, PullBatchRequestWithoutBucketsIsAnEmptyList) {
  EXPECT_EQ(codec::write(PullBatchRequest{}).dump(), R"({"buckets":[]})");
}

TEST_F(RequestsTest, ATokenWithAControlCharacterNeverReachesAHeader) {
  server.route("POST", "/api/x", {Reply::json(200, "{}")});
  for (const std::string& token : std::vector<std::string>{"a\r\nX-Injected: 1", "a\nb", "a\x01", "a\x7f"}) {
    const auto r = post_json<json>("/api/x", token, "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Network) << r.error().display();
    const auto last = diagnostic::http_recent_snapshot().back();
    EXPECT_EQ(last.path, "/api/x");
    EXPECT_FALSE(last.status);
  }
  EXPECT_EQ(server.count("/api/x"), 0u);
}

TEST_F(RequestsTest, EachSendIsRecordedWithItsCallersPath) {
  server.route("POST", "/api/sesiones/0f8fad5b-d9cb-469f-a165-70867728950e/image", {Reply::text(500, "broken")});
  server.route("GET", "/api/red/stats", {Reply::json(200, R"({"n":12345})")});
  (void)post_json<json>("/api/sesiones/0f8fad5b-d9cb-469f-a165-70867728950e/image", "t", "{}");
  (void)get_json<json>("/api/red/stats", "t");
  const auto log = diagnostic::http_recent_snapshot();
  ASSERT_GE(log.size(), 2u);
  const auto& post = log[log.size() - 2];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/api/sesiones/:id/image");
  EXPECT_EQ(post.status, 500);
  EXPECT_EQ(post.size_bytes, 6u);
  const auto& get = log.back();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.path, "/api/red/stats");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.size_bytes, 11u);
}

TEST_F(RequestsTest, UsersMeOutcomes) {
  struct Case {
    Reply reply;
    UsersMeOutcome::Kind kind;
    std::string failure;  // the failure text's beginning
  };
  const std::vector<Case> cases = {
      {Reply::json(200, "{}"), UsersMeOutcome::Kind::Reply, ""},
      {Reply::json(200, R"({"email":"a@b.c","authRole":"admin","perfilRol":null,"badges":["x"],"welcome_seen_at":"w"})"),
       UsersMeOutcome::Kind::Reply, ""},
      {Reply::json(200, ""), UsersMeOutcome::Kind::Failure, "decode /users/me: "},
      {Reply::json(200, R"({"badges":null})"), UsersMeOutcome::Kind::Failure, "decode /users/me: "},
      {Reply::json(200, R"({"email":"a","email":"b"})"), UsersMeOutcome::Kind::Failure,
       "decode /users/me: duplicate field `email`"},
      {Reply::json(201, "{}"), UsersMeOutcome::Kind::Failure, "/users/me HTTP 201"},
      {Reply::json(500, "{}"), UsersMeOutcome::Kind::Failure, "/users/me HTTP 500"},
      {Reply::json(401, "{}"), UsersMeOutcome::Kind::Unauthorized, ""},
  };
  for (const Case& c : cases) {
    server.route("POST", "/api/users/me", {c.reply});
    const UsersMeOutcome got = post_users_me("tok");
    SCOPED_TRACE(c.reply.body);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_TRUE(got.failure_text().starts_with(c.failure)) << got.failure_text();
  }
  server.route("POST", "/api/users/me", {cases[1].reply});
  const UsersMeOutcome full = post_users_me("tok");
  EXPECT_EQ(full.reply.email, "a@b.c");
  EXPECT_EQ(full.reply.auth_role, "admin");
  EXPECT_FALSE(full.reply.perfil_rol);
  EXPECT_EQ(full.reply.badges, std::vector<std::string>{"x"});
  EXPECT_EQ(full.reply.welcome_seen_at, "w");
  const auto sent = server.requests("/api/users/me").back();
  EXPECT_EQ(sent.body, "{}");
  EXPECT_EQ(sent.header("authorization"), "Bearer tok");
  EXPECT_EQ(sent.header("content-type"), "application/json");
}

TEST_F(RequestsTest, NothingIsSentFromTheMainThread) {
  server.route("GET", "/api/x", {Reply::json(200, "{}")});
  Result<json> got = json();
  std::thread([&] {
    runtime::mark_main_thread();
    got = get_json<json>("/api/x", "t");
  }).join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), AppError::Kind::Network);
  EXPECT_EQ(server.count("/api/x"), 0u);
}

TEST(RequestsNoServerTest, AClosedPortIsOffline) {
  int port = 0;
  {
    FakeServer gone;
    port = gone.port();
  }
  ASSERT_TRUE(set_test_server_url("http://127.0.0.1:" + std::to_string(port)));
  const auto r = get_json<json>("/api/x", "t");
  clear_test_overrides();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::network_offline());
  EXPECT_FALSE(diagnostic::http_recent_snapshot().back().status);
}

// Refused, and named as a certificate the check refused: not taken for a network that is down.
TEST(RequestsNoServerTest, AServerOutsideTheTrustedRootsIsRefused) {
  FakeServer stranger({.tls = true, .own_ca = true});
  stranger.route("GET", "/api/x", {Reply::json(200, "{}")});
  ScopedClientHooks hooks(stranger);
  const auto r = get_json<json>("/api/x", "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::network("the server's certificate was not accepted: SSL certificate problem: unable "
                                         "to get local issuer certificate"));
  EXPECT_EQ(stranger.count("/api/x"), 0u);
}

TEST_F(RequestsTest, AStalledServerTimesOut) {
  auto gate = std::make_shared<testing::Gate>();
  server.route("GET", "/api/slow", {Reply::json(200, "{}").held_by(gate)});
  hooks.set_timeout(std::chrono::milliseconds(300));
  const auto r = get_json<json>("/api/slow", "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::network_timeout());
  EXPECT_FALSE(diagnostic::http_recent_snapshot().back().status);
  gate->release();
}

TEST_F(RequestsTest, APlainHttpTargetIsRefusedUnsent) {
  FakeServer plain;
  plain.route("GET", "/api/x", {Reply::json(200, "{}")});
  const Client client = build_api_client().value();
  Request request;
  request.url = plain.origin() + "/api/x";
  const auto r = client.send(std::move(request));
  ASSERT_FALSE(r);
  EXPECT_EQ(classify_send_error(r.error()).kind(), AppError::Kind::Network);
  EXPECT_EQ(plain.count("/api/x"), 0u);
}

TEST_F(RequestsTest, AnUnreadableCaFileFailsTheClientAndSendsNothing) {
  server.route("GET", "/api/x", {Reply::json(200, "{}")});
  set_test_ca_file("/nonexistent/ca.pem");
  const auto client = build_api_client();
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().message().starts_with("Failed to build HTTP client: cannot read CA file /nonexistent/ca.pem"))
      << client.error().display();
  const auto r = get_json<json>("/api/x", "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), client.error());
  const UsersMeOutcome me = post_users_me("t");
  EXPECT_EQ(me.failure_text(), "http client: " + client.error().display());
  EXPECT_EQ(server.count("/api/x"), 0u);
}

// ---- the clients' settings and the tests' overrides --------------------------------------------
TEST(ClientSettingsTest, SettingsFollowEachChangeOfTheOverrides) {
  http::clear_test_overrides();
  const auto built_in = program_client_settings(build::API_CA_FILE, std::chrono::seconds(30)).value();
  EXPECT_EQ(built_in.timeout, std::chrono::seconds(30));
  EXPECT_FALSE(built_in.allow_loopback_http);

  set_test_timeout(std::chrono::milliseconds(1234));
  EXPECT_EQ(program_client_settings(build::API_CA_FILE, std::chrono::seconds(30)).value().timeout,
            std::chrono::milliseconds(1234));
  set_test_timeout(std::chrono::milliseconds(4321));
  EXPECT_EQ(program_client_settings(build::API_CA_FILE, std::chrono::seconds(30)).value().timeout,
            std::chrono::milliseconds(4321));
  // Another caller's own time-out, with the override gone.
  set_test_timeout(std::nullopt);
  EXPECT_EQ(program_client_settings(build::API_CA_FILE, std::chrono::seconds(7)).value().timeout, std::chrono::seconds(7));

  ASSERT_TRUE(set_test_connect_to({"api.example.test:443:127.0.0.1:1"}).has_value());
  EXPECT_EQ(program_client_settings(build::API_CA_FILE, std::chrono::seconds(30)).value().connect_to,
            std::vector<std::string>{"api.example.test:443:127.0.0.1:1"});
  clear_test_overrides();
  EXPECT_TRUE(program_client_settings(build::API_CA_FILE, std::chrono::seconds(30)).value().connect_to.empty());

  // A CA file that cannot be read fails every time, not only the first.
  set_test_ca_file("/nonexistent/marvolt-test-ca.pem");
  EXPECT_FALSE(program_client_settings(build::API_CA_FILE, std::chrono::seconds(30)).has_value());
  EXPECT_FALSE(program_client_settings(build::API_CA_FILE, std::chrono::seconds(30)).has_value());
  clear_test_overrides();
}

// Requests to a TLS server, then to a plain-http one: the second needs the plain http the first
// one's settings did not allow.
TEST(ClientSettingsTest, RequestsFollowTheServerTheHooksNameNext) {
  FakeServer tls_server{{.tls = true}};
  FakeServer plain_server;
  tls_server.route("GET", "/api/where", {Reply::json(200, R"({"at":"tls"})")});
  plain_server.route("GET", "/api/where", {Reply::json(200, R"({"at":"plain"})")});
  {
    testing::ScopedClientHooks hooks(tls_server);
    for (int i = 0; i < 3; ++i) {
      auto r = get_json<json>("/api/where", "tok");
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ((*r)["at"], "tls");
    }
  }
  {
    testing::ScopedClientHooks hooks(plain_server);
    auto r = get_json<json>("/api/where", "tok");
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ((*r)["at"], "plain");
  }
  // With the hooks gone, plain http is no longer allowed.
  EXPECT_FALSE(program_client_settings(build::API_CA_FILE, std::chrono::seconds(30)).value().allow_loopback_http);
}


}  // namespace
}  // namespace marvolt::http
