// A session exported as an Apple Music library playlist: which songs go in, the ISRC searches
// (at most five at a time, a 401 stopping the rest), the storefront, the creation request and
// the count preview.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "apple_music/export.hpp"
#include "apple_music/progress.hpp"
#include "support/fake_apple_music.hpp"
#include "support/log_capture.hpp"
#include "support/session_rows.hpp"

namespace marvolt::apple_music {
namespace {

using testing::FakeAppleMusic;
using testing::ojson;
using testing::Reply;

// Both helpers are plain text functions, so this needs no store or server. The web link row
// matters most: a music.apple.com address yields no track id, so the export tests below can treat
// such a song as one still to be searched.
TEST(AppleMusicExportRules, StoredLinksAndDescriptionCap) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> links[] = {
      {"apple:track:1440", "1440"},
      {"  apple:track:99 ", "99"},
      {"apple:track:", std::nullopt},
      {"apple:track:   ", std::nullopt},
      {"https://music.apple.com/us/song/x/1440", std::nullopt},
      {"APPLE:TRACK:1", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // Blanks around the link are trimmed, but the prefix is matched with its case, and a prefix with
  // nothing or only blanks after it counts as no link.
  for (const auto& [link, id] : links) EXPECT_EQ(apple_track_id(link), id) << link.value_or("(null)");

  // The limit is 255 characters, the ellipsis included: 255 letters pass unchanged, while 256
  // become 254 letters plus one ellipsis, which is 255 again.
  const std::string ascii255(255, 'a'), ascii256(256, 'a');
  std::string wide256;
  // Each é takes two bytes, so this text is 256 characters in 512 bytes. A cap that counted bytes
  // would cut it far too early, or in the middle of a character.
  for (int i = 0; i < 256; ++i) wide256 += "\xC3\xA9";  // é
  EXPECT_EQ(cap_description(""), "");
  EXPECT_EQ(cap_description(ascii255), ascii255);
  EXPECT_EQ(cap_description(ascii256), std::string(254, 'a') + "\u2026");
  EXPECT_EQ(cap_description(wide256), wide256.substr(0, 254 * 2) + "\u2026");
  // 255 characters in 510 bytes stay whole, which shows that the length is measured in characters.
  EXPECT_EQ(cap_description(wide256.substr(0, 255 * 2)), wide256.substr(0, 255 * 2));
}

class AppleMusicExportTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, and both the user and the fake server take
  // the store by reference, so it has to come first.
  testing::TestDb db;
  testing::SignedInUser me{db};
  FakeAppleMusic apple{db};
  std::string sesion;

  void SetUp() override {
    auto c = db.conn();
    sesion = testing::add_sesion(*c, me.id(), "Clase");
  }

  // A song placed at the next position, with its link and ISRC.
  void song(const std::string& id, std::optional<std::string> link, std::optional<std::string> isrc,
            std::optional<std::string> artist = {}) {
    auto c = db.conn();
    testing::add_cancion(*c, {.id = id, .titulo = "T-" + id});
    // An ASSERT in a helper returns from the helper alone: after a failure here the song gets no
    // session item, but the test itself goes on.
    ASSERT_TRUE(db::execute(*c, "UPDATE cancion SET uri_apple_music = ?1, isrc = ?2 WHERE id = ?3", link, isrc, id));
    if (artist) testing::add_artista(*c, id, *artist, "principal", 0);
    testing::add_item(*c, sesion, position_++, {{"cancion_id", "'" + id + "'"}});
  }

  // A NULL column comes back as nullopt, while a failed query throws from value(), so a broken
  // query cannot pass for a song without a link.
  std::optional<std::string> stored_link(const std::string& id) {
    auto c = db.conn();
    return db::query_scalar<std::optional<std::string>>(*c, "SELECT uri_apple_music FROM cancion WHERE id = ?1", id)
        .value();
  }

  Result<AppleExportResult> run(const std::string& description = "Desc") {
    auto client = apple.client("user");
    if (!client) return fail(std::move(client.error()));
    return export_sesion_to_apple_music(db.pool(), apple.app, *client, sesion, "Mi clase", description);
  }

  // Wraps the test's answer with a count of the searches open at the same moment. The count drops
  // only after the answer returns, so a search held at a gate still takes up its slot.
  void route_isrc(std::function<Reply(const std::string& isrc)> answer) {
    apple.server.route("GET", "/v1/catalog/us/songs", [this, answer](const testing::LoggedRequest& r) {
      const int now = ++in_flight;
      int seen = max_in_flight.load();
      // Raises the maximum without a lock. When the exchange fails, seen is reloaded: with now at
      // 4 and seen at 3, another handler storing 5 makes seen 5, and the loop ends without
      // lowering the record.
      while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
      }
      // Takes what follows the last equals sign as the ISRC, so the code has to stay the last part
      // of the query.
      const std::string isrc = r.path.substr(r.path.rfind('=') + 1);
      Reply reply = answer(isrc);
      --in_flight;
      return reply;
    });
  }

