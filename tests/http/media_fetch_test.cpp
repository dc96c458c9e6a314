// Image downloads: the media host on one loopback server, the edge proxy on another, both
// reached under their real names with certificates of the tests' CA.
#include <gtest/gtest.h>

#include "build_config.hpp"
#include "diagnostic/http_recent.hpp"
#include "http/media_fetch.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"

namespace marvolt::http {
namespace {

using testing::FakeServer;
using testing::Reply;
using testing::ScopedClientHooks;

const std::string kMedia = build::MEDIA_HOST_PRODUCTION;
// Stands for a host that is not one of the media hosts. It leads to the same server as they do, so
// a difference in outcome comes from the name alone.
const std::string kOther = "images.example.org";

// Taken from the configured fallback address, so the routing and the certificate follow that
// setting. The address must parse, as the result is used without a check.
std::string edge_host() { return parse_url(build::MEDIA_FALLBACK_BASE_URL)->host; }

class MediaFetchTest : public ::testing::Test {
 protected:
  MediaFetchTest() { testing::LogCapture::instance().clear(); }

  // Returns a value only so that it can initialise a member, which makes it run at a fixed point
  // between the hooks and the client.
  bool route_hosts() {
    hooks.route_host(kMedia, media);
    hooks.route_host(build::MEDIA_HOST_STAGING, media);
    hooks.route_host(kOther, media);
    hooks.route_host(edge_host(), edge);
    return true;
  }

  std::string fallback_url(const std::string& path) { return std::string(build::MEDIA_FALLBACK_BASE_URL) + path; }

