// The pool commands and the background requests of an add, against a fake server.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/pool_commands.hpp"
#include "core/json_tree.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/elencos.hpp"
#include "song_pool/enrichment.hpp"
#include "song_pool/placement.hpp"
#include "song_pool/song_server.hpp"
#include "support/audio_files.hpp"
#include "support/fake_server.hpp"
#include "support/recording_app.hpp"
#include "support/session_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace marvolt::commands {
namespace {

namespace fs = std::filesystem;
using testing::count;
using testing::Reply;

// Runs the pool commands and the background song requests against a test database, then checks the
// rows written, the requests the fake server recorded and the events the app recorded. The fixture
// signs a user in, points the music folder into a temporary directory and lets the resolve route
// answer 500, so an add here has to succeed on local data alone. A test that needs another answer
// registers it with server.route before the call. The batch, source and cover tests look mainly at
// what is sent and how replies and errors are mapped, the others at rows and events.
class PoolCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db.conn();
    // The add reads its destination folder from the config table, so both the row and the
    // directory must exist before a local file is added. The path lies inside the temporary
    // directory, which keeps copies out of a real music folder.
    ASSERT_TRUE(db::set_config_value(*c, song_pool::MUSIC_FOLDER_KEY, (files.path() / "Music").string(), testing::kT0));
    fs::create_directories(files.path() / "Music");
    // A failing resolve is the default for the whole fixture: a successful add below therefore
    // shows that a server error at this step does not fail the command.
    server.route("POST", "/api/canciones/resolve", {Reply::json(500, "{}")});
  }
  // Takes a fresh connection for the count, so it sees what the command has committed and not the
  // state of some connection the test still holds.
  int64_t n(const std::string& sql) {
    auto c = db.conn();
    return count(*c, sql);
  }
  // Adds the same Spotify track on each call; the elenco is what varies. A test that needs a
  // second, distinct song has to call the command itself with another URI.
  Result<AddToPoolResult> add_streaming(std::optional<std::string> elenco) {
    return add_cancion_to_pool(app, db.pool(), song_pool::CancionPoolSource::SpotifySearch, std::nullopt,
                               song_pool::StreamingInput{.spotify_uri = "spotify:track:1"}, std::nullopt, std::nullopt,
                               std::move(elenco));
  }

  // Declaration order matters: the user is built from db and the hooks from server, so each must
  // come after what it refers to. Destruction runs in reverse, which removes the hooks while the
  // server still exists.
  testing::TestDb db;
  testing::SignedInUser me{db};
  testing::FakeServer server;
  testing::ScopedClientHooks hooks{server};
  testing::RecordingApp app;
  testing::TempDir files;
};

TEST_F(PoolCommandsTest, WithoutASessionNothingIsWritten) {
  me.sign_out();
  // No file path is given either, yet the expected error is the one about the session: the missing
  // login is what gets reported. Besides the empty table, no request and no event may be left
  // behind.
  auto r = add_cancion_to_pool(app, db.pool(), song_pool::CancionPoolSource::LocalFile, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::unauthorized("Add to pool requires a logged-in session"));
  EXPECT_EQ(n("SELECT COUNT(*) FROM usuario_cancion"), 0);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(app.events().empty());
}

// Covers the three kinds of target set: the user's own root set, an official one without an owner
// ('cat') and a personal one of another user ('ajeno').
TEST_F(PoolCommandsTest, FilesTheSongIntoTheRootSetAndOnlyTheUsersOwnSets) {
  std::string root;
  {
    // The inner block ends the life of this connection handle before the command starts its own
    // work on the same database.
    auto c = db.conn();
    // The 'ajeno' set below names this user as its owner, so the user row goes in first.
    testing::add_usuario(*c, "otra");
    root = db::get_or_create_root_elenco(*c, me.id(), testing::kT0).value();
    testing::exec_ok(*c, "INSERT INTO elenco (id, nombre, tipo, usuario_id, created_at, updated_at) VALUES "
                         "('cat', 'C', 'oficial', NULL, '2024', '2024'), ('ajeno', 'A', 'personalizado', 'otra', '2024', '2024')");
  }
  auto r = add_streaming(root);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(n("SELECT COUNT(*) FROM elenco_cancion WHERE cancion_id = '" + r->cancion_id + "'"), 1);
  ASSERT_FALSE(app.payloads("sync-applied").empty());
  // The last refresh event after a filed add names these three types in this order; the comparison
  // is exact, so a type added to the event has to be added here too.
  EXPECT_EQ(app.payloads("sync-applied").back(), json({{"entity_types", {"portada_album", "cancion", "cancion_artista"}}}));

  for (const std::string set : {"cat", "ajeno"}) {
    // Drops the events of the successful add and of the previous round, otherwise the check for no
    // sync-applied event at the end of the loop would see them.
    app.clear();
    // The set name is part of the URI, giving 'spotify:track:cat' and 'spotify:track:ajeno'. Both
    // are new songs, so neither round can match the song filed above or the one from the other
    // round.
    auto refused = add_cancion_to_pool(app, db.pool(), song_pool::CancionPoolSource::SpotifySearch, std::nullopt,
                                       song_pool::StreamingInput{.spotify_uri = "spotify:track:" + set}, std::nullopt,
                                       std::nullopt, set);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              AppError::validation("A new song can only be filed into one of the user's own catalogs"));
    // The song is in the pool, linked nowhere, and no refresh is announced.
    EXPECT_EQ(n("SELECT COUNT(*) FROM cancion c JOIN usuario_cancion uc ON uc.cancion_id = c.id WHERE c.uri_spotify = "
                "'spotify:track:" + set + "' AND NOT EXISTS (SELECT 1 FROM elenco_cancion WHERE cancion_id = c.id)"),
              1);
    EXPECT_TRUE(app.payloads("sync-applied").empty());
  }
}