  int position_ = 1;
  // Atomic because search handlers can overlap, and the test reads the maximum from its own
  // thread.
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
};

// Sixteen songs go in: one with a usable link, fourteen to search and one with neither link nor
// ISRC. Eleven numbered songs and the web one are found, which with the known song makes 13
// included, 12 enriched and 3 excluded.
TEST_F(AppleMusicExportTest, SearchesFillTheGapsAndThePlaylistKeepsSessionOrder) {
  {
    auto c = db.conn();
    // The blanks around the stored storefront must be trimmed, since the searches are routed under
    // /us/. A stored value also spares the storefront request, as checked further down.
    ASSERT_TRUE(db::set_config_value(*c, STOREFRONT_KEY, "  us ", "2026-01-01T00:00:00.000Z"));
  }
  song("known", "apple:track:500", "ISRC-KNOWN", "ana");
  song("web", "https://music.apple.com/us/song/x/77", "USWEB0000001", "bea");
  song("none", std::nullopt, std::nullopt, "cris");
  // The ISRCs are stored with blanks around them, yet the handler below compares bare codes, so
  // the export has to trim them before it searches.
  for (int i = 0; i < 12; ++i) song(fmt::format("s{}", i), std::nullopt, fmt::format(" US{:010} ", i));
  song("empty", "apple:track:", "USMISS000001");
  auto gate = std::make_shared<testing::Gate>();
  route_isrc([&](const std::string& isrc) {
    if (isrc == "US0000000003") gate->wait();  // holds one slot while the rest go on
    if (isrc == "USMISS000001") return Reply::json(200, R"({"data":[]})");
    // A 404 is an answer about this one song, treated like an empty result list: the song is
    // excluded and the export continues.
    if (isrc == "US0000000007") return testing::status_reply(404);
    // With two candidates the first is taken, so the expected playlist holds 77 and not 78.
    if (isrc == "USWEB0000001") return Reply::json(200, R"({"data":[{"id":"77"},{"id":"78"}]})");
    return Reply::json(200, ojson{{"data", ojson::array({{{"id", "am-" + isrc}}})}}.dump());
  });
  std::string body;
  apple.server.route("POST", "/v1/me/library/playlists", [&](const testing::LoggedRequest& r) {
    body = r.body;
    return Reply::json(201, R"({"data":[{"id":"p.new"}]})");
  });
  // The release needs its own thread because run() blocks this one. Thirteen searches can end
  // while s3 is held only if the freed slots are refilled one by one; waiting for a whole group of
  // five would stall on s3.
  std::thread releaser([&] {
    testing::eventually([&] { return apple.app.payloads(EXPORT_PROGRESS_EVENT).size() >= 13; });
    gate->release();
  });
  // In SQLite this setting belongs to the connection, so it is read before the export and compared
  // afterwards.
  const int64_t durability = db::query_scalar<int64_t>(*db.conn(), "PRAGMA synchronous").value();
  auto got = run();
  // Joined before the first ASSERT: returning early with a joinable thread would end the whole
  // program.
  releaser.join();
  ASSERT_TRUE(got) << got.error().display();

  EXPECT_EQ(got->playlist_id, "p.new");
  EXPECT_EQ(got->included, 13u);
  EXPECT_EQ(got->enriched, 12u);
  // The excluded songs come in session order, and an ISRC that was never there has another reason
  // than one that found nothing.
  const std::string excluded = codec::write(got->excluded).dump();
  EXPECT_EQ(excluded,
            R"([{"title":"T-none","artist":"cris","reason":"no_isrc"},)"
            R"({"title":"T-s7","artist":null,"reason":"isrc_no_match_in_apple_music"},)"
            R"({"title":"T-empty","artist":null,"reason":"isrc_no_match_in_apple_music"}])");
  // Expected tracks in session order: s3 keeps its place between s2 and s4 although its answer
  // came last, and s7 is left out.
  std::string ids;
  for (const char* id : {"500", "77"}) ids += fmt::format(R"({{"id":"{}","type":"songs"}},)", id);
  for (int i = 0; i < 12; ++i)
    if (i != 7) ids += fmt::format(R"({{"id":"am-US{:010}","type":"songs"}},)", i);
  ids.pop_back();
  EXPECT_EQ(body, R"({"attributes":{"name":"Mi clase","description":"Desc"},"relationships":{"tracks":{"data":[)" +
                      ids + "]}}}");

  EXPECT_LE(max_in_flight.load(), 5);
  // The web song, the twelve numbered ones and the one with an empty link are searched: 1 + 12 + 1
  // = 14.
  EXPECT_EQ(apple.server.count("/v1/catalog/us/songs"), 14u);
  EXPECT_EQ(apple.server.count("/v1/me/storefront"), 0u);
  EXPECT_EQ(stored_link("s0"), "apple:track:am-US0000000000");
  EXPECT_EQ(stored_link("s7"), std::nullopt);
  // This song was found and exported as 77, but the link already in its row is not overwritten.
  EXPECT_EQ(stored_link("web"), "https://music.apple.com/us/song/x/77");
  EXPECT_EQ(stored_link("empty"), "apple:track:");
  // The links' commit gives up waiting for the disk for itself alone.
  EXPECT_EQ(db::query_scalar<int64_t>(*db.conn(), "PRAGMA synchronous").value(), durability);
  const auto progress = apple.app.payloads(EXPORT_PROGRESS_EVENT);
  // Progress counts searches, not songs, so the known song and the one without an ISRC raise no
  // event.
  ASSERT_EQ(progress.size(), 14u);
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["current"], i + 1);
    EXPECT_EQ(progress[i]["total"], 14);
  }
  EXPECT_EQ(progress.back()["current_title"], "T-s3");  // the held search ends last
}

