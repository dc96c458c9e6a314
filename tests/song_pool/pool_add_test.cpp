// Pool adds on a real database with the product server played by a fake on loopback: what the
// server's answers (or its absence) make of the rows, the events and the background requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/digest.hpp"
#include "db/queries/cancion_pool.hpp"
#include "db/queries/configuracion_local.hpp"
#include "song_pool/placement.hpp"
#include "song_pool/pool_add.hpp"
#include "support/audio_files.hpp"
#include "support/fake_server.hpp"
#include "support/recording_app.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::song_pool {
namespace {

namespace fs = std::filesystem;
using testing::count;
using testing::Reply;

// The one endpoint these tests script. A test that adds through the core sets its replies with
// route() before the first add, except the one expecting refusal before any request.
constexpr const char* kResolve = "/api/canciones/resolve";

// Each test gets its own database, signed-in user, fake server, recorder and temp folder. A test
// scripts the server's reply, calls add() with an input from streaming() or file(), then reads the
// result, the rows through n() and text(), the files under root() and the payloads held by the
// recorder.
class PoolAddTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db.conn();
    // The adds find the music folder through this stored setting, so it has to be in place before
    // the first add. Managed copies are then expected under root() / "Marvolt".
    ASSERT_TRUE(db::set_config_value(*c, MUSIC_FOLDER_KEY, root().string(), testing::kT0));
    fs::create_directories(root());
  }
  // A sibling of the "in" folder that song_file() writes to, so a source file and its managed copy
  // never share a path.
  fs::path root() const { return files.path() / "Music"; }
  // The seed decides the sound and the name decides only the path. Two files meant to be different
  // songs therefore need different seeds, because equal sound is found again by its fingerprint
  // even under another path.
  std::string song_file(const std::string& name, uint32_t seed = 1, double seconds = 8) {
    const fs::path p = files.path() / "in" / name;
    fs::create_directories(p.parent_path());
    testing::write_wav(p, testing::tones(seconds, 22050, 1, seed), 22050, 1);
    return p.string();
  }
  Result<PoolAddOutcome> add(PoolAddInput in) {
    // Overwrites whatever user the input carries, so test inputs can leave the field out. The
    // parameter is a copy, which lets a caller pass the same input to several adds.
    in.usuario_id = me.id();
    return add_cancion_to_pool_core(PoolServices{db.shared_pool(), nullptr, app, app}, in);
  }
  static PoolAddInput streaming(StreamingInput s, CancionPoolSource source = CancionPoolSource::SpotifySearch) {
    PoolAddInput in;
    // The source is stored with the pool row and sent to the server, so it has to agree with the
    // kind of input. Here the caller can choose it, while file() leaves the default, which ends up
    // as 'local_file' in the row.
    in.source = source;
    in.streaming = std::move(s);
    return in;
  }
  static PoolAddInput file(std::string path) {
    PoolAddInput in;
    in.file_path = std::move(path);
    return in;
  }
  int64_t n(const std::string& sql) {
    // The connection is held only for this call, so a check made between two adds does not keep
    // one open while the next add runs.
    auto c = db.conn();
    return count(*c, sql);
  }
  std::string text(const std::string& sql) {
    auto c = db.conn();
    return db::query_scalar<std::string>(*c, sql).value();
  }

  // Members are built in the order they are declared. The signed-in user takes the test database
  // and the hooks take the server, so each must stay below what it is built from; destruction then
  // runs in reverse and removes the hooks before their server.
  testing::TestDb db;
  testing::SignedInUser me{db};
  testing::FakeServer server;
  testing::ScopedClientHooks hooks{server};
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
  testing::TempDir files;
};

// Every case must fail with its exact validation message. The checks after the loop cover all the
// cases together: no request sent, no managed folder made and no pool row written.
TEST_F(PoolAddTest, RefusesInsufficientInputBeforeAnyWork) {
  struct Case {
    PoolAddInput in;
    std::string message;
  };
  const std::string need =
      "add_cancion_to_pool requires either a file_path or a streaming input with at least a URI / ISRC / "
      "(title+artist) signal";
  // A title counts as a signal only together with an artist, so this gets the same message as an
  // input with nothing in it.
  PoolAddInput title_only = streaming(StreamingInput{.title = "T"});
  // The file alone would be enough for an add, so the refusal can only come from the session
  // without a position.
  PoolAddInput no_position = file(song_file("a.wav"));
  no_position.session_id = "s";
  PoolAddInput no_session = streaming(StreamingInput{.isrc = ""});
  // Zero is a real position, the top of the session, and must count as given. A check that treated
  // 0 as absent would miss this case.
  no_session.session_position = 0;
  const std::vector<Case> cases = {
      {PoolAddInput{}, need},
      {title_only, need},
      {no_position, "session_id requires session_position"},
      {no_session, "session_position requires session_id"},
  };
  for (const auto& c : cases) {
    auto r = add(c.in);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), AppError::validation(c.message));
  }
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_FALSE(fs::exists(root() / "Marvolt"));
  EXPECT_EQ(n("SELECT COUNT(*) FROM usuario_cancion"), 0);
}