TEST_F(PoolCommandsTest, ALocalFileBecomesThePrincipalFileOnlyWhenAvailable) {
  // The source file lies outside the music folder, so the add has to make a copy. The copy's path,
  // Music/Marvolt/a.wav, is used for the second add.
  const fs::path src = files.path() / "in" / "a.wav";
  fs::create_directories(src.parent_path());
  testing::write_wav(src, testing::tones(8, 22050, 1, 3), 22050, 1);
  auto first = add_cancion_to_pool(app, db.pool(), song_pool::CancionPoolSource::LocalFile, src.string(), std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error().display();
  {
    auto c = db.conn();
    // Hands the principal flag to another row of the same song. Without this the second add would
    // find its file already principal, and the test could not tell whether it sets the flag.
    testing::exec_ok(*c, "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, created_at) VALUES "
                         "('other', '" + first->cancion_id + "', '/elsewhere.wav', 1, '2024');"
                         "UPDATE archivo_audio_local SET es_principal = 0 WHERE id != 'other'");
  }
  // The file again, from the pooled copy: it is made the principal and chosen file again.
  const std::string copy = (files.path() / "Music" / "Marvolt" / "a.wav").string();
  auto again = add_cancion_to_pool(app, db.pool(), song_pool::CancionPoolSource::LocalFile, copy, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt);
  ASSERT_TRUE(again) << again.error().display();
  // The match step shows that the second add recognised the stored path and did not import the
  // file as a new one. The flags must be updated on this short path as well.
  EXPECT_EQ(again->match_step, "fast_path_already_imported");
  EXPECT_EQ(n("SELECT COUNT(*) FROM archivo_audio_local WHERE es_principal = 1 AND elegido_por_usuario = 1 AND ruta_local = '" +
              copy + "'"),
            1);
  // Together with the check above, this proves that 'other' lost the flag: a song ends with one
  // principal file, not with two.
  EXPECT_EQ(n("SELECT COUNT(*) FROM archivo_audio_local WHERE es_principal = 1"), 1);
}

// Each case pairs one entry of the server's reply with the result it must become. An entry that
// cannot be used turns into a result with an error, so one bad entry does not fail the batch.
TEST_F(PoolCommandsTest, BatchResolveMapsEveryEntryKind) {
  EXPECT_EQ(resolve_canciones_batch({}).error(), AppError::validation("resolve_canciones_batch requires at least one item"));
  // The rules behind the table: missing wasCreated and matchStep read as false and empty text; a
  // text in error wins over a cancionId, so 'c3' is dropped; a null error counts as no error,
  // which leaves the empty cancionId to be reported; and an entry that is no object gets its own
  // message.
  const std::vector<std::pair<json, ResolveBatchResult>> cases = {
      {json{{"cancionId", "c1"}, {"wasCreated", true}, {"matchStep", "isrc"}}, {"c1", true, "isrc", {}, {}, {}}},
      {json{{"cancionId", "c2"}}, {"c2", false, "", {}, {}, {}}},
      {json{{"error", "not_found"}, {"code", "E1"}, {"cancionId", "c3"}}, {"", false, "", "not_found", "E1", {}}},
      {json{{"error", nullptr}, {"cancionId", ""}}, {"", false, "", "internal_error", {}, "server response missing cancionId"}},
      {json(7), {"", false, "", "internal_error", {}, "unexpected non-object result entry"}},
      {json("x"), {"", false, "", "internal_error", {}, "unexpected non-object result entry"}},
  };
  json results = json::array();
  for (const auto& [entry, _] : cases) results.push_back(entry);
  // Three replies for the three calls below, used in order: the full result list, an object
  // without results, and a 401.
  server.route("POST", "/api/canciones/resolve-batch",
               {Reply::json(200, json{{"results", results}}.dump()), Reply::json(200, "{}"), Reply::text(401, "no")});
  // Two items are sent while the reply holds six entries. The result has six as well, so the
  // entries are mapped as they come and not matched against the items.
  std::vector<ResolveBatchItem> items(2);
  items[0].duration_sec = 200;
  items[0].title = "T";
  auto r = resolve_canciones_batch(items);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->results.size(), cases.size());
  // Compared as written JSON, with the index in the failure message to point at the case.
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(codec::write(r->results[i]), codec::write(cases[i].second)) << i;
  const json sent = json::parse(server.requests("/api/canciones/resolve-batch").at(0).body);
  // Fields that were not set are left out of the body instead of being sent as null, while the
  // source is present even for the untouched item, as local_file.
  EXPECT_EQ(sent, json::parse(R"({"items":[{"source":"local_file","title":"T","durationSec":200.0},{"source":"local_file"}]})"));
  // A reply without a results list counts as an empty batch, not as an error.
  EXPECT_TRUE(resolve_canciones_batch(items)->results.empty());
  EXPECT_EQ(resolve_canciones_batch(items).error(), AppError::network("resolve-batch returned 401 Unauthorized: no"));
  // The 401 is handed to the caller as a network error; it does not start a token refresh.
  EXPECT_EQ(server.count("/api/auth/refresh"), 0u);
}

