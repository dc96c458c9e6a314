// The Spotify access token: the strict expiry reader, the cache in the device settings and the
// fetch from the product server.
#include <gtest/gtest.h>

#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"
#include "external/spotify_token.hpp"
#include "support/fake_external_services.hpp"
#include "support/fake_server.hpp"
#include "support/test_db.hpp"

namespace marvolt::external {
namespace {

using testing::FakeServer;
using testing::Reply;

// The reader takes UTC written with a Z, and either no fraction or one of three digits. A single
// fraction digit, a numeric offset, a blank in place of the T, missing seconds, a letter among the
// digits and a time before 1970 are all refused, not rounded or guessed.
TEST(ExternalSpotifyToken, ExpiryTextsAcceptedAndRefused) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:01.250Z", 1250},
      {"2026-12-15T21:30:00Z", 1797370200000ull},
      {"2000-02-29T12:00:00.000Z", 951825600000ull},
      {"2026-12-15T21:30:00.5Z", {}},
      {"2026-12-15T21:30:00+00:00", {}},
      {"2026-12-15 21:30:00Z", {}},
      {"1969-12-31T23:59:59Z", {}},
      {"2026-12-15T21:30Z", {}},
      {"2026-1a-15T21:30:00Z", {}},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(parse_expiry_millis(text), ms) << text;
  // The year 9999 is about 2.5e20 nanoseconds after 1970, beyond the 9.2e18 that a signed 64-bit
  // count can hold. A deadline worked out without regard to that could wrap round into the past,
  // and the token would look expired.
  const auto far = parse_expiry_millis("9999-12-31T23:59:59Z");
  ASSERT_TRUE(far);
  const auto token = token_with_deadline("t", *far, 0);
  EXPECT_GT(token.expires_at, std::chrono::steady_clock::now());
}

class SpotifyTokenCache : public ::testing::Test {
 protected:
  testing::TestDb db;
  testing::SignedInUser me{db};
  FakeServer server;
  testing::ScopedExternalServices hooks{server};

