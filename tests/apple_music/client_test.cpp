// The Apple Music client: the status rule, artwork addresses, the developer-token cache, the
// request procedure against a loopback Apple, the library playlist read, the user token and
// the covers cache.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "apple_music/covers_cache.hpp"
#include "apple_music/links.hpp"
#include "apple_music/playlist_reads.hpp"
#include "apple_music/user_token.hpp"
#include "commands/apple_music.hpp"
#include "support/fake_apple_music.hpp"
#include "build_config.hpp"
#include "session/tokens.hpp"
#include "security/keychain.hpp"
#include "support/temp_dir.hpp"
#include "support/test_images.hpp"

namespace marvolt::apple_music {
namespace {

using http::AppleMusicStatus;
using testing::FakeAppleMusic;
using testing::ojson;
using testing::Reply;

// Feeds status, headers and attempt number straight to the classifier, with no server involved.
// Success, Unauthorized and Fatal carry no wait; a message comes with Fatal alone.
TEST(AppleMusicStatusRule, StatusesAndRetryAfterForms) {
  using K = AppleMusicStatus::Kind;
  struct Case {
    uint16_t status;
    std::optional<std::string> retry_after;
    // Counts from zero. Without a usable Retry-After the wait is 2 to this power: attempt 2 gives
    // 4 seconds.
    uint32_t attempt;
    K kind;
    uint64_t wait;
    std::string message;
  };
  // Whole seconds are accepted with a plus sign or blanks around them. A negative, fractional,
  // overflowing or date value falls back to the doubling wait. A 429 is capped at 60 seconds,
  // whether the server asked for 120 or attempt 6 came to 64; a 503 at attempt 7 keeps its full
  // 128.
  const Case cases[] = {
      {200, {}, 0, K::Success, 0, ""},
      {204, {}, 2, K::Success, 0, ""},
      {401, {}, 0, K::Unauthorized, 0, ""},
      {429, "120", 0, K::RetryAfter, 60, ""},
      {429, "+5", 0, K::RetryAfter, 5, ""},
      {429, " 7 ", 0, K::RetryAfter, 7, ""},
      {429, "\t9", 0, K::RetryAfter, 9, ""},
      {429, "-1", 2, K::RetryAfter, 4, ""},
      {429, "+", 1, K::RetryAfter, 2, ""},
      {429, "1.5", 0, K::RetryAfter, 1, ""},
      {429, "Wed, 21 Oct 2015 07:28:00 GMT", 2, K::RetryAfter, 4, ""},
      {429, "99999999999999999999999", 1, K::RetryAfter, 2, ""},
      {429, {}, 2, K::RetryAfter, 4, ""},
      {429, {}, 6, K::RetryAfter, 60, ""},
      {500, "1", 0, K::RetryAfter, 1, ""},
      {503, {}, 1, K::RetryAfter, 2, ""},
      {599, {}, 2, K::RetryAfter, 4, ""},
      {503, {}, 7, K::RetryAfter, 128, ""},
      {404, {}, 0, K::Fatal, 0, "apple_music HTTP 404 Not Found"},
      {301, {}, 0, K::Fatal, 0, "apple_music HTTP 301 Moved Permanently"},
      {403, {}, 0, K::Fatal, 0, "apple_music HTTP 403 Forbidden"},
      {100, {}, 0, K::Fatal, 0, "apple_music HTTP 100 Continue"},
  };
  for (const auto& c : cases) {
    std::vector<http::Header> headers{{"Content-Type", "application/json"}};
    // Added just for rows that have a value, so a missing header is tested apart from an
    // unreadable one. The name is in lower case here, while the fake server below sends it
    // capitalised.
    if (c.retry_after) headers.push_back({"retry-after", *c.retry_after});
    const auto got = http::classify_apple_music_status(c.status, headers, c.attempt);
    EXPECT_EQ(got.kind, c.kind) << c.status << " " << c.retry_after.value_or("-");
    EXPECT_EQ(got.wait_secs, c.wait) << c.status << " " << c.retry_after.value_or("-");
    EXPECT_EQ(got.message, c.message) << c.status;
  }
}

// A size segment is digits, an x, digits and "bb." after a slash or a hyphen; width and height may
// differ, and the query survives. With no separator in front, or a digit run missing, the address
// comes back unchanged. An earlier "bb." in the path, as in /a/bb.x/, also leaves it alone.
TEST(AppleMusicArtwork, SizeSegmentsAndTemplates) {
  const std::pair<const char*, const char*> resized[] = {
      {"https://a.mzstatic.com/x/600x600bb.jpg", "https://a.mzstatic.com/x/400x400bb.jpg"},
      {"https://a/img-1200x630bb.webp?x=1", "https://a/img-400x400bb.webp?x=1"},
      {"https://a/400x400bb.png", "https://a/400x400bb.png"},
      {"600x600bb.jpg", "600x600bb.jpg"},
      {"/x600bb.jpg", "/x600bb.jpg"},
      {"/600xbb.jpg", "/600xbb.jpg"},
      {"/600bb.jpg", "/600bb.jpg"},
      {"/600y600bb.jpg", "/600y600bb.jpg"},
      {"/a/bb.x/600x600bb.jpg", "/a/bb.x/600x600bb.jpg"},
      {"/\xEF\xBC\x96x600bb.jpg", "/\xEF\xBC\x96x600bb.jpg"},  // a full-width digit is no digit
      {"/{w}x{h}bb.jpg", "/{w}x{h}bb.jpg"},
      {"no size here", "no size here"},
  };
  for (const auto& [in, out] : resized) EXPECT_EQ(http::resize_artwork_url(in), out) << in;
  EXPECT_EQ(http::apple_artwork_url("https://a/{w}x{h}bb.jpg"), "https://a/400x400bb.jpg");
  // Each placeholder is filled in, the one in the query too, and the suffix need not be "bb".
  EXPECT_EQ(http::apple_artwork_url("https://a/{w}x{h}cc.jpg?w={w}"), "https://a/400x400cc.jpg?w=400");
  // With no placeholders, the address goes through the size-segment rule instead.
  EXPECT_EQ(http::apple_artwork_url("https://a/1000x1000bb.jpg"), "https://a/400x400bb.jpg");
}

// A catalogue link needs a two-letter lower-case storefront, "playlist", a name segment and an id
// starting with "pl.", in exactly those places. The name may be empty and whatever follows the id
// is dropped. A library link has no storefront or name, but its id must not be empty.
TEST(AppleMusicLinks, PlaylistLinksAcceptedAndRefused) {
  struct Case {
    std::string path;
    // Empty means that the link must be refused.
    std::optional<ApplePlaylistRef> ref;
  };
  const auto catalog = [](const char* sf, const char* id) { return ApplePlaylistRef{sf, id, false}; };
  const auto library = [](const char* id) { return ApplePlaylistRef{"", id, true}; };
  const Case cases[] = {
      {"us/playlist/chill-vibes/pl.u-AbC123?l=en", catalog("us", "pl.u-AbC123")},
      {"us/playlist/pl.u-AbC123", std::nullopt},
      {"US/playlist/x/pl.abc", std::nullopt},
      {"usa/playlist/x/pl.abc", std::nullopt},
      {"u1/playlist/x/pl.abc", std::nullopt},
      {"us/album/x/pl.abc", std::nullopt},
      {"us/playlist/x/u-AbC123", std::nullopt},
      {"us/playlist//pl.abc", catalog("us", "pl.abc")},
      {"us/playlist/x/pl.abc/extra#top", catalog("us", "pl.abc")},
      {"us/playlist/x/more/pl.abc", std::nullopt},
      {"es/playlist/x/pl.", catalog("es", "pl.")},
      {"library/playlist/p.XyZ?l=en", library("p.XyZ")},
      {"library/playlist/", std::nullopt},
      {"library/playlist/?x", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each path is tried under both schemes, with blanks before the second prefix and a blank and
    // newline after both, so outer whitespace must be trimmed before parsing.
    for (const char* prefix : {"https://music.apple.com/", "  http://music.apple.com/"}) {
      const auto got = parse_apple_playlist_url(prefix + c.path + " \n");
      // Fatal on a mismatch, because the lines below dereference both sides once a link has
      // parsed.
      ASSERT_EQ(got.has_value(), c.ref.has_value()) << prefix << c.path;
      if (got) {
        EXPECT_EQ(got->storefront, c.ref->storefront) << c.path;
        EXPECT_EQ(got->playlist_id, c.ref->playlist_id) << c.path;
        EXPECT_EQ(got->is_library, c.ref->is_library) << c.path;
      }
    }
  }
  // Scheme and host are compared exactly: capitals, a subdomain, an explicit port, another scheme
  // or a longer host name each refuse an otherwise good path.
  for (const char* other : {"HTTPS://music.apple.com/us/playlist/x/pl.a", "https://beta.music.apple.com/us/playlist/x/pl.a",
                            "https://music.apple.com:443/us/playlist/x/pl.a", "ftp://music.apple.com/us/playlist/x/pl.a",
                            "https://music.apple.com.evil/us/playlist/x/pl.a"})
    EXPECT_FALSE(parse_apple_playlist_url(other)) << other;
}

// Gives each test its own database, a signed-in user and a fake Apple server. The user and the
// server are built from the database, so it has to stay declared first: members are constructed in
// declaration order and destroyed in reverse.
class AppleMusicClientTest : public ::testing::Test {
 protected:
  testing::TestDb db;
  testing::SignedInUser me{db};
  FakeAppleMusic apple{db};

  // For tests that need a working client; those that expect the build itself to fail call
  // apple.client() and inspect the result. Building fetches the developer token unless a fresh one
  // is cached.
  http::AppleMusicClient client(std::optional<std::string> user_token = {}) {
    auto c = apple.client(user_token);
    EXPECT_TRUE(c) << c.error().display();
    return std::move(*c);
  }
};

TEST_F(AppleMusicClientTest, ConcurrentBuildsFetchTheTokenOnce) {
  // Holds back the token answer, so builds that arrive meanwhile find a fetch under way and no
  // cached token yet.
  auto gate = std::make_shared<testing::Gate>();
  apple.server.route("GET", http::DEVELOPER_TOKEN_PATH,
                     {Reply::json(200, R"({"token":"dev-1","expires_at":"x","extra":1})").held_by(gate)});
  std::vector<std::future<Result<http::AppleMusicClient>>> builds;
  for (int i = 0; i < 4; ++i) builds.push_back(std::async(std::launch::async, [&] { return apple.client(); }));
  // Once one request is waiting at the server the answer may go. A build that starts later finds
  // the token cached, so the count below is 1 in either case.
  gate->await_waiting(1);
  gate->release();
  for (auto& b : builds) {
    auto got = b.get();
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->developer_token.view(), "dev-1");
  }
  EXPECT_EQ(apple.server.count(http::DEVELOPER_TOKEN_PATH), 1u);
  const auto sent = apple.server.requests(http::DEVELOPER_TOKEN_PATH);
  // The request carries the user's session token, a JWT; "ey" is how the base64 of its opening
  // JSON brace and quote begins.
  EXPECT_TRUE(sent.front().header("authorization").starts_with("Bearer ey"));
}

TEST_F(AppleMusicClientTest, TokenIsKeptForADayAndKeptWhenARenewalFails) {
  // One reply per request, in order: the first token, a failed renewal, then a successful one.
  apple.server.route("GET", http::DEVELOPER_TOKEN_PATH,
                     {Reply::json(200, R"({"token":"dev-1","expires_at":"x"})"), testing::status_reply(500),
                      Reply::json(200, R"({"token":"dev-2","expires_at":"x"})")});
  EXPECT_EQ(client().developer_token.view(), "dev-1");
  // One second short of a day (86,400 seconds), so the next build must still use the cache and
  // leave the request count at 1.
  apple.clock->sleep_for(std::chrono::seconds(86'399));
  EXPECT_EQ(client().developer_token.view(), "dev-1");
  EXPECT_EQ(apple.server.count(http::DEVELOPER_TOKEN_PATH), 1u);

  apple.clock->sleep_for(std::chrono::seconds(1));  // exactly a day old
  auto failed = apple.client();
  ASSERT_FALSE(failed);
  // The failure reaches the caller; the old token is not handed out in its place. The count of 2
  // below also shows that the 500 was not retried within this build.
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Network);
  EXPECT_EQ(apple.server.count(http::DEVELOPER_TOKEN_PATH), 2u);
  // The stale token stayed, and the next build asks again.
  EXPECT_EQ(client().developer_token.view(), "dev-2");
  EXPECT_EQ(apple.server.count(http::DEVELOPER_TOKEN_PATH), 3u);
}

TEST_F(AppleMusicClientTest, TokenFetchFailures) {
  // A blank body is read like an object without fields, so the error names the missing `token` and
  // not a syntax error.
  apple.server.route("GET", http::DEVELOPER_TOKEN_PATH, {Reply::json(200, "  \n")});
  auto blank = apple.client();
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(),
            "Network error: Failed to parse GET /api/apple-music/developer-token response: missing field `token`");

  me.sign_out();
  auto nobody = apple.client();
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().kind(), AppError::Kind::Unauthorized);
  EXPECT_EQ(nobody.error().message(), "Must be logged in to fetch Apple Music developer token");
  // Still the one request from before: without a session the build is refused before anything is
  // sent.
  EXPECT_EQ(apple.server.count(http::DEVELOPER_TOKEN_PATH), 1u);
}

TEST_F(AppleMusicClientTest, ALapsedSessionTokenIsRenewedForTheDeveloperToken) {
  const uint64_t now = testing::unix_now_seconds();
  // Ran out a minute ago, while the renewed one has an hour left. The two differ, so the header
  // checked at the end tells which was used.
  const std::string expired = testing::TokenKeys::rs256(testing::TokenKeys::claims(me.id(), now - 60));
  const std::string renewed = testing::TokenKeys::rs256(testing::TokenKeys::claims(me.id(), now + 3600));
  ASSERT_TRUE(me.keychain().set(build::APP_IDENTIFIER, security::SESSION_ACCESS, expired));
  ASSERT_TRUE(me.keychain().set(build::APP_IDENTIFIER, security::SESSION_REFRESH, "refresh-1"));
  apple.server.route("POST", "/api/auth/refresh",
                     {Reply::json(200, ojson{{"access_token", renewed}, {"refresh_token", "refresh-2"}}.dump())});
  // The refresh state lives outside the fixture, so it has to be cleared by hand before the build.
  session::reset_refresh_state();
  // No developer-token route is set in this test, so this is the fake's own default answer.
  EXPECT_EQ(client().developer_token.view(), "dev-token");
  const auto sent = apple.server.requests(http::DEVELOPER_TOKEN_PATH);
  // A single request, with the renewed token: the session was refreshed beforehand, not after a
  // refusal by the developer-token route.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + renewed);
}

TEST_F(AppleMusicClientTest, TheTokenCommandsAlwaysAskTheServer) {
  // Three different answers, so each result shows which request it came from. The last lacks
  // `expires_at`, which is enough to fail the command although its token is present.
  apple.server.route("GET", http::DEVELOPER_TOKEN_PATH,
                     {Reply::json(200, R"({"token":"dev-1","expires_at":"e1"})"),
                      Reply::json(200, R"({"token":"dev-2","expires_at":"e2"})"),
                      Reply::json(200, R"({"token":"dev-3"})")});
  EXPECT_EQ(commands::streaming_fetch_developer_token(apple.app, db.pool()).value().token, "dev-1");
  auto second = commands::streaming_fetch_developer_token(apple.app, db.pool());
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(codec::write(*second).dump(), R"({"token":"dev-2","expires_at":"e2"})");
  auto broken = commands::streaming_fetch_developer_token(apple.app, db.pool());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(),
            "Failed to parse GET /api/apple-music/developer-token response: missing field `expires_at`");
  // Built from the cache without a further request, as the count of 3 confirms. So the commands
  // skip the cache when reading but store each good answer in it, and a broken answer does not
  // replace the stored one.
  EXPECT_EQ(client().developer_token.view(), "dev-2");  // the cache kept the last good one
  EXPECT_EQ(apple.server.count(http::DEVELOPER_TOKEN_PATH), 3u);

