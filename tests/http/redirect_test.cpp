// The redirect rule of the product-server client, as a table and on live loopback hops.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "core/text.hpp"
#include "diagnostic/http_recent.hpp"
#include "http/client.hpp"
#include "support/fake_server.hpp"

namespace marvolt::http {
namespace {

using testing::FakeServer;
using testing::Reply;
using testing::ScopedClientHooks;

TEST(RedirectRuleTest, SameBaseDomainBetweenConsecutiveHops) {
  using D = RedirectDecision;
  struct Case {
    std::vector<std::string> visited;
    std::string next;
    D want;
  };
  const std::vector<Case> cases = {
      {{"https://a.b.c/x"}, "https://x.b.c/y", D::Follow},
      {{"https://a.b.c/x"}, "https://a.b.d/y", D::Stop},
      {{"https://b.c/x"}, "https://w.b.c/y", D::Follow},
      {{"https://api.marvolt.app/x"}, "https://API.Marvolt.app:8443/y", D::Follow},
      {{"https://localhost/x"}, "https://localhost/y", D::Follow},
      {{"https://localhost/x"}, "https://otherhost/y", D::Stop},
      // Consecutive hops are compared, not the first URL.
      {{"https://a.one.com/", "https://b.two.com/"}, "https://c.two.com/", D::Follow},
      {{"https://a.one.com/", "https://b.two.com/"}, "https://c.one.com/", D::Stop},
      // A dotted address counts like a name: its last two parts.
      {{"http://127.0.0.1/"}, "http://127.1.0.1/", D::Follow},
      {{"http://127.0.0.1/"}, "http://127.0.0.2/", D::Stop},
      {{"https://a.b.c/"}, "file:///etc/passwd", D::Stop},
      {{"https://a.b.c/"}, "not a url", D::Stop},
      // An http target of the same base is followed here and refused when sent.
      {{"https://a.b.c/"}, "http://x.b.c/", D::Follow},
      {{"https://a.b.c/1", "https://a.b.c/2", "https://a.b.c/3", "https://a.b.c/4"}, "https://a.b.c/5", D::Follow},
      {{"https://a.b.c/1", "https://a.b.c/2", "https://a.b.c/3", "https://a.b.c/4", "https://a.b.c/5"},
       "https://a.b.c/6", D::TooMany},
  };
  for (const Case& c : cases) EXPECT_EQ(redirect_rule(c.visited, c.next), c.want) << c.visited.back() << " -> " << c.next;
}

TEST(RedirectRuleTest, BaseDomainIsTheLastTwoLabels) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.b.c", "b.c"}, {"b.c", "b.c"}, {"c", "c"}, {"x.y.marvolt.app", "marvolt.app"}, {"127.0.0.1", "0.1"}, {"", ""}};
  for (const auto& [host, want] : cases) EXPECT_EQ(base_domain(host), want) << host;
}

// Two servers on different loopback addresses of the plain-http test setup.
class LiveRedirectTest : public ::testing::Test {
 protected:
  FakeServer first;
  ScopedClientHooks hooks{first};
};

TEST_F(LiveRedirectTest, FollowedWithinTheBaseAndStoppedOutsideIt) {
  FakeServer same_base({.host = "127.1.0.1"});
  FakeServer other_base({.host = "127.0.0.2"});
  same_base.route("POST", "/there", {Reply::json(200, R"({"arrived":true})")});
  other_base.route("POST", "/there", {Reply::json(200, R"({"arrived":true})")});
  first.route("POST", "/api/near", {Reply::redirect(307, same_base.origin() + "/there")});
  first.route("POST", "/api/far", {Reply::redirect(307, other_base.origin() + "/there")});

  EXPECT_EQ(post_json<json>("/api/near", "tok", R"({"k":1})").value(), (json{{"arrived", true}}));
  const auto hop = same_base.requests("/there");
  ASSERT_EQ(hop.size(), 1u);
  EXPECT_EQ(hop[0].method, "POST");  // 307 keeps the method and the body
  EXPECT_EQ(hop[0].body, R"({"k":1})");
  EXPECT_FALSE(hop[0].has_header("authorization")) << "the token is not carried to another host";
  // The log keeps the caller's path once, with the final status.
  EXPECT_EQ(diagnostic::http_recent_snapshot().back().path, "/api/near");
  EXPECT_EQ(diagnostic::http_recent_snapshot().back().status, 200);

  const auto far = post_json<json>("/api/far", "tok", "{}");
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error(), AppError::network("Server error (307 Temporary Redirect): "));
  EXPECT_EQ(other_base.count("/there"), 0u);
}

// The token goes only where scheme, host and port all stay the same: a 307 or 308 to another
// port of the same host carries the request and its body on, without the token.
TEST_F(LiveRedirectTest, TheTokenStaysWithItsOrigin) {
  FakeServer other_port;
  other_port.route("POST", "/api/sync/pull", {Reply::json(200, "{}")});
  for (int status : {307, 308}) {
    first.route("POST", "/api/sync/pull", {Reply::redirect(status, other_port.origin() + "/api/sync/pull")});
    ASSERT_TRUE(post_json<json>("/api/sync/pull", "tok", R"({"k":1})")) << status;
    const auto hop = other_port.requests("/api/sync/pull").back();
    EXPECT_EQ(hop.body, R"({"k":1})") << status;
    EXPECT_FALSE(hop.has_header("authorization")) << status;
  }
}

