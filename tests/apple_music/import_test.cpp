// Apple Music playlists imported as a session or into a song set, one streaming track into a
// set, and the shared steps: the selection, the local lookup, the resolve request and its
// answers, the playlist cover kept for the pending-cover upload.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "apple_music/catalog_match.hpp"
#include "apple_music/covers_cache.hpp"
#include "apple_music/import_steps.hpp"
#include "apple_music/imports.hpp"
#include "apple_music/playlist_reads.hpp"
#include "commands/apple_music.hpp"
#include "build_config.hpp"
#include "commands/cover_uploads.hpp"
#include "support/fake_apple_music.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_images.hpp"

namespace marvolt::apple_music {
namespace {

using testing::FakeAppleMusic;
using testing::ojson;
using testing::Reply;

// Builds a track with a title and perhaps a catalogue id; the other fields keep their defaults, so
// a test sets just what it is about.
AppleMusicTrack track(std::string title, std::optional<std::string> catalog = {}) {
  AppleMusicTrack t;
  t.title = std::move(title);
  t.catalog_id = std::move(catalog);
  return t;
}

TEST(AppleMusicImportSteps, SelectionAndResolveAnswers) {
  std::vector<AppleMusicTrack> five;
  for (int i = 0; i < 5; ++i) five.push_back(track(fmt::format("t{}", i)));
  // No selection means the whole playlist, while an empty one means nothing. Repeated positions
  // collapse, those out of range (-1 and 999) are dropped, and {4, 0} comes back in playlist order
  // as t0, t4.
  const std::pair<std::optional<std::vector<int32_t>>, std::vector<std::string>> selections[] = {
      {std::nullopt, {"t0", "t1", "t2", "t3", "t4"}},
      {std::vector<int32_t>{}, {}},
      {std::vector<int32_t>{2, 2, -1, 999}, {"t2"}},
      {std::vector<int32_t>{4, 0}, {"t0", "t4"}},
  };
  for (const auto& [selection, titles] : selections) {
    std::vector<std::string> got;
    for (const auto& t : select_playlist_positions(five, selection)) got.push_back(t.title);
    EXPECT_EQ(got, titles);
  }

  // One entry for each shape an answer can take. A bad entry becomes an error of its own and the
  // entries after it are still read, so results stay aligned with the tracks by position.
  const json results = json::parse(R"({"results":[
      {"error":"not_found","message":"no such song"},
      {"error":"bad"},
      {"error":null,"cancionId":"c1","wasCreated":true,"matchStep":"isrc"},
      {"cancionId":"","matchStep":"title"},
      "text",
      {"cancionId":"c2","wasCreated":"true","matchStep":""},
      {"error":"","message":""}]})");
  auto read = read_resolve_results(results, 7);
  ASSERT_TRUE(read) << read.error().display();
  // Fields are the song id, match step, error and created flag. The message is preferred to the
  // error code, a null error is no error, and an empty error text still is one. An empty id is an
  // error that keeps its match step, and a created flag sent as text reads as false.
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>, bool>> want = {
      {"", "", "no such song", false},
      {"", "", "bad", false},
      {"c1", "isrc", std::nullopt, true},
      {"", "title", "server returned empty cancionId", false},
      {"", "", "internal_error: unexpected response shape", false},
      {"c2", "", std::nullopt, false},
      {"", "", "", false},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& r = (*read)[i];
    EXPECT_EQ(std::tie(r.cancion_id, r.match_step, r.error, r.was_created), want[i]) << i;
  }
  // An empty list, a null reply and an object without results all count as zero results. A count
  // that differs from the tracks sent fails the whole reply, because answers could no longer be
  // paired with tracks.
  for (const json& short_reply : {json::parse(R"({"results":[]})"), json(nullptr), json::object()}) {
    auto wrong = read_resolve_results(short_reply, 3);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(), "Network error: resolve-batch returned 0 results for 3 input items");
  }

  // The id is trimmed into apple:track:99 and 180,000 ms become 180.0 seconds. For the blank track
  // the link, artist and ISRC are left out of the item, while the duration is still sent as 0.0.
  AppleMusicTrack full = track("Tres", "  99 ");
  full.artist = "Ana";
  full.isrc = "ISRC1";
  full.duration_ms = 180'000;
  EXPECT_EQ(resolve_batch_body({full, track("Blank", "  ")}, "apple_music_playlist_import").dump(),
            R"({"items":[{"appleMusicUrl":"apple:track:99","artist":"Ana","durationSec":180.0,"isrc":"ISRC1",)"
            R"("membership":{},"source":"apple_music_playlist_import","title":"Tres"},)"
            R"({"durationSec":0.0,"membership":{},"source":"apple_music_playlist_import","title":"Blank"}]})");
  EXPECT_FALSE(streaming_input_from_apple_track(track("Blank", "  ")).uri_apple_music);
}

