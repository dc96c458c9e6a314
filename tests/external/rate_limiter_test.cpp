// The process's throttles and the GET that waits out "slow down" answers, on a virtual clock:
// every sleep moves the clock on at once, so no test waits.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "external/external_client.hpp"
#include "external/rate_limiter.hpp"
#include "support/fake_external_services.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"

namespace marvolt::external {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::Reply;
using testing::VirtualClock;

// The second wait is what is left of one interval since the last release, and zero once the
// interval has passed: at one request a second, a gap of 300 ms leaves 700 ms and a gap of 1.5 s
// leaves nothing.
TEST(ExternalThrottle, ReservesOneIntervalFromTheLastRelease) {
  struct Case {
    double rate;
    std::chrono::nanoseconds gap;   // virtual time between two requests
    std::chrono::nanoseconds wait;  // the second request's wait
  };
  // The gap of exactly 1 s is the boundary and already waits for nothing. At 3.0 the interval is a
  // third of a second cut to whole nanoseconds; at 0.5 it is 2 s, so a gap of 1 s leaves 1 s.
  const Case cases[] = {
      {1.0, 300ms, 700ms}, {1.0, 1500ms, 0ns}, {1.0, 1s, 0ns}, {3.0, 0ns, 333'333'333ns}, {0.5, 1s, 1s},
  };
  for (const Case& c : cases) {
    // Each case gets its own clock and throttle, because a release left over from the case before
    // would make the first wait below more than zero.
    auto clock = std::make_shared<VirtualClock>();
    RateLimiter limiter(c.rate, clock);
    const auto first = limiter.wait();
    EXPECT_EQ(first, clock->now()) << "a fresh throttle lets the first request go at once";
    clock->sleep_for(c.gap);
    const auto before = clock->now();
    // The wait returns the moment of release on the throttle's clock, so subtracting the time just
    // before the call gives the wait itself.
    const auto second = limiter.wait();
    EXPECT_EQ(second - before, c.wait) << c.rate << " " << c.gap.count();
  }
  EXPECT_EQ(RateLimiter(3.0).min_interval(), 333'333'333ns);
  EXPECT_EQ(RateLimiter(0.5).min_interval(), 2s);
}

TEST(ExternalThrottle, CallersOnManyThreadsAreSpacedByTheInterval) {
  auto clock = std::make_shared<VirtualClock>();
  RateLimiter limiter(1.0, clock);
  std::mutex m;
  std::vector<runtime::Clock::time_point> released;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      // Called before the lock is taken, so that the threads really compete inside the throttle;
      // under the lock they would enter it one by one and the test would prove nothing about
      // concurrent callers.
      const auto at = limiter.wait();
      std::lock_guard lock(m);
      released.push_back(at);
    });
  for (auto& t : threads) t.join();
  // The threads store their release times in whatever order they reach the lock, so the times are
  // sorted before neighbours are compared.
  std::sort(released.begin(), released.end());
  // Only a lower bound is checked: two callers released at the same moment fail here, while a gap
  // longer than a second passes.
  for (size_t i = 1; i < released.size(); ++i) EXPECT_GE(released[i] - released[i - 1], 1s) << i;
}

TEST(ExternalThrottle, OneThrottlePerServiceForTheWholeProcess) {
  ServiceLimiters& a = process_limiters();
  ServiceLimiters& b = process_limiters();
  // The addresses are compared, not the values: two separate sets with equal rates would let the
  // process send at twice the rate.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.acoustid.min_interval(), 333'333'333ns);
  EXPECT_EQ(a.musicbrainz.min_interval(), 1s);
  EXPECT_EQ(a.spotify.min_interval(), 2s);
  EXPECT_EQ(a.apple_music.min_interval(), 100ms);
}