TEST_F(LiveRedirectTest, FourHopsAreFollowedAndTheFifthFails) {
  for (int i = 1; i <= 5; ++i)
    first.route("GET", "/api/hop" + std::to_string(i), {Reply::redirect(302, "/api/hop" + std::to_string(i + 1))});
  first.route("GET", "/api/hop6", {Reply::json(200, R"("end")")});
  first.route("GET", "/api/start4", {Reply::redirect(302, "/api/hop3")});  // 4 redirects: hop3..hop6

  EXPECT_EQ(get_json<json>("/api/start4", "tok").value(), json("end"));
  const auto r = get_json<json>("/api/hop1", "tok");  // 5 redirects
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
  EXPECT_NE(r.error().message().find("too many redirects"), std::string::npos) << r.error().message();
}

TEST_F(LiveRedirectTest, A302TurnsAPostIntoAGetWithTheTokenKeptOnTheSameHost) {
  first.route("POST", "/api/old", {Reply::redirect(302, "/api/new")});
  first.route("GET", "/api/new", {Reply::json(200, "{}")});
  ASSERT_TRUE(post_json<json>("/api/old", "tok", R"({"k":1})"));
  const auto hop = first.requests("/api/new");
  ASSERT_EQ(hop.size(), 1u);
  EXPECT_EQ(hop[0].body, "");
  EXPECT_EQ(hop[0].header("authorization"), "Bearer tok");
}

TEST(LiveRedirectTlsTest, ARedirectToPlainHttpIsRefused) {
  FakeServer secure({.tls = true});
  FakeServer plain;
  ScopedClientHooks hooks(secure);
  plain.route("GET", "/x", {Reply::json(200, "{}")});
  secure.route("GET", "/api/down", {Reply::redirect(302, "http://127.0.0.1:" + std::to_string(plain.port()) + "/x")});
  const auto r = get_json<json>("/api/down", "tok");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Network) << r.error().display();
  EXPECT_EQ(plain.count("/x"), 0u);
}

// The origin the bearer and a credential body stay within is read from a URL exactly as libcurl
// reads the URL it connects to, however the URL is written.
TEST(UrlPartsTest, EachUrlReadsAsLibcurlReadsIt) {
  auto libcurl = [](const std::string& url) -> std::optional<UrlParts> {
    CURLU* u = curl_url();
    std::optional<UrlParts> out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
      auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
        char* p = nullptr;
        if (curl_url_get(u, which, &p, flags) != CURLUE_OK || !p) return std::nullopt;
        std::string s(p);
        curl_free(p);
        return s;
      };
      out = UrlParts{ascii_lower(part(CURLUPART_SCHEME).value_or("")), ascii_lower(part(CURLUPART_HOST).value_or("")),
                     part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or(""), part(CURLUPART_PATH).value_or("/"),
                     part(CURLUPART_QUERY)};
    }
    curl_url_cleanup(u);
    return out;
  };
  for (const std::string url : {
           "https://api.marvolt.app/api/sync/pull", "HTTPS://API.Marvolt.App:8443/a/b?x=1&y=%41", "http://127.0.0.1:39211/x",
           "https://h", "https://h:443", "https://h:0443/", "https://h:65536/", "https://h:/", "https://h?q",
           "https://h/p?", "https://h/p#f", "https://h/a/../b", "https://h/a/./b", "https://h/.well-known/x",
           "https://h/a/%2e%2e/b", "https://h/a%20b", "https://user:pw@h/x", "https://h@evil.example/x",
           "https://evil.example\\@h/x", "https://h.evil.example/x", "https://127.1/x", "https://0x7f.0.0.1/x",
           "https://2130706433/x", "https://127.000.0.1/x", "https://1password.com/x", "https://[::1]:8443/x",
           "https://h./x", "https://a..b/x", "https://h/x y", "https://h/\x01", "ftp://h/x", "https:/h/x",
           "https:h/x", "//h/x", "h/x", "", "https://h//x?a=b?c/d", "https://xn--bcher-kva.example/x",
           "https://b\xc3\xbc" "cher.example/x", "https://h_h/x", "https://h:8443:1/x", "https://h/x?%zz"}) {
    const auto ours = parse_url(url);
    const auto theirs = libcurl(url);
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << url;
    if (!ours) continue;
    EXPECT_EQ(ours->scheme, theirs->scheme) << url;
    EXPECT_EQ(ours->host, theirs->host) << url;
    EXPECT_EQ(ours->port, theirs->port) << url;
    EXPECT_EQ(ours->path, theirs->path) << url;
    EXPECT_EQ(ours->query, theirs->query) << url;
  }
}

}  // namespace
}  // namespace marvolt::http