// Each server answer, and each way the server fails, against the rows the add leaves.
TEST_F(PoolAddTest, ServerAnswersAndFailuresAsOneTable) {
  // 200 bytes become 268 characters of base64 (67 groups of 4). The later check for a stored
  // length of 200 therefore shows that the column holds the decoded bytes and not the text.
  const std::string waveform = base64_encode(std::string(200, '\x05'));
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    // When true, replies is ignored and the client is pointed at a server that has already been
    // stopped.
    bool closed_port = false;
    std::string match_step;
    // was_created can be true for a song the server made as well as for one made locally;
    // was_provisional is true only for the local one. The array reply has true and false, the
    // failures true and true.
    bool was_created, was_provisional;
    std::string credits;  // "name@orden" of the song's credits
    bool cover;
  };
  // The reply mixes what is kept with what is not. The producer Bo must not appear among the
  // credits, and the sources "Spotify" and "apple-music" are spellings that are not stored as they
  // come.
  const std::string full = json{{"cancionId", "srv-1"},
                                {"wasCreated", true},
                                {"matchStep", "fingerprint"},
                                {"cancion",
                                 {{"isrc", "ES0000000001"},
                                  {"artistas",
                                   {{{"rol", "principal"},
                                     {"orden", 0},
                                     {"artista",
                                      {{"id", "art-1"}, {"nombre", "Ana"}, {"nombreNormalizado", "ana"}, {"fuente", "Spotify"}}}},
                                    {{"rol", "producer"},
                                     {"orden", 1},
                                     {"artista",
                                      {{"id", "art-2"}, {"nombre", "Bo"}, {"nombreNormalizado", "bo"}, {"fuente", "id3"}}}}}},
                                  {"portadaAlbum", {{"id", "por-1"}, {"imagenUrl", "https://img/x.jpg"}, {"fuente", "apple-music"}}},
                                  {"bpm", 120.0},
                                  {"energia", 0.5},
                                  {"densidad", 0.25},
                                  {"waveformData", waveform}}}}
                               .dump();
  // The first three replies are usable: a missing matchStep reads as "unknown", a missing
  // wasCreated as false, and the array form is read by position. Without a song record the credit
  // goes to the placeholder artist, not to the typed text. The other cases fall back to a
  // provisional song credited from "Ana Sol & Bo". A null artistas or an orden of 1.5 rejects the
  // whole reply, although its cancionId is readable.
  const std::vector<Case> cases = {
      {"bare reply", {Reply::json(200, R"({"cancionId":"srv-1"})")}, false, "unknown", false, false, "Artista desconocido@0", false},
      {"array reply", {Reply::json(200, R"(["srv-1", true, "isrc", null])")}, false, "isrc", true, false, "Artista desconocido@0", false},
      {"full record", {Reply::json(200, full)}, false, "fingerprint", true, false, "Ana@0", true},
      {"401", {Reply::json(401, "{}")}, false, "created", true, true, "Ana Sol@0|Bo@1", false},
      {"500", {Reply::text(500, "oops")}, false, "created", true, true, "Ana Sol@0|Bo@1", false},
      {"garbage", {Reply::text(200, "<html>")}, false, "created", true, true, "Ana Sol@0|Bo@1", false},
      {"null artistas", {Reply::json(200, R"({"cancionId":"srv-1","cancion":{"artistas":null}})")}, false, "created", true, true,
       "Ana Sol@0|Bo@1", false},
      {"fractional orden",
       {Reply::json(200, R"({"cancionId":"srv-1","cancion":{"artistas":[{"rol":"principal","orden":1.5,"artista":{}}]}})")},
       false, "created", true, true, "Ana Sol@0|Bo@1", false},
      {"closed port", {}, true, "created", true, true, "Ana Sol@0|Bo@1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case sends the same song, so each needs an empty database. In a shared one, the second
    // failing case would find the first one's provisional song and report "local_cascade" instead
    // of "created".
    testing::TestDb fresh;
    testing::SignedInUser user{fresh};
    testing::FakeServer api;
    api.route("POST", kResolve, c.replies);
    std::optional<testing::ScopedClientHooks> scoped;
    std::optional<testing::FakeServer> closed;
    if (c.closed_port) {
      // Starting a server and stopping it gives an address that was just in use but where nobody
      // answers, so the request fails at the connection and not with a status.
      closed.emplace();
      const int port = closed->port();
      closed->stop();
      (void)port;
      scoped.emplace(*closed);
    } else {
      // Takes over from the fixture's hooks while the case runs, so the request reaches this
      // case's own server and can be counted there.
      scoped.emplace(api);
    }
    // Calls the core directly because add() would use the fixture's database and user. The fields
    // are filled by position, and the nullopt stands where the file path goes.
    auto r = add_cancion_to_pool_core(
        PoolServices{fresh.shared_pool(), nullptr, app, app},
        PoolAddInput{user.id(), CancionPoolSource::SpotifySearch, std::nullopt,
                     StreamingInput{.spotify_uri = "spotify:track:1", .title = "Luz", .artist = "Ana Sol & Bo",
                                    .duration_sec = 200.0}});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->match_step, c.match_step);
    EXPECT_EQ(r->was_created, c.was_created);
    EXPECT_EQ(r->was_provisional, c.was_provisional);
    EXPECT_TRUE(r->uc_was_created);
    auto conn = fresh.conn();
    // A provisional id is made locally and cannot be known beforehand; only an accepted reply
    // fixes the id to the server's.
    if (!c.was_provisional) {
      EXPECT_EQ(r->cancion_id, "srv-1");
    }
    // The inner query sorts the credits before group_concat joins them, which gives the fixed text
    // "Ana Sol@0|Bo@1" to compare with. The join to artista also means that a credit without its
    // artist row would be missing from the text.
    EXPECT_EQ(db::query_scalar<std::string>(
                  *conn,
                  "SELECT group_concat(a.nombre || '@' || ca.orden, '|') FROM (SELECT * FROM cancion_artista "
                  "ORDER BY orden) ca JOIN artista a ON a.id = ca.artista_id WHERE ca.cancion_id = ?1",
                  r->cancion_id)
                  .value(),
              c.credits);
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM cancion WHERE portada_album_id IS NOT NULL"), c.cover ? 1 : 0);
    // A provisional song keeps its own id as client_provisional_id and is marked as waiting for
    // reconciliation. A song named by the server must have no such mark, hence the count of 0.
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM cancion WHERE pending_reconciliation = 1 AND client_provisional_id = id"),
              c.was_provisional ? 1 : 0);
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM usuario_cancion WHERE source = 'spotify_search' AND eliminado = 0"), 1);
    // Only the session item is ever queued; this add has none.
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM cola_sincronizacion WHERE entidad_tipo NOT IN ('elenco')"), 0);
    if (c.cover) {
      // The reply's "apple-music" becomes 'placeholder' for a cover and its "Spotify" becomes
      // 'desconocido' for an artist. The lower-case "spotify" is stored unchanged, as the artist
      // code test shows.
      EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM portada_album WHERE id = 'por-1' AND fuente = 'placeholder'"), 1);
      EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM artista WHERE id = 'art-1' AND fuente = 'desconocido'"), 1);
      // The complete server analysis is stored and announced instead of a local run.
      EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM cancion WHERE bpm = 120 AND bpm_origen = 'servicio_externo' "
                             "AND length(waveform_data) = 200"),
                1);
      bool announced = false;
      // Looks through all the payloads because the announcement need not be the only one or come
      // at a fixed place. The inner braces make a one-element array, so the expected value is
      // {"entity_types":["cancion"]}.
      for (const auto& p : app->payloads("sync-applied")) announced |= p == json{{"entity_types", {"cancion"}}};
      EXPECT_TRUE(announced);
    }
    // With the closed port there is no server that could have recorded a request.
    if (!c.closed_port) {
      const auto sent = api.requests(kResolve);
      ASSERT_EQ(sent.size(), 1u);  // once: never refreshed or repeated
      const json body = json::parse(sent[0].body);
      EXPECT_EQ(body["source"], "spotify_search");
      // A streaming add brings no file, so the membership sent says that the app manages none.
      EXPECT_EQ(body["membership"], json({{"fileManagedByApp", false}}));
      EXPECT_EQ(body["durationSec"], 200.0);
      EXPECT_EQ(api.count("/api/auth/refresh"), 0u);
    }
    const auto added = app->payloads("cancion-pool-added");
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added.back()["cancionId"], r->cancion_id);
    EXPECT_EQ(added.back()["sessionItemId"], nullptr);
    // The recorder is shared by all the cases while the database and server are new in each.
    // Without clearing it, an event from an earlier case could satisfy the check that this one
    // sent its own.
    app->clear();
  }
}