  const char* ticket_path = commands::APPLE_MUSIC_AUTH_TICKET_PATH;
  // Unknown fields are dropped from the result, and an empty body counts as an object without
  // fields. A 500 passes on its status and body text, while a 429 has a fixed message.
  const std::pair<Reply, std::string> tickets[] = {
      {Reply::json(200, R"({"ticket":"t","expires_at":"x","more":1})"), R"({"ticket":"t","expires_at":"x"})"},
      {Reply::json(200, ""), "Network error: Failed to parse response: missing field `ticket`"},
      {Reply::text(500, "down"), "Network error: Server error (500 Internal Server Error): down"},
      {Reply::json(429, "{}"), "Network error: Rate limited. Please try again later."},
  };
  for (const auto& [reply, want] : tickets) {
    // Setting the route again replaces the earlier reply, so each row gets its own.
    apple.server.route("POST", ticket_path, {reply});
    auto got = commands::streaming_fetch_apple_music_auth_ticket(apple.app, db.pool());
    EXPECT_EQ(got ? codec::write(*got).dump() : got.error().display(), want);
  }
  EXPECT_EQ(apple.server.requests(ticket_path).front().body, "{}");
  me.sign_out();
  // Counts requests to every path, so the last check also rules out a refresh attempt for the
  // signed-out user.
  const size_t sent = apple.server.requests().size();
  auto nobody = commands::streaming_fetch_apple_music_auth_ticket(apple.app, db.pool());
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().display(), "Unauthorized: Must be logged in to request an Apple Music auth ticket");
  EXPECT_EQ(apple.server.requests().size(), sent);
}

