// The outside-service clients against fake services on one loopback server: the AcoustID
// lookup through the product server, MusicBrainz, the Cover Art Archive and the ISRC searches.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "external/acoustid.hpp"
#include "external/cover_art.hpp"
#include "external/external_client.hpp"
#include "external/isrc_search.hpp"
#include "external/musicbrainz.hpp"
#include "http/test_hooks.hpp"
#include "support/fake_external_services.hpp"
#include "support/fake_server.hpp"
#include "support/test_db.hpp"

namespace marvolt::external {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::Reply;

// Members are built in the order written and destroyed in reverse. The server must come first
// because the hooks refer to it, and the client comes last so that it is built with the hooks in
// place.
class ExternalClients : public ::testing::Test {
 protected:
  FakeServer server;
  testing::ScopedExternalServices hooks{server};
  // The limiters are given the test's own clock, which the fixture shares with them.
  std::shared_ptr<testing::VirtualClock> clock = std::make_shared<testing::VirtualClock>();
  ServiceLimiters limiters{clock};
  // A client that cannot be built makes value() fail in the fixture's construction, before a test
  // body runs.
  http::Client client = build_external_api_client().value();

  // The fake services share one server and are told apart by a path prefix, which this puts before
  // a MusicBrainz path.
  static std::string mb(const std::string& p) { return std::string(testing::kFakeMusicBrainz) + p; }
};

// ---- AcoustID ----------------------------------------------------------------------------------

TEST_F(ExternalClients, AcoustIdKeepsRecordingsScoredAtLeastHalfInOrderOnce) {
  testing::TestDb db;
  // Never named again, but it has to stay alive through the lookup: the sign-in is what puts the
  // token in the authorization header checked below. It uses the database, so it is declared after
  // it.
  testing::SignedInUser me{db};
  server.route("POST", "/api/acoustid/lookup",
               {Reply::json(200, R"({"status":"ok","results":[
                  {"score":0.4,"recordings":[{"id":"low"}]},
                  {"score":0.5,"recordings":[{"id":"r1"},{"id":"r2"}]},
                  {"score":0.9,"recordings":[{"id":"r2"},{"id":"r3"}]},
                  {"score":0.95}]})")});
  // The score of 0.4 is dropped and 0.5 is kept, as the limit is inclusive. r2 comes again under
  // 0.9 but is listed once, and the result without recordings adds nothing. The order is that of
  // the reply, not of the scores: r1 at 0.5 stands before r3 at 0.9.
  const auto ids = acoustid_lookup(client, limiters.acoustid, "AQADtFIi", 245.0);
  ASSERT_TRUE(ids) << ids.error().display();
  EXPECT_EQ(*ids, (std::vector<std::string>{"r1", "r2", "r3"}));
  const auto sent = server.requests("/api/acoustid/lookup");
  ASSERT_EQ(sent.size(), 1u);
  // Compared as exact text, so the key order, the lack of spaces and the decimal in 245.0 all
  // count.
  EXPECT_EQ(sent[0].body, R"({"duration":245.0,"fingerprint":"AQADtFIi"})");
  EXPECT_TRUE(sent[0].header("authorization").starts_with("Bearer ey"));
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
}

TEST_F(ExternalClients, AcoustIdAnswersAndFailures) {
  struct Case {
    Reply reply;
    Result<std::vector<std::string>> expected;
  };
  // A reply without results, or with nothing scored high enough, is a success with an empty list.
  // A failed status is an error that carries the status line and the body.
  const std::vector<Case> cases = {
      {Reply::json(200, R"({"status":"ok"})"), std::vector<std::string>{}},
      {Reply::json(200, R"({"status":"ok","results":[{"score":0.49,"recordings":[{"id":"x"}]}]})"),
       std::vector<std::string>{}},
      {Reply::json(500, "boom"), fail(AppError::network("AcoustID proxy error (500 Internal Server Error): boom"))},
  };
  for (const Case& c : cases) {
    // Setting the route again replaces the reply of the case before.
    server.route("POST", "/api/acoustid/lookup", {c.reply});
    EXPECT_EQ(acoustid_lookup(client, limiters.acoustid, "fp", 10.0), c.expected) << c.reply.body;
  }
  // No "status", though the results are well formed.
  server.route("POST", "/api/acoustid/lookup", {Reply::json(200, R"({"results":[]})")});
  // Missing results are accepted above, but a missing status makes the reply a parse error.
  const auto parse = acoustid_lookup(client, limiters.acoustid, "fp", 10.0);
  ASSERT_FALSE(parse);
  EXPECT_TRUE(parse.error().message().starts_with("AcoustID proxy parse error: ")) << parse.error().message();
  // Nobody signed in: the request still goes, without a token.
  EXPECT_FALSE(server.requests("/api/acoustid/lookup").back().has_header("authorization"));
  // JSON has no infinity, so such a duration is sent as null and the body stays valid.
  EXPECT_EQ(acoustid_request_body("f", std::numeric_limits<double>::infinity()),
            R"({"duration":null,"fingerprint":"f"})");
}

// ---- MusicBrainz -------------------------------------------------------------------------------

TEST_F(ExternalClients, MusicBrainzSearchQuotesAndEncodesTheQuery) {
  server.route("GET", mb("/recording"), {Reply::json(200, R"({"recordings":[]})")});
  // The 85 is the lowest score accepted from the reply; it does not appear in the request.
  ASSERT_TRUE(musicbrainz_search_recording(client, limiters.musicbrainz, "Ojos Verdes", "Ana Belén", 85));
  // The search runs on the path without its query, while the stored path includes it. Colons
  // become %3A, quotes %22 and spaces %20, and the é becomes its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(server.requests(mb("/recording"))[0].path,
            mb("/recording?query=recording%3A%22Ojos%20Verdes%22%20AND%20artist%3A%22Ana%20Bel%C3%A9n%22"
               "&fmt=json&limit=3"));
}