// The first add finds no server and makes the song; the later ones search the local rows before
// making another. The 180.0 s of the first add is the reference for both later durations.
TEST_F(PoolAddTest, OfflineAddsMakeOneProvisionalSongAndFindItAgain) {
  server.route("POST", kResolve, {Reply::text(503, "down")});
  auto first = add(streaming(StreamingInput{.title = "Canción del Mar", .artist = "Ana Sol", .duration_sec = 180.0}));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->match_step, "created");
  EXPECT_TRUE(first->was_provisional);
  // The duration came with the streaming input, yet its origin is stored as 'analisis_local'.
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion WHERE id = '" + first->cancion_id +
              "' AND pending_reconciliation = 1 AND client_provisional_id = id AND duracion_origen = 'analisis_local'"),
            1);
  // Other case, other accents, 1.5 s off: the same song.
  auto second = add(streaming(StreamingInput{.title = "CANCION DEL MAR", .artist = "ana sól", .duration_sec = 181.5},
                              CancionPoolSource::AppleMusicSearch));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->match_step, "local_cascade");
  EXPECT_EQ(second->cancion_id, first->cancion_id);
  EXPECT_FALSE(second->was_created);
  // Both the song and the user's pool row exist already, so the second add creates neither, even
  // though it comes from another source.
  EXPECT_FALSE(second->uc_was_created);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion"), 1);
  // 2.1 s off is another song.
  auto third = add(streaming(StreamingInput{.title = "Canción del Mar", .artist = "Ana Sol", .duration_sec = 182.1}));
  ASSERT_TRUE(third);
  // This also shows that the second add left the stored duration at 180.0. Had it become 181.5,
  // this one would be only 0.6 s away and would have matched.
  EXPECT_NE(third->cancion_id, first->cancion_id);
}