TEST_F(AppleMusicClientTest, RequestRuleAgainstApple) {
  // A route's last reply repeats, so this one answer serves all the attempts.
  apple.server.route("GET", "/v1/me/storefront", {testing::status_reply(503)});
  apple.server.route("GET", "/v1/catalog/us/songs/404", {testing::status_reply(404)});
  // A second attempt would get the 200; the count of 1 below proves that a 401 is final.
  apple.server.route("GET", "/v1/catalog/us/songs/401", {testing::status_reply(401), Reply::json(200, "{}")});
  apple.server.route("GET", "/v1/catalog/us/songs/bad", {Reply::json(200, R"({"data":null})")});
  // Asks for 3 seconds where the first attempt's own wait would be 1, so the recorded wait shows
  // that the header was obeyed.
  apple.server.route("GET", "/v1/catalog/us/songs/ok", {testing::status_reply(429).header("Retry-After", "3"),
                                                         Reply::json(200, R"({"data":[]})")});
  const auto with_user = client("user-token");
  const auto without = client();

  auto exhausted = http::apple_music_get<PlaylistEnvelope>(with_user, "/v1/me/storefront");
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message(), "apple_music: exhausted 3 retries for GET /v1/me/storefront");
  // Attempts 0, 1 and 2 wait 1, 2 and 4 seconds. There are three requests in total, not three on
  // top of a first one.
  EXPECT_EQ(apple.waits(), (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(apple.server.count("/v1/me/storefront"), 3u);

  const std::pair<const char*, std::string> failures[] = {
      {"/v1/catalog/us/songs/404", "Network error: apple_music HTTP 404 Not Found"},
      {"/v1/catalog/us/songs/401", "Unauthorized: apple_music"},
      {"/v1/catalog/us/songs/bad",
       "Network error: Apple Music decode failed: invalid type: null, expected a sequence"},
  };
  for (const auto& [path, text] : failures) {
    auto got = http::apple_music_get<PlaylistEnvelope>(without, path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().display(), text) << path;
    EXPECT_EQ(apple.server.count(path), 1u) << path;
  }
  auto ok = http::apple_music_get<PlaylistEnvelope>(without, "/v1/catalog/us/songs/ok");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(apple.waits().back(), 3);

  const auto user_sent = apple.server.requests("/v1/me/storefront").front();
  EXPECT_EQ(user_sent.header("authorization"), "Bearer dev-token");
  EXPECT_EQ(user_sent.header("music-user-token"), "user-token");
  // Without a user token the header is left out altogether, not sent empty.
  EXPECT_FALSE(apple.server.requests("/v1/catalog/us/songs/ok").front().has_header("music-user-token"));
}

TEST_F(AppleMusicClientTest, AConnectionFailureIsNotRetried) {
  auto c = client();
  // Changed after the build, so the developer token is already there and just the request to Apple
  // fails, on a loopback port where no server is expected.
  c.base_url = "http://127.0.0.1:1";
  auto got = http::apple_music_get<PlaylistEnvelope>(c, "/v1/me/storefront");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), AppError::Kind::NetworkOffline);
  // A 503 would have been waited out; a failed connection comes back at once as NetworkOffline.
  EXPECT_TRUE(apple.waits().empty());
}

