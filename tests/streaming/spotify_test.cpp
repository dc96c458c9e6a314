// The Spotify side: the remote control over MPRIS against a recording player on a private
// session bus, the search with its rate-limit waits, native links and a session as Spotify links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "build_config.hpp"
#include "core/json_codec.hpp"
#include "external/external_client.hpp"
#include "platform/keychain.hpp"
#include "platform/mpris.hpp"
#include "security/keychain.hpp"
#include "streaming/links.hpp"
#include "streaming/spotify_search.hpp"
#include "support/fake_mpris.hpp"
#include "support/fake_server.hpp"
#include "support/headless.hpp"
#include "support/sql_exec.hpp"
#include "support/stand_in_browser.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::testing {
namespace {

// The object path form of a track id, as the player gives it over D-Bus; the remote turns it into
// a spotify:track: URI.
constexpr const char* kTrackPath = "/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC";

// A program first on PATH that records its arguments, one line per start.
class StandInProgram {
 public:
  // Writes a shell script into a directory of its own and puts that directory in front of PATH, so
  // a lookup by name finds it before any real program. The log lands beside the script, found
  // through $0.
  explicit StandInProgram(const std::string& name) {
    const auto script = dir_.path() / name;
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/started.log\"\n";
    // A file made by ofstream has no execute permission, and without it the lookup would pass the
    // script over.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Copied into a string because the pointer from getenv may no longer be good once setenv has
    // run.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  // The body runs before the members are destroyed, so PATH stops naming the directory before the
  // directory goes.
  ~StandInProgram() { ::setenv("PATH", old_path_.c_str(), 1); }
  // Waits for the detached child to have written its line (it is not waited for by the code).
  std::vector<std::string> started(size_t expected) const {
    std::vector<std::string> out;
    // Up to 500 rounds of 20 ms, about ten seconds. When time runs out it returns what it has, so
    // callers must check the size. It stops once the expected number of lines is there, and a
    // later start would not be seen.
    for (int i = 0; i < 500 && out.size() < expected; ++i) {
      // The log is read from the top in each round; without clearing, earlier lines would be
      // counted again.
      out.clear();
      std::ifstream in(dir_.path() / "started.log");
      for (std::string line; std::getline(in, line);) out.push_back(line);
      if (out.size() < expected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_path_;
};

TEST(StreamingSpotifyValues, VolumeSeekAndTrackIdConversions) {
  // Halves go up: 0.425 is 42.5 percent and becomes 43, while 0.004 is 0.4 percent and becomes 0.
  // Values outside 0 to 1 are clamped, and NaN becomes 0.
  const std::pair<double, int32_t> volumes[] = {{0.425, 43}, {0.505, 51}, {0.995, 100}, {1.2, 100}, {-0.3, 0},
                                               {0.004, 0},  {std::nan(""), 0}, {1e300, 100}, {-1e300, 0}};
  for (const auto& [v, pct] : volumes) EXPECT_EQ(platform::volume_percent(v), pct) << v;
  // Seconds times 1,000,000, so 12.5 gives 12500000. A result too large for int64 stops at the
  // type's limit, where a plain cast would be undefined behaviour; NaN becomes 0.
  const std::pair<double, int64_t> seeks[] = {{30, 30000000},
                                              {12.5, 12500000},
                                              {0, 0},
                                              {std::nan(""), 0},
                                              {1e300, std::numeric_limits<int64_t>::max()},
                                              {-1e300, std::numeric_limits<int64_t>::min()}};
  for (const auto& [s, us] : seeks) EXPECT_EQ(platform::seconds_to_micros(s), us) << s;
  // Only a Spotify track path is rewritten, its last segment becoming the id. The standard path
  // for no track comes back unchanged.
  EXPECT_EQ(platform::spotify_track_uri(kTrackPath), "spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  EXPECT_EQ(platform::spotify_track_uri("/org/mpris/MediaPlayer2/TrackList/NoTrack"),
            "/org/mpris/MediaPlayer2/TrackList/NoTrack");
}

// Each call on the remote is checked by the D-Bus call the recording player received, in order.
// The remote is given no address, so the private bus has to be up before it is created.
TEST(StreamingSpotifyRemote, DrivesThePlayerOverTheSessionBus) {
  PrivateSessionBus bus;
  FakeMprisPlayer player(bus.address(), {.position_us = 12500000, .length_us = 215000000, .status = "Playing"});
  platform::SpotifyMpris remote;
  // Quotes, an ampersand and a backslash in the URI must arrive as plain data in a single
  // argument. The recorded text shows the backslash doubled because that is how the argument is
  // printed.
  const std::string uri = R"(spotify:track:1" & quit app "x\)";
  ASSERT_TRUE(remote.play(uri, 12.5));
  ASSERT_TRUE(remote.pause());
  ASSERT_TRUE(remote.resume());
  ASSERT_TRUE(remote.seek(30));
  ASSERT_TRUE(remote.set_volume(0.425));
  // Play raises the window, opens the URI and only then sets the position. SetPosition names the
  // track the player reports, not the URI that was asked for. The volume 0.425 is first rounded to
  // 43 percent, hence 0.43, printed with all its digits.
  EXPECT_EQ(player.calls(),
            (std::vector<std::string>{"Raise()", R"(OpenUri('spotify:track:1" & quit app "x\\',))",
                                      "SetPosition(objectpath '/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC', int64 12500000)",
                                      "Pause()", "Play()",
                                      "SetPosition(objectpath '/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC', int64 30000000)",
                                      "Set Volume 0.42999999999999999"}));
  player.clear();
  // Without a start time there is no SetPosition: the player begins where it likes.
  ASSERT_TRUE(remote.play("spotify:track:2", std::nullopt));
  EXPECT_EQ(player.calls(), (std::vector<std::string>{"Raise()", "OpenUri('spotify:track:2',)"}));

  auto state = remote.get_state();
  ASSERT_TRUE(state) << state.error().display();
  // The player holds microseconds and a capitalised status; the state gives seconds and lower
  // case, so 12500000 becomes 12.5 and "Playing" becomes "playing".
  EXPECT_EQ(state->position_secs, 12.5);
  EXPECT_EQ(state->duration_secs, 215.0);
  EXPECT_EQ(state->state, "playing");
  EXPECT_EQ(state->track_id, "spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  EXPECT_EQ(remote.is_running(), true);
}

TEST(StreamingSpotifyRemote, AbsentAppAndAbsentBus) {
  {
    // The inner block ends the private bus and puts PATH back before the second half, which needs
    // a session with no bus behind it.
    PrivateSessionBus bus;
    StandInProgram spotify("spotify");
    platform::SpotifyMpris remote(std::chrono::milliseconds(200));
    EXPECT_EQ(remote.is_running(), false);
    auto played = remote.play("spotify:track:1", std::nullopt);
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error().kind(), AppError::Kind::Audio);
    EXPECT_TRUE(played.error().message().starts_with("Spotify D-Bus error: ")) << played.error().message();
    // The error alone would not show that a start was tried; the line in the log does.
    EXPECT_EQ(spotify.started(1).size(), 1u);
    auto paused = remote.pause();
    ASSERT_FALSE(paused);
    EXPECT_TRUE(paused.error().message().starts_with("Spotify D-Bus error: "));
  }
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Kept as a copy, since the setenv below may make the old pointer useless. The pointer itself is
  // used later only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  TempDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "none").string()).c_str(), 1);
  // The address names a socket that doesn't exist. The result is stored and the variable put back
  // before any assertion, because a failed ASSERT leaves the test at once and would pass the bad
  // address on to later tests.
  auto r = platform::SpotifyMpris().get_state();
  if (old) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Audio);
  EXPECT_TRUE(r.error().message().starts_with("Failed to reach the session bus: ")) << r.error().message();
}

TEST(StreamingSpotifyRemote, InstalledWhenOnThePathOrWithADesktopEntry) {
  // Both data directories point into an empty temporary one, so desktop entries in the usual XDG
  // places don't affect the result.
  TempDir data;
  const char* saved_home = std::getenv("XDG_DATA_HOME");
  const char* saved_dirs = std::getenv("XDG_DATA_DIRS");
  const std::string home = saved_home ? saved_home : "", dirs = saved_dirs ? saved_dirs : "";
  ::setenv("XDG_DATA_HOME", (data.path() / "home").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (data.path() / "share").c_str(), 1);
  // The three answers are only collected here and are checked after the environment has been
  // restored.
  const bool before = platform::spotify_is_installed();
  std::filesystem::create_directories(data.path() / "share/applications");
  std::ofstream(data.path() / "share/applications/spotify.desktop") << "[Desktop Entry]\n";
  const bool with_entry = platform::spotify_is_installed();
  // The entry has to go before the next step, or it would hide whether the program on PATH is
  // enough by itself.
  std::filesystem::remove(data.path() / "share/applications/spotify.desktop");
  bool on_path = false;
  {
    StandInProgram spotify("spotify");
    on_path = platform::spotify_is_installed();
  }
  // A variable that was unset is removed again, not set to an empty string. The casts to void give
  // both branches of the conditional the same type.
  saved_home ? (void)::setenv("XDG_DATA_HOME", home.c_str(), 1) : (void)::unsetenv("XDG_DATA_HOME");
  saved_dirs ? (void)::setenv("XDG_DATA_DIRS", dirs.c_str(), 1) : (void)::unsetenv("XDG_DATA_DIRS");
  // This Flatpak entry lies at a fixed place outside the two variables, so on a machine that has
  // it the first answer may rightly be true.
  if (!std::filesystem::exists("/var/lib/flatpak/exports/share/applications/com.spotify.Client.desktop")) {
    EXPECT_FALSE(before);
  }
  EXPECT_TRUE(with_entry);
  EXPECT_TRUE(on_path);
}

// ---- native links --------------------------------------------------------------------------------

TEST(StreamingLinks, AllowListAndSchemeText) {
  // scheme is the text expected at the end of the refusal message; admitted rows leave it empty
  // because it isn't looked at.
  struct Case {
    const char* uri;
    bool admitted;
    const char* scheme;
  };
  const Case cases[] = {
      {"SPOTIFY:track:1", true, ""},         {"spotify:", true, ""},
      {"music:", true, ""},                  {"Music:x", true, ""},
      {"iTMS://x", true, ""},                {"itmss://a", true, ""},
      {"HTTPS://OPEN.SPOTIFY.COM/track/1", true, ""},
      {"https://music.apple.com/us/album/1", true, ""},
      {"http://open.spotify.com/track/1", false, "http"},
      {"https://open.spotify.com", false, "https"},
      {"https://open.spotify.com.evil.example/", false, "https"},
      {"file:///etc/passwd", false, "file"}, {"data:x", false, "data"},
      {"spotify", false, "spotify"},         {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(streaming::is_allowed_streaming_link(c.uri), c.admitted) << c.uri;
    // Only refused links go to open_native_uri, since an admitted one would start the desktop's
    // handler on the machine running the test.
    if (!c.admitted) {
      auto r = streaming::open_native_uri(c.uri);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), std::string("URI scheme not allowed: ") + c.scheme);
    }
  }
}

TEST(StreamingLinks, SpotifyTrackWebLinks) {
  // Stricter than the allow-list: the prefix must be in lower case and the id non-empty and made
  // of ASCII letters and digits, so nothing in it can change the path of the link. The literal
  // with \xc3\xa1 is split because the b and c after it would otherwise be read as part of the hex
  // escape.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"spotify:track:7xYz09AbCdEf", "https://open.spotify.com/track/7xYz09AbCdEf"},
      {std::nullopt, std::nullopt},
      {"spotify:track:", std::nullopt},
      {"spotify:album:abc", std::nullopt},
      {"SPOTIFY:TRACK:abc", std::nullopt},
      {"spotify:track:abc-def", std::nullopt},
      {"spotify:track:\xc3\xa1" "bc", std::nullopt},
      {"spotify:track:abc/../x", std::nullopt},
  };
  for (const auto& [uri, link] : cases) EXPECT_EQ(streaming::spotify_track_web_link(uri), link) << uri.value_or("null");
}

TEST(StreamingLinks, SessionAsSpotifyLinks) {
  TestDb db;
  // Most rows stand for one rule each. Item i4 has a negative position, i5 is marked as without
  // music, i6 has no song and i7 is deleted; song c2 is itself deleted but still used by a live
  // item. For c1 the featured artist is inserted before the principal one, with the same orden.
  exec_sql(db,
           "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) VALUES "
           "('a1', 'Ana', 'ana', 'catalogo', 't', 't'), ('a2', 'Luis', 'luis', 'catalogo', 't', 't');"
           "INSERT INTO cancion (id, titulo, uri_spotify, eliminado, created_at, updated_at) VALUES "
           "('c1', 'Uno', 'spotify:track:abc123', 0, 't', 't'), ('c2', 'Dos', 'spotify:album:x', 1, 't', 't'),"
           "('c3', 'Tres', NULL, 0, 't', 't'), ('c4', 'Cuatro', 'spotify:track:zz', 0, 't', 't');"
           "INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES "
           "('c1', 'a2', 'feat', 0), ('c1', 'a1', 'principal', 0);"
           "INSERT INTO sesion (id, titulo, es_publica, es_colaborativa, created_at, updated_at) VALUES "
           "('s1', 'Clase', 0, 0, 't', 't'), ('s2', 'Borrada', 0, 0, 't', 't'), ('s3', 'Vacía', 0, 0, 't', 't');"
           "UPDATE sesion SET eliminado = 1 WHERE id = 's2';"
           "INSERT INTO item_sesion (id, sesion_id, posicion, cancion_id, es_sin_musica, eliminado, created_at, updated_at) VALUES "
           "('i1', 's1', 3, 'c3', 0, 0, 't', 't'), ('i2', 's1', 1, 'c1', 0, 0, 't', 't'), ('i3', 's1', 2, 'c2', 0, 0, 't', 't'),"
           "('i4', 's1', -1, 'c1', 0, 0, 't', 't'), ('i5', 's1', 4, 'c4', 1, 0, 't', 't'), ('i6', 's1', 5, NULL, 0, 0, 't', 't'),"
           "('i7', 's1', 6, 'c1', 0, 1, 't', 't');");
  auto out = streaming::export_sesion_as_spotify_links(db.pool(), "s1");
  ASSERT_TRUE(out) << out.error().display();
  // Lines are sorted by stored position, -1, 1, 2, 3, and numbered again from 0. Items i5, i6 and
  // i7 are left out, while the deleted song Dos stays. The principal artist comes first whatever
  // the insert order. The two missing links are Dos, whose URI is an album, and Tres, which has
  // none.
  EXPECT_EQ(codec::write(*out).dump(),
            R"({"sesion_title":"Clase","lines":[)"
            R"({"position":0,"title":"Uno","artist":"Ana feat. Luis","url":"https://open.spotify.com/track/abc123"},)"
            R"({"position":1,"title":"Uno","artist":"Ana feat. Luis","url":"https://open.spotify.com/track/abc123"},)"
            R"({"position":2,"title":"Dos","artist":null,"url":null},)"
            R"({"position":3,"title":"Tres","artist":null,"url":null}],"missing_count":2})");
  // A session without items is a success with an empty list, unlike a session that isn't there.
  EXPECT_EQ(codec::write(*streaming::export_sesion_as_spotify_links(db.pool(), "s3")).dump(),
            R"({"sesion_title":"Vacía","lines":[],"missing_count":0})");
  // A deleted session and an unknown id give the same error.
  for (const char* id : {"s2", "nope"}) {
    auto r = streaming::export_sesion_as_spotify_links(db.pool(), id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(r.error().message(), std::string("Session not found: ") + id);
  }
}

// ---- search ------------------------------------------------------------------------------------

// Records the waits instead of sleeping.
class RecordingClock final : public runtime::Clock {
 public:
  // Both clocks tell the real time; only the sleeping is replaced, so code that compares expiry
  // times still works against the present.
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) const override {
    // The cast drops fractions, so a wait shorter than one second would be recorded as 0.
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  }
  // Mutable because sleep_for is const in the Clock interface. The waits are kept in call order.
  mutable std::vector<int64_t> waits;
};

TEST(StreamingSpotifySearch, RetryAfterWaitsBansAndGivesUp) {
  // waits and requests are checked together: the waits show how Retry-After was read, and the
  // requests show whether another try followed.
  struct Case {
    std::vector<Reply> replies;
    std::vector<int64_t> waits;
    std::optional<std::string> error;
    size_t requests;
  };
  // With nullopt the reply has no Retry-After header at all, which is a different case from a
  // header that can't be read as a number.
  auto limited = [](int status, std::optional<std::string> after) {
    Reply r = Reply::json(status, "{}");
    if (after) r.header("Retry-After", *after);
    return r;
  };
  // A missing header or a date means 30 seconds, and "+7" is read as 7. 120 is still waited for,
  // but 121 is treated as a ban: one request, no wait. The ban text rounds down, so 121 seconds is
  // 0h 2m. A 401 is handed back without a retry. Three limited replies in a row use up the tries,
  // and the third wait is still made before giving up.
  const Case cases[] = {
      {{limited(429, "5"), Reply::json(200, "{}")}, {5}, std::nullopt, 2},
      {{limited(503, std::nullopt), Reply::json(200, "{}")}, {30}, std::nullopt, 2},
      {{limited(429, "Wed, 21 Oct 2015 07:28:00 GMT"), Reply::json(200, "{}")}, {30}, std::nullopt, 2},
      {{limited(429, "+7"), Reply::json(401, "x")}, {7}, std::nullopt, 2},
      {{limited(429, "120"), Reply::json(200, "{}")}, {120}, std::nullopt, 2},
      {{limited(429, "121")}, {}, "Spotify rate limit ban: Retry-After is 121s (~0h 2m). Stop all requests and try again later.", 1},
      {{limited(503, "7200")}, {}, "Spotify rate limit ban: Retry-After is 7200s (~2h 0m). Stop all requests and try again later.", 1},
      {{limited(429, "1"), limited(429, "2"), limited(503, "3")}, {1, 2, 3}, "Spotify rate limited after 3 retries", 3},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.route("GET", "/v1/search", c.replies);
    // The override is in force only while the client is built. It is cleared before the client is
    // checked, so a failed assertion can't leave it set for other tests.
    ASSERT_TRUE(external::set_test_service_url(external::Service::Spotify, server.origin() + "/v1"));
    auto client = external::build_external_api_client();
    ASSERT_TRUE(external::set_test_service_url(external::Service::Spotify, std::nullopt));
    ASSERT_TRUE(client) << client.error().display();
    RecordingClock clock;
    auto r = streaming::spotify_get_with_retry(*client, server.origin() + "/v1/search?q=a", "tok", clock);
    EXPECT_EQ(clock.waits, c.waits);
    EXPECT_EQ(server.count("/v1/search"), c.requests);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().display();
      // Success here means only that the reply was not a rate limit; one case ends with a 401,
      // which the caller has to deal with.
      EXPECT_NE(r->status, 429);
    }
  }
}

TEST(StreamingSpotifySearch, DecodesTracksKeepingNulls) {
  // A missing items list means no results. In a track, a missing title or uri becomes an empty
  // string and the other missing fields null. 500 ms becomes 0.5 seconds, artists with an empty or
  // missing name are dropped, and the first image is the cover; an empty image list gives no
  // cover.
  const std::pair<std::string, std::string> ok[] = {
      {R"({"tracks":{}})", "[]"},
      {R"({"tracks":{"items":[{}]}})",
       R"([{"title":"","artistNames":[],"album":null,"durationSecs":null,"isrc":null,"uri":"","source":"spotify","coverUrl":null,"previewUrl":null}])"},
      {R"({"tracks":{"items":[{"name":"T","duration_ms":500,"uri":"spotify:track:1","artists":[{"name":"A"},{"name":""},{}],)"
       R"("external_ids":{"isrc":"X1"},"preview_url":"p","album":{"name":"L","images":[{"url":"u1"},{"url":"u2"}]}}]}})",
       R"([{"title":"T","artistNames":["A"],"album":"L","durationSecs":0.5,"isrc":"X1","uri":"spotify:track:1","source":"spotify","coverUrl":"u1","previewUrl":"p"}])"},
      {R"({"tracks":{"items":[{"album":{"images":[]}}]}})",
       R"([{"title":"","artistNames":[],"album":null,"durationSecs":null,"isrc":null,"uri":"","source":"spotify","coverUrl":null,"previewUrl":null}])"},
  };
  for (const auto& [body, want] : ok) {
    http::Response reply{.status = 200, .body = body};
    auto r = streaming::decode_spotify_search(reply);
    ASSERT_TRUE(r) << body << ": " << r.error().display();
    EXPECT_EQ(codec::write(*r).dump(), want);
  }
  // Bodies that must fail instead of passing as no results: tracks missing, items null where
  // absence would be allowed, an image without a url, a repeated key, and text that is cut off.
  for (const char* body : {"{}", R"({"tracks":{"items":null}})", R"({"tracks":{"items":[{"album":{"images":[{}]}}]}})",
                           R"({"tracks":{},"tracks":{}})", "{\"tracks\":"}) {
    http::Response reply{.status = 200, .body = body};
    auto r = streaming::decode_spotify_search(reply);
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().message().starts_with("Spotify search decode failed: ")) << r.error().message();
  }
}