// Digits with at most one plus sign in front are read. A fraction, a minus, a blank, a trailing
// control character, an HTTP date, an empty text and a number too large for 64 bits all give no
// value, which is not the same as the 0 read from "0".
TEST(ExternalThrottle, RetryAfterIsWholeSecondsOnly) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"7", 7},      {"+7", 7},       {"0", 0},        {"120", 120},
      {"7.5", {}},   {"-5", {}},      {" 7", {}},      {"", {}},
      {"Wed, 21 Oct 2026 07:28:00 GMT", {}},             {"99999999999999999999999", {}},
      {"++7", {}},   {"7\x01", {}},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_retry_after(text), seconds) << text;
}

// The order of the members matters: the hooks need the server, the throttle needs the clock, and
// the client is built while the hooks are in place. They are destroyed in reverse, so the server
// outlives the client and the hooks that refer to it.
class RateLimitedGet : public ::testing::Test {
 protected:
  // The log capture is one shared instance, so it is emptied before each test; otherwise warnings
  // of an earlier test would be counted too.
  RateLimitedGet() { testing::LogCapture::instance().clear(); }
  FakeServer server;
  testing::ScopedExternalServices hooks{server};
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  RateLimiter limiter{1.0, clock};
  http::Client client = build_external_api_client().value();
  std::string url(const std::string& path) { return server.origin() + path; }
};

TEST_F(RateLimitedGet, WaitsOutRetryAfterAndTriesAgain) {
  // The replies are given in order, and the last one repeats once the list is used up. The query
  // is not part of the route: the request for /a?x=1 below is counted under /a.
  server.route("GET", "/a", {Reply::text(429, "slow").header("Retry-After", "2"), Reply::text(200, "ok")});
  const auto reply = rate_limited_get(client, limiter, url("/a?x=1"));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "ok");
  EXPECT_EQ(server.count("/a"), 2u);
  EXPECT_EQ(server.requests("/a")[0].path, "/a?x=1");
  // The 2 s of Retry-After, then the throttle's own spacing is already met.
  EXPECT_DOUBLE_EQ(clock->seconds(), 2.0);
  const auto warns = testing::LogCapture::instance().find("Rate limited — waiting before retry");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].target, kLogTarget);
  // Attempts are counted from 0, so the wait after the first refused request is logged as attempt
  // 0.
  EXPECT_EQ(warns[0].fields["attempt"], 0);
  EXPECT_EQ(warns[0].fields["retry_after"], 2);
  EXPECT_EQ(warns[0].fields["status"], "429 Too Many Requests");
  EXPECT_EQ(warns[0].fields["url"], url("/a?x=1"));
}

TEST_F(RateLimitedGet, OutcomesByReply) {
  struct Case {
    std::vector<Reply> replies;
    size_t requests;
    // The least virtual time in seconds that the waits between tries must take, without the
    // throttle's own spacing.
    double slept;
    std::optional<std::string> error;  // with {} for the URL
    // Compared only when no error is expected, so the cases that end in an error leave it at 0.
    uint16_t status;
  };
  // A Retry-After of 120 s is still waited out, while 121 s ends the call after one request.
  // Without a readable Retry-After a 503 waits 10 s. A 429 that never clears ends in an error
  // after three requests. A 404 or 500 is handed back as an ordinary reply, with no second try.
  const std::vector<Case> cases = {
      {{Reply::text(429, "").header("Retry-After", "121")}, 1, 0, "Rate limit ban on {}: Retry-After is 121s. Try again later.", 0},
      {{Reply::text(429, "").header("Retry-After", "120"), Reply::text(200, "")}, 2, 120, {}, 200},
      {{Reply::text(503, ""), Reply::text(200, "")}, 2, 10, {}, 200},
      {{Reply::text(503, "").header("Retry-After", "99999999999999999999999"), Reply::text(204, "")}, 2, 10, {}, 204},
      {{Reply::text(429, "").header("Retry-After", "1")}, 3, 3, "Rate limited after 3 retries: {}", 0},
      {{Reply::text(404, "gone")}, 1, 0, {}, 404},
      {{Reply::text(500, "boom")}, 1, 0, {}, 500},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A path of its own for each case keeps the request count below from including earlier cases.
    const std::string path = "/case" + std::to_string(n++);
    server.route("GET", path, c.replies);
    const double before = clock->seconds();
    const auto reply = rate_limited_get(client, limiter, url(path));
    EXPECT_EQ(server.count(path), c.requests) << path;
    // The virtual clock also advances by the throttle's own spacing between cases.
    EXPECT_GE(clock->seconds() - before, c.slept) << path;
    // The throttle can add up to one interval of 1 s for each request, so the case that sleeps 120
    // s over two requests must land between 120 and 122 s.
    EXPECT_LE(clock->seconds() - before, c.slept + 1.0 * c.requests) << path;
    if (c.error) {
      ASSERT_FALSE(reply) << path;
      // The expected text is chosen at run time, so it cannot be checked as a format string by the
      // compiler and has to be passed through fmt::runtime.
      EXPECT_EQ(reply.error(), AppError::network(fmt::format(fmt::runtime(*c.error), url(path)))) << path;
    } else {
      ASSERT_TRUE(reply) << path << " " << reply.error().display();
      EXPECT_EQ(reply->status, c.status) << path;
    }
  }
}

