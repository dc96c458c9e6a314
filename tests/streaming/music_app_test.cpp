// The Music app commands through the headless host, on library files the tests write: imports
// as a session and into a song set, the preview, the playlist list and the availability check.
#include <gtest/gtest.h>

#include "build_config.hpp"
#include "db/connection.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "streaming/classification.hpp"
#include "streaming/music_app_preview.hpp"
#include "support/audio_files.hpp"
#include "support/headless.hpp"
#include "support/music_library_builder.hpp"
#include "support/sql_exec.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"
#include "support/test_tokens.hpp"

namespace marvolt::testing {
namespace {

// The same id goes into the sign-in, the token claims and the SQL text, so rows the host writes
// for the signed-in user can be found by it.
constexpr const char* kUser = "11111111-1111-4111-8111-111111111111";
// Sixteen hex digits, the form the preview command demands of a persistent id. This playlist mixes
// two tracks that can be imported with two that can't.
constexpr const char* kMixPlaylist = "A1B2C3D4E5F60718";
// Holds tracks 2 and 4 alone, so an import of it finds nothing it can take.
constexpr const char* kCloudOnly = "B1B2C3D4E5F60718";
// Nothing listens on port 1: every request to the product server fails to connect.
const std::map<std::string, std::string> kServerDown = {{"MARVOLT_TEST_SERVER_URL", "http://127.0.0.1:1"}};

// Starts from json::object() so that an empty list gives {} and not null. A key given twice keeps
// its last value.
json args_of(std::initializer_list<std::pair<const std::string, json>> items) {
  json a = json::object();
  for (const auto& [k, v] : items) a[k] = v;
  return a;
}

// One host and one database serve the whole suite, so rows written by one test are still there in
// the next. Tests therefore compare counts before and after, or look at ids of their own, and must
// put back any shared setting they change.
class StreamingMusicAppCommands : public ::testing::Test {
 protected:
  // app_ has to be assigned first, because library(), sql() and expire_session() all reach through
  // it. expire_session() follows sign_in() so that the expired token is the one left in the
  // keyring.
  static void SetUpTestSuite() {
    app_ = new HeadlessApp();
    app_->sign_in(kUser);
    expire_session();
    const auto& dir = app_->data_home();
    write_wav(dir / "uno.wav", tones(8, 22050, 1, 1), 22050, 1);
    write_wav(dir / "dos.wav", tones(8, 22050, 1, 7), 22050, 1);
    MusicLibraryBuilder b;
    // Track 2 has no path at all, and track 4 names a .M4P that is never written to disk; both are
    // expected back as cloud_only_not_downloaded. Tracks 3 and 4 have no artist, which is why Caja
    // is reported with a null artist.
    b.track({.id = 1, .persistent_id = "00000000000000A1", .name = "Uno", .artist = "Ana", .total_time_ms = 1000,
             .path = (dir / "uno.wav").string()})
        .track({.id = 2, .persistent_id = "00000000000000A2", .name = "Nube", .artist = "Bea", .total_time_ms = 2000,
                .apple_music = true})
        .track({.id = 3, .persistent_id = "00000000000000A3", .name = "Dos", .total_time_ms = 1500,
                .path = (dir / "dos.wav").string()})
        .track({.id = 4, .persistent_id = "00000000000000A4", .name = "Caja", .total_time_ms = 3000,
                .path = (dir / "Caja.M4P").string()})
        .playlist({.persistent_id = kMixPlaylist, .name = "Clase", .items = {1, 2, 3, 4}})
        .playlist({.persistent_id = kCloudOnly, .name = "Nubes", .items = {2, 4}});
    b.write(library());
    set_library_path(library().string());
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  // Depends on app_, so it can be called only between the suite's set-up and tear-down.
  static std::filesystem::path library() { return app_->data_home() / "Library.xml"; }

  // The stored session token is past its expiry: local work still knows who is signed in.
  static void expire_session() {
    // Writes straight into the keyring file in the app's data home, under the service and key the
    // session token is kept by. The claims put the expiry 3600 seconds before now, so the token
    // still names the user but has run out.
    platform::FileKeychainStore keyring(app_->data_home() / (std::string(build::APP_IDENTIFIER) + "-keyring"));
    ASSERT_TRUE(keyring.set(build::APP_IDENTIFIER, security::SESSION_ACCESS,
                            TokenKeys::rs256(TokenKeys::claims(kUser, unix_now_seconds() - 3600))));
  }

  // Opens a pool for this one call and lets it go on return. The text may hold several statements
  // split by semicolons, and values are spliced in as they are, so callers quote them. The ASSERT
  // macros need a void function and leave only this helper: the calling test goes on, with the
  // failure recorded.
  static void sql(const std::string& text) {
    auto pool = app_->open_database();
    ASSERT_TRUE(pool);
    auto c = pool->get();
    ASSERT_TRUE(c);
    auto r = (*c)->exec(text);
    ASSERT_TRUE(r) << r.error().display();
  }
  // A path inserts or replaces the setting, so a test can point it elsewhere and back again;
  // nullopt deletes the row, which is the state of a device where no library was ever chosen.
  static void set_library_path(const std::optional<std::string>& path) {
    if (path)
      sql("INSERT OR REPLACE INTO configuracion_local (clave, valor, updated_at) VALUES "
          "('music_app_library_path', '" + *path + "', 't')");
    else
      sql("DELETE FROM configuracion_local WHERE clave = 'music_app_library_path'");
  }
  // A failed query gives -1, which can't be taken for an empty table, since COUNT(*) is never
  // negative.
  static int64_t count(const std::string& query) {
    auto pool = app_->open_database();
    auto c = pool->get();
    auto n = db::query_scalar<int64_t>(**c, query);
    return n ? *n : -1;
  }

  // Static because GoogleTest builds a new fixture object for each test, while the host has to
  // outlive them all.
  static HeadlessApp* app_;
};

HeadlessApp* StreamingMusicAppCommands::app_ = nullptr;

// With the server unreachable and the token expired, the import can succeed only from local data:
// the library file, the WAV files and the database.
TEST_F(StreamingMusicAppCommands, ImportsLocalFilesAsASessionOfflineWithAnExpiredToken) {
  const HeadlessRun run = app_->run(
      {request(1, "import_music_app_playlist_as_sesion",
               args_of({{"playlistId", kMixPlaylist}, {"title", "Clase"}, {"description", "d"}, {"amConnected", true}}))},
      kServerDown);
  const json reply = run.reply(1);
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const json& out = reply["ok"];
  EXPECT_EQ(out["destination"]["kind"], "Sesion");
  // Uno and Dos are new songs; the other two of the four tracks must show up in the unimportable
  // list instead of among the errors.
  EXPECT_EQ(out["created_new"], 2);
  EXPECT_EQ(out["errors"], json::array());
  // Comparing the dumped text pins the key order, the playlist order and the explicit null along
  // with the values.
  EXPECT_EQ(out["unimportable"].dump(),
            R"([{"title":"Nube","artist":"Bea","reason":"cloud_only_not_downloaded"},)"
            R"({"title":"Caja","artist":null,"reason":"cloud_only_not_downloaded"}])");
  const auto progress = run.events("streaming-import-progress");
  // For a session the progress counts importable tracks only: total is 2 although the playlist has
  // 4. The import into a song set counts differently.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0]["payload"].dump(), R"({"current":1,"currentTitle":"Uno","total":2})");
  EXPECT_EQ(progress[1]["payload"].dump(), R"({"current":2,"currentTitle":"Dos","total":2})");

  const std::string id = out["destination"]["id"];
  // The signed-in user must be recorded as author exactly once, even though the token that names
  // them has expired.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sesion_autor WHERE sesion_id = '" + id + "' AND usuario_id = '" + kUser + "'"), 1);
  auto pool = app_->open_database();
  auto c = pool->get();
  // Positions start at 1 and close up over the tracks left out: Dos is third in the playlist but
  // gets position 2.
  auto rows = db::query(**c,
                        "SELECT i.posicion, c.titulo FROM item_sesion i JOIN cancion c ON c.id = i.cancion_id "
                        "WHERE i.sesion_id = ?1 AND i.eliminado = 0 ORDER BY i.posicion",
                        [](const db::Row& r) { return std::to_string(r.get<int64_t>(0)) + ":" + r.get<std::string>(1); },
                        id);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<std::string>{"1:Uno", "2:Dos"}));
}

TEST_F(StreamingMusicAppCommands, SongSetImportsCheckTheSetBeforeAnythingIsWritten) {
  // One set for each outcome: 'of1' is official, 'mio' belongs to the signed-in user and 'suyo' to
  // another user. The user 'otra' goes in before 'suyo', whose row refers to it. OR IGNORE keeps
  // rows that are already there.
  sql("INSERT OR IGNORE INTO elenco (id, nombre, tipo, created_at, updated_at) VALUES ('of1', 'Oficial', 'oficial', 't', 't');"
      "INSERT OR IGNORE INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
      "('mio', 'Mío', 'personalizado', '" + std::string(kUser) + "', 't', 't');"
      "INSERT OR IGNORE INTO usuario (id, email, nombre, created_at, updated_at) VALUES "
      "('otra', 'otra@example.org', 'Otra', 't', 't');"
      "INSERT OR IGNORE INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
      "('suyo', 'Suyo', 'personalizado', 'otra', 't', 't');");
  // Baselines rather than zeros, because the session import may already have filled these tables
  // in the shared database.
  const int64_t songs = count("SELECT COUNT(*) FROM cancion");
  const int64_t pooled = count("SELECT COUNT(*) FROM usuario_cancion");
  const int64_t files = count("SELECT COUNT(*) FROM archivo_audio_local");
  const int64_t queued = count("SELECT COUNT(*) FROM cola_sincronizacion");
  // The playlist is a good one in all three requests, so the set alone is the cause of each
  // refusal.
  const HeadlessRun refused = app_->run(
      {request(1, "import_music_app_playlist_to_elenco",
               args_of({{"playlistId", kMixPlaylist}, {"elencoId", "of1"}, {"amConnected", false}})),
       request(2, "import_music_app_playlist_to_elenco",
               args_of({{"playlistId", kMixPlaylist}, {"elencoId", "no-such-set"}, {"amConnected", false}})),
       request(3, "import_music_app_playlist_to_elenco",
               args_of({{"playlistId", kMixPlaylist}, {"elencoId", "suyo"}, {"amConnected", false}}))},
      kServerDown);
  EXPECT_EQ(refused.reply(1)["error"].dump(), R"({"type":"Validation","message":"Cannot modify official elencos"})");
  EXPECT_EQ(refused.reply(2)["error"]["type"], "NotFound");
  // Another user's personal set is not there for this user.
  EXPECT_EQ(refused.reply(3)["error"].dump(), R"({"type":"NotFound","message":"Elenco not found: suyo"})");
  // No progress event means that the refusal came before the first track was handled, not after a
  // part of the import.
  EXPECT_TRUE(refused.events("streaming-import-progress").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM cancion"), songs);
  EXPECT_EQ(count("SELECT COUNT(*) FROM usuario_cancion"), pooled);
  EXPECT_EQ(count("SELECT COUNT(*) FROM archivo_audio_local"), files);
  EXPECT_EQ(count("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = 'suyo'"), 0);
  // The synchronisation queue must not grow either, or a refused import would still leave work to
  // be sent later.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cola_sincronizacion"), queued);

  const HeadlessRun run = app_->run({request(1, "import_music_app_playlist_to_elenco",
                                             args_of({{"playlistId", kMixPlaylist}, {"elencoId", "mio"}, {"amConnected", false}}))},
                                    kServerDown);
  const json reply = run.reply(1);
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["destination"].dump(), R"({"kind":"Elenco","id":"mio"})");
  EXPECT_EQ(reply["ok"]["unimportable"].size(), 2u);
  // Every playlist track counts in the progress, the left-out ones too.
  const auto progress = run.events("streaming-import-progress");
  // Here total is 4, the whole playlist, and the last event names Caja, a track that is not
  // imported.
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[3]["payload"].dump(), R"({"current":4,"currentTitle":"Caja","total":4})");
  // Only Uno and Dos are linked to the set. This holds whether the songs were created here or by
  // an earlier test, since the count is of links and not of new songs.
  EXPECT_EQ(count("SELECT COUNT(*) FROM elenco_cancion WHERE elenco_id = 'mio'"), 2);