// Gives each test its own store, signed-in user, fake server and cache directory. Tests set
// resolve_reply and the playlist routes, call a command, then read the store, the outbox and the
// requests the server received.
class AppleMusicImportTest : public ::testing::Test {
 protected:
  testing::TestDb db;
  testing::SignedInUser me{db};
  FakeAppleMusic apple{db};
  testing::TempDir cache;
  std::optional<std::string> saved_cache;
  // Read when a request arrives, not when the route is made, so a test can set it or change it
  // between imports.
  json resolve_reply = json::object();

  void SetUp() override {
    // Copied into a string at once, since the pointer from getenv may no longer be valid after the
    // setenv that follows.
    if (const char* old = std::getenv("XDG_CACHE_HOME")) saved_cache = old;
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    apple.server.route("POST", "/api/canciones/resolve-batch",
                       [this](const testing::LoggedRequest&) { return Reply::json(200, resolve_reply.dump()); });
  }
  // The environment belongs to the whole process, so later tests would inherit the temporary
  // directory. A variable that was not set before is removed rather than left empty.
  void TearDown() override {
    if (saved_cache) {
      ::setenv("XDG_CACHE_HOME", saved_cache->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
  }

  void exec(const std::string& sql) {
    auto c = db.conn();
    testing::exec_ok(*c, sql);
  }
  int64_t count(const std::string& sql) {
    auto c = db.conn();
    return testing::count(*c, sql);
  }

  // A public playlist of the catalogue with these songs, its artwork on the fake server.
  void public_playlist(const ojson& songs, bool artwork = true) {
    // The artwork address is a template with places for width and height. Covers are asked for at
    // 400 by 400, so tests route /art/400x400bb.jpg.
    const std::optional<std::string> art =
        artwork ? std::optional<std::string>(apple.server.origin() + "/art/{w}x{h}bb.jpg") : std::nullopt;
    // Calling the helper again in one test puts a new playlist in place of the earlier one, under
    // the same link.
    apple.server.route("GET", "/v1/catalog/us/playlists/pl.abc", {Reply::json(200, testing::playlist_json("pl.abc", "Lista", art))});
    apple.server.route("GET", "/v1/catalog/us/playlists/pl.abc/tracks", {Reply::json(200, testing::page_json(songs, false))});
  }

  // The storefront us and the id pl.abc are read from this link, so they have to agree with the
  // routes above.
  static constexpr const char* kLink = "https://music.apple.com/us/playlist/lista/pl.abc";
};

// Five tracks take five paths: one known here by its ISRC, one new, one known by the server's id,
// one without a catalogue id and one the server cannot resolve. Three of them end up in the
// session.
TEST_F(AppleMusicImportTest, APublicPlaylistBecomesASession) {
  exec("INSERT INTO cancion (id, titulo, isrc, created_at, updated_at) VALUES ('loc', 'Local', 'ISRC-LOCAL', 'x', 'x')");
  exec("INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('live-300', 'Ya', 'x', 'x')");
  public_playlist(ojson::array({testing::apple_song("100", "Local", "ana", "ISRC-LOCAL"),
                                testing::apple_song("200", "Nueva", "Bea"), testing::apple_song("300", "Ya"),
                                testing::apple_song("   ", "Sin id", "Cris"), testing::apple_song("500", "Falla")}));
  apple.server.route("GET", "/art/400x400bb.jpg",
                     {Reply::text(200, testing::as_text(testing::jpeg_bytes(4, 4)), "image/jpeg")});
  // The local song is provisional: the server knows it under an id this device has no row for.
  resolve_reply = json::parse(R"({"results":[
      {"cancionId":"srv-loc","wasCreated":false,"matchStep":"isrc"},
      {"cancionId":"new-200","wasCreated":true,"matchStep":"created"},
      {"cancionId":"live-300","wasCreated":false,"matchStep":"title"},
      {"error":"boom","message":"server could not resolve"}]})");
  {
    auto c = db.conn();
    // Emptied so that the outbox read later holds just what the import queued.
    testing::clear_outbox(*c);
  }