TEST_F(ExternalClients, MusicBrainzSearchTakesOnlyAGoodEnoughTopHit) {
  struct Case {
    Reply reply;
    std::optional<std::string> found;
  };
  // The first recording alone decides. At 85 it is taken although the second has 100; at 84
  // nothing is found, and the second is not tried in its place. A 404 or 500 also counts as
  // nothing found, not as an error.
  const std::vector<Case> cases = {
      {Reply::json(200, R"({"recordings":[{"id":"a","score":85},{"id":"b","score":100}]})"), "a"},
      {Reply::json(200, R"({"recordings":[{"id":"a","score":84},{"id":"b","score":100}]})"), {}},
      {Reply::json(200, R"({"recordings":[]})"), {}},
      {Reply::json(404, "{}"), {}},
      {Reply::json(500, "{}"), {}},
  };
  for (const Case& c : cases) {
    server.route("GET", mb("/recording"), {c.reply});
    const auto hit = musicbrainz_search_recording(client, limiters.musicbrainz, "t", "a", 85);
    ASSERT_TRUE(hit) << c.reply.body << hit.error().display();
    EXPECT_EQ(*hit, c.found) << c.reply.body;
  }
  // An empty recordings list means no hit, but a reply that lacks the list is a parse error.
  server.route("GET", mb("/recording"), {Reply::json(200, R"({"count":0})")});
  const auto bad = musicbrainz_search_recording(client, limiters.musicbrainz, "t", "a", 85);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("MusicBrainz search parse error: ")) << bad.error().message();
}