// The search by duration and names takes the oldest live song whose title and one of whose
// credits both match: a song matching by one of the two only, a deleted one, one without
// credits and one outside the window are passed over, whatever their age.
TEST_F(PoolAddTest, OfflineCascadeTakesTheOldestSongMatchingByTitleAndOneCredit) {
  {
    auto c = db.conn();
    // The adds below ask for 200.5 s. That puts c5 2.5 s away and outside the window, c6a 1.5 s
    // away, and c6b and c7 0.5 s away. c6a still wins first, so age comes before closeness. c6b is
    // inserted ahead of c6a, so insertion order cannot give the expected answer by chance.
    testing::exec_ok(*c, R"(
      INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) VALUES
        ('a-sol', 'Ana Sol', 'ana sol', 'catalogo', 'x', 'x'), ('a-otro', 'Otro', 'otro', 'catalogo', 'x', 'x');
      INSERT INTO cancion (id, titulo, duracion_segundos, eliminado, created_at, updated_at) VALUES
        ('c1-deleted', 'Agua Viva', 200, 1, '2024-01-01', 'x'),
        ('c2-other-artist', 'Agua Viva', 200, 0, '2024-01-02', 'x'),
        ('c3-other-title', 'Fuego', 200, 0, '2024-01-03', 'x'),
        ('c4-no-credit', 'Agua Viva', 200, 0, '2024-01-04', 'x'),
        ('c5-too-long', 'Agua Viva', 203, 0, '2024-01-05', 'x'),
        ('c6b-second-credit', 'AGUA VIVA', 201, 0, '2024-01-06', 'x'),
        ('c6a-same-time', 'Agua viva', 199, 0, '2024-01-06', 'x'),
        ('c7-newer', 'Agua Viva', 200, 0, '2024-01-07', 'x');
      INSERT INTO cancion_artista (cancion_id, artista_id, rol, orden) VALUES
        ('c1-deleted', 'a-sol', 'principal', 0), ('c2-other-artist', 'a-otro', 'principal', 0),
        ('c3-other-title', 'a-sol', 'principal', 0), ('c5-too-long', 'a-sol', 'principal', 0),
        ('c6b-second-credit', 'a-otro', 'principal', 0), ('c6b-second-credit', 'a-sol', 'feat', 1),
        ('c6a-same-time', 'a-sol', 'principal', 0), ('c7-newer', 'a-sol', 'principal', 0);
    )");
  }
  server.route("POST", kResolve, {Reply::text(503, "down")});
  struct Case {
    std::string drop;      // the song taken out of the window before the add, or none
    std::string expected;  // the song found
  };
  // The drops add up, since all the cases share one database: by the third, both c6 songs are out
  // of the window and only c7 is left.
  const std::vector<Case> cases = {
      {"", "c6a-same-time"},                   // of two as old, the lower id
      {"c6a-same-time", "c6b-second-credit"},  // found by its second credit
      {"c6b-second-credit", "c7-newer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    if (!c.drop.empty()) {
      auto conn = db.conn();
      // 500 s is far from the 200.5 s asked for, so the song stays live and credited but can no
      // longer match by duration.
      testing::exec_ok(*conn, "UPDATE cancion SET duracion_segundos = 500 WHERE id = '" + c.drop + "'");
    }
    // The leading spaces and the different case have to disappear in normalisation for this to
    // equal 'Agua Viva' by 'Ana Sol'.
    auto r = add(streaming(StreamingInput{.title = "  agua viva", .artist = "ANA SOL", .duration_sec = 200.5}));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->match_step, "local_cascade");
    EXPECT_EQ(r->cancion_id, c.expected);
  }
}