  // No importable track: no session, the Validation text.
  const json none = app_->run({request(1, "import_music_app_playlist_as_sesion",
                                       args_of({{"playlistId", kCloudOnly}, {"title", "x"}, {"amConnected", true}}))},
                              kServerDown)
                        .reply(1);
  // amConnected is true in this request, so a connection alone does not make the cloud tracks
  // importable. The whole import is refused; no empty session is returned.
  EXPECT_EQ(none["error"].dump(), R"({"type":"Validation","message":"no_importable_tracks"})");
}

TEST_F(StreamingMusicAppCommands, PreviewListAndAvailabilityAnswerThroughTheHost) {
  // Requests 5 and 6 differ on purpose: the first id is well formed but matches no playlist, the
  // second is not sixteen hex digits. Each has its own message.
  const HeadlessRun run = app_->run({
      request(1, "preview_music_app_playlist", args_of({{"playlistId", kMixPlaylist}, {"amConnected", false}})),
      request(2, "list_music_app_playlists"),
      request(3, "music_app_is_available"),
      request(4, "open_system_settings_automation"),
      request(5, "preview_music_app_playlist", args_of({{"playlistId", "ABCDEF0123456789"}, {"amConnected", false}})),
      request(6, "preview_music_app_playlist", args_of({{"playlistId", "xyz"}, {"amConnected", false}})),
  });
  const json preview = run.reply(1);
  ASSERT_TRUE(preview.contains("ok")) << preview.dump();
  EXPECT_EQ(preview["ok"]["playlist"].dump(),
            R"({"persistent_id":"A1B2C3D4E5F60718","name":"Clase","is_smart":false,"track_count":4,"parent_folder_name":null})");
  ASSERT_EQ(preview["ok"]["tracks"].size(), 4u);
  // Index 1 is Nube, the track without a path: tracks that can't be imported stay in the preview
  // at their playlist place.
  EXPECT_EQ(preview["ok"]["tracks"][1]["routing"], "unimportable");
  EXPECT_EQ(preview["ok"]["tracks"][1]["importable"], false);
  // The two are Nube and Caja.
  EXPECT_EQ(preview["ok"]["summary"]["no_local_file"], 2);
  // The request names no song set, so the count is null, which is not the same answer as 0 songs
  // already there.
  EXPECT_EQ(preview["ok"]["summary"]["already_in_elenco"], nullptr);
  EXPECT_EQ(run.reply(2)["ok"].size(), 2u);
  EXPECT_EQ(run.reply(3)["ok"], "available");
  EXPECT_EQ(run.reply(4).dump(), R"({"id":4,"ok":null})");
  EXPECT_EQ(run.reply(5)["error"].dump(),
            R"({"type":"Validation","message":"Music.app playlist not found: ABCDEF0123456789"})");
  EXPECT_EQ(run.reply(6)["error"].dump(),
            R"({"type":"Validation","message":"Invalid Music.app persistent ID: expected 16 hex chars, got \"xyz\""})");
}