  auto got = commands::streaming_import_apple_playlist_as_sesion(apple.app, db.pool(), kLink, me.id(), "  Clase ",
                                                                 std::nullopt, false, std::nullopt);
  ASSERT_TRUE(got) << got.error().display();
  const std::string sesion = (*got)["destination"]["id"];
  // The local song and live-300 count as linked and new-200 as created. Only the created song is
  // listed for the user to look over, and the failed one becomes an error text without ending the
  // import.
  EXPECT_EQ(got->dump(),
            R"({"linked_existing":2,"created_new":1,"already_in_destination":0,)"
            R"("unimportable":[{"title":"Sin id","artist":"Cris","reason":"no_catalog_id"}],)"
            R"("destination":{"kind":"Sesion","id":")" +
                sesion +
                R"("},"errors":["Failed to resolve 'Falla': server could not resolve"],)"
                R"("created_review":[{"title":"Nueva","artist":"Bea","cancion_id":"new-200","match_step":"created"}]})");

  auto c = db.conn();
  // The title is stored as given, blanks included.
  EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT titulo FROM sesion WHERE id = ?1", sesion).value(), "  Clase ");
  const auto items = db::query_values(
      *c, "SELECT posicion, cancion_id FROM item_sesion WHERE sesion_id = ?1 ORDER BY posicion",
      [](const db::Row& r) { return fmt::format("{}:{}", r.get<int64_t>(0), r.get<std::string>(1)); },
      std::vector<db::Value>{sesion});
  // Positions run from 1 without gaps, although two tracks dropped out. The first item points at
  // loc, because srv-loc has no row here and an item could not refer to it.
  EXPECT_EQ(items.value(), (std::vector<std::string>{"1:loc", "2:new-200", "3:live-300"}));
  EXPECT_EQ(db::query_scalar<std::string>(*c, "SELECT uri_apple_music FROM cancion WHERE id = 'new-200'").value(),
            "apple:track:200");
  // The user's pool takes in the linked songs as well as the new one.
  EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM usuario_cancion WHERE eliminado = 0"), 3);
  std::vector<std::string> kinds;
  for (const auto& e : testing::outbox(*c)) kinds.push_back(e.tipo);
  // The session is queued before its author and items, which depend on it. The new song and the
  // pool rows raise no entries of their own.
  EXPECT_EQ(kinds, (std::vector<std::string>{"sesion", "sesion_autor", "item_sesion", "item_sesion", "item_sesion"}));

  const auto progress = apple.app.payloads("streaming-import-progress");
  // Five tracks give six events: the first is sent with current at 0 and the last, with an empty
  // title, marks the end. The total counts the track without an id too.
  ASSERT_EQ(progress.size(), 6u);
  EXPECT_EQ(progress.front().dump(), R"({"current":0,"total":5,"current_title":"Local"})");
  EXPECT_EQ(progress.back().dump(), R"({"current":5,"total":5,"current_title":""})");
  EXPECT_EQ(apple.app.payloads("sync-applied").back().dump(),
            R"({"entity_types":["portada_album","cancion","cancion_artista","elenco_cancion","item_sesion"]})");

  // The cover waits in the queue; nothing was sent to the server for it.
  const auto file = db::query_scalar<std::string>(
      *c, "SELECT ruta_archivo FROM sesion_portada_pendiente WHERE sesion_id = ?1", sesion);
  ASSERT_TRUE(file) << file.error().display();
  // The file is named after the session and lies under the cache directory set in SetUp.
  EXPECT_EQ(std::filesystem::path(*file), cache.path() / build::APP_IDENTIFIER / "music-import-covers" / (sesion + ".img"));
  EXPECT_TRUE(std::filesystem::exists(*file));
  EXPECT_EQ(apple.server.count("/api/sesiones/" + sesion + "/image"), 0u);
  const auto sent = apple.server.requests("/api/canciones/resolve-batch");
  ASSERT_EQ(sent.size(), 1u);
  // The blank track is left out before the request, and the rest go in a single one.
  EXPECT_EQ(json::parse(sent[0].body)["items"].size(), 4u);

  // Once sync has brought the session to the server, the pending upload sends it.
  apple.server.route("POST", "/api/sesiones/" + sesion + "/image",
                     {Reply::json(200, R"({"imagen_url":"https://cdn/x.jpg"})")});
  // Returns 0 while the session still waits in the outbox: the server does not know it yet, so an
  // image sent now would have nothing to belong to. Emptying the outbox stands for a finished
  // sync, and the next call sends the cover.
  EXPECT_EQ(commands::upload_pending_session_covers(apple.app, db.pool()).value(), 0u);
  testing::clear_outbox(*c);
  auto uploaded = commands::upload_pending_session_covers(apple.app, db.pool());
  ASSERT_TRUE(uploaded) << uploaded.error().display();
  EXPECT_EQ(*uploaded, 1u);
  EXPECT_EQ(apple.server.count("/api/sesiones/" + sesion + "/image"), 1u);
}

// Each refusal has to leave the store without a session, and the later ones must also come before
// any request.
TEST_F(AppleMusicImportTest, SessionImportRefusals) {
  // The one track has a blank catalogue id, so nothing is left to resolve and the resolve request
  // is not sent.
  public_playlist(ojson::array({testing::apple_song("  ", "Sin id")}), false);
  auto none = commands::streaming_import_apple_playlist_as_sesion(apple.app, db.pool(), kLink, me.id(), "C",
                                                                  std::nullopt, true, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Validation error: no_importable_tracks");
  EXPECT_EQ(apple.server.count("/api/canciones/resolve-batch"), 0u);

  // A reply with another count than the tracks sent ends the import before any write.
  public_playlist(ojson::array({testing::apple_song("1", "Uno"), testing::apple_song("2", "Dos")}), false);
  // One answer for two tracks: there is no telling which track it belongs to, so the import gives
  // up.
  resolve_reply = json::parse(R"({"results":[{"cancionId":"x"}]})");
  auto short_reply = commands::streaming_import_apple_playlist_as_sesion(apple.app, db.pool(), kLink, me.id(), "C",
                                                                         std::nullopt, true, std::nullopt);
  ASSERT_FALSE(short_reply);
  EXPECT_EQ(short_reply.error().display(), "Network error: resolve-batch returned 1 results for 2 input items");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sesion"), 0);

  // The owner named in the call has to be the signed-in user.
  auto other = commands::streaming_import_apple_playlist_as_sesion(apple.app, db.pool(), kLink, "someone-else", "C",
                                                                   std::nullopt, true, std::nullopt);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), AppError::Kind::Unauthorized);

  // Taken here because the imports above did send requests; from this point the number must not
  // grow.
  const size_t before = apple.server.requests().size();
  auto library = commands::streaming_import_apple_library_playlist_as_sesion(apple.app, db.pool(), "p.1", me.id(), "C",
                                                                             std::nullopt, true, std::nullopt);
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().display(), "Unauthorized: apple_music");
  // The host and the kind of link are checked before anything is fetched. A library link gets its
  // own text, since it belongs to the other command.
  const std::pair<const char*, const char*> links[] = {
      {"https://music.apple.com/library/playlist/p.1", "Apple Music library playlists require the library import flow"},
      {"https://evil.example/us/playlist/x/pl.abc", "Invalid Apple Music playlist URL"},
  };
  for (const auto& [link, text] : links) {
    auto refused = commands::streaming_import_apple_playlist_as_sesion(apple.app, db.pool(), link, me.id(), "C",
                                                                       std::nullopt, true, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), text);
  }
  EXPECT_EQ(apple.server.requests().size(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sesion"), 0);
}

// A cover that cannot be kept adds a text to the errors and leaves the queue empty; it does not
// fail the call.
TEST_F(AppleMusicImportTest, CoverFailuresAreTextsAndQueueNothing) {
  const std::string jpeg = testing::as_text(testing::jpeg_bytes(2, 2));
  struct Case {
    Reply reply;
    std::string error;  // empty: queued
  };
  // The limit is inclusive: 5,242,880 bytes are queued and 6,000,000 are refused. The format is
  // told by the leading bytes, so a bare WebP header of 16 bytes is enough, and its literal needs
  // that length because it contains zero bytes.
  const Case cases[] = {
      {Reply::text(404, ""), "Failed to import playlist cover: HTTP 404"},
      {Reply::text(200, std::string(6'000'000, 'x'), "image/jpeg"),
       "Failed to import playlist cover: Validation error: Photo file is too large (max 5242880 bytes)"},
      {Reply::text(200, "GIF89a-----", "image/gif"), "Failed to import playlist cover: Validation error: Unknown image format"},
      {Reply::text(200, std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"), ""},
      {Reply::text(200, jpeg + std::string(5'242'880 - jpeg.size(), '\0'), "image/jpeg"), ""},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that the count below is either this case's row or none.
    exec("DELETE FROM sesion_portada_pendiente");
    apple.server.route("GET", "/art/400x400bb.jpg", {c.reply});
    std::vector<std::string> errors;
    // The address asks for 1200 by 1200 but only the 400 by 400 path is routed, so the size has to
    // be rewritten before the download.
    import_playlist_cover(db.pool(), "s-1", apple.server.origin() + "/art/1200x1200bb.jpg", errors);
    EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    EXPECT_EQ(count("SELECT COUNT(*) FROM sesion_portada_pendiente"), c.error.empty() ? 1 : 0) << c.error;
  }
}

// The first half checks the counts and the queue for a set that already holds one of the songs;
// the second half goes through the sets that have to be refused.
TEST_F(AppleMusicImportTest, APublicPlaylistGoesIntoTheUsersOwnSet) {
  const std::string mine = "e-mine";
  exec(fmt::format("INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
                   "('{}', 'Mío', 'personalizado', '{}', 'x', 'x')",
                   mine, me.id()));
  exec("INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('pre', 'Antes', 'x', 'x')");
  exec(fmt::format("INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('{}', 'pre')", mine));
  // The playlist names track 1 twice, and both resolve to s1. The three tracks sent give one in
  // each count, yet the set gains a single row.
  public_playlist(ojson::array({testing::apple_song("1", "Uno", "Ana"), testing::apple_song("1", "Uno", "Ana"),
                                testing::apple_song("3", "Antes"), testing::apple_song(" ", "Nada")}),
                  false);
  resolve_reply = json::parse(R"({"results":[
      {"cancionId":"s1","wasCreated":true,"matchStep":"created"},
      {"cancionId":"s1","wasCreated":false,"matchStep":"isrc"},
      {"cancionId":"pre","wasCreated":false,"matchStep":"title"}]})");
  {
    auto c = db.conn();
    testing::clear_outbox(*c);
  }
  auto got = commands::streaming_import_apple_playlist_to_elenco(apple.app, db.pool(), kLink, mine, true, std::nullopt);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->dump(),
            R"({"linked_existing":1,"created_new":1,"already_in_destination":1,)"
            R"("unimportable":[{"title":"Nada","artist":null,"reason":"no_catalog_id"}],)"
            R"("destination":{"kind":"Elenco","id":"e-mine"},"errors":[],)"
            R"("created_review":[{"title":"Uno","artist":"Ana","cancion_id":"s1","match_step":"created"}]})");
  auto c = db.conn();
  // The song that was there before and s1: neither the repeated track nor the existing member adds
  // a second row.
  EXPECT_EQ(testing::count(*c, "SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = 'e-mine'"), 2);
  std::vector<std::string> queued;
  for (const auto& e : testing::outbox(*c)) queued.push_back(e.tipo + " " + e.id);
  // Just the new membership is queued for the server; the one that already existed is not sent
  // again.
  EXPECT_EQ(queued, (std::vector<std::string>{"elenco_cancion e-mine:s1"}));

  // Sets that are not the user's own personal ones.
  testing::add_usuario(*c, "u-other");
  testing::add_usuario(*c, "u-2");
  testing::exec_ok(*c, fmt::format("INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
                                   "('e-other', 'X', 'personalizado', 'u-other', 'x', 'x'), "
                                   "('e-gone', 'X', 'personalizado', '{0}', 'x', 'x'), "
                                   "('e-off', 'X', 'oficial', '{0}', 'x', 'x'), "
                                   "('e-cat', 'X', 'oficial', NULL, 'x', 'x'), "
                                   "('e-esc', 'X', 'escuela', 'u-other', 'x', 'x')",
                                   me.id()));
  // A deleted set is reported like one that never existed, although it belongs to the user.
  testing::exec_ok(*c, "UPDATE elenco SET eliminado = 1 WHERE id = 'e-gone'");
  testing::exec_ok(*c, fmt::format("INSERT INTO elenco (id, nombre, tipo, usuario_id, recibido_de_usuario_id, "
                                   "created_at, updated_at) VALUES ('e-recv', 'X', 'personalizado', '{}', 'u-2', 'x', 'x')",
                                   me.id()));
  // Another user's personal set is answered as not found, so its existence is not revealed. Sets
  // of another type are refused for the type whoever owns them: e-off is the user's own and e-esc
  // is not, with the same text. A received set is personal and owned, but read-only.
  const std::pair<const char*, std::string> refused[] = {
      {"e-other", "Not found: Elenco not found: e-other"},
      {"e-gone", "Not found: Elenco not found: e-gone"},
      {"nope", "Not found: Elenco not found: nope"},
      {"e-off", "Validation error: Streaming tracks can only be added to personal elencos"},
      {"e-cat", "Validation error: Streaming tracks can only be added to personal elencos"},
      {"e-esc", "Validation error: Streaming tracks can only be added to personal elencos"},
      {"e-recv", "Validation error: A catalog received with an imported session is read-only"},
  };
  const size_t before = apple.server.requests().size();
  for (const auto& [elenco, text] : refused) {
    // The set is checked before the playlist is read, which the unchanged request count below
    // confirms.
    auto r = commands::streaming_import_apple_playlist_to_elenco(apple.app, db.pool(), kLink, elenco, true, std::nullopt);
    ASSERT_FALSE(r) << elenco;
    EXPECT_EQ(r.error().display(), text);
    // The single-track command must refuse with the same texts. The duration is given because a
    // missing one is reported before the set is looked up.
    auto added = commands::streaming_add_streaming_track(db.pool(), elenco, {.title = "T", .duration_secs = 1.0});
    ASSERT_FALSE(added) << elenco;
    EXPECT_EQ(added.error().display(), text);
  }
  EXPECT_EQ(apple.server.requests().size(), before);
}

