// The product-server client behind the desktop's proxy: a stand-in proxy on loopback that
// opens tunnels or refuses them, and the server under a name that the proxy is used for
// (loopback addresses never go through one), routed to a loopback server.
#include <gtest/gtest.h>

#include "config/environment.hpp"
#include "http/client.hpp"
#include "support/fake_proxy.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"

namespace marvolt::http {
namespace {

using testing::ClosedPort;
using testing::FakeProxy;
using testing::FakeServer;
using testing::Reply;
using testing::ScopedEnv;

constexpr const char* kHost = "api.marvolt.test";

// The server as "https://api.marvolt.test", its connections routed to a loopback server whose
// certificate names it (or, with `named` false, does not), and the proxy environment cleared
// but for what the test sets.
class ProxyTest : public ::testing::Test {
 protected:
  explicit ProxyTest(bool named = true)
      : server({.tls = true, .extra_names = named ? std::vector<std::string>{kHost} : std::vector<std::string>{}}) {
    hooks.route_host(kHost, server);
    config::set_api_base_url_override(std::string("https://") + kHost);
    server.route("POST", "/api/auth/devices", {Reply::json(200, R"([{"device_id":"d1"}])")});
  }

  Result<json> devices() { return post_json<json>("/api/auth/devices", "tok", "{}"); }

  ScopedEnv https_proxy{"https_proxy", nullptr}, https_proxy_upper{"HTTPS_PROXY", nullptr},
      all_proxy{"all_proxy", nullptr}, all_proxy_upper{"ALL_PROXY", nullptr}, no_proxy{"no_proxy", nullptr},
      no_proxy_upper{"NO_PROXY", nullptr};
  FakeServer server;
  testing::ScopedClientHooks hooks;
  FakeProxy proxy;
};

TEST_F(ProxyTest, RequestsGoThroughTheProxysTunnel) {
  ScopedEnv via("https_proxy", proxy.url());
  EXPECT_EQ(devices().value(), json::parse(R"([{"device_id":"d1"}])"));
  EXPECT_EQ(proxy.connects(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
}

// The proxy's own answer to CONNECT is no reply of the server: neither 403 (which would read as
// the server's "Forbidden"), nor 407, nor a gateway failure.
TEST_F(ProxyTest, AProxyThatRefusesTheTunnelIsTheProxysNetworkError) {
  ScopedEnv via("https_proxy", proxy.url());
  const std::vector<std::pair<int, std::string>> cases = {
      {403, "the proxy refused the connection to api.marvolt.test:443 (403 Forbidden)"},
      {407, "the proxy refused the connection to api.marvolt.test:443 (407 Proxy Authentication Required); it "
            "asks for a user name and password"},
      {502, "the proxy refused the connection to api.marvolt.test:443 (502 Bad Gateway)"},
  };
  for (const auto& [status, text] : cases) {
    proxy.refuse(status, std::string(reason_phrase(static_cast<uint16_t>(status))));
    EXPECT_EQ(devices().error(), AppError::network(text)) << status;
  }
  EXPECT_EQ(server.requests().size(), 0u);

  proxy.tunnel();
  EXPECT_TRUE(devices());
}

TEST_F(ProxyTest, AProxyPortWithNothingBehindItDidNotAnswer) {
  ClosedPort nothing;
  ScopedEnv via("https_proxy", nothing.url());
  const auto r = devices();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
  EXPECT_TRUE(r.error().message().starts_with("the proxy 127.0.0.1 did not answer (")) << r.error().message();
  EXPECT_NE(r.error().message().find(std::to_string(nothing.port())), std::string::npos) << r.error().message();
}

// Proxy credentials in the setting never reach a message.
TEST_F(ProxyTest, AProxysCredentialsStayOutOfItsFailure) {
  ClosedPort nothing;
  ScopedEnv via("https_proxy", "http://ana:s3cret@127.0.0.1:" + std::to_string(nothing.port()));
  const auto r = devices();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().find("s3cret"), std::string::npos) << r.error().message();
  EXPECT_TRUE(r.error().message().starts_with("the proxy 127.0.0.1 did not answer")) << r.error().message();
}

// The desktop's exemptions hold beside the loopback ones.
TEST_F(ProxyTest, HostsTheDesktopExemptsBypassTheProxy) {
  ScopedEnv via("https_proxy", proxy.url());
  for (const char* list : {"api.marvolt.test", ".marvolt.test", "example.org, marvolt.test"}) {
    ScopedEnv exempt("no_proxy", list);
    EXPECT_TRUE(devices()) << list;
    EXPECT_TRUE(proxy.connects().empty()) << list;
  }
  ScopedEnv upper("NO_PROXY", "marvolt.test");
  EXPECT_TRUE(devices());
  EXPECT_TRUE(proxy.connects().empty());
}

class UnnamedServerProxyTest : public ProxyTest {
 protected:
  UnnamedServerProxyTest() : ProxyTest(false) {}
};

// The tunnel opens ("200 Connection established") but the server's certificate does not name
// it: nothing reached the server, and no 200 is taken for its answer.
TEST_F(UnnamedServerProxyTest, ACertificateRefusedBehindAnOpenTunnelIsATransportError) {
  ScopedEnv via("https_proxy", proxy.url());
  const auto r = devices();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::network("the server's certificate was not accepted: SSL: no alternative certificate "
                                         "subject name matches target host name 'api.marvolt.test'"));
  EXPECT_EQ(proxy.connects().size(), 1u);
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace marvolt::http