// A provisional song's credits: one artist per name of the artist text, an existing artist
// (by its normalised name) taken again, and the whole text kept as one artist when an artist
// already holds it.
TEST_F(PoolAddTest, OfflineSongsAreCreditedToTheArtistsTheirTextNames) {
  server.route("POST", kResolve, {Reply::text(503, "down")});
  struct Case {
    std::string artist;
    std::string credits;  // nombre of each credited artist, in credit order
    int64_t artists;      // artists stored afterwards, the placeholder included
  };
  // The cases run in order and the artist count carries over. The placeholder makes 1, Ana Sol 2,
  // and "ANA SÓL" normalises to the same artist and adds none. Simon and Garfunkel bring it to 4,
  // and the last two reuse stored artists. "Sol, Ana" is taken as one name turned round, not as
  // two artists.
  const std::vector<Case> cases = {
      {"Ana Sol", "Ana Sol", 2},
      {"ANA SÓL", "Ana Sol", 2},
      {"Simon & Garfunkel", "Simon,Garfunkel", 4},
      {"Garfunkel & Ana Sol", "Garfunkel,Ana Sol", 4},
      {"Sol, Ana", "Ana Sol", 4},
  };
  {
    auto c = db.conn();
    // Makes sure that the placeholder is there exactly once, whether or not it was stored before,
    // because the expected counts include it.
    testing::exec_ok(*c, "INSERT OR IGNORE INTO artista (id, nombre, nombre_normalizado, fuente, es_desconocido, created_at, "
                         "updated_at) VALUES ('" + std::string(db::PLACEHOLDER_ARTISTA_ID) +
                             "', 'Artista desconocido', 'artista desconocido', 'desconocido', 1, 'x', 'x')");
  }
  double seconds = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.artist);
    // The step of 10 s keeps each song outside the others' window. "Tema Ana Sol" and "Tema ANA
    // SÓL" agree in normalised title and artist, so only 110 s against 120 s makes the second a
    // new song instead of a local match.
    seconds += 10;
    auto r = add(streaming(StreamingInput{.title = "Tema " + c.artist, .artist = c.artist, .duration_sec = seconds}));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->match_step, "created");
    EXPECT_EQ(text("SELECT group_concat(a.nombre, ',') FROM (SELECT a.nombre FROM cancion_artista ca JOIN artista a ON "
                   "a.id = ca.artista_id WHERE ca.cancion_id = '" + r->cancion_id + "' ORDER BY ca.orden) a"),
              c.credits);
    EXPECT_EQ(n("SELECT COUNT(*) FROM artista"), c.artists);
  }
  // An artist whose own name holds a separator is credited whole.
  {
    auto c = db.conn();
    // Inserted only after the loop: had this artist been there earlier, the third case would have
    // been credited to it whole and not split in two.
    testing::exec_ok(*c, "INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) "
                         "VALUES ('duo', 'Simon & Garfunkel', 'simon & garfunkel', 'catalogo', 'x', 'x')");
  }
  auto whole = add(streaming(StreamingInput{.title = "Mrs Robinson", .artist = "Simon & Garfunkel", .duration_sec = 300}));
  ASSERT_TRUE(whole) << whole.error().display();
  // The joined ids equal just "duo", so the song has this one credit and none for the separate
  // Simon and Garfunkel, who are also stored by now.
  EXPECT_EQ(text("SELECT group_concat(artista_id) FROM cancion_artista WHERE cancion_id = '" + whole->cancion_id + "'"), "duo");
}

// An ISRC can decide the song twice: offline, when the local search looks it up, and after a good
// reply, when a local song already holds it under another id than the server's.
TEST_F(PoolAddTest, CascadeFindsByIsrcAndFingerprintAndRedirectsByIsrc) {
  {
    auto c = db.conn();
    testing::exec_ok(*c, "INSERT INTO cancion (id, titulo, isrc, created_at, updated_at) VALUES "
                         "('by-isrc', 'A', 'US1', '2024', '2024'), ('gone', 'B', 'US2', '2024', '2024')");
    testing::exec_ok(*c, "UPDATE cancion SET eliminado = 1 WHERE id = 'gone'");
  }
  // The replies are meant for the three adds in order, one request each: two refusals that force
  // the local search, then an answer naming srv-9. An add that repeated its request would use up a
  // reply meant for the next.
  server.route("POST", kResolve,
               {Reply::json(401, "{}"), Reply::json(401, "{}"), Reply::json(200, R"({"cancionId":"srv-9","wasCreated":true})")});
  auto by_isrc = add(streaming(StreamingInput{.isrc = "US1"}));
  ASSERT_TRUE(by_isrc);
  EXPECT_EQ(by_isrc->cancion_id, "by-isrc");
  // The redirect is also passed over for a deleted song: a new provisional one is made.
  auto deleted = add(streaming(StreamingInput{.isrc = "US2"}));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->match_step, "created");
  // The server names another song than the one holding the ISRC locally.
  auto redirected = add(streaming(StreamingInput{.isrc = "US1"}));
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->cancion_id, "by-isrc");
  EXPECT_EQ(redirected->match_step, "merged_by_isrc");
  // The reply says wasCreated true, but the song used in the end is the local one, so the outcome
  // must say false.
  EXPECT_FALSE(redirected->was_created);
  // The server's id is dropped altogether; storing it too would leave two songs with the ISRC US1.
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion WHERE id = 'srv-9'"), 0);
}