// A 30 MB error page becomes a message of a few KiB: its start and its length.
TEST(StreamingSpotifySearch, AnErrorPageIsQuotedNotCopied) {
  TestDb db;
  // The search asks for a Spotify token on behalf of a signed-in user, so without this it would
  // stop before reaching the error page.
  SignedInUser me{db};
  FakeServer server;
  ScopedClientHooks hooks(server);
  // The expiry lies far ahead, so the token counts as valid for the search that follows.
  server.route("GET", "/api/spotify/proxy-token",
               {Reply::json(200, R"({"access_token":"spotify-tok","expires_at":"2999-01-01T00:00:00Z"})")});
  const std::string page = "<html>" + std::string(30'000'000, 'x') + "</html>";
  server.route("GET", "/v1/search", {Reply::text(500, page, "text/html")});
  ASSERT_TRUE(external::set_test_service_url(external::Service::Spotify, server.origin() + "/v1"));
  RecordingClock clock;
  const auto r = streaming::search_spotify(db.pool(), "uno", std::nullopt, clock);
  // Cleared before the result is checked, since an ASSERT that fails would skip it.
  ASSERT_TRUE(external::set_test_service_url(external::Service::Spotify, std::nullopt));
  ASSERT_FALSE(r);
  // The page is 30,000,013 bytes long, 6 and 7 of them for the tags. The message holds its first
  // 4096 bytes, an ellipsis and that length.
  EXPECT_EQ(r.error(), AppError::network(fmt::format("Spotify search failed (500 Internal Server Error): {}… ({} bytes)",
                                                     page.substr(0, 4096), page.size())));
}