// Asks first as a signed-in user without a usable library, then as nobody. The availability
// command reports a missing library as an ordinary ok value, while the list command fails.
TEST_F(StreamingMusicAppCommands, WithoutALibraryFileOrASessionNothingIsRead) {
  set_library_path(std::nullopt);
  const HeadlessRun unset = app_->run({request(1, "list_music_app_playlists"), request(2, "music_app_is_available")});
  EXPECT_EQ(unset.reply(1)["error"]["type"], "Audio");
  EXPECT_TRUE(unset.reply(1)["error"]["message"].get<std::string>().starts_with("music_app_script: "));
  EXPECT_EQ(unset.reply(2)["ok"], "not_installed");
  // A setting that points at a file that isn't there must answer like no setting at all.
  set_library_path((app_->data_home() / "missing.xml").string());
  EXPECT_EQ(app_->call("music_app_is_available")["ok"], "not_installed");
  // Puts the shared setting back, because the other tests of the suite read the same database and
  // may run after this one.
  set_library_path(library().string());

  // This host has neither a session nor a library path. Getting Unauthorized and not the Audio
  // error shows that the session is checked before the library is looked for.
  HeadlessApp nobody;
  const HeadlessRun run = nobody.run({
      request(1, "import_music_app_playlist_as_sesion", args_of({{"playlistId", kMixPlaylist}, {"title", "x"}, {"amConnected", true}})),
      request(2, "import_music_app_playlist_to_elenco", args_of({{"playlistId", kMixPlaylist}, {"elencoId", "e"}, {"amConnected", true}})),
      request(3, "preview_music_app_playlist", args_of({{"playlistId", kMixPlaylist}, {"amConnected", true}})),
  });
  EXPECT_EQ(run.reply(1)["error"].dump(), R"({"type":"Unauthorized","message":"import requires session"})");
  EXPECT_EQ(run.reply(2)["error"].dump(), R"({"type":"Unauthorized","message":"import requires session"})");
  EXPECT_EQ(run.reply(3)["error"].dump(), R"({"type":"Unauthorized","message":"Preview requires a logged-in session"})");
}