// One recording is added three times: as a new file, as the same source again, and as the managed
// copy. The first copies and registers it, the second is found by fingerprint after the server
// fails, and the third is settled without the server.
TEST_F(PoolAddTest, FileAddCopiesRegistersAndFindsTheFileAgain) {
  server.route("POST", kResolve, {Reply::json(500, "{}")});
  const std::string path = song_file("tema.wav");
  auto r = add(file(path));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->match_step, "created");
  const std::string copy = (root() / "Marvolt" / "tema.wav").string();
  EXPECT_EQ(r->local_path, copy);
  EXPECT_EQ(n("SELECT COUNT(*) FROM archivo_audio_local WHERE ruta_local = '" + copy +
              "' AND es_principal = 1 AND formato = 'wav'"),
            1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion_fingerprint WHERE cancion_id = '" + r->cancion_id + "'"), 1);
  // The pool row holds the path relative to the music folder, with a forward slash, while
  // archivo_audio_local holds the full path.
  EXPECT_EQ(n("SELECT COUNT(*) FROM usuario_cancion WHERE path_relative = 'Marvolt/tema.wav' AND file_managed_by_app = 1 "
              "AND file_size_bytes > 0 AND source = 'local_file'"),
            1);
  // The same source again: its fingerprint finds the managed copy, nothing is copied twice.
  auto again = add(file(path));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cancion_id, r->cancion_id);
  EXPECT_EQ(again->match_step, "local_cascade");
  // "tema (1).wav" is the name a second copy would get while "tema.wav" is taken, so its absence
  // shows that none was made.
  EXPECT_FALSE(fs::exists(root() / "Marvolt" / "tema (1).wav"));
  // The copy itself is on the fast path.
  const size_t sent = server.requests().size();
  auto fast = add(file(copy));
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->match_step, "fast_path_already_imported");
  EXPECT_EQ(fast->cancion_id, r->cancion_id);
  EXPECT_EQ(server.requests().size(), sent);
}