TEST_F(AppleMusicExportTest, AnUnauthorizedSearchStopsTheExport) {
  for (int i = 0; i < 12; ++i) song(fmt::format("s{}", i), std::nullopt, fmt::format("US{:010}", i));
  // No storefront is stored in this test, so the export asks for it and then searches under es.
  apple.server.route("GET", "/v1/me/storefront", {Reply::json(200, R"({"data":[{"id":"es"}]})")});
  // The other searches of the first five stay open until the export has taken the 401.
  auto gate = std::make_shared<testing::Gate>();
  apple.server.route("GET", "/v1/catalog/es/songs", [gate](const testing::LoggedRequest& r) {
    if (r.path.ends_with("US0000000002")) return testing::status_reply(401);
    gate->wait();
    return Reply::json(200, R"({"data":[{"id":"x"}]})");
  });
  auto& log = testing::LogCapture::instance();
  // The log capture is a shared instance, so a line left by an earlier test could open the gate
  // too soon.
  log.clear();
  std::thread releaser([&] {
    testing::eventually([&] { return !log.find("apple_music: isrc searches stopped").empty(); });
    gate->release();
  });
  auto got = run();
  releaser.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "Unauthorized: apple_music");
  EXPECT_EQ(apple.server.count("/v1/me/library/playlists"), 0u);
  // Only the searches already taken were sent: at most the five slots, never the other seven.
  EXPECT_GE(apple.server.count("/v1/catalog/es/songs"), 3u);
  // The refused search is the third in line, hence at least three requests; the upper limit is the
  // number of slots.
  EXPECT_LE(apple.server.count("/v1/catalog/es/songs"), 5u);
  // The held searches do get an id once the gate opens, but their answers come after the 401 and
  // are not taken, so no event is raised.
  EXPECT_TRUE(apple.app.payloads(EXPORT_PROGRESS_EVENT).empty());
  auto c = db.conn();
  // The storefront was learned before the searches began, and it stays stored although the export
  // failed.
  EXPECT_EQ(db::get_config_value(*c, STOREFRONT_KEY).value(), "es");
}

TEST_F(AppleMusicExportTest, EveryLinkTakenIsStoredHoweverTheExportEnds) {
  // More songs than one batch of stored links; each case starts from songs without links.
  constexpr int kSongs = 40;
  for (int i = 0; i < kSongs; ++i) song(fmt::format("s{}", i), std::nullopt, fmt::format("US{:010}", i));
  {
    auto c = db.conn();
    ASSERT_TRUE(db::set_config_value(*c, STOREFRONT_KEY, "us", "2026-01-01T00:00:00.000Z"));
  }
  struct Case {
    const char* name;
    std::optional<int> unauthorized;  // the song whose search answers 401
    uint16_t create_status;
    std::string error;
  };
  // The 401 comes late on purpose. When s35 is searched, 35 songs precede it and at most four of
  // them can still be open, so at least 31 have been answered and the case is neither empty nor
  // complete.
  const Case cases[] = {
      {"finished", std::nullopt, 201, ""},
      {"playlist refused", std::nullopt, 400, "Network error: apple_music HTTP 400 Bad Request"},
      {"searches stopped by a 401", 35, 201, "Unauthorized: apple_music"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto conn = db.conn();
      // The cases share one store, and a link left by the previous case would keep its song from
      // being searched.
      ASSERT_TRUE(conn->exec("UPDATE cancion SET uri_apple_music = NULL"));
    }
    apple.app.clear();
    route_isrc([&](const std::string& isrc) {
      if (c.unauthorized && isrc == fmt::format("US{:010}", *c.unauthorized)) return testing::status_reply(401);
      return Reply::json(200, ojson{{"data", ojson::array({{{"id", "am-" + isrc}}})}}.dump());
    });
    apple.server.route("POST", "/v1/me/library/playlists",
                       {c.create_status == 201 ? Reply::json(201, R"({"data":[{"id":"p.new"}]})")
                                               : testing::status_reply(c.create_status)});
    auto got = run();
    ASSERT_EQ(static_cast<bool>(got), c.error.empty());
    if (!got) {
      EXPECT_EQ(got.error().display(), c.error);
    }

    // The songs whose search the export took (one progress event each) are exactly those stored.
    std::set<std::string> taken;
    for (const auto& p : apple.app.payloads(EXPORT_PROGRESS_EVENT)) taken.insert(p["current_title"].get<std::string>());
    if (!c.unauthorized) {
      EXPECT_EQ(taken.size(), static_cast<size_t>(kSongs));
    }
    // Checks both directions: a link without its event fails just as an event without its link
    // does.
    for (int i = 0; i < kSongs; ++i) {
      const std::string id = fmt::format("s{}", i);
      const bool stored = taken.contains("T-" + id);
      EXPECT_EQ(stored_link(id), stored ? std::optional<std::string>(fmt::format("apple:track:am-US{:010}", i))
                                        : std::nullopt)
          << id;
    }
  }
}