// Follows one track through the lookup: first by ISRC, then by title and artist, and a new song
// when neither finds one.
TEST_F(AppleMusicImportTest, OneStreamingTrackIntoASet) {
  exec(fmt::format("INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
                   "('e1', 'Mío', 'personalizado', '{}', 'x', 'x')",
                   me.id()));
  exec("INSERT INTO cancion (id, titulo, isrc, created_at, updated_at) VALUES ('old', 'Vieja', 'ISRC-OLD', 'x', 'x')");
  // The title starts with an accented small letter because SQLite's own lower() folds ASCII
  // letters only, so a comparison built on that alone would miss the capital Á used below.
  exec("INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('angel', 'ángel', 'x', 'x')");
  exec("INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) VALUES ('a1', 'Ana', 'ana', "
       "'catalogo', 'x', 'x')");
  exec("INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES ('angel', 'a1', 'principal', 0)");

  // The set does not exist either, but the missing duration is what gets reported, so the input is
  // checked first.
  auto missing = commands::streaming_add_streaming_track(db.pool(), "nope", {.title = "T"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Validation error: Streaming track missing duration");

  // A duration of 0.0 is accepted, as only an absent one is refused. The title differs from the
  // stored one, so the match has to come from the ISRC.
  StreamingTrackInput by_isrc{.title = "Otra", .duration_secs = 0.0, .isrc = "ISRC-OLD",
                              .uri_apple_music = "apple:track:"};
  auto old = commands::streaming_add_streaming_track(db.pool(), "e1", by_isrc);
  ASSERT_TRUE(old) << old.error().display();
  EXPECT_EQ(codec::write(*old).dump(), R"({"cancionId":"old","wasNew":false})");

  // Matches ángel by Ana once blanks are trimmed and case is ignored in both title and artist.
  StreamingTrackInput by_title{.title = "  Ángel ", .artist_names = {"ANA"}, .duration_secs = 200.0};
  auto angel = commands::streaming_add_streaming_track(db.pool(), "e1", by_title);
  ASSERT_TRUE(angel) << angel.error().display();
  EXPECT_EQ(angel->cancion_id, "angel");

  // The three artist names differ in case, blanks and an accent, and are taken as one artist: the
  // new song gets one artist row.
  StreamingTrackInput fresh{.title = "Nueva", .artist_names = {"Bea", " bea ", "Béa"}, .album = "Disco",
                            .duration_secs = 120.5, .isrc = "ISRC-NEW", .uri_spotify = "spotify:track:1",
                            .cover_url = "https://c/1.jpg"};
  auto first = commands::streaming_add_streaming_track(db.pool(), "e1", fresh);
  // The same input again finds the song the first call wrote and returns its id, with was_new
  // false.
  auto second = commands::streaming_add_streaming_track(db.pool(), "e1", fresh);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->was_new);
  EXPECT_FALSE(second->was_new);
  EXPECT_EQ(first->cancion_id, second->cancion_id);
  // The three are old, angel and the new song; adding the last one twice leaves one membership.
  EXPECT_EQ(count("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = 'e1'"), 3);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM cancion_artista WHERE cancion_id = '{}'", first->cancion_id)), 1);
  // The cover address becomes an album cover row, the duration is marked as coming from an outside
  // service, and a Spotify link leaves the Apple Music column NULL.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM cancion WHERE id = '{}' AND portada_album_id IS NOT NULL AND "
                              "duracion_origen = 'servicio_externo' AND uri_apple_music IS NULL",
                              first->cancion_id)),
            1);
  // The link apple:track: carries no id, so the matched song does not take it over.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cancion WHERE id = 'old' AND uri_apple_music IS NULL"), 1);

  auto c = db.conn();
  // The ISRC is trimmed and is enough by itself: the title x matches nothing.
  const auto found = find_cancion_by_isrc_or_title(*c, std::string(" ISRC-OLD "), "x", std::nullopt).value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->cancion_id, "old");
  // ISRCs are compared with their case. The title Vieja does exist, but without an artist it is
  // not used as a fallback, since different songs can share a title.
  EXPECT_FALSE(find_cancion_by_isrc_or_title(*c, std::string("isrc-old"), "Vieja", std::nullopt).value());
  EXPECT_FALSE(find_cancion_by_isrc_or_title(*c, std::nullopt, "ángel", std::nullopt).value());
  // With the artist given, the title that found nothing in the line above now matches, whatever
  // its case.
  EXPECT_EQ(find_cancion_by_isrc_or_title(*c, std::nullopt, "ÁNGEL", std::string("Ana")).value()->cancion_id, "angel");
}