// Both files want the name "same.wav" in the managed folder at the same time. Choosing a free name
// and taking it must not let one add overwrite the other's copy.
TEST_F(PoolAddTest, TwoConcurrentAddsOfOneNameLeaveTwoFilesAndTwoRows) {
  server.route("POST", kResolve, {Reply::json(500, "{}")});
  const fs::path a = files.path() / "a" / "same.wav";
  const fs::path b = files.path() / "b" / "same.wav";
  fs::create_directories(a.parent_path());
  fs::create_directories(b.parent_path());
  testing::write_wav(a, testing::tones(8, 22050, 1, 1), 22050, 1);
  // Seed 7 against seed 1 gives another sound. With equal sound, one add could find the other's
  // song by fingerprint, and a single file and row would be a correct result.
  testing::write_wav(b, testing::tones(8, 22050, 1, 7), 22050, 1);
  Result<PoolAddOutcome> ra, rb;
  // Each thread writes only its own result, and both are joined before anything is read, so the
  // results need no lock.
  std::thread ta([&] { ra = add(file(a.string())); });
  std::thread tb([&] { rb = add(file(b.string())); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ra) << ra.error().display();
  ASSERT_TRUE(rb) << rb.error().display();
  EXPECT_NE(ra->cancion_id, rb->cancion_id);
  EXPECT_NE(ra->local_path, rb->local_path);
  // Which add gets the plain name depends on timing, so the test asks only that both names exist
  // and that the two paths differ.
  EXPECT_TRUE(fs::exists(root() / "Marvolt" / "same.wav"));
  EXPECT_TRUE(fs::exists(root() / "Marvolt" / "same (1).wav"));
  EXPECT_EQ(n("SELECT COUNT(*) FROM archivo_audio_local"), 2);
  EXPECT_EQ(n("SELECT COUNT(*) FROM usuario_cancion"), 2);
}

// Three stages: sessions that must be refused before any work, an item insert that fails late, and
// then three adds that succeed in the same session.
TEST_F(PoolAddTest, SessionItemGoesOnlyIntoTheUsersLiveSessionAndFailsAsAWhole) {
  server.route("POST", kResolve, {Reply::json(500, "{}")});
  std::string mine, theirs, gone;
  {
    auto c = db.conn();
    testing::add_usuario(*c, "otra");
    mine = testing::add_sesion(*c, me.id());
    theirs = testing::add_sesion(*c, "otra");
    gone = testing::add_sesion(*c, me.id());
    testing::exec_ok(*c, "UPDATE sesion SET eliminado = 1 WHERE id = '" + gone + "'");
    // Empties the queue after the seeding, so the later check that cola_sincronizacion has no rows
    // concerns the adds alone.
    testing::clear_outbox(*c);
  }
  const std::string path = song_file("s.wav");
  for (const auto& [sesion, error] : std::vector<std::pair<std::string, AppError>>{
           {theirs, AppError::unauthorized("Session not owned by the signed-in user: " + theirs)},
           {gone, AppError::not_found("Session not found: " + gone)}}) {
    PoolAddInput in = file(path);
    in.session_id = sesion;
    in.session_position = 0;
    auto r = add(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  // The session is checked before the file is copied and before any song row is written, so a
  // refused add leaves nothing to undo.
  EXPECT_FALSE(fs::exists(root() / "Marvolt"));
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion"), 0);

  // An item that cannot be written takes the add's rows with it; the copy stays.
  {
    auto c = db.conn();
    // Makes the insert of the session item fail at a point where the other rows of the add may
    // already be written, which shows that they all belong to one transaction.
    testing::exec_ok(*c, "CREATE TRIGGER no_items BEFORE INSERT ON item_sesion BEGIN SELECT RAISE(ABORT, 'no items'); END");
  }
  PoolAddInput in = file(path);
  in.session_id = mine;
  in.session_position = 0;
  auto failed = add(in);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Database);
  // Each entry is pasted after FROM, which is how the first can carry its own WHERE clause.
  for (const char* table : {"cancion WHERE id != '00000000'", "usuario_cancion", "archivo_audio_local", "cancion_fingerprint",
                            "cola_sincronizacion"})
    EXPECT_EQ(n(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  EXPECT_TRUE(fs::exists(root() / "Marvolt" / "s.wav"));
  {
    auto c = db.conn();
    testing::exec_ok(*c, "DROP TRIGGER no_items");
  }
  // The same input works once the trigger is gone, so the copy left by the failed add does not
  // stand in the way of a retry.
  auto ok = add(in);
  ASSERT_TRUE(ok) << ok.error().display();
  const auto added = app->payloads("cancion-pool-added");
  ASSERT_FALSE(added.empty());
  EXPECT_TRUE(added.back()["sessionItemId"].is_string());
  EXPECT_EQ(n("SELECT COUNT(*) FROM item_sesion WHERE sesion_id = '" + mine + "' AND posicion = 0"), 1);
  // The same source is found by its fingerprint; the pooled copy itself takes the fast path,
  // which still adds the item.
  auto cascade = add(in);
  ASSERT_TRUE(cascade);
  EXPECT_EQ(cascade->match_step, "local_cascade");
  // Only the path changes. The session and position stay set, so the fast add has an item to
  // insert as well.
  in.file_path = ok->local_path;
  auto fast = add(in);
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->match_step, "fast_path_already_imported");
  // One item for each of the three adds that succeeded, all asked for at position 0; the failed
  // add and the refused ones left none.
  EXPECT_EQ(n("SELECT COUNT(*) FROM item_sesion WHERE sesion_id = '" + mine + "'"), 3);
}

// A deleted song is passed over by the local search but brought back when the server names its id.
// The add reuses both deleted rows and makes no new ones.
TEST_F(PoolAddTest, ADeletedSongTheServerNamesIsRevivedAndItsPoolRowToo) {
  {
    auto c = db.conn();
    testing::exec_ok(*c, "INSERT INTO cancion (id, titulo, created_at, updated_at, eliminado) VALUES ('srv-1', 'T', '2024', '2024', 1)");
    testing::exec_ok(*c, "INSERT INTO usuario_cancion (usuario_id, cancion_id, source, eliminado, eliminado_at) VALUES ('" +
                             me.id() + "', 'srv-1', 'spotify_search', 1, '2024')");
  }
  server.route("POST", kResolve, {Reply::json(200, R"({"cancionId":"srv-1"})")});
  auto r = add(streaming(StreamingInput{.spotify_uri = "spotify:track:9"}));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->uc_was_resurrected);
  // The reply carries only the id, so the Spotify address on the revived row comes from the add's
  // own input.
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion WHERE id = 'srv-1' AND eliminado = 0 AND uri_spotify = 'spotify:track:9'"), 1);
  // Reviving the pool row has to clear its deletion time along with the flag, and its sync_version
  // is expected to be 1 afterwards.
  EXPECT_EQ(n("SELECT COUNT(*) FROM usuario_cancion WHERE eliminado = 0 AND eliminado_at IS NULL AND sync_version = 1"), 1);
}

TEST_F(PoolAddTest, AnArtistCodeHeldByAnotherArtistIsLeftOut) {
  {
    auto c = db.conn();
    // This artist holds both the code and the Spotify address that the reply gives to an artist
    // with another id.
    testing::exec_ok(*c, "INSERT INTO artista (id, code, nombre, nombre_normalizado, fuente, uri_spotify, created_at, updated_at) "
                         "VALUES ('local', 'ANA', 'Ana', 'ana', 'id3', 'spotify:artist:ana', '2024', '2024')");
  }
  server.route("POST", kResolve,
               {Reply::json(200, R"({"cancionId":"srv-2","cancion":{"artistas":[{"rol":"principal","orden":0,
                   "artista":{"id":"srv-ana","code":"ANA","nombre":"Ana S","nombreNormalizado":"ana s",
                   "uriSpotify":"spotify:artist:ana","uriAppleMusic":"am:ana","fuente":"spotify"}}]}})")});
  auto r = add(streaming(StreamingInput{.title = "X", .artist = "Ana"}));
  ASSERT_TRUE(r) << r.error().display();
  // Only the values already held are left empty. The Apple Music address is held by nobody and is
  // kept, so a clash costs the new artist those two fields and not the whole row.
  EXPECT_EQ(n("SELECT COUNT(*) FROM artista WHERE id = 'srv-ana' AND code IS NULL AND uri_spotify IS NULL "
              "AND uri_apple_music = 'am:ana' AND fuente = 'spotify'"),
            1);
  // The credit goes to the artist the server named, even though the local one shares its code and
  // address.
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion_artista WHERE cancion_id = 'srv-2' AND artista_id = 'srv-ana'"), 1);
}