  // The client connects under the real host names and checks the certificate against them, so each
  // name routed to a server must also be in that server's certificate.
  FakeServer media{{.tls = true, .extra_names = {kMedia, build::MEDIA_HOST_STAGING, kOther}}};
  FakeServer edge{{.tls = true, .extra_names = {edge_host()}}};
  ScopedClientHooks hooks;
  bool routed = route_hosts();  // before the client, which takes its settings when built
  Client client = build_media_client().value();
};

TEST_F(MediaFetchTest, TemporaryFailuresOfAMediaHostGoThroughTheFallbackOnce) {
  const std::vector<Reply> temporary = {Reply::text(503, "busy"), Reply::text(429, "slow"), Reply::text(500, "")};
  for (const Reply& failure : temporary) {
    // Routing the path again replaces the reply of the round before, so each round meets just one
    // kind of failure.
    media.route("GET", "/covers/a.jpg", {failure});
    edge.route("GET", "/covers/a.jpg", {Reply::text(200, "JPEGBYTES", "image/jpeg")});
    // The edge server keeps its requests over all three rounds, so a single new request is shown
    // by the difference and not by the total.
    const size_t before = edge.count("/covers/a.jpg");
    EXPECT_EQ(fetch_media(client, "https://" + kMedia + "/covers/a.jpg").value(), "JPEGBYTES") << failure.status;
    const auto sent = edge.requests("/covers/a.jpg");
    ASSERT_EQ(sent.size(), before + 1);
    // The edge is asked under its own name, and this header tells it which media host the path
    // belongs to.
    EXPECT_EQ(sent.back().header("x-forwarded-host"), kMedia);
  }
  // The header is meant for the edge only; a request to the media host itself goes out without it,
  // and without credentials.
  EXPECT_FALSE(media.requests().front().has_header("x-forwarded-host"));
  EXPECT_FALSE(media.requests().front().has_header("authorization"));
  const auto warns = testing::LogCapture::instance().find("primary media host failed; retrying through the fallback provider");
  ASSERT_EQ(warns.size(), temporary.size());
  EXPECT_EQ(warns[0].target, "media::fetch");
  EXPECT_EQ(warns[0].fields["fallback"], fallback_url("/covers/a.jpg"));
  // The first warning belongs to the first failure in the list, the 503.
  EXPECT_EQ(warns[0].fields["error"], "fetch https://" + kMedia + "/covers/a.jpg: HTTP 503 Service Unavailable");
}

TEST_F(MediaFetchTest, APermanentFailureOrAnotherHostHasNoFallback) {
  media.route("GET", "/a.jpg", {Reply::text(404, "")});
  EXPECT_EQ(fetch_media(client, "https://" + kMedia + "/a.jpg").error().message(),
            "fetch https://" + kMedia + "/a.jpg: HTTP 404 Not Found");
  // Both names reach the same server, so the route set above answers 404 here too.
  EXPECT_EQ(fetch_media(client, "https://" + kOther + "/a.jpg").error().message(),
            "fetch https://" + kOther + "/a.jpg: HTTP 404 Not Found");
  // A 500 would send a media host's request to the fallback, as the test above shows; from another
  // host it is final.
  media.route("GET", "/b.jpg", {Reply::text(500, "")});
  EXPECT_EQ(fetch_media(client, "https://" + kOther + "/b.jpg").error().message(),
            "fetch https://" + kOther + "/b.jpg: HTTP 500 Internal Server Error");
  EXPECT_TRUE(edge.requests().empty());
}

TEST_F(MediaFetchTest, TheFallbackKeepsPathAndQueryAndDropsTheFragment) {
  media.route("GET", "/p/x.png", {Reply::text(502, "")});
  edge.route("GET", "/p/x.png", {Reply::text(200, "PNG", "image/png")});
  // The staging host counts as a media host too. The part after # is not sent, while the query
  // goes to the edge unchanged.
  EXPECT_EQ(fetch_media(client, "https://" + std::string(build::MEDIA_HOST_STAGING) + "/p/x.png?v=2&s=1#top").value(),
            "PNG");
  ASSERT_EQ(edge.count("/p/x.png"), 1u);
  // Requests are counted by path alone, but the recorded path keeps the query, so both can be
  // checked.
  EXPECT_EQ(edge.requests("/p/x.png")[0].path, "/p/x.png?v=2&s=1");
  EXPECT_EQ(edge.requests("/p/x.png")[0].header("x-forwarded-host"), build::MEDIA_HOST_STAGING);
}

TEST_F(MediaFetchTest, BothAttemptsFailing) {
  media.route("GET", "/z.jpg", {Reply::text(503, "")});
  edge.route("GET", "/z.jpg", {Reply::text(404, "")});
  // The message joins both failures, the media host's first. The fallback address appears twice:
  // once to name the fallback and once at the start of the fallback's own error.
  EXPECT_EQ(fetch_media(client, "https://" + kMedia + "/z.jpg").error().message(),
            "fetch https://" + kMedia + "/z.jpg: HTTP 503 Service Unavailable; fallback " + fallback_url("/z.jpg") +
                ": fetch " + fallback_url("/z.jpg") + ": HTTP 404 Not Found");
}

TEST_F(MediaFetchTest, PlainHttpOnAMediaHostIsRefusedAndFetchedThroughTheFallback) {
  // This route would answer if the request were sent, so the count of 0 below shows that it never
  // arrived.
  media.route("GET", "/h.jpg", {Reply::text(200, "PRIMARY")});
  edge.route("GET", "/h.jpg", {Reply::text(200, "EDGE")});
  EXPECT_EQ(fetch_media(client, "http://" + kMedia + "/h.jpg").value(), "EDGE");
  EXPECT_EQ(media.count("/h.jpg"), 0u);
}

TEST_F(MediaFetchTest, AStalledMediaHostTimesOutIntoTheFallback) {
  auto gate = std::make_shared<testing::Gate>();
  // The reply is held back until the gate is released, which stands for a server that accepts the
  // request and then says nothing.
  media.route("GET", "/slow.jpg", {Reply::text(200, "late").held_by(gate)});
  edge.route("GET", "/slow.jpg", {Reply::text(200, "EDGE")});
  hooks.set_timeout(std::chrono::milliseconds(300));
  // A client takes its settings when it is built, so the short timeout needs a new one; the
  // fixture's client was built before the timeout was set.
  const Client quick = build_media_client().value();
  EXPECT_EQ(fetch_media(quick, "https://" + kMedia + "/slow.jpg").value(), "EDGE");
  // Lets go of the reply that is still held, now that the fetch has given up on it.
  gate->release();
}

TEST_F(MediaFetchTest, FourRedirectsToAnyHostAreFollowedAndTheFifthFails) {
  for (int i = 1; i <= 5; ++i)
    media.route("GET", "/r" + std::to_string(i), {Reply::redirect(302, "/r" + std::to_string(i + 1))});
  media.route("GET", "/r6", {Reply::text(200, "FINAL")});
  // The jump itself counts as a hop: /jump to /r3, /r4, /r5 and /r6 makes four. From /r1 it takes
  // five to reach /r6, one too many.
  media.route("GET", "/jump", {Reply::redirect(301, "https://" + kOther + "/r3")});
  edge.route("GET", "/r1", {Reply::text(200, "EDGE")});
  EXPECT_EQ(fetch_media(client, "https://" + kMedia + "/jump").value(), "FINAL");  // another host, 4 hops
  // Five redirects fail as a transport failure, so the media host's fallback is tried.
  EXPECT_EQ(fetch_media(client, "https://" + kMedia + "/r1").value(), "EDGE");
  // The same five hops on a host without a fallback, so the error comes through to the caller
  // instead of being hidden by the edge's reply.
  const auto from_other = fetch_media(client, "https://" + kOther + "/r1");
  ASSERT_FALSE(from_other);
  EXPECT_NE(from_other.error().message().find("too many redirects"), std::string::npos) << from_other.error().message();
}

TEST_F(MediaFetchTest, BodiesAreCappedAtTenMebibytes) {
  const size_t limit = kMediaBodyLimit;
  Reply exact = Reply::text(200, "", "image/jpeg");
  exact.streamed_bytes = limit;
  // Copied from the reply of exactly the limit, then made one byte longer, so the two differ in
  // size only.
  Reply streamed = exact;
  streamed.streamed_bytes = limit + 1;
  Reply declared = Reply::text(200, "tiny", "image/jpeg");
  // The length announced is one byte over the limit although the body is just four bytes, so this
  // reply is refused for what it declares and not for what arrives.
  declared.declared_length = limit + 1;
  media.route("GET", "/exact.jpg", {exact});
  media.route("GET", "/streamed.jpg", {streamed});
  media.route("GET", "/declared.jpg", {declared});
  // The edge could answer both paths, so a count of 0 below means that it was not asked, not that
  // it had nothing to give.
  edge.route("GET", "/streamed.jpg", {Reply::text(200, "EDGE")});
  edge.route("GET", "/declared.jpg", {Reply::text(200, "EDGE")});

  // The limit is inclusive: 10485760 bytes, which is 10 times 1024 times 1024, still pass.
  EXPECT_EQ(fetch_media(client, "https://" + kMedia + "/exact.jpg").value().size(), limit);
  for (const std::string path : {"/streamed.jpg", "/declared.jpg"}) {
    const auto r = fetch_media(client, "https://" + kMedia + path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), "fetch https://" + kMedia + path + ": body larger than 10485760 bytes");
    EXPECT_EQ(edge.count(path), 0u) << "too large is not worth a retry";
  }
}

TEST_F(MediaFetchTest, DownloadsAreNotInTheRequestLog) {
  media.route("GET", "/n.jpg", {Reply::text(200, "N")});
  // Puts a known entry at the end of the request log. Had the download been recorded, it would
  // come after the marker and be the last entry instead.
  diagnostic::record_http_request("GET", "/marker", 200, 0, 0);
  ASSERT_TRUE(fetch_media(client, "https://" + kMedia + "/n.jpg"));
  EXPECT_EQ(diagnostic::http_recent_snapshot().back().path, "/marker");
}

}  // namespace
}  // namespace marvolt::http
