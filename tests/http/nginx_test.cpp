// The product-server client through a real nginx in front of the stand-in server, as the program
// meets a production server: HTTPS, HTTP/2 where the server offers it (libcurl asks for it in
// every TLS handshake), and kept connections that the server closes on its own terms, here after
// a second idle and after two requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/client.hpp"
#include "http/test_hooks.hpp"
#include "support/eventually.hpp"
#include "support/fake_external_services.hpp"
#include "support/fake_server.hpp"
#include "support/nginx.hpp"

namespace marvolt::http {
namespace {

using testing::FakeServer;
using testing::Nginx;
using testing::Reply;

// The sites of the suite's nginx, in this order.
enum NginxSite : size_t {
  // A kept connection serves no second request: nginx takes it and closes the connection
  // unanswered. That is what a client meets when the server closes an idle connection just as
  // its request goes out, made certain.
  kDropsKeptConnections,
  kHttp11,
  kHttp2,
  // The same over HTTP/2: the request on the kept connection is refused in HTTP/2's framing
  // layer, as when the server ends a connection with a GOAWAY just as a request goes out on it.
  kDropsKeptHttp2Streams,
};

const char* const kPaddedHead = "/api/padded-head";

class NginxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    upstream_ = new FakeServer();
    upstream_->route("GET", "/api/red/stats", {Reply::json(200, "{}")});
    for (const char* path : {"/api/feed/list", "/api/sync/push", "/api/share"})
      upstream_->route("POST", path, {Reply::json(200, "{}")});
    upstream_->route("POST", "/api/users/me", {Reply::json(200, R"({"email":"ana@example.org"})")});
    const Reply padded = Reply::json(200, "{}").header("X-Padding", std::string(200 * 1024, 'a'));
    upstream_->route("GET", kPaddedHead, {padded});
    upstream_->route("POST", kPaddedHead, {padded});

    const std::string proxy = "    location / { proxy_pass " + upstream_->origin() + "; }\n";
    const std::string drop_kept = "    if ($connection_requests != 1) { return 444; }\n";
    nginx_ = new Nginx({{.http2 = false, .directives = drop_kept + proxy},
                        {.http2 = false, .directives = proxy},
                        {.http2 = true, .directives = proxy},
                        {.http2 = true, .directives = drop_kept + proxy}},
                       // Room for the padded head on its way from the stand-in server.
                       "  keepalive_timeout 1s;\n  keepalive_requests 2;\n"
                       "  proxy_buffer_size 1m;\n  proxy_buffers 4 1m;\n  proxy_busy_buffers_size 1m;\n");
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete upstream_;
  }
  void SetUp() override {
    if (nginx_->missing()) GTEST_SKIP() << nginx_->problem();
    ASSERT_TRUE(nginx_->available()) << nginx_->problem();
    set_test_ca_file(FakeServer::ca_file().string());
  }
  void TearDown() override { clear_test_overrides(); }

  static void use_site(NginxSite site) {
    if (auto r = set_test_server_url(nginx_->origin(site)); !r) FAIL() << r.error().display();
  }
  static void reads_are_answered_on(NginxSite site);

  static FakeServer* upstream_;
  static Nginx* nginx_;
};

FakeServer* NginxTest::upstream_ = nullptr;
Nginx* NginxTest::nginx_ = nullptr;

// Every read meets a kept connection that the server has dropped, time after time on the same
// pooled connections, over HTTP/1.1 and over HTTP/2: each is sent again on a fresh connection
// and answered, the server seeing it once.
TEST_F(NginxTest, AReadIsAnsweredWhenTheKeptConnectionIsDeadEveryTime) {
  for (const NginxSite site : {kDropsKeptConnections, kDropsKeptHttp2Streams}) {
    SCOPED_TRACE(site == kDropsKeptConnections ? "HTTP/1.1" : "HTTP/2");
    reads_are_answered_on(site);
  }
}

// A change sent on a kept HTTP/2 connection whose stream the server refuses is not sent again:
// it fails, and the server has not carried it out.
TEST_F(NginxTest, AChangeRefusedOnAKeptHttp2ConnectionIsNotSentAgain) {
  use_site(kDropsKeptHttp2Streams);
  const size_t before = upstream_->count("/api/share");
  ASSERT_TRUE(get_json<json>("/api/red/stats", "tok"));  // leaves its connection kept, just used
  const auto change = post_json<json>("/api/share", "tok", "{}");
  ASSERT_FALSE(change) << "answered";
  EXPECT_EQ(change.error().kind(), AppError::Kind::Network) << change.error().display();
  EXPECT_EQ(upstream_->count("/api/share"), before);
  const std::string origin = nginx_->origin(kDropsKeptHttp2Streams);
  const std::string refused = origin.substr(origin.rfind(':') + 1) + " HTTP/2.0 POST /api/share 444";
  const auto refusals = [&] {
    const auto lines = nginx_->logged();
    return std::count(lines.begin(), lines.end(), refused);
  };
  EXPECT_TRUE(testing::eventually([&] { return refusals() > 0; })) << "nginx logged no \"" << refused << "\"";
  EXPECT_EQ(refusals(), 1) << "sent once only";
}