  // Writes both rows of the cache, the token and its expiry. An ASSERT that fails in here ends
  // only this helper, and the test that called it runs on.
  void cache(const std::string& token, const std::string& expires) {
    auto c = db.conn();
    ASSERT_TRUE(db::set_config_value(*c, SPOTIFY_TOKEN_KEY, token, "2026-01-01T00:00:00.000Z"));
    ASSERT_TRUE(db::set_config_value(*c, SPOTIFY_TOKEN_EXPIRES_KEY, expires, "2026-01-01T00:00:00.000Z"));
  }
  // An empty result means that there is no such row; a failed query is not turned into one, since
  // the value is taken from the result directly.
  std::optional<std::string> stored(const char* key) {
    auto c = db.conn();
    return db::get_config_value(*c, key).value();
  }
  static std::string iso_in(std::chrono::milliseconds from_now) {
    const auto at = std::chrono::system_clock::now() + from_now;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Splits the milliseconds into whole seconds and a rest in nanoseconds: 1250 ms becomes 1 s
    // and 250'000'000 ns. The rest is at most 999'000'000, which fits in 32 bits.
    return format_utc_iso(ms / 1000, static_cast<uint32_t>(ms % 1000) * 1'000'000);
  }
};

TEST_F(SpotifyTokenCache, AFreshCachedTokenIsUsedAndAStaleOneFetched) {
  server.route("GET", "/api/spotify/proxy-token",
               {Reply::json(200, R"({"access_token":"new-token","expires_at":"2099-01-01T00:00:00Z"})")});
  // Well ahead: no request.
  cache("cached", iso_in(std::chrono::hours(1)));
  auto fresh = ensure_spotify_proxy_token(db.pool());
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_EQ(fresh->access_token.view(), "cached");
  EXPECT_EQ(server.count("/api/spotify/proxy-token"), 0u);

  // Under a minute left, past, unreadable, or only one of the two rows: fetched and stored.
  for (const std::string& expiry : {iso_in(std::chrono::seconds(30)), iso_in(-std::chrono::hours(1)),
                                    std::string("soon")}) {
    // The stale pair is written again in each round, because the round before has stored a token
    // that is good until 2099; without this the later rounds would be served from the cache and
    // the count of three below would not be reached.
    cache("cached", expiry);
    auto got = ensure_spotify_proxy_token(db.pool());
    ASSERT_TRUE(got) << expiry << got.error().display();
    EXPECT_EQ(got->access_token.view(), "new-token") << expiry;
    EXPECT_EQ(stored(SPOTIFY_TOKEN_KEY), "new-token");
    EXPECT_EQ(stored(SPOTIFY_TOKEN_EXPIRES_KEY), "2099-01-01T00:00:00Z");
  }
  // One request for each of the three expiries, and none for the fresh token at the start.
  EXPECT_EQ(server.count("/api/spotify/proxy-token"), 3u);
  EXPECT_TRUE(server.requests("/api/spotify/proxy-token")[0].header("authorization").starts_with("Bearer ey"));
}

TEST_F(SpotifyTokenCache, AFetchRemovesTheOldClientCredentials) {
  {
    // The inner block ends the use of this connection before the fetch asks the pool for one of
    // its own.
    auto c = db.conn();
    ASSERT_TRUE(db::set_config_value(*c, "spotify_client_id", "id", "2026-01-01T00:00:00.000Z"));
    ASSERT_TRUE(db::set_config_value(*c, "spotify_client_secret", "secret", "2026-01-01T00:00:00.000Z"));
  }
  server.route("GET", "/api/spotify/proxy-token",
               {Reply::json(200, R"({"access_token":"t","expires_at":"2099-01-01T00:00:00.000Z"})")});
  // Neither token row exists yet, so this call has to go to the server, and the old credentials
  // are removed as part of that fetch.
  ASSERT_TRUE(ensure_spotify_proxy_token(db.pool()));
  EXPECT_FALSE(stored("spotify_client_id"));
  EXPECT_FALSE(stored("spotify_client_secret"));
}

TEST_F(SpotifyTokenCache, FailuresLeaveTheCacheAsItWas) {
  struct Case {
    Reply reply;
    std::string error_start;
  };
  // A status of 200 is not enough: a reply with a usable token but an unreadable expiry is refused
  // as a whole, and so is an empty body.
  const std::vector<Case> cases = {
      {Reply::json(200, R"({"access_token":"t","expires_at":"tomorrow"})"),
       "Network error: Spotify proxy-token response had unparsable expires_at: tomorrow"},
      {Reply::json(200, ""), "Network error: Failed to parse GET /api/spotify/proxy-token response: "},
      {Reply::json(401, "{}"), "Unauthorized: Session expired or invalid"},
      {Reply::json(429, "{}"), "Network error: Rate limited. Please try again later."},
      {Reply::text(503, "down"), "Network error: GET /api/spotify/proxy-token returned 503 Service Unavailable: down"},
  };
  for (const Case& c : cases) {
    // Routing the same path again replaces the reply of the case before. Since no case stores a
    // token, each one starts with an empty cache and has to fetch.
    server.route("GET", "/api/spotify/proxy-token", {c.reply});
    const auto got = ensure_spotify_proxy_token(db.pool());
    ASSERT_FALSE(got) << c.reply.body;
    // Only the start is compared, because the text after it may come from the JSON parser.
    EXPECT_TRUE(got.error().display().starts_with(c.error_start)) << got.error().display();
    EXPECT_FALSE(stored(SPOTIFY_TOKEN_KEY));
  }
}

TEST_F(SpotifyTokenCache, NobodySignedInSendsNothing) {
  me.sign_out();
  // The missing sign-in is reported before anything is sent, which the empty list of requests
  // confirms.
  EXPECT_EQ(ensure_spotify_proxy_token(db.pool()).error(),
            AppError::unauthorized("Must be logged in to obtain a Spotify access token"));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace marvolt::external