TEST_F(ExternalClients, MusicBrainzLookupCondensesTheRecording) {
  // One reply holds the awkward shapes together: a credit without an artist, a short date, a
  // composer without an artist or without a name, a repeated composer, and relations without a
  // work or of another type.
  server.route("GET", mb("/recording/rec-1"), {Reply::json(200, R"({
    "id":"rec-1","title":"Canción",
    "artist-credit":[{"name":"A","artist":{"id":"ida"}},{"name":"NoArtist"},{"name":"B","artist":{"id":"idb"}}],
    "isrcs":["ES1","ES2"],
    "releases":[{"id":"R1","date":"1998-05-12"},{"id":"R2","cover-art-archive":{"front":false}},
                {"id":"R3","title":"Disco","date":"98","cover-art-archive":{"front":true}}],
    "relations":[
      {"type":"performance","work":{"relations":[{"type":"composer","artist":{"id":"c1","name":"Comp"}},
                                                 {"type":"lyricist","artist":{"id":"l1"}},
                                                 {"type":"composer"}]}},
      {"type":"performance","work":{"relations":[{"type":"composer","artist":{"id":"c1","name":"Other"}},
                                                 {"type":"composer","artist":{"id":"c2"}}]}},
      {"type":"performance"},
      {"type":"cover","work":{"relations":[{"type":"composer","artist":{"id":"c3"}}]}}]})")});
  const auto info = musicbrainz_lookup(client, limiters.musicbrainz, "rec-1");
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(info->recording_id, "rec-1");
  EXPECT_EQ(info->title, "Canción");
  // The credit without an artist object is left out of the joined name as well as the list of
  // artists.
  EXPECT_EQ(info->artist, "A, B");
  EXPECT_EQ(info->artist_id, "ida");
  EXPECT_EQ(info->artists, (std::vector<MbNameId>{{"A", "ida"}, {"B", "idb"}}));
  EXPECT_EQ(info->isrc, "ES1");
  // R3 is chosen although it comes last, because it is the one release marked as having a front
  // cover. Its title, year and cover flag go with it, while release_ids still lists the three in
  // reply order.
  EXPECT_EQ(info->release_id, "R3");
  EXPECT_EQ(info->release_title, "Disco");
  // The year is the start of the date, at most four characters, so the date "98" is kept whole.
  EXPECT_EQ(info->release_year, "98");
  EXPECT_TRUE(info->has_front_cover);
  EXPECT_EQ(info->release_ids, (std::vector<std::string>{"R1", "R2", "R3"}));
  // Composers are merged by id and the first name wins, so c1 stays "Comp" and not "Other". c2 has
  // no name and gets an empty one. The lyricist, the entry without an artist and the composer
  // under the "cover" relation are skipped.
  EXPECT_EQ(info->composers, (std::vector<MbNameId>{{"Comp", "c1"}, {"", "c2"}}));
  EXPECT_EQ(server.requests(mb("/recording/rec-1"))[0].path,
            mb("/recording/rec-1?inc=isrcs+releases+artist-credits+work-rels+work-level-rels+artist-rels&fmt=json"));
}

TEST_F(ExternalClients, MusicBrainzReleaseChoiceAndYears) {
  struct Case {
    const char* releases;
    std::optional<std::string> id;
    std::optional<std::string> year;
    bool front;
  };
  // With no front cover on offer the first release is taken, and "1998-05-12" is cut to "1998". An
  // empty date gives an empty year, while a null date gives none at all. An empty list leaves the
  // release unset.
  const Case cases[] = {
      {R"([{"id":"R1","date":"1998-05-12"},{"id":"R2","cover-art-archive":{"front":false}}])", "R1", "1998", false},
      {R"([{"id":"R1","date":"1998"}])", "R1", "1998", false},
      {R"([{"id":"R1","date":""}])", "R1", "", false},
      {R"([{"id":"R1","date":null}])", "R1", {}, false},
      {R"([])", {}, {}, false},
  };
  for (const Case& c : cases) {
    // Doubled braces stand for single ones in a format string, so the empty case sends
    // {"id":"r","releases":[]}.
    server.route("GET", mb("/recording/r"), {Reply::json(200, fmt::format(R"({{"id":"r","releases":{}}})", c.releases))});
    const auto info = musicbrainz_lookup(client, limiters.musicbrainz, "r");
    ASSERT_TRUE(info) << c.releases << info.error().display();
    EXPECT_EQ(info->release_id, c.id) << c.releases;
    EXPECT_EQ(info->release_year, c.year) << c.releases;
    EXPECT_EQ(info->has_front_cover, c.front) << c.releases;
    EXPECT_FALSE(info->artist) << "no credit gives no artist";
  }
}

TEST_F(ExternalClients, MusicBrainzLookupFailures) {
  server.route("GET", mb("/recording/missing"), {Reply::text(404, "Not Found")});
  // Unlike in the search, where a 404 means no hit, a missing recording is an error here.
  EXPECT_EQ(musicbrainz_lookup(client, limiters.musicbrainz, "missing").error(),
            AppError::network("MusicBrainz error (404 Not Found): Not Found"));
  server.route("GET", mb("/recording/noid"), {Reply::json(200, R"({"title":"x"})")});
  // The id is required: a reply with just a title does not parse.
  const auto bad = musicbrainz_lookup(client, limiters.musicbrainz, "noid");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("MusicBrainz parse error: ")) << bad.error().message();
}