TEST_F(AppleMusicClientTest, LibraryPlaylistIsReadPageByPage) {
  // Routes are set with the plain blank in the id, while logged requests are looked up below by
  // its encoded form, %20.
  apple.server.route("GET", "/v1/me/library/playlists/p.Lib 1",
                     {Reply::json(200, testing::playlist_json("p.Lib 1", "Mine", "https://a/{w}x{h}bb.jpg"))});
  ojson first = ojson::array(), second = ojson::array(), third = ojson::array();
  for (int i = 0; i < 100; ++i) first.push_back(testing::library_song(fmt::format("a{}", i)));
  for (int i = 0; i < 100; ++i) second.push_back(testing::library_song(fmt::format("b{}", i)));
  // Fallbacks to the catalogue, skipped names and a library-only song.
  ojson cat = testing::apple_song("1440", "Catalog name", "Cat Artist", "USABC1234567");
  cat["attributes"]["albumName"] = "Cat Album";
  cat["attributes"]["artwork"] = {{"url", "https://c/{w}x{h}bb.jpg"}};
  // The library entry's own name and duration win. Artist is blank there, so it comes from the
  // catalogue, as do the ISRC, the album and the artwork.
  ojson blended = testing::library_song("Blended", cat, 1234);
  blended["attributes"]["artistName"] = "   ";
  third.push_back(blended);
  // This entry and the next have no usable name and give no track, yet they still count towards
  // the offset of the following page.
  third.push_back(ojson{{"attributes", {{"name", "  "}}}});
  third.push_back(ojson{{"attributes", nullptr}});
  // No catalogue relation, so there is no catalogue id or ISRC, and the missing duration becomes
  // 0.
  ojson own = ojson{{"attributes", {{"name", "Own"}, {"artistName", "Me"}, {"artwork", {{"url", "https://o/1x1bb.jpg"}}}}}};
  third.push_back(own);
  for (int i = 0; i < 46; ++i) third.push_back(testing::library_song(fmt::format("c{}", i)));
  // The third page says "next" too; the fourth is empty and ends the read.
  apple.server.route("GET", "/v1/me/library/playlists/p.Lib 1/tracks", [&](const testing::LoggedRequest& r) {
    if (r.path.ends_with("offset=0")) return Reply::json(200, testing::page_json(first, true));
    if (r.path.ends_with("offset=100")) return Reply::json(200, testing::page_json(second, true));
    if (r.path.ends_with("offset=200")) return Reply::json(200, testing::page_json(third, true));
    // Names a next page as well, so it is the empty list that stops the read.
    return Reply::json(200, R"({"data":[],"next":"/more"})");
  });

  auto got = fetch_library_playlist_tracks(client("user"), "p.Lib 1");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->id, "p.Lib 1");
  EXPECT_EQ(got->name, "Mine");
  EXPECT_FALSE(got->owner);
  EXPECT_EQ(got->cover_url, "https://a/400x400bb.jpg");
  // 100 + 100 + 48: the third page holds 50 entries, of which two are skipped.
  ASSERT_EQ(got->tracks.size(), 248u);
  std::vector<std::string> offsets;
  for (const auto& r : apple.server.requests("/v1/me/library/playlists/p.Lib%201/tracks"))
    offsets.push_back(r.path.substr(r.path.rfind('?')));
  // The offset grows by the entries received, not by the tracks kept: after the third page it is
  // 200 + 50 = 250, not 248. Counting kept tracks would read two entries twice.
  EXPECT_EQ(offsets, (std::vector<std::string>{"?include=catalog&limit=100&offset=0",
                                               "?include=catalog&limit=100&offset=100",
                                               "?include=catalog&limit=100&offset=200",
                                               "?include=catalog&limit=100&offset=250"}));
  // The first entry of the third page, after two full pages of 100.
  const AppleMusicTrack& b = got->tracks[200];
  EXPECT_EQ(b.title, "Blended");
  EXPECT_EQ(b.catalog_id, "1440");
  EXPECT_EQ(b.artist, "Cat Artist");
  EXPECT_EQ(b.album, "Cat Album");
  EXPECT_EQ(b.isrc, "USABC1234567");
  EXPECT_EQ(b.artwork_url, "https://c/400x400bb.jpg");
  EXPECT_EQ(b.duration_ms, 1234u);
  // Directly after the blended song, because the two skipped entries leave no gap.
  const AppleMusicTrack& o = got->tracks[201];
  EXPECT_EQ(o.title, "Own");
  EXPECT_FALSE(o.catalog_id);
  EXPECT_FALSE(o.isrc);
  EXPECT_EQ(o.artist, "Me");
  EXPECT_EQ(o.artwork_url, "https://o/400x400bb.jpg");
  EXPECT_EQ(o.duration_ms, 0u);
}