// The source reads as its text or as the text tagging a null, both for the add's argument and
// inside a batch item, and is forwarded as the text.
TEST(PoolSourceTest, ReadsTheTextOrTheTaggedUnitForm) {
  const std::string texts =
      "expected one of `local_file`, `spotify_search`, `apple_music_search`, `spotify_playlist_import`, "
      "`apple_music_playlist_import`, `session_editor_quick_add`, `music_app_local_library_import`";
  const std::string not_an_enum = ", expected enum CancionPoolSource";
  // Where both name and value are wrong, the name is reported: 'nowhere' with 1 gives the unknown
  // variant. Names are case-sensitive. The tagged form needs exactly one entry, and a repeated key
  // counts as two, so local_file given twice is refused as a map instead of being read as
  // local_file.
  const std::pair<const char*, std::string> cases[] = {
      {R"("spotify_search")", "spotify_search"},
      {R"({"spotify_search":null})", "spotify_search"},
      {R"({"music_app_local_library_import":null})", "music_app_local_library_import"},
      {R"("nowhere")", "unknown variant `nowhere`, " + texts},
      {R"({"nowhere":null})", "unknown variant `nowhere`, " + texts},
      {R"({"nowhere":1})", "unknown variant `nowhere`, " + texts},
      {R"({"Spotify_search":null})", "unknown variant `Spotify_search`, " + texts},
      {R"({"local_file":1})", "invalid type: integer `1`, expected unit"},
      {R"({"local_file":{}})", "invalid type: map, expected unit"},
      {R"({"local_file":"x"})", "invalid type: string \"x\", expected unit"},
      {R"({})", "invalid type: map" + not_an_enum},
      {R"({"local_file":null,"spotify_search":null})", "invalid type: map" + not_an_enum},
      {R"({"local_file":null,"local_file":null})", "invalid type: map" + not_an_enum},
      {R"(["local_file"])", "invalid type: sequence" + not_an_enum},
      {R"(3)", "invalid type: integer `3`" + not_an_enum},
  };
  for (const auto& [text, want] : cases) {
    const json source = parse_json(text).value();
    auto alone = codec::read<song_pool::CancionPoolSource>(source);
    // One expected text serves both outcomes: the source's name when reading succeeds, the error
    // message when it fails.
    EXPECT_EQ(alone ? std::string(codec::enum_text(*alone)) : alone.error(), want) << text;
    auto items = codec::read<std::vector<ResolveBatchItem>>(json::array({{{"source", source}, {"title", "T"}}}));
    if (!items) {
      // Inside an item the message is the same as for the bare value, with no field name or path
      // put in front.
      EXPECT_EQ(items.error(), want) << text;
      continue;
    }
    // The body carries the plain text even where the input was tagged: an object holding
    // spotify_search with null goes out as 'spotify_search'.
    EXPECT_EQ(resolve_batch_body(*items), json({{"items", {{{"source", want}, {"title", "T"}}}}})) << text;
  }
}