// A lookup whose reply stops halfway until the request runs out of time: the error says the
// reply did not arrive, not that it failed to parse.
TEST_F(ExternalClients, MusicBrainzReadTimeOutSaysSo) {
  auto rest = std::make_shared<testing::Gate>();
  // The reply promises 400 bytes but sends these 13, and the gate holds back the rest, so the
  // client is left waiting in the middle of the body.
  Reply half = Reply::json(200, R"({"id":"slow",)");
  half.declared_length = 400;
  half.rest_held_by = rest;
  server.route("GET", mb("/recording/slow"), {half});
  server.route("GET", mb("/recording"), {half});
  // Set before the impatient client is built and cleared after both requests. The fixture's own
  // client already exists by now, so a new one is made.
  http::set_test_timeout(300ms);
  const http::Client impatient = build_external_api_client().value();
  const auto lookup = musicbrainz_lookup(impatient, limiters.musicbrainz, "slow");
  const auto search = musicbrainz_search_recording(impatient, limiters.musicbrainz, "t", "a", 90);
  http::set_test_timeout(std::nullopt);
  // Opened before the assertions, which may return early, so that the server is not left holding
  // the two replies.
  rest->release();
  ASSERT_FALSE(lookup);
  ASSERT_FALSE(search);
  // The lookup and the search read their replies to the same rule, so both must give the same kind
  // of error and the same message.
  for (const AppError* r : {&lookup.error(), &search.error()}) {
    EXPECT_EQ(r->kind(), AppError::Kind::Network);
    EXPECT_TRUE(r->message().starts_with("MusicBrainz reply could not be read: the reply did not arrive whole in time "
                                         "(Timeout was reached: "))
        << r->message();
  }
}

// ---- Cover Art Archive -------------------------------------------------------------------------

TEST_F(ExternalClients, CoverArtFrontImageOrNothing) {
  const std::string caa = testing::kFakeCoverArt;
  // The image is reached through a redirect, as the file sits at another path.
  server.route("GET", caa + "/release/hit/front-500", {Reply::redirect(307, caa + "/files/hit.jpg")});
  server.route("GET", caa + "/files/hit.jpg", {Reply::text(200, "JPEGBYTES", "image/jpeg")});
  server.route("GET", caa + "/release/miss/front-500", {Reply::text(404, "")});
  server.route("GET", caa + "/release/empty/front-500", {Reply::text(200, "")});
  server.route("GET", caa + "/release/err/front-500", {Reply::text(500, "")});
  const auto hit = fetch_cover_art(client, limiters.musicbrainz, "hit");
  // Two levels are checked: the outer one says whether the fetch went through, the inner one
  // whether there is an image.
  ASSERT_TRUE(hit && *hit) << (hit ? "none" : hit.error().display());
  EXPECT_EQ((*hit)->bytes, "JPEGBYTES");
  // The address reported is the one first asked for, not the one the redirect led to.
  EXPECT_EQ((*hit)->url, server.origin() + caa + "/release/hit/front-500");
  // A 404, an empty body and a 500 all count as a release without a cover, not as an error.
  for (const char* none : {"miss", "empty", "err"}) {
    const auto got = fetch_cover_art(client, limiters.musicbrainz, none);
    ASSERT_TRUE(got) << none;
    EXPECT_FALSE(*got) << none;
  }
}

// ---- ISRC searches -----------------------------------------------------------------------------