TEST_F(AppleMusicClientTest, LibraryPlaylistAnswersThatFailTheRead) {
  const std::string base = "/v1/me/library/playlists/p.X";
  struct Case {
    std::string playlist;
    std::string page;
    std::string error;
  };
  // An empty list means that the playlist does not exist, whereas a missing one is a decoding
  // failure. The duration is one above the largest u32, 4294967295, and is refused rather than
  // wrapped. A repeated `data` field fails even when both lists are empty.
  const Case cases[] = {
      {R"({"data":[]})", "{}", "Not found: Apple Music library playlist not found: p.X"},
      {R"({})", "{}", "Network error: Apple Music decode failed: missing field `data`"},
      {R"({"data":[{"id":"p.X"}]})", R"({"data":[{"attributes":{"name":"a","durationInMillis":4294967296}}]})",
       "Network error: Apple Music decode failed: invalid value: integer `4294967296`, expected u32"},
      {R"({"data":[{"id":"p.X"}]})", R"({"data":[],"data":[]})",
       "Network error: Apple Music decode failed: duplicate field `data`"},
      {R"({"data":[{"id":"p.X"}]})", R"({"data":[{"attributes":{"name":"a"}})",
       ""},
  };
  for (const auto& c : cases) {
    apple.server.route("GET", base, {Reply::json(200, c.playlist)});
    apple.server.route("GET", base + "/tracks", {Reply::json(200, c.page)});
    auto got = fetch_library_playlist_tracks(client("user"), "p.X");
    ASSERT_FALSE(got) << c.playlist << c.page;
    // The row with the cut-off JSON has no expected text: its message must merely start with the
    // decoding prefix, which leaves the parser's wording free.
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().display(), c.error) << c.page;
    } else {
      EXPECT_TRUE(got.error().message().starts_with("Apple Music decode failed: ")) << got.error().display();
    }
  }
  // No name: the default one.
  apple.server.route("GET", base, {Reply::json(200, R"({"data":[{"id":"p.X","attributes":null}]})")});
  // A tracks page without `data` counts as an empty page and ends the read, unlike the playlist
  // answer above, where the field is required.
  apple.server.route("GET", base + "/tracks", {Reply::json(200, "{}")});
  auto unnamed = fetch_library_playlist_tracks(client("user"), "p.X");
  ASSERT_TRUE(unnamed) << unnamed.error().display();
  EXPECT_EQ(unnamed->name, "Apple Music Library Playlist");
  EXPECT_TRUE(unnamed->tracks.empty());
}