// ---- the rules behind the commands -------------------------------------------------------------

TEST(StreamingClassification, FirstRuleThatAppliesDecides) {
  using K = streaming::TrackRoute::Kind;
  using R = streaming::UnimportableReason::Kind;
  // location, cloud and isrc are the track's inputs and connected is the Apple Music state. reason
  // counts only in rows whose kind is Unimportable.
  struct Case {
    std::optional<std::string> location, cloud, isrc;
    bool connected;
    K kind;
    R reason;
  };
  // A plain file wins whatever the other fields say. A .m4p in either letter case is passed over:
  // with a cloud status, an ISRC and a connection it goes to Apple Music, and with none of the
  // cloud data it is reported as protected. Without a location, a missing connection is the reason
  // only if the status and ISRC would have served. The status is compared exactly, so "Matched"
  // does not count as "matched".
  const Case cases[] = {
      {"/m/a.mp3", "subscription", "X", false, K::Local, {}},
      {"/m/a.M4P", std::nullopt, std::nullopt, true, K::Unimportable, R::drm_protected_apple_music},
      {"/m/a.m4p", "matched", "X", true, K::AppleMusic, {}},
      {std::nullopt, "matched", "X", false, K::Unimportable, R::am_not_connected},
      {std::nullopt, "purchased", "X", true, K::AppleMusic, {}},
      {std::nullopt, "Matched", "X", true, K::Unimportable, R::cloud_only_not_downloaded},
      {std::nullopt, "subscription", std::nullopt, true, K::Unimportable, R::cloud_only_not_downloaded},
      {std::nullopt, std::nullopt, std::nullopt, true, K::Unimportable, R::cloud_only_not_downloaded},
  };
  for (const auto& c : cases) {
    platform::MusicAppTrack t{.persistent_id = "p", .title = "t", .isrc = c.isrc, .location = c.location, .cloud_status = c.cloud};
    const auto route = streaming::classify_music_app_track(t, c.connected);
    EXPECT_EQ(route.kind, c.kind) << c.location.value_or("-") << " " << c.cloud.value_or("-");
    // The other rows carry {} as reason, a filler that must not be compared.
    if (c.kind == K::Unimportable) {
      EXPECT_EQ(route.reason.kind, c.reason);
    }
    if (c.kind == K::Local) {
      EXPECT_EQ(route.path, *c.location);
    }
  }
}