TEST_F(PoolCommandsTest, EmbeddedCoverUploadSniffsTheBytesAndSendsOnePart) {
  // The second case begins like a JPEG but has three bytes and is refused, while the four bytes FF
  // D8 00 00 further down pass. Length is therefore checked along with the signature.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> refused = {
      {{}, "upload_id3_portada called with empty image bytes"},
      {{0xFF, 0xD8, 0xFF}, "image bytes are neither JPEG nor PNG; server would reject"},
      {{'G', 'I', 'F', '8', '9', 'a'}, "image bytes are neither JPEG nor PNG; server would reject"},
  };
  for (const auto& [bytes, message] : refused)
    EXPECT_EQ(song_pool::upload_portada_from_id3("c 1", bytes).error(), AppError::validation(message));
  // The refusals come before any network traffic.
  EXPECT_TRUE(server.requests().empty());
  // The route is given with the raw id, but the request is recorded under c%201: the id is
  // percent-encoded when the URL is built. The empty 200 body is enough for success.
  server.route("POST", "/api/canciones/c 1/portada-from-id3", {Reply::json(200, ""), Reply::text(413, "too big")});
  const auto uploaded = song_pool::upload_portada_from_id3("c 1", {0xFF, 0xD8, 0x00, 0x00});
  ASSERT_TRUE(uploaded) << uploaded.error().display();
  const auto sent = server.requests("/api/canciones/c%201/portada-from-id3");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].header("content-type").find("multipart/form-data; boundary="), std::string::npos);
  ASSERT_EQ(sent[0].form.size(), 1u);
  EXPECT_EQ(sent[0].form[0].name, "image");
  EXPECT_EQ(sent[0].form[0].file_name, "id3-cover");
  EXPECT_EQ(sent[0].form[0].content_type, "image/jpeg");
  // The explicit length of 4 is needed because the data holds zero bytes; a plain C string would
  // end after the second byte.
  EXPECT_EQ(sent[0].form[0].content, std::string("\xFF\xD8\x00\x00", 4));
  EXPECT_EQ(sent[0].header("authorization").substr(0, 7), "Bearer ");
  // PNG bytes pass the local check, so this call reaches the server and takes the second reply.
  // Status and body text both end up in the error.
  EXPECT_EQ(song_pool::upload_portada_from_id3("c 1", {0x89, 'P', 'N', 'G'}).error(),
            AppError::network("portada upload returned 413 Payload Too Large: too big"));
}

TEST_F(PoolCommandsTest, LocalEnrichmentStoresTheAnalysisAndSharesIt) {
  const fs::path song = files.path() / "e.wav";
  testing::write_wav(song, testing::click_track(12, 22050, 120), 22050, 1);
  {
    auto c = db.conn();
    testing::exec_ok(*c, "INSERT INTO cancion (id, titulo, created_at, updated_at) VALUES ('c1', 'T', '2024', '2024')");
  }
  // The server refuses the analysis, so the rows checked below show that the local results are
  // kept whether or not sharing them works.
  server.route("POST", "/api/canciones/c1/audio-analysis", {Reply::text(500, "oops")});
  // The job takes shared ownership of its app, so the test uses its own instance and not the
  // fixture's.
  auto app_ptr = std::make_shared<testing::RecordingApp>();
  // The checks follow directly, which relies on this call finishing its work before it returns.
  song_pool::run_local_enrichment(song_pool::EnrichmentJob{db.shared_pool(), app_ptr, "c1", song.string(), "fp-1", "Album", std::nullopt});
  // The album was null and is filled from the job. The 12-second file must give a duration above
  // 11, which leaves room for small differences in measuring.
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion WHERE id = 'c1' AND album = 'Album' AND energia IS NOT NULL "
              "AND energia_origen = 'analisis_local' AND length(waveform_data) = 200 AND duracion_segundos > 11"),
            1);
  EXPECT_EQ(n("SELECT COUNT(*) FROM cancion_fingerprint WHERE id LIKE 'cfp-%' AND cancion_id = 'c1' AND fingerprint = 'fp-1' "
              "AND lufs_origen = 'analisis_local' AND origen = 'chromaprint_local'"),
            1);
  // Exactly one refresh is announced, and unlike the one after an add it does not name
  // cancion_artista.
  EXPECT_EQ(app_ptr->payloads("sync-applied"), std::vector<json>{json({{"entity_types", {"portada_album", "cancion"}}})});
  const auto sent = server.requests("/api/canciones/c1/audio-analysis");
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  // Sorted so that the check is about which keys are sent, not their order. The stored duration
  // and album are not among them.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"bpm", "densidad", "energia", "fingerprint", "lufs", "waveformData"}));
  EXPECT_EQ(body["fingerprint"], "fp-1");
}

}  // namespace
}  // namespace marvolt::commands