// Several imports of one playlist at once, their resolve answers released together so that all
// of them look for the track's song before any has written it: the song is created once and
// the other imports link it, every import answers without errors, and the user's pool holds the
// song once. Several rounds, a track of its own in each, so that the imports overlap in some
// round however the threads are scheduled.
TEST_F(AppleMusicImportTest, ImportsOfOnePlaylistAtOnceCreateItsSongOnce) {
  exec(fmt::format("INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
                   "('e-mine', 'Mío', 'personalizado', '{}', 'x', 'x')",
                   me.id()));
  constexpr int kImports = 4;  // the pool's size: one connection for each import
  constexpr int kRounds = 6;
  // Both destinations run the same race, because they write the song by different commands and
  // count it differently.
  for (const bool into_set : {true, false}) {
    for (int round = 0; round < kRounds; ++round) {
      // The leading 7 or 8 and the round give ids 70 to 75 and 80 to 85. No id comes back, so
      // every round starts with a song the store has not seen.
      const std::string track = fmt::format("{}{}", into_set ? 7 : 8, round);
      const std::string song = "srv-" + track;
      SCOPED_TRACE(song);
      public_playlist(ojson::array({testing::apple_song(track, "Pista " + track, "Ana")}), false);
      auto gate = std::make_shared<testing::Gate>();
      // The answer is held at the gate, and each import gets the same one, claiming that the song
      // was created.
      apple.server.route("POST", RESOLVE_BATCH_PATH,
                         {Reply::json(200, fmt::format(R"({{"results":[{{"cancionId":"{}","wasCreated":true,)"
                                                       R"("matchStep":"created"}}]}})",
                                                       song))
                              .held_by(gate)});
      // Sized before the threads start, so each one writes its own element and no lock is needed.
      std::vector<Result<json>> got(kImports, json());
      std::vector<std::thread> imports;
      for (int i = 0; i < kImports; ++i)
        imports.emplace_back([&, i] {
          got[i] = into_set ? commands::streaming_import_apple_playlist_to_elenco(apple.app, db.pool(), kLink, "e-mine",
                                                                                  false, std::nullopt)
                            : commands::streaming_import_apple_playlist_as_sesion(
                                  apple.app, db.pool(), kLink, me.id(), "Clase", std::nullopt, false, std::nullopt);
        });
      // Waits until all four imports have asked the server and stand at the gate. Releasing
      // earlier would let one finish its writes before another had begun, and there would be no
      // race to check.
      gate->await_waiting(kImports);
      gate->release();
      // The threads use this round's variables by reference and fill got, so they have to end
      // before the results are read, and before an ASSERT can leave the test.
      for (auto& t : imports) t.join();

      int64_t created = 0, linked = 0;
      for (const auto& g : got) {
        ASSERT_TRUE(g) << g.error().display();
        EXPECT_EQ((*g)["errors"], json::array());
        created += (*g)["created_new"].get<int64_t>();
        linked += (*g)["linked_existing"].get<int64_t>();
      }
      if (into_set) {
        // Counted by what each import wrote: one created the song, the others linked it.
        EXPECT_EQ(created, 1);
        // With four imports, one creates the song and three link it.
        EXPECT_EQ(linked, kImports - 1);
        EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = 'e-mine' AND "
                                    "cancion_id = '{}'",
                                    song)),
                  1);
      } else {
        // A session import counts by the server's answer; each session holds the song.
        EXPECT_EQ(created, kImports);
        // Four sessions with one item each, all pointing at the one song row.
        EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM item_sesion WHERE cancion_id = '{}'", song)), kImports);
      }
      // However many imports raced, the song, its artist link and its pool entry exist once each;
      // a second row of any kind would mean that two imports both wrote what they had found
      // missing.
      EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM cancion WHERE id = '{}'", song)), 1);
      EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM cancion_artista WHERE cancion_id = '{}'", song)), 1);
      EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM usuario_cancion WHERE cancion_id = '{}' AND eliminado = 0",
                                  song)),
                1);
    }
  }
  // Twelve rounds name the same artist, and all of them share one row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM artista WHERE nombre_normalizado = 'ana'"), 1);
}

}  // namespace
}  // namespace marvolt::apple_music