TEST(StreamingPreviewKeys, ArtistKeysInOrderWithoutRepeats) {
  struct Case {
    const char* artist;
    std::vector<std::string> keys;
  };
  // A comma adds a flipped key in front, the part after it moved first: "Ana & Luis, Eva" gives
  // "eva ana & luis". Then come the whole text and the single names. Keys are lower case and lose
  // their accents. "Luis" is both the whole text and its only name, so it appears once, and a
  // blank artist gives no keys.
  const Case cases[] = {
      {"Ana & Luis, Eva", {"eva ana & luis", "ana & luis, eva", "ana", "luis", "eva"}},
      {"Ana feat. Luis", {"ana feat. luis", "ana", "luis"}},
      {"Ánà Featuring Luis x Eva · Río", {"ana featuring luis x eva · rio", "ana", "luis", "eva", "rio"}},
      {"Luis", {"luis"}},
      {"  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(streaming::preview_artist_keys(c.artist), c.keys) << c.artist;
}

TEST(StreamingPreviewMatching, TitleAndArtistWithinTwoSecondsThenPoolAndSetCounts) {
  TestDb db;
  SignedInUser user(db);
  TempDir dir;
  MusicLibraryBuilder b;
  // Tema lasts 240 seconds, the figure the durations in the cases are measured against. Sola has a
  // file but no match in the database, and Lejos has no path, so it can't be imported.
  b.track({.id = 1, .persistent_id = "00000000000000B1", .name = "Tema", .artist = "Ana feat. Luis",
           .total_time_ms = 240000, .path = "/m/tema.mp3"})
      .track({.id = 2, .persistent_id = "00000000000000B2", .name = "Sola", .total_time_ms = 1000, .path = "/m/sola.mp3"})
      .track({.id = 3, .persistent_id = "00000000000000B3", .name = "Lejos", .artist = "Luis", .total_time_ms = 1000,
              .purchased = true})
      .playlist({.persistent_id = kMixPlaylist, .name = "P", .items = {1, 2, 3}});
  b.write(dir.path() / "Library.xml");
  platform::MusicAppLibraryFile source(dir.path() / "Library.xml");
  // The stored song differs from the track in two ways the match must bridge: the title is in
  // capitals, and its artist is Luis alone, who is reached through the last key of "Ana feat.
  // Luis".
  exec_sql(db,
           "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) VALUES "
           "('luis', 'Luis', 'luis', 'catalogo', 't', 't');"
           "INSERT INTO cancion (id, titulo, duracion_segundos, created_at, updated_at) VALUES ('c1', 'TEMA', 0, 't', 't');"
           "INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES ('c1', 'luis', 'principal', 0);"
           "INSERT INTO elenco (id, nombre, tipo, created_at, updated_at) VALUES ('e1', 'E', 'personalizado', 't', 't');"
           "INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('e1', 'c1');");
  struct Case {
    double duration;
    const char* pool_row;  // none, live or deleted
    const char* status;
  };
  // The limit includes 2 seconds: 242 is 2 away from 240 and matches, 243 is 3 away and 237.9 is
  // 2.1 away, so both are new. A deleted pool row counts as no row, which leaves the song known
  // but without a local file.
  const Case cases[] = {{239, "none", "ExistsStreamingOnly"}, {242, "live", "ExistsWithLocalFile"},
                        {242, "deleted", "ExistsStreamingOnly"}, {243, "live", "NewTrack"}, {237.9, "none", "NewTrack"}};
  for (const auto& c : cases) {
    // Sets the duration and empties the pool in each round, so no case inherits a row from the one
    // before.
    exec_sql(db, fmt::format("UPDATE cancion SET duracion_segundos = {} WHERE id = 'c1'; DELETE FROM usuario_cancion;", c.duration));
    if (std::string_view(c.pool_row) != "none")
      exec_sql(db, fmt::format("INSERT INTO usuario_cancion (usuario_id, cancion_id, source, eliminado) "
                               "VALUES ('{}', 'c1', 'local_file', {})",
                               user.id(), std::string_view(c.pool_row) == "deleted" ? 1 : 0));
    auto preview = streaming::preview_music_app_playlist(source, db.pool(), user.id(), kMixPlaylist, std::string("e1"), false);
    ASSERT_TRUE(preview) << preview.error().display();
    EXPECT_EQ(preview->tracks[0].match_status, c.status) << c.duration << " " << c.pool_row;
    const bool matched = std::string_view(c.status) != "NewTrack";
    EXPECT_EQ(preview->tracks[0].matched_cancion_id, matched ? std::optional<std::string>("c1") : std::nullopt);
    EXPECT_EQ(preview->summary.already_in_elenco, matched ? 1 : 0);
    // Tema and Sola, in every case. Tema is counted even when it is already in the set, so the two
    // set counts overlap and must not be added up.
    EXPECT_EQ(preview->summary.would_add_to_elenco, 2);
  }
  // The set counted against must be one the user may read: another user's personal set, or no
  // set at all, is not found; a catalogue set is counted.
  exec_sql(db,
           "INSERT INTO usuario (id, email, nombre, created_at, updated_at) VALUES ('otra', 'o@example.com', 'O', 't', 't');"
           "INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
           "('ajeno', 'A', 'personalizado', 'otra', 't', 't'), ('of', 'O', 'oficial', NULL, 't', 't');"
           "INSERT INTO elenco_cancion (elenco_id, cancion_id) VALUES ('ajeno', 'c1');");
  for (const std::string set : {"ajeno", "nada"})
    EXPECT_EQ(streaming::preview_music_app_playlist(source, db.pool(), user.id(), kMixPlaylist, set, false).error(),
              AppError::not_found("Elenco not found: " + set));
  auto official = streaming::preview_music_app_playlist(source, db.pool(), user.id(), kMixPlaylist, std::string("of"), false);
  ASSERT_TRUE(official) << official.error().display();
  // The official set is readable but empty, so the answer is 0 and not null or an error.
  EXPECT_EQ(official->summary.already_in_elenco, 0);

  auto preview = streaming::preview_music_app_playlist(source, db.pool(), user.id(), kMixPlaylist, std::nullopt, false);
  ASSERT_TRUE(preview);
  // c1 still has 237.9 seconds from the last case, so Tema is new, as is Sola. Lejos is counted
  // under no_local_file alone, although its own match_status is NewTrack. Without a set both set
  // counts are null.
  EXPECT_EQ(codec::write(preview->summary).dump(),
            R"({"in_pool":0,"in_catalog":0,"new":2,"no_local_file":1,"via_apple_music":0,)"
            R"("already_in_elenco":null,"would_add_to_elenco":null})");
  // 1000 ms become 1.0 seconds, the purchased flag becomes the cloud status, and fields the
  // library doesn't have are written as null instead of being dropped.
  EXPECT_EQ(codec::write(preview->tracks[2]).dump(),
            R"({"track":{"persistent_id":"00000000000000B3","title":"Lejos","artist":"Luis","album":null,)"
            R"("duration_sec":1.0,"isrc":null,"location":null,"cloud_status":"purchased"},)"
            R"("match_status":"NewTrack","importable":false,"matched_cancion_id":null,"routing":"unimportable"})");
}

}  // namespace
}  // namespace marvolt::testing