// ---- every Spotify command through the host ------------------------------------------------------

TEST(StreamingSpotifyCommands, AnswerThroughTheHost) {
  // The bus, the player, the opener and the server are all up before the host runs; it gets their
  // addresses through the environment.
  PrivateSessionBus bus;
  FakeMprisPlayer player(bus.address(), {.position_us = 1000000, .length_us = 2000000, .status = "Paused"});
  StandInBrowser opener;
  FakeServer server;
  server.route("GET", "/api/spotify/proxy-token",
               {Reply::json(200, R"({"access_token":"spotify-tok","expires_at":"2999-01-01T00:00:00Z"})")});
  server.route("GET", "/v1/search", {Reply::json(200, R"({"tracks":{"items":[{"name":"Uno","uri":"spotify:track:1"}]}})")});
  HeadlessApp app;
  app.sign_in("11111111-1111-4111-8111-111111111111");
  const std::map<std::string, std::string> env = {{"MARVOLT_TEST_SERVER_URL", server.origin()},
                                                  {"MARVOLT_TEST_SPOTIFY_URL", server.origin() + "/v1"},
                                                  {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  // The requests go out in a single run and may overlap, so below the replies are looked up by id.
  const HeadlessRun run = app.run(
      {
          request(1, "streaming_spotify_play", json{{"uri", "spotify:track:9"}, {"startSecs", 2}}),
          request(2, "streaming_spotify_get_state"),
          request(3, "streaming_spotify_check_available"),
          request(4, "streaming_spotify_is_installed"),
          request(5, "streaming_open_native_uri", json{{"uri", "SPOTIFY:track:1"}}),
          request(6, "streaming_open_native_uri", json{{"uri", "file:///etc/passwd"}}),
          request(7, "streaming_search_spotify", json{{"query", "a b"}, {"limit", 50}}),
          request(8, "streaming_search_spotify", json{{"query", "   "}}),
          request(9, "streaming_export_sesion_as_spotify_links", json{{"sesionId", "nope"}}),
          request(10, "streaming_spotify_set_volume", json{{"volume", 0.5}}),
          request(11, "streaming_spotify_play", json{{"uri", 3}}),
          request(12, "streaming_spotify_pause"),
          request(13, "streaming_spotify_resume"),
          request(14, "streaming_spotify_seek", json{{"secs", 1e300}}),
      },
      env);
  EXPECT_EQ(run.reply(1).dump(), R"({"id":1,"ok":null})");
  EXPECT_EQ(run.reply(2)["ok"].dump(),
            R"({"position_secs":1.0,"duration_secs":2.0,"state":"paused","track_id":"spotify:track:4uLU6hMCjMI75M1A2tKUQC"})");
  EXPECT_EQ(run.reply(3)["ok"], true);
  // Whether Spotify is installed depends on the machine running the test, so only the type of the
  // answer is checked.
  EXPECT_TRUE(run.reply(4)["ok"].is_boolean());
  EXPECT_EQ(run.reply(5).dump(), R"({"id":5,"ok":null})");
  EXPECT_EQ(run.reply(6)["error"].dump(), R"({"type":"Audio","message":"URI scheme not allowed: file"})");
  EXPECT_EQ(run.reply(7)["ok"].size(), 1u);
  // A blank query is answered with an empty list and no request: the server sees one search in
  // this run, the one from request 7.
  EXPECT_EQ(run.reply(8)["ok"], json::array());
  EXPECT_EQ(run.reply(9)["error"].dump(), R"({"type":"NotFound","message":"Session not found: nope"})");
  EXPECT_EQ(run.reply(10).dump(), R"({"id":10,"ok":null})");
  // The uri is a number here, and the command must refuse it instead of converting it.
  EXPECT_TRUE(run.reply(11).contains("error"));

  const auto searches = server.requests("/v1/search");
  ASSERT_EQ(searches.size(), 1u);
  // The space is sent as a plus sign, and the limit of 50 asked for is lowered to 10.
  EXPECT_EQ(searches[0].path, "/v1/search?q=a+b&type=track&limit=10");
  // The bearer is the token handed out by the proxy route, not the user's own session token.
  EXPECT_EQ(searches[0].headers.find("authorization")->second, "Bearer spotify-tok");
  for (int id : {12, 13, 14}) EXPECT_EQ(run.reply(id)["ok"], nullptr) << id;
  // The commands run side by side; the play's own calls keep their order.
  const auto calls = player.calls();
  // Gives the index of the first such call, or the number of calls if there is none. Being less
  // than n therefore means that the call was made.
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  const auto n = static_cast<std::ptrdiff_t>(calls.size());
  // The start of 2 seconds must be set after the track is opened, or it would apply to whatever
  // was loaded before.
  EXPECT_LT(at("OpenUri('spotify:track:9',)"), at("SetPosition(objectpath '/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC', int64 2000000)"));
  EXPECT_LT(at("SetPosition(objectpath '/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC', int64 2000000)"), n);
  // 1e300 seconds saturates at the largest int64 instead of overflowing.
  EXPECT_LT(at("SetPosition(objectpath '/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC', int64 9223372036854775807)"), n);
  for (const char* call : {"Set Volume 0.5", "Pause()", "Play()"}) EXPECT_LT(at(call), n) << call;
  // The refused link started nothing; the admitted one reached the opener unchanged.
  for (int i = 0; i < 500 && opener.opened().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"SPOTIFY:track:1"}));

  // Signed out on the same device, the last user's Spotify token still cached: the search
  // asks for nothing.
  {
    auto pool = app.open_database();
    ASSERT_TRUE(pool);
    auto c = pool->get();
    ASSERT_TRUE(c);
    EXPECT_EQ(db::query_scalar<int64_t>(**c, "SELECT COUNT(*) FROM configuracion_local WHERE clave = 'spotify_proxy_access_token'"), 1);
  }
  platform::FileKeychainStore keyring(app.data_home() / (std::string(build::APP_IDENTIFIER) + "-keyring"));
  // Removes only the session token, so the cached Spotify token counted above stays in the
  // database and could be used by mistake.
  ASSERT_TRUE(keyring.erase(build::APP_IDENTIFIER, security::SESSION_ACCESS));
  const HeadlessRun signed_out = app.run(
      {request(1, "streaming_search_spotify", json{{"query", "x"}}), request(2, "streaming_spotify_pause")},
      {{"MARVOLT_TEST_SERVER_URL", server.origin()}, {"MARVOLT_TEST_SPOTIFY_URL", server.origin() + "/v1"}});
  EXPECT_EQ(signed_out.reply(1)["error"].dump(),
            R"({"type":"Unauthorized","message":"Must be logged in to obtain a Spotify access token"})");
  // No session bus at all: an Audio error, not a hang.
  EXPECT_EQ(signed_out.reply(2)["error"]["type"], "Audio");
  EXPECT_TRUE(signed_out.reply(2)["error"]["message"].get<std::string>().starts_with("Failed to reach the session bus: "));
  // Both counts are the same as after the first run, so the signed-out search reached neither the
  // search route nor the token route.
  EXPECT_EQ(server.count("/v1/search"), 1u);
  EXPECT_EQ(server.count("/api/spotify/proxy-token"), 1u);
}


