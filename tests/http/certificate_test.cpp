// A server certificate that the check refuses is named as such, not taken for a network that is
// down: an expired certificate or a party in the middle must not look like being offline.
#include <gtest/gtest.h>

#include "http/client.hpp"
#include "support/fake_server.hpp"

namespace marvolt::http {
namespace {

using testing::FakeServer;
using testing::Reply;

TEST(CertificateTest, ARefusedCertificateSaysWhatTheCheckRefused) {
  struct Case {
    FakeServer::Options options;
    std::string text;
  };
  const std::vector<Case> cases = {
      // On IPv6 loopback, with a certificate that names 127.0.0.1 and localhost only.
      {{.tls = true, .host = "::1", .certify_host = false},
       "the server's certificate was not accepted: SSL: no alternative certificate subject name matches target host "
       "name '::1'"},
      // Issued by an authority nobody trusts: tests/http/requests_test.cpp.
  };
  for (const Case& c : cases) {
    FakeServer server(c.options);
    testing::ScopedClientHooks hooks(server);
    server.route("POST", "/api/auth/devices", {Reply::json(200, "[]")});
    const auto r = post_json<json>("/api/auth/devices", "tok", "{}");
    ASSERT_FALSE(r) << server.origin();
    EXPECT_EQ(r.error(), AppError::network(c.text)) << server.origin();
    EXPECT_TRUE(server.requests().empty());
  }
}

}  // namespace
}  // namespace marvolt::http