TEST_F(RateLimitedGet, ATransportFailureIsNotRetried) {
  // The temporary server is destroyed at the end of this statement and only the text of its
  // address is kept, so the request goes to a port where it no longer listens.
  const std::string dead = FakeServer().origin() + "/gone";  // the server stops at once
  const auto reply = rate_limited_get(client, limiter, dead);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), AppError::Kind::Network);
  EXPECT_TRUE(reply.error().message().starts_with("Request failed: ")) << reply.error().message();
}

TEST_F(RateLimitedGet, TheClientNamesTheProductAndFollowsFiveRedirects) {
  for (int i = 1; i <= 6; ++i)
    server.route("GET", "/r" + std::to_string(i), {Reply::redirect(302, "/r" + std::to_string(i + 1))});
  server.route("GET", "/r7", {Reply::text(200, "END")});
  // The chain runs from /r1 to /r7. Starting at /r2 takes five hops to reach the end, and starting
  // at /r1 takes six, one more than the client follows.
  auto five = rate_limited_get(client, limiter, url("/r2"));
  ASSERT_TRUE(five) << five.error().display();
  EXPECT_EQ(five->body, "END");
  EXPECT_TRUE(server.requests("/r2")[0].header("user-agent").starts_with("Marvolt/"));
  EXPECT_TRUE(server.requests("/r2")[0].header("user-agent").ends_with(")"));
  EXPECT_FALSE(rate_limited_get(client, limiter, url("/r1")));  // six redirects
}

TEST(ExternalServiceUrls, OnlyLoopbackAddressesReplaceTheServices) {
  EXPECT_FALSE(set_test_service_url(Service::MusicBrainz, std::string("https://musicbrainz.example.org/ws/2")));
  // A loopback address alone is not enough: this one is refused for its query.
  EXPECT_FALSE(set_test_service_url(Service::MusicBrainz, std::string("http://127.0.0.1:9/ws/2?x=1")));
  // A refused address changes nothing, so the real service is still in use.
  EXPECT_EQ(service_base_url(Service::MusicBrainz), "https://musicbrainz.org/ws/2");
  ASSERT_TRUE(set_test_service_url(Service::Spotify, std::string("http://127.0.0.1:9/v1/")));
  // The slash at the end is dropped, so that a path beginning with a slash can be appended.
  EXPECT_EQ(service_base_url(Service::Spotify), "http://127.0.0.1:9/v1");
  // An empty value lifts the replacement, and the real address is back.
  ASSERT_TRUE(set_test_service_url(Service::Spotify, std::nullopt));
  EXPECT_EQ(service_base_url(Service::Spotify), "https://api.spotify.com/v1");
}

}  // namespace
}  // namespace marvolt::external