TEST_F(ExternalClients, SpotifyIsrcSearch) {
  const std::string path = std::string(testing::kFakeSpotify) + "/search";
  const SpotifyAccessToken token{SecretString("sp-token"), std::chrono::steady_clock::now() + 1h};
  struct Case {
    // Served in turn, and the last one repeats: the final case lists a single 429 but expects
    // three requests.
    std::vector<Reply> replies;
    size_t requests;
    Result<std::optional<std::string>> expected;
  };
  // A missing or null tracks, a 503 and a 401 all mean no match. After a 429, a Retry-After of 2
  // leads to another try, while 121 is treated as a ban and ends the search after one request. The
  // time in the message is cut to whole minutes: 121 s is 0h 2m and 7200 s is 2h 0m. Without the
  // header the search gives up at the third request.
  const std::vector<Case> cases = {
      {{Reply::json(200, R"({"tracks":{"items":[{"uri":"spotify:track:1"},{"uri":"spotify:track:2"}]}})")}, 1,
       std::optional<std::string>("spotify:track:1")},
      {{Reply::json(200, R"({"tracks":null})")}, 1, std::optional<std::string>()},
      {{Reply::json(200, R"({})")}, 1, std::optional<std::string>()},
      {{Reply::json(503, "")}, 1, std::optional<std::string>()},
      {{Reply::json(401, "")}, 1, std::optional<std::string>()},
      {{Reply::json(429, "").header("Retry-After", "2"), Reply::json(200, R"({"tracks":{"items":[]}})")}, 2,
       std::optional<std::string>()},
      {{Reply::json(429, "").header("Retry-After", "121")}, 1,
       fail(AppError::network(
           "Spotify rate limit ban: Retry-After is 121s (~0h 2m). Stop all requests and try again later."))},
      {{Reply::json(429, "").header("Retry-After", "7200")}, 1,
       fail(AppError::network(
           "Spotify rate limit ban: Retry-After is 7200s (~2h 0m). Stop all requests and try again later."))},
      {{Reply::json(429, "")}, 3, fail(AppError::network("Spotify rate limited after 3 retries"))},
  };
  for (const Case& c : cases) {
    server.route("GET", path, c.replies);
    // The server's count runs on across the cases, so the requests of this one are the difference.
    const size_t before = server.count(path);
    EXPECT_EQ(spotify_search_isrc(client, limiters.spotify, token, "USRC17607839"), c.expected) << c.replies[0].body;
    EXPECT_EQ(server.count(path) - before, c.requests) << c.replies[0].body;
  }
  // The first request belongs to the first case; the later cases send the same search.
  const auto sent = server.requests(path).front();
  EXPECT_EQ(sent.path, path + "?q=isrc%3AUSRC17607839&type=track&limit=1");
  EXPECT_EQ(sent.header("authorization"), "Bearer sp-token");

  // A null tracks is accepted above, but one without its items list is a parse error.
  server.route("GET", path, {Reply::json(200, R"({"tracks":{}})")});
  const auto bad = spotify_search_isrc(client, limiters.spotify, token, "X");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("Spotify parse error: "));

  const size_t before = server.count(path);
  // This expiry is already reached when the search looks at it, and the unchanged count shows that
  // no request goes out with an old token.
  const SpotifyAccessToken expired{SecretString("old"), std::chrono::steady_clock::now()};
  EXPECT_EQ(spotify_search_isrc(client, limiters.spotify, expired, "X").error(),
            AppError::network("Spotify token expired"));
  EXPECT_EQ(server.count(path), before);
}

TEST_F(ExternalClients, AppleMusicIsrcSearchReadsOnlyTheFirstSong) {
  const std::string path = std::string(testing::kFakeAppleMusic) + "/catalog/es/songs";
  struct Case {
    Reply reply;
    std::optional<std::string> link;
  };
  // In the second case the first song has no link, and the link of the second is not used instead.
  // Null or empty data also gives no link.
  const std::vector<Case> cases = {
      {Reply::json(200, R"({"data":[{"attributes":{"url":"https://music.example/1"}}]})"), "https://music.example/1"},
      {Reply::json(200, R"({"data":[{"id":"1"},{"attributes":{"url":"https://music.example/2"}}]})"), {}},
      {Reply::json(200, R"({"data":null})"), {}},
      {Reply::json(200, R"({"data":[]})"), {}},
      {Reply::json(429, ""), {}},
  };
  for (const Case& c : cases) {
    server.route("GET", path, {c.reply});
    const size_t before = server.count(path);
    const auto link = apple_music_search_isrc(client, limiters.apple_music, "ES123", "es", "dev-token");
    ASSERT_TRUE(link) << c.reply.body << link.error().display();
    EXPECT_EQ(*link, c.link) << c.reply.body;
    // One request even for the 429, which here ends as no link and is not tried again.
    EXPECT_EQ(server.count(path) - before, 1u);
  }
  const auto sent = server.requests(path).front();
  // The brackets of filter[isrc] are sent as %5B and %5D, and the "es" given to the search becomes
  // part of the path.
  EXPECT_EQ(sent.path, path + "?filter%5Bisrc%5D=ES123");
  EXPECT_EQ(sent.header("authorization"), "Bearer dev-token");
}

}  // namespace
}  // namespace marvolt::external