TEST_F(AppleMusicExportTest, StorefrontFallbacksAndNothingToExport) {
  struct Case {
    Reply storefront;
    std::string error;
    std::optional<std::string> cached;
  };
  const Case cases[] = {
      {Reply::json(200, R"({"data":[]})"), "Validation error: no_exportable_tracks", std::nullopt},
      {testing::status_reply(500), "Validation error: no_exportable_tracks", std::nullopt},
      {Reply::json(200, R"({"data":[{"id":"fr"}]})"), "Validation error: no_exportable_tracks", "fr"},
      {testing::status_reply(401), "Unauthorized: apple_music", std::nullopt},
  };
  // A blank ISRC counts as none, so nothing can be exported. The first three cases therefore get
  // past the storefront step and fail on the tracks, while the 401 ends the export at the
  // storefront itself.
  song("none", std::nullopt, "  ");
  for (const auto& c : cases) {
    {
      auto conn = db.conn();
      // Without this, the fr stored by the third case would be used in the fourth, and its 401
      // would never be met.
      ASSERT_TRUE(db::execute(*conn, "DELETE FROM configuracion_local WHERE clave = ?1", STOREFRONT_KEY));
    }
    apple.server.route("GET", "/v1/me/storefront", {c.storefront});
    auto got = run();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), c.error);
    auto conn = db.conn();
    EXPECT_EQ(db::get_config_value(*conn, STOREFRONT_KEY).value(), c.cached);
  }
  EXPECT_EQ(apple.server.count("/v1/me/library/playlists"), 0u);

  // A missing or deleted session is refused before any request.
  const size_t sent = apple.server.requests().size();
  auto client = apple.client("user");
  ASSERT_TRUE(client);
  auto missing = export_sesion_to_apple_music(db.pool(), apple.app, *client, "nope", "n", "d");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Not found: Session not found: nope");
  EXPECT_EQ(apple.server.requests().size(), sent);
}

// The preview sorts items as the export would: both uses of a have a link, b and c need their
// ISRC, d and e have neither, giving 2, 2 and 2.
TEST_F(AppleMusicExportTest, PreviewCountsFromTheStoreAlone) {
  song("a", "apple:track:1", std::nullopt);
  song("b", "https://music.apple.com/us/song/x/2", "USB");
  song("c", "   ", "USC");
  song("d", std::nullopt, " ");
  song("e", "apple:track:", std::nullopt);
  {
    auto c = db.conn();
    // A repeated song counts once for each item, not once for the session.
    testing::add_item(*c, sesion, 99, {{"cancion_id", "'a'"}});
    // An item marked as without music is left out; counted, it would raise the ISRC figure to 3.
    testing::add_item(*c, sesion, 100, {{"cancion_id", "'c'"}, {"es_sin_musica", "1"}});
  }
  auto got = preview_export_sesion(db.pool(), sesion);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(codec::write(*got).dump(),
            fmt::format(R"({{"sesion_id":"{}","sesion_title":"Clase","count_with_apple_uri":2,)"
                        R"("count_resolvable_by_isrc":2,"count_excluded_no_isrc":2}})",
                        sesion));
  auto missing = preview_export_sesion(db.pool(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Not found: Session not found: nope");
  EXPECT_TRUE(apple.server.requests().empty());
}

}  // namespace
}  // namespace marvolt::apple_music