// The Spotify app play starts writes to its outputs and reads its input like any program; none
// of it reaches the host's protocol streams.
TEST(StreamingSpotifyCommands, StartedAppStaysOffTheProtocolStreams) {
  PrivateSessionBus bus;
  TempDir bin;
  // The script notes where its three standard descriptors point, writes to both outputs and tries
  // to read a line. The list goes to a temporary name and is then renamed, so whoever waits for
  // "fds" never sees it half written.
  std::ofstream(bin.path() / "spotify") << "#!/bin/sh\n"
                                          "here=$(dirname \"$0\")\n"
                                          "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                          "echo \"$fds\" > \"$here/fds.part\"\n"
                                          "mv \"$here/fds.part\" \"$here/fds\"\n"
                                          "echo 'spotify says hello'\n"
                                          "echo 'spotify complains' >&2\n"
                                          "read -r line && echo \"$line\" > \"$here/stolen\"\n";
  std::filesystem::permissions(bin.path() / "spotify", std::filesystem::perms::owner_all);
  // The player comes up on the bus once the app has started, as the real one does.
  std::unique_ptr<FakeMprisPlayer> player;
  // Polls for up to 1500 rounds of 20 ms, about 30 seconds, and then creates the player in any
  // case. It needs its own thread because app.run blocks until the host is done, and the play
  // command in it is waiting for this player.
  std::thread appear([&] {
    for (int i = 0; i < 1500 && !std::filesystem::exists(bin.path() / "fds"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    player = std::make_unique<FakeMprisPlayer>(bus.address());
  });
  HeadlessApp app;
  const HeadlessRun run = app.run({request(1, "streaming_spotify_play", json{{"uri", "spotify:track:9"}}),
                                   request(2, "streaming_spotify_check_available")},
                                  {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                   {"PATH", bin.path().string() + ":" + std::getenv("PATH")}});
  // The thread assigns player, so it may be read only after the join.
  appear.join();
  EXPECT_EQ(run.reply(1).dump(), R"({"id":1,"ok":null})");
  // Had the app inherited the host's output, its greeting would turn up among the reply lines.
  for (const auto& line : run.lines) EXPECT_FALSE(line.contains("unparsed")) << line.dump();
  EXPECT_EQ(run.process.err.find("spotify complains"), std::string::npos);
  std::ifstream in(bin.path() / "fds");
  std::vector<std::string> fds;
  for (std::string line; std::getline(in, line);) fds.push_back(line);
  // Input, output and error output all point at /dev/null, so the app shares no stream with the
  // host.
  EXPECT_EQ(fds, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
  // The script creates this file only if its read gets a line. From /dev/null it meets the end of
  // input at once; from the host's input it would have taken a request.
  EXPECT_FALSE(std::filesystem::exists(bin.path() / "stolen"));
  ASSERT_TRUE(player);
  // One Raise and one OpenUri: waiting for the app to appear must not repeat the calls, and no
  // start time was given, so no position is set.
  EXPECT_EQ(player->calls(), (std::vector<std::string>{"Raise()", "OpenUri('spotify:track:9',)"}));
}

}  // namespace
}  // namespace marvolt::testing