// An absent, empty or blank token gives the same Unauthorized error. Any other value comes back
// exactly as stored, surrounding blanks included: blanks matter for the test of emptiness and are
// not trimmed.
TEST(AppleMusicUserToken, StoredTokensAndTheirAbsence) {
  testing::TestDb db;
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"tok", "tok"},
      {"  tok  ", "  tok  "},
  };
  for (const auto& [stored, expected] : cases) {
    {
      auto c = db.conn();
      // Clears the previous row's value, so that the case without a token really has no entry.
      ASSERT_TRUE(db::execute(*c, "DELETE FROM configuracion_local WHERE clave = ?1", APPLE_MUSIC_USER_TOKEN_KEY));
      if (stored) {
        ASSERT_TRUE(db::set_config_value(*c, APPLE_MUSIC_USER_TOKEN_KEY, *stored, "2026-01-01T00:00:00.000Z"));
      }
    }
    auto got = load_apple_music_user_token(db.pool());
    if (expected) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(got->view(), *expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), "Unauthorized: apple_music");
    }
  }
}

TEST(AppleMusicCoversCache, PrivateFolderFilesAndQueue) {
  testing::TempDir home;
  const char* old = std::getenv("XDG_CACHE_HOME");
  // Copied into a string because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", home.path().c_str(), 1);
  auto dir = covers_cache_dir();
  // Restored before the first assertion: a fatal one returns at once and would leave later tests
  // in this process with the temporary folder.
  if (saved) {
    ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
  ASSERT_TRUE(dir) << dir.error().display();
  EXPECT_EQ(dir->filename(), "music-import-covers");
  // One folder lies between the cache home and the covers folder.
  EXPECT_EQ(dir->parent_path().parent_path(), home.path());
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  // Read, write and search for the owner alone; the cover file below gets 0600 in the same way.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto file = write_cover_file(*dir, "s-1", "bytes");
  ASSERT_TRUE(file) << file.error().display();
  EXPECT_EQ(file->filename(), "s-1.img");
  ASSERT_EQ(::stat(file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The id becomes the file name, so one with a separator, an empty one or ".." is refused before
  // it can name a place outside the folder.
  for (const char* bad : {"../x", "a/b", "", ".."}) EXPECT_FALSE(write_cover_file(*dir, bad, "b")) << bad;

  const std::string jpeg = testing::as_text(testing::jpeg_bytes(2, 2));
  // One byte over the limit of 5,242,880. Its content is no image either, so the size message it
  // gets shows that the size is checked before the format.
  const std::string big(5'242'881, 'x');
  // A real JPEG padded with zeros to exactly the limit, which is still accepted; the padding does
  // not disturb the format check.
  const std::string exact = jpeg + std::string(5'242'880 - jpeg.size(), '\0');
  const std::pair<std::string, std::string> checks[] = {
      {jpeg, "jpg"},
      {testing::as_text(testing::png_bytes(2, 2)), "png"},
      {exact, "jpg"},
      {big, "Validation error: Photo file is too large (max 5242880 bytes)"},
      {"GIF89a....", "Validation error: Unknown image format"},
      {"\xFF\xD8", "Validation error: Unknown image format"},
  };
  // Success yields the file extension and failure the error text, so one expected string covers
  // both. A GIF header counts as unknown, and so do the first two bytes of a JPEG on their own.
  for (const auto& [bytes, want] : checks) {
    auto got = check_cover_bytes(bytes);
    EXPECT_EQ(got ? std::string(*got) : got.error().display(), want) << bytes.size();
  }
}

}  // namespace
}  // namespace marvolt::apple_music