// Calls the query function directly, without an add or the server. A cover is found by album and
// address together, so one album name can have several covers.
TEST_F(PoolAddTest, CoversByAddressAreKeptApartPerAlbumAndAddress) {
  auto c = db.conn();
  testing::exec_ok(*c, "INSERT INTO portada_album (id, album, fuente, created_at, updated_at) VALUES ('bare', 'Live', 'id3', '2024', '2024')");
  const std::string first = db::upsert_portada_album_url(*c, "Live", "https://img/a.jpg", testing::kT0).value();
  EXPECT_EQ(first, "bare");  // an address-less cover of the album receives the address
  EXPECT_EQ(db::upsert_portada_album_url(*c, "Live", "https://img/a.jpg", testing::kT0).value(), "bare");
  // The 'bare' row already has an address by now, so a second address for the same album needs a
  // row of its own.
  const std::string other = db::upsert_portada_album_url(*c, "Live", "https://img/b.jpg", testing::kT0).value();
  EXPECT_NE(other, "bare");
  testing::exec_ok(*c, "UPDATE portada_album SET eliminado = 1 WHERE id = '" + other + "'");
  // A deleted cover is not taken again even when album and address both match; a new row with a
  // new id is made.
  EXPECT_NE(db::upsert_portada_album_url(*c, "Live", "https://img/b.jpg", testing::kT0).value(), other);
  // The later calls with the other address must not have replaced the one that 'bare' received
  // first.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM portada_album WHERE id = 'bare' AND imagen_url = 'https://img/a.jpg'"), 1);
}

// Inserting at a position moves the live items at or after it down by one, and each item that
// changes is queued along with the new one.
TEST_F(PoolAddTest, SessionItemsMoveDownFromThePosition) {
  struct Case {
    std::vector<int> existing;
    int position;
    std::vector<int> after;  // positions of the old items, in order
    size_t queued;
  };
  // In {0,1,2} at 1, the items at 1 and 2 move to 2 and 3; with the new item that queues 3.
  // Position 10 is kept although it leaves a gap, and the equal positions {1,1} move together to
  // {2,2}. In {2147483647,5} at 0, the items are renumbered by position, so 5 becomes 1 and the
  // top one 2, listed here in insertion order. In {0,2147483647} at 1, the item at 0 does not
  // change and is not queued, hence 2.
  const std::vector<Case> cases = {
      {{0, 1, 2}, 1, {0, 2, 3}, 3},
      {{}, 0, {}, 1},
      {{0, 1, 2, 3, 4}, 10, {0, 1, 2, 3, 4}, 1},
      {{1, 1}, 0, {2, 2}, 3},
      // An item at the top of the range cannot move down one: the items are placed anew.
      {{0, 2147483647}, 1, {0, 2}, 2},
      {{2147483647, 5}, 0, {2, 1}, 3},
  };
  for (const auto& cs : cases) {
    auto c = db.conn();
    const std::string sesion = testing::add_sesion(*c, me.id());
    std::vector<std::string> ids;
    for (int p : cs.existing) ids.push_back(testing::add_item(*c, sesion, p));
    // A deleted item right at the insertion position. It must be neither moved nor queued, and the
    // last check of the case finds it still in place.
    testing::add_item(*c, sesion, cs.position, {{"eliminado", "1"}});
    // Drops whatever the setup queued, so the counts cover only the insert under test.
    testing::clear_outbox(*c);
    testing::exec_ok(*c, "INSERT OR IGNORE INTO cancion (id, titulo, created_at, updated_at) VALUES ('s1', 'S', '2024', '2024')");
    const std::string id = db::insert_item_sesion_at_position(*c, sesion, cs.position, "s1", testing::kT0).value();
    std::vector<int> after;
    for (const auto& i : ids)
      after.push_back(static_cast<int>(
          db::query_scalar<int64_t>(*c, "SELECT posicion FROM item_sesion WHERE id = ?1", i).value()));
    EXPECT_EQ(after, cs.after);
    EXPECT_EQ(db::query_scalar<int64_t>(*c, "SELECT posicion FROM item_sesion WHERE id = ?1", id).value(), cs.position);
    const auto queued = testing::outbox(*c);
    EXPECT_EQ(queued.size(), cs.queued);
    ASSERT_FALSE(queued.empty());
    // The creation of the new item is queued ahead of the moves it causes.
    EXPECT_EQ(queued[0].op, "crear");
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM item_sesion WHERE eliminado = 1 AND sesion_id = '" + sesion +
                            "' AND posicion = " + std::to_string(cs.position)), 1);
    // The cases share one database, so the items of this one are marked deleted before the next
    // begins.
    testing::exec_ok(*c, "UPDATE item_sesion SET eliminado = 1");
  }
}

}  // namespace
}  // namespace marvolt::song_pool