void NginxTest::reads_are_answered_on(NginxSite site) {
  use_site(site);
  const Client cycle = build_sync_cycle_client().value();
  struct Case {
    const char* what;
    const char* path;
    std::function<std::optional<std::string>()> send;  // the failure, if any
  };
  auto failure = [](const auto& r) -> std::optional<std::string> {
    if (r) return std::nullopt;
    return r.error().display();
  };
  const std::vector<Case> cases = {
      {"a GET", "/api/red/stats", [&] { return failure(get_json<json>("/api/red/stats", "tok")); }},
      {"a POST that only reads", "/api/feed/list",
       [&] { return failure(post_json<json>("/api/feed/list", "tok", "{}", BodyKind::Query)); }},
      {"the account check", "/api/users/me",
       [&]() -> std::optional<std::string> {
         const UsersMeOutcome outcome = post_users_me("tok");
         if (outcome.kind == UsersMeOutcome::Kind::Reply) return std::nullopt;
         return outcome.failure_text();
       }},
      {"the sync cycle's push", "/api/sync/push",
       [&] { return failure(post_json_with_client<json>(cycle, "/api/sync/push", "tok", json::object())); }},
  };
  constexpr int kSends = 8;
  for (const Case& c : cases) {
    const size_t before = upstream_->count(c.path);
    for (int i = 0; i < kSends; ++i) {
      const auto failed = c.send();
      EXPECT_FALSE(failed) << c.what << ", send " << i + 1 << ": " << *failed;
    }
    EXPECT_EQ(upstream_->count(c.path) - before, size_t{kSends}) << c.what;
  }

  // Sixteen at once, each on a pooled connection of its own that the server drops.
  constexpr int kAtOnce = 16;
  const size_t before = upstream_->count("/api/red/stats");
  std::atomic<int> failed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kAtOnce; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < kSends; ++i)
        if (!get_json<json>("/api/red/stats", "tok")) ++failed;
    });
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(upstream_->count("/api/red/stats") - before, size_t{kAtOnce * kSends});
}

// A change is not trusted to a connection idle for longer than servers commonly keep one, even
// one that looks alive: it goes out on a fresh connection and is carried out once.
TEST_F(NginxTest, AChangeAfterAnIdlePauseTakesAFreshConnection) {
  const testing::ScopedVirtualClock virtual_time;
  use_site(kDropsKeptConnections);
  const size_t before = upstream_->count("/api/share");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(get_json<json>("/api/red/stats", "tok"));  // leaves its connection kept
    virtual_time->advance(KEPT_CONNECTION_TRUST + std::chrono::milliseconds(1));
    const auto change = post_json<json>("/api/share", "tok", "{}");
    EXPECT_TRUE(change) << change.error().display();
  }
  EXPECT_EQ(upstream_->count("/api/share") - before, 3u);
}

// A reply head too large to read says so in the same words whether it came over HTTP/1.1 or
// over HTTP/2, where libcurl on its own reports an empty reply.
TEST_F(NginxTest, AHeadTooLargeToReadIsToldAlikeOverHttp11AndHttp2) {
  const AppError too_large = AppError::network("the reply's header is too large to read (over 100 KiB in one line)");
  struct Case {
    NginxSite site;
    const char* protocol;  // as nginx logs it
  };
  for (const Case& c : {Case{kHttp11, "HTTP/1.1"}, Case{kHttp2, "HTTP/2.0"}}) {
    use_site(c.site);
    const std::vector<std::pair<const char*, Result<json>>> sent = {
        {"a GET", get_json<json>(kPaddedHead, "tok")},
        {"a POST that only reads", post_json<json>(kPaddedHead, "tok", "{}", BodyKind::Query)},
        {"a POST that changes something", post_json<json>(kPaddedHead, "tok", "{}")},
    };
    for (const auto& [what, reply] : sent) {
      ASSERT_FALSE(reply) << c.protocol << ", " << what << ": answered";
      EXPECT_EQ(reply.error().display(), too_large.display()) << c.protocol << ", " << what;
    }

    const std::string port = nginx_->origin(c.site).substr(nginx_->origin(c.site).rfind(':') + 1);
    const std::string served = port + " " + c.protocol + " GET " + kPaddedHead + " 200";
    EXPECT_TRUE(testing::eventually([&] {
      const auto lines = nginx_->logged();
      return std::find(lines.begin(), lines.end(), served) != lines.end();
    })) << "nginx served no \"" << served << "\"";
  }
}

}  // namespace
}  // namespace marvolt::http
