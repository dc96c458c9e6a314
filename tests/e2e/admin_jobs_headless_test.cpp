// The administrator's account, media and link commands through the real program: every command
// once with the bytes it puts on the wire and the answer it gives, and the calls that must not
// leave the machine.
#include <set>
#include <thread>

#include "build_config.hpp"
#include "platform/keychain.hpp"
#include "security/keychain.hpp"
#include "support/fake_admin_server.hpp"
#include "support/headless.hpp"
#include "support/recording_app.hpp"

namespace marvolt::testing {
namespace {

// One golden exchange, from the command's arguments through the request to the answer. `reply` and
// `answer` are kept apart because the program reshapes much of what the server sends, and the
// difference between them is what a row pins.
struct Row {
  const char* cmd;
  json args;
  const char* method;
  // Percent-encoded, since the encoding itself is under test: the identifier "a b/c" must go out
  // as a%20b%2Fc, so that its slash doesn't start a new path segment.
  std::string raw_path;     // as sent, query included
  // Needed when decoding or a query makes it differ from raw_path:
  // "/api/admin/usuarios?page=1&limit=20" is matched as "/api/admin/usuarios".
  std::string route;        // the decoded path the server matches; the raw path when empty
  // Compared byte for byte, so key order counts. A POST for a command without arguments still has
  // a body, mostly the four bytes null. A multipart body can't be written down here because its
  // boundary isn't known beforehand; its parts are checked one by one.
  std::string body;         // the bytes sent; "<form>" for a multipart upload
  // False for the ambassador's PUT and the three uploads, true for the other rows. The test checks
  // the header's absence as strictly as its presence.
  bool device;              // whether the device header goes with it
  std::string reply;        // the server's 200 body
  std::string answer;       // the command's answer
};

// Tokens are put straight into the keychain file, with no login, and the server starts without
// routes; each test scripts the ones it needs. sign_in_admin() comes first in every test, as the
// commands would otherwise stop at the missing session.
class AdminJobsHeadlessTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"MARVOLT_TEST_SERVER_URL", server.origin()}, {"MARVOLT_TEST_SESSION_PUBLIC_KEY", TokenKeys::public_pem()}};
  }
  platform::FileKeychainStore keyring() const {
    return app.keyring();
  }
  // Returns void because ASSERT_TRUE needs that. A failed write ends this helper alone; the
  // calling test is marked as failed but runs on.
  void store(const char* account, const std::string& value) {
    ASSERT_TRUE(keyring().set(build::APP_IDENTIFIER, account, value));
  }
  std::optional<std::string> item(const char* account) {
    auto v = keyring().get(build::APP_IDENTIFIER, account).value();
    return v ? std::optional<std::string>(std::string(v->view())) : std::nullopt;
  }
  // Gives text rather than a json value, because json compares 10 and 10.0 as equal and ignores
  // the order in which keys were written. The golden answers pin both.
  static std::string answer(const HeadlessRun& run, int id) {
    const json r = run.reply(id);
    return (r.contains("ok") ? r["ok"] : r.value("error", json("no reply"))).dump();
  }
  // Starts the program once so its data home exists, then signs the administrator in.
  void sign_in_admin(bool with_device) {
    // Has to precede the writes below, which go into the data home this run creates.
    app.run({request(1, "get_admin_session")}, env());
    store(security::ADMIN_ACCESS_TOKEN, "a-0");
    store(security::ADMIN_REFRESH_TOKEN, "r-0");
    // The owner is recorded after the tokens are in place, through the same keychain file the
    // program will read.
    auto ring = keyring();
    ASSERT_TRUE(record_admin_owner(ring));
    // Left out when a test wants to see whether the program makes an identifier by itself.
    if (with_device) store(security::DEVICE_ID, "dev-1");
  }

  FakeServer server;
  HeadlessApp app;
};

// The fetch state as the server sends it, with fields the program doesn't know ("extra", and "x"
// inside the error), two optional ones left out, and the keys of the error out of order.
const char* kFetchState =
    R"({"running":true,"startedAt":"t0","phase":"covers","totalAlbums":2,"totalArtists":1,"coversFetched":1,)"
    R"("coversSkipped":0,"coversFailed":1,"artistsFetched":0,"artistsSkipped":0,"artistsFailed":0,)"
    R"("errors":[{"reason":"r","kind":"cover","code":"c1","x":1}],"extra":true})";
// The same state as the program answers it: unknown fields are gone, finishedAt and currentLabel
// appear as null, and the error's keys stand as code, kind, reason.
const char* kFetchAnswer =
    R"({"running":true,"startedAt":"t0","finishedAt":null,"phase":"covers","totalAlbums":2,"totalArtists":1,)"
    R"("coversFetched":1,"coversSkipped":0,"coversFailed":1,"artistsFetched":0,"artistsSkipped":0,"artistsFailed":0,)"
    R"("currentLabel":null,"errors":[{"code":"c1","kind":"cover","reason":"r"}]})";

// The rows show two kinds of answer. Records with known fields are rebuilt: unknown fields drop
// out, missing optional ones mostly turn into null, and numbers take the field's type, so a monto
// of 25 comes back as 25.0. Free JSON passes through with its keys sorted at every depth:
// {"z":1,"a":{"d":1,"c":2}} becomes {"a":{"c":2,"d":1},"z":1}. When a key is repeated, the last
// one wins, so "b" ends as "3" in the export rows.
std::vector<Row> golden_rows() {
  // Records may also arrive as arrays in field order: [5,1,2] reads as updated 5, skipped 1,
  // notFound 2. On the way out, an absent page and limit become 1 and 20, and a null rol is left
  // out of the query. Null options differ by command: the Spotify link drops a null scope and
  // sends {"limit":50}, while the Apple Music link writes scope and storefronts out as null and
  // drops the unknown force. Limits such as 4294967295 and 9223372036854775807 must come through
  // without being rounded or wrapped.
  return {
      {"admin_remote_list_embajadores", json::object(), "GET", "/api/admin/embajadores", "", "", true,
       R"({"data":[{"id":"e1","codigo":"C","activo":true,"comisionPct":10,"createdAt":"t","extra":1,)"
       R"("usuario":{"id":"u","nombre":"N","email":"m","x":1},"stats":{"referralCount":2,"activeReferrals":1,"pending":1.5,"paid":0}}]})",
       R"({"data":[{"id":"e1","codigo":"C","activo":true,"comisionPct":10.0,"createdAt":"t",)"
       R"("usuario":{"id":"u","nombre":"N","email":"m"},"stats":{"referralCount":2,"activeReferrals":1,"pending":1.5,"paid":0.0}}]})"},
      {"admin_remote_get_embajador", {{"embajadorId", "a b/c"}}, "GET", "/api/admin/embajadores/a%20b%2Fc",
       "/api/admin/embajadores/a b/c", "", true, R"({"z":1,"a":{"d":1,"c":2}})", R"({"a":{"c":2,"d":1},"z":1})"},
      {"admin_remote_create_embajador", {{"data", {{"usuarioId", "u1"}, {"codigo", "C1"}, {"x", 1}}}}, "POST",
       "/api/admin/embajadores", "", R"({"codigo":"C1","usuarioId":"u1"})", true, R"({"id":"e9"})", R"({"id":"e9"})"},
      {"admin_remote_set_embajador_activo", {{"embajadorId", "e1"}, {"data", {{"activo", false}}}}, "PUT",
       "/api/admin/embajadores/e1", "", R"({"activo":false})", false, R"({"ok":true})", R"({"ok":true})"},
      {"admin_remote_list_comisiones_pendientes", json::object(), "GET", "/api/admin/embajadores/comisiones/pendientes",
       "", "", true,
       R"({"data":[{"id":"c1","embajador":{"nombre":"N","email":"m"},"monto":25,"moneda":"EUR","periodoPago":"p","ventanaFin":"v"}]})",
       R"({"data":[{"id":"c1","embajador":{"nombre":"N","email":"m"},"monto":25.0,"moneda":"EUR","periodoPago":"p","ventanaFin":"v"}]})"},
      {"admin_remote_marcar_comisiones_pagadas", {{"data", {{"ids", {"c1", "c1"}}}}}, "POST",
       "/api/admin/embajadores/comisiones/marcar-pagadas", "", R"({"ids":["c1","c1"]})", true, R"({"updated":2})",
       R"({"updated":2})"},
      {"admin_remote_list_usuarios", json::object(), "GET", "/api/admin/usuarios?page=1&limit=20", "/api/admin/usuarios",
       "", true,
       R"({"data":[{"id":"u1","nombre":"N","email":"m","authRole":"admin","emailVerificado":true,"createdAt":"t"}],)"
       R"("pagination":{"page":1,"limit":20,"total":1}})",
       R"({"data":[{"id":"u1","nombre":"N","email":"m","authRole":"admin","perfilRol":null,"emailVerificado":true,)"
       R"("ultimoLogin":null,"createdAt":"t"}],"pagination":{"page":1,"limit":20,"total":1}})"},
      {"admin_remote_list_usuarios",
       {{"page", -1}, {"limit", 50}, {"search", "san josé"}, {"rol", nullptr}, {"sort", "email"}, {"dir", "asc"}}, "GET",
       "/api/admin/usuarios?page=-1&limit=50&q=san%20jos%C3%A9&sort=email&dir=asc", "/api/admin/usuarios", "", true,
       R"({"data":[],"pagination":[1,20,0]})", R"({"data":[],"pagination":{"page":1,"limit":20,"total":0}})"},
      {"admin_remote_get_usuario", {{"usuarioId", "u/1"}}, "GET", "/api/admin/usuarios/u%2F1", "/api/admin/usuarios/u/1",
       "", true, R"([1,{"b":1,"a":2}])", R"([1,{"a":2,"b":1}])"},
      {"admin_remote_usuario_desactivar", {{"usuarioId", "u1"}, {"data", {{"confirmEmail", "m@x"}}}}, "POST",
       "/api/admin/usuarios/u1/desactivar", "", R"({"confirmEmail":"m@x"})", true, "null", "null"},
      {"admin_remote_usuario_desconectar_dispositivo", {{"usuarioId", "u1"}, {"data", {{"dispositivoId", "d1"}, {"x", 1}}}},
       "POST", "/api/admin/usuarios/u1/desconectar-dispositivo", "", R"({"dispositivoId":"d1"})", true, "5", "5"},
      {"admin_remote_update_usuario_perfil_rol", {{"usuarioId", "u1"}, {"data", json::object()}}, "PATCH",
       "/api/admin/usuarios/u1/perfil-rol", "", R"({"perfil_rol":null})", true, "{}", "{}"},
      {"admin_remote_update_usuario_perfil_rol", {{"usuarioId", "u2"}, {"data", {"alumno"}}}, "PATCH",
       "/api/admin/usuarios/u2/perfil-rol", "", R"({"perfil_rol":"alumno"})", true, "true", "true"},
      {"admin_remote_update_usuario_auth_role", {{"usuarioId", "ñ"}, {"data", {{"auth_role", "editor"}}}}, "PATCH",
       "/api/admin/usuarios/%C3%B1/auth-role", "/api/admin/usuarios/ñ/auth-role", R"({"auth_role":"editor"})", true,
       R"({"b":[{"d":1,"c":0}]})", R"({"b":[{"c":0,"d":1}]})"},
      {"admin_remote_enrich_elenco_musicbrainz", {{"elencoId", "e 1"}}, "POST", "/api/admin/elencos/e%201/enrich-musicbrainz",
       "/api/admin/elencos/e 1/enrich-musicbrainz", "{}", true,
       R"({"processed":3,"enrichedCanciones":1,"enrichedArtistas":1,"alreadyEnriched":4294967295,)"
       R"("needsReview":[{"cancionId":"c","titulo":"t","confidence":-5,"mbRecordingId":"m"}],"noMatch":[],"failures":[]})",
       R"({"processed":3,"enrichedCanciones":1,"enrichedArtistas":1,"alreadyEnriched":4294967295,)"
       R"("needsReview":[{"cancionId":"c","titulo":"t","confidence":-5,"mbRecordingId":"m"}],"noMatch":[],"failures":[]})"},
      {"admin_remote_media_artist_photos_download", {{"data", {{"scope", nullptr}, {"force", true}, {"x", 1}}}}, "POST",
       "/api/admin/media/artist-photos/download", "", R"({"force":true})", true,
       R"({"total":3,"jobId":"j1","startedAt":"t"})", R"({"jobId":"j1","total":3,"startedAt":"t"})"},
      {"admin_remote_media_artist_photos_download_job_status", {{"jobId", "j/1"}}, "GET",
       "/api/admin/media/artist-photos/download/jobs/j%2F1", "/api/admin/media/artist-photos/download/jobs/j/1", "", true,
       R"({"jobId":"j/1","status":"running","startedAt":"t","total":3,"processed":1,"downloaded":1,"skipped":0,"failed":0,"errors":[]})",
       R"({"jobId":"j/1","status":"running","startedAt":"t","finishedAt":null,"total":3,"processed":1,"downloaded":1,)"
       R"("skipped":0,"failed":0,"currentArtist":null,"errors":[],"errorMessage":null})"},
      {"admin_remote_get_media_export_index", {{"elencoNombre", "Café del Mar"}}, "GET",
       "/api/admin/media/export-index?elencoNombre=Caf%C3%A9%20del%20Mar", "/api/admin/media/export-index", "", true,
       R"({"portadas":[{"id":"p","file":"p.jpg","source":"s"}],"artistas":[{"code":"a","file":"a.jpg","nombre":"A","source":"mb","url":null}]})",
       R"({"artistas":[{"code":"a","file":"a.jpg","nombre":"A","source":"mb"}],)"
       R"("portadas":[{"id":"p","album":null,"artista":null,"artista_code":null,"file":"p.jpg","source":"s"}],"exported_at":null})"},
      {"admin_remote_get_media_export_index", {{"elencoNombre", nullptr}}, "GET", "/api/admin/media/export-index", "", "",
       true, R"({"artistas":[],"portadas":[]})", R"({"artistas":[],"portadas":[],"exported_at":null})"},
      {"admin_remote_media_portada_by_album_upload",
       {{"artistaCode", "a b"}, {"album", ""}, {"bytes", {1, 2, 3}}, {"mimetype", "image/png"}}, "POST",
       "/api/admin/media/portada-by-album", "", "<form>", false,
       R"({"url":"u","portadaAlbumId":"p","cancionesLinked":4294967295})",
       R"({"url":"u","portadaAlbumId":"p","cancionesLinked":4294967295})"},
      {"admin_remote_media_artist_photo_upload", {{"artistaCode", "a b/c"}, {"bytes", json::array()}, {"mimetype", "image/jpeg"}},
       "POST", "/api/admin/media/artist-photo/a%20b%2Fc", "/api/admin/media/artist-photo/a b/c", "<form>", false,
       R"({"artistaId":"x","code":"a"})", R"({"artistaId":"x","code":"a","fotoUrl":null})"},
      {"admin_remote_media_cover_upload", {{"cancionCode", "c1"}, {"bytes", {255}}, {"mimetype", "image/webp; q=\"1\""}},
       "POST", "/api/admin/media/cover/c1", "", "<form>", false, R"({"url":"u","x":1})", R"({"url":"u"})"},
      {"admin_remote_media_covers_download", {{"data", json::object()}}, "POST", "/api/admin/media/covers/download", "",
       "{}", true, R"(["j",0,"t"])", R"({"jobId":"j","total":0,"startedAt":"t"})"},
      {"admin_remote_media_covers_download_job_status", {{"jobId", "j 2"}}, "GET",
       "/api/admin/media/covers/download/jobs/j%202", "/api/admin/media/covers/download/jobs/j 2", "", true,
       R"({"jobId":"j","status":"done","startedAt":"t","total":1,"processed":1,"downloaded":0,"skipped":0,"failed":1,)"
       R"("errors":[{"cancionId":"c","reason":"r"}],"spotifyDisabled":"no key"})",
       R"({"jobId":"j","status":"done","startedAt":"t","finishedAt":null,"total":1,"processed":1,"downloaded":0,"skipped":0,)"
       R"("failed":1,"currentTitle":null,"errors":[{"cancionId":"c","reason":"r"}],"spotifyDisabled":"no key","errorMessage":null})"},
      {"admin_remote_media_covers_reset_checked", json::object(), "POST", "/api/admin/media/covers/reset-checked", "",
       "null", true, R"({"reset":4})", R"({"reset":4})"},
      {"admin_remote_spotify_link", {{"data", {{"limit", 50}, {"scope", nullptr}}}}, "POST", "/api/admin/spotify/link", "",
       R"({"limit":50})", true, R"({"total":5,"startedAt":"t","x":1})", R"({"startedAt":"t","total":5})"},
      {"admin_remote_spotify_link_progress", json::object(), "GET", "/api/admin/spotify/link/progress", "", "", true,
       R"({"b":1,"a":null})", R"({"a":null,"b":1})"},
      {"admin_remote_spotify_status", json::object(), "GET", "/api/admin/spotify/status", "", "", true,
       R"({"configured":true})", R"({"configured":true})"},
      {"admin_remote_spotify_reset_not_found", json::object(), "POST", "/api/admin/spotify/reset-not-found", "", "null",
       true, R"({"reset":-3})", R"({"reset":-3})"},
      {"admin_remote_spotify_export", json::object(), "GET", "/api/admin/spotify/export", "", "", true,
       R"({"b":"2","a":"1","b":"3"})", R"({"a":"1","b":"3"})"},
      {"admin_remote_spotify_export", {{"elencoNombre", ""}}, "GET", "/api/admin/spotify/export?elencoNombre=",
       "/api/admin/spotify/export", "", true, R"({"b":"2","a":"1","b":"3"})", R"({"a":"1","b":"3"})"},
      {"admin_remote_apple_music_link", {{"body", {{"limit", 50}, {"force", true}}}}, "POST", "/api/admin/apple-music/link",
       "", R"({"limit":50,"scope":null,"storefronts":null})", true, R"({"startedAt":"t","total":1})",
       R"({"startedAt":"t","total":1})"},
      {"admin_remote_apple_music_link_progress", json::object(), "GET", "/api/admin/apple-music/link/progress", "", "",
       true, "null", "null"},
      {"admin_remote_apple_music_reset_not_found", json::object(), "POST", "/api/admin/apple-music/reset-not-found", "",
       "null", true, R"({"reset":9223372036854775807})", R"({"reset":9223372036854775807})"},
      {"admin_remote_apple_music_export", {{"elencoNombre", "a b"}}, "GET", "/api/admin/apple-music/export?elencoNombre=a%20b",
       "/api/admin/apple-music/export", "", true, R"({"z":"1","y":[2]})", R"({"y":[2],"z":"1"})"},
      {"admin_remote_apple_music_fetch_media", {{"body", json::object()}}, "POST", "/api/admin/apple-music/fetch-media", "",
       R"({"scope":null})", true, kFetchState, kFetchAnswer},
      {"admin_remote_apple_music_fetch_media_progress", json::object(), "GET",
       "/api/admin/apple-music/fetch-media/progress", "", "", true, " null ", "null"},
      {"admin_remote_import_apple_music_links", {{"links", {{"b", "x"}, {"a", {{"d", 1}, {"c", nullptr}}}}}}, "POST",
       "/api/admin/import/apple-music-links", "", R"({"a":{"c":null,"d":1},"b":"x"})", true, "[5,1,2]",
       R"({"updated":5,"skipped":1,"notFound":2})"},
      {"admin_remote_import_spotify_links", {{"links", {{"b", "x"}, {"a", "y"}}}}, "POST", "/api/admin/import/spotify-links",
       "", R"({"a":"y","b":"x"})", true, R"({"notFound":2,"updated":5,"skipped":1,"total":8})",
       R"({"updated":5,"skipped":1,"notFound":2})"},
      {"admin_remote_get_catalog_songs_for_matching", json::object(), "GET",
       "/api/admin/catalog/songs-for-matching?page=1&pageSize=2000", "/api/admin/catalog/songs-for-matching", "", true,
       R"({"data":[{"title":"x","code":"y"}],"pagination":{"page":1,"pageSize":2000,"total":1,"totalPages":1}})",
       R"([{"code":"y","title":"x"}])"},
      {"admin_remote_import_fingerprint_mappings", {{"mappings", {{{"fingerprint", "f"}, {"cancion_id", "new"}}}}}, "POST",
       "/api/admin/import/fingerprint-mappings", "", R"({"mappings":[{"cancion_id":"new","fingerprint":"f"}]})", true,
       R"({"created":1,"updatedFingerprints":0,"skipped":0,"errors":[{"index":0,"reason":"r","x":1}]})",
       R"({"created":1,"updatedFingerprints":0,"skipped":0,"errors":[{"index":0,"reason":"r"}]})"},
      {"admin_remote_import_match_fingerprints", {{"elencoJson", {{"elenco", {{"tipo", "t"}, {"nombre", "S"}}}}}}, "POST",
       "/api/admin/import/match-fingerprints", "", R"({"elenco":{"nombre":"S","tipo":"t"}})", true,
       R"({"rewritten":1,"unchanged":0,"noMatch":0,"rewrittenJson":{"b":1,"a":{"y":1,"x":2}}})",
       R"({"rewritten":1,"unchanged":0,"noMatch":0,"rewrittenJson":{"a":{"x":2,"y":1},"b":1}})"},
      {"admin_remote_import_audio_metadata", {{"body", nullptr}}, "POST", "/api/admin/import/audio-metadata", "", "null",
       true, R"({"unmatched":2,"matched":7,"total":9})", R"({"matched":7,"unmatched":2})"},
      {"admin_remote_import_elenco_json", {{"files", json::array()}}, "POST", "/api/admin/import/elenco-json", "",
       R"({"files":[]})", true,
       R"({"elencos":1,"danzas":2,"canciones":3,"artistas":4,"asociaciones":5,"bloques":6,"versions":7,"errors":3,"warnings":0,"durationMs":5000000000})",
       R"({"elencos":1,"danzas":2,"canciones":3,"artistas":4,"asociaciones":5,"bloques":6,"versions":7,"errors":3,"warnings":0,"durationMs":5000000000})"},
  };
}

TEST_F(AdminJobsHeadlessTest, EveryCommandSendsItsGoldenRequestAndAnswersTheRecord) {
  // With a stored device identifier the header has a known value, dev-1, to compare with.
  sign_in_admin(true);
  // Kept in a variable for the whole test, since the loops below hold references into it.
  const std::vector<Row> rows = golden_rows();
  std::set<std::string> commands;
  std::vector<json> requests;
  // Rows that share a route differ by their query: the reply is chosen by the path as sent.
  std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> replies;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // Grouped by method and matched path, then by the path as sent. The two export-index rows, for
    // example, share one route that holds two replies, one with the query and one without. Two
    // rows with the same method and raw path would overwrite each other here, so such a pair needs
    // a query that differs.
    replies[{row.method, row.route.empty() ? row.raw_path : row.route}][row.raw_path] = row.reply;
    requests.push_back(request(static_cast<int>(i + 1), row.cmd, row.args));
    // A set, because four commands have two rows each and must count once.
    commands.insert(row.cmd);
  }
  for (const auto& [route, by_path] : replies)
    server.route(route.first, route.second, [by_path](const LoggedRequest& r) {
      // r.path is the path as sent, with its encoding and query. A path that no row lists gets a
      // 404, which then shows up as a wrong answer for its command.
      const auto it = by_path.find(r.path);
      return it == by_path.end() ? Reply::text(404, "unscripted") : Reply::json(200, it->second);
    });
  // Guards the table itself: a row for a new command needs this number raised, and a command that
  // loses its last row is noticed.
  EXPECT_EQ(commands.size(), 40u);
  // All rows run in one process with one session, so an answer is matched to its row by id and a
  // request by its content, never by position.
  const HeadlessRun run = app.run(requests, env());
  const auto sent = server.requests();
  // One request per row and nothing else: no token refresh, no session check and no repeat may
  // slip in.
  EXPECT_EQ(sent.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(std::string(row.cmd) + " " + row.raw_path);
    EXPECT_EQ(answer(run, static_cast<int>(i + 1)), row.answer) << run.process.err;
    std::vector<const LoggedRequest*> matches;
    // Searches the whole log, as the order of arrival isn't fixed. Method, raw path and body must
    // all agree; for an upload the body is left to the checks on its parts.
    for (const auto& r : sent)
      if (r.method == row.method && r.path == row.raw_path && (row.body == "<form>" || r.body == row.body))
        matches.push_back(&r);
    // None means that the bytes differ from the row, two that the command was sent twice. It has
    // to be an ASSERT because the next line takes the first match.
    ASSERT_EQ(matches.size(), 1u);
    const LoggedRequest& r = *matches.front();
    EXPECT_EQ(r.header("authorization"), "Bearer a-0");
    EXPECT_EQ(r.has_header("x-marvolt-device-id"), row.device);
    if (row.device) {
      EXPECT_EQ(r.header("x-marvolt-device-id"), "dev-1");
    }
    if (row.body == "<form>") {
      // Only the beginning is compared, since the boundary that follows is chosen by the program.
      EXPECT_TRUE(r.header("content-type").starts_with("multipart/form-data; boundary="));
      const FormPart* file = r.form_part("file");
      // Stops the test before the part is used, should the upload lack a part named "file".
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->file_name, "upload");
      // The media type reaches the part unchanged, including parameters and quotes as in
      // image/webp; q="1".
      EXPECT_EQ(file->content_type, row.args["mimetype"].get<std::string>());
      std::string bytes;
      // Turns the JSON numbers back into raw bytes, so 255 becomes the single byte 0xFF. An empty
      // list gives no bytes, yet the part must still be there.
      for (const auto& b : row.args["bytes"]) bytes.push_back(static_cast<char>(b.get<int>()));
      EXPECT_EQ(file->content, bytes);
    } else if (!row.body.empty()) {
      // Applies to a body of null too, which is sent as JSON like the others.
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
  }
  // The cover by album is the one upload with text fields beside the file: its artist code travels
  // in the form, while the other two uploads put their code in the path.
  const FormPart* code = nullptr;
  const FormPart* album = nullptr;
  for (const auto& r : sent)
    if (r.path == "/api/admin/media/portada-by-album") {
      code = r.form_part("artista_code");
      album = r.form_part("album");
      // The two text fields and the file, with no further part.
      EXPECT_EQ(r.form.size(), 3u);
    }
  // Also catches the case where the loop above met no such request and left both pointers null.
  ASSERT_NE(code, nullptr);
  ASSERT_NE(album, nullptr);
  EXPECT_EQ(code->content, "a b");
  // A text field carries no file name; with one, a server would be likely to take it for an
  // uploaded file.
  EXPECT_EQ(code->file_name, "");
  EXPECT_EQ(album->content, "");
}

// Bad arguments, a climbing identifier and a media type that could reach a part header: all
// refused before the network, and no device identifier is made for them.
TEST_F(AdminJobsHeadlessTest, RefusedCallsSendNothingAndMakeNoDeviceIdentifier) {
  // Signed in, so a refusal can't come from the missing session, and without a device identifier,
  // so that one made by mistake would show at the end.
  sign_in_admin(false);
  struct Case {
    const char* cmd;
    json args;
    // Compared as a prefix, which lets most rows leave out the reason that follows the name of the
    // argument.
    std::string answer;  // the start of the answer's JSON
  };
  // Each row adds the path of the offending value and the closing backtick. The backtick matters
  // in a prefix match: "data.ids`" accepts an error about the list as a whole but not one about
  // "data.ids[0]`".
  const std::string invalid = "\"invalid args `";
  // Numbers are judged by type as well as value: a page of 2.0 is refused though it is whole, and
  // 2147483648 is one past the 32-bit signed range. Bytes must be integers from 0 to 255, so 256,
  // -1 and 1.5 all fail at bytes[0]. Percent-encoding leaves dots alone, and URL handling resolves
  // "." and ".." as steps in the path, so such identifiers are refused outright. A line break in a
  // media type would begin a new header inside the form part.
  const std::vector<Case> cases = {
      {"admin_remote_update_usuario_auth_role", {{"usuarioId", "u"}, {"data", json::object()}},
       "\"invalid args `data.auth_role` for command `admin_remote_update_usuario_auth_role`: missing field `auth_role`\""},
      {"admin_remote_usuario_desactivar", {{"usuarioId", "u"}, {"data", {{"confirmEmail", 5}}}}, invalid + "data.confirmEmail`"},
      {"admin_remote_usuario_desconectar_dispositivo", {{"usuarioId", "u"}, {"data", json::object()}},
       invalid + "data.dispositivoId` for command `admin_remote_usuario_desconectar_dispositivo`: missing field `dispositivoId`"},
      {"admin_remote_update_usuario_auth_role", {{"usuarioId", "u"}, {"data", {{"auth_role", nullptr}}}}, invalid + "data.auth_role`"},
      {"admin_remote_list_usuarios", {{"page", 2.0}}, invalid + "page`"},
      {"admin_remote_list_usuarios", {{"page", "2"}}, invalid + "page`"},
      {"admin_remote_list_usuarios", {{"limit", 2147483648LL}}, invalid + "limit`"},
      {"admin_remote_set_embajador_activo", {{"embajadorId", "e"}, {"data", {{"activo", "yes"}}}}, invalid + "data.activo`"},
      {"admin_remote_set_embajador_activo", {{"data", {{"activo", true}}}}, invalid + "embajadorId`"},
      {"admin_remote_marcar_comisiones_pagadas", {{"data", {{"ids", "c1"}}}}, invalid + "data.ids`"},
      {"admin_remote_marcar_comisiones_pagadas", {{"data", {{"ids", {1}}}}}, invalid + "data.ids[0]`"},
      {"admin_remote_get_media_export_index", {{"elencoNombre", 5}}, invalid + "elencoNombre`"},
      {"admin_remote_media_covers_download", {{"data", {{"limit", 2.5}}}}, invalid + "data.limit`"},
      {"admin_remote_media_artist_photos_download", {{"data", {{"force", "true"}}}}, invalid + "data.force`"},
      {"admin_remote_spotify_link", {{"data", {{"limit", 2147483648LL}}}}, invalid + "data.limit`"},
      {"admin_remote_apple_music_link", {{"body", {{"limit", 50.0}}}}, invalid + "body.limit`"},
      {"admin_remote_apple_music_link", {{"body", {{"limit", -1}}}}, invalid + "body.limit`"},
      {"admin_remote_apple_music_link", {{"body", {{"storefronts", {"us", 1}}}}}, invalid + "body.storefronts[1]`"},
      {"admin_remote_apple_music_fetch_media", {{"body", {{"scope", 5}}}}, invalid + "body.scope`"},
      {"admin_remote_apple_music_fetch_media", json::object(), invalid + "body`"},
      {"admin_remote_import_spotify_links", {{"links", {{"abc", 1}}}}, invalid + "links.abc`"},
      {"admin_remote_import_spotify_links", {{"links", {"x"}}}, invalid + "links`"},
      {"admin_remote_import_fingerprint_mappings", json::object(), invalid + "mappings`"},
      {"admin_remote_media_cover_upload", {{"cancionCode", "c"}, {"bytes", {256}}, {"mimetype", "image/png"}}, invalid + "bytes[0]`"},
      {"admin_remote_media_cover_upload", {{"cancionCode", "c"}, {"bytes", {-1}}, {"mimetype", "image/png"}}, invalid + "bytes[0]`"},
      {"admin_remote_media_cover_upload", {{"cancionCode", "c"}, {"bytes", {1.5}}, {"mimetype", "image/png"}}, invalid + "bytes[0]`"},
      {"admin_remote_media_cover_upload", {{"cancionCode", "c"}, {"bytes", "AQID"}, {"mimetype", "image/png"}}, invalid + "bytes`"},
      {"admin_remote_media_artist_photo_upload", {{"artistaCode", "a"}, {"bytes", {1}}},
       invalid + "mimetype`"},
      {"admin_remote_media_cover_upload", {{"cancionCode", "c"}, {"bytes", {1}}, {"mimetype", "jpeg"}},
       R"({"type":"Network","message":"invalid mimetype 'jpeg': builder error"})"},
      {"admin_remote_media_portada_by_album_upload",
       {{"artistaCode", "a"}, {"bytes", {1}}, {"mimetype", "image/png\r\nX-Evil: 1"}},
       R"({"type":"Network","message":"invalid mimetype 'image/png\r\nX-Evil: 1': builder error"})"},
      {"admin_remote_usuario_desactivar", {{"usuarioId", ".."}, {"data", {{"confirmEmail", "m"}}}},
       R"({"type":"Validation","message":"invalid path identifier `usuarioId`"})"},
      {"admin_remote_set_embajador_activo", {{"embajadorId", ""}, {"data", {{"activo", true}}}},
       R"({"type":"Validation","message":"invalid path identifier `embajadorId`"})"},
      {"admin_remote_get_embajador", {{"embajadorId", "."}}, R"({"type":"Validation","message":"invalid path identifier `embajadorId`"})"},
      {"admin_remote_get_usuario", {{"usuarioId", ""}}, R"({"type":"Validation","message":"invalid path identifier `usuarioId`"})"},
      {"admin_remote_enrich_elenco_musicbrainz", {{"elencoId", ".."}}, R"({"type":"Validation","message":"invalid path identifier `elencoId`"})"},
      {"admin_remote_media_covers_download_job_status", {{"jobId", ""}}, R"({"type":"Validation","message":"invalid path identifier `jobId`"})"},
      {"admin_remote_media_artist_photos_download_job_status", {{"jobId", ".."}},
       R"({"type":"Validation","message":"invalid path identifier `jobId`"})"},
      {"admin_remote_media_artist_photo_upload", {{"artistaCode", ".."}, {"bytes", {1}}, {"mimetype", "image/png"}},
       R"({"type":"Validation","message":"invalid path identifier `artistaCode`"})"},
      {"admin_remote_media_cover_upload", {{"cancionCode", ""}, {"bytes", {1}}, {"mimetype", "image/png"}},
       R"({"type":"Validation","message":"invalid path identifier `cancionCode`"})"},
  };
  std::vector<json> requests;
  // Ids start at 1 and follow the table, so case i is answered under i + 1.
  for (size_t i = 0; i < cases.size(); ++i) requests.push_back(request(static_cast<int>(i + 1), cases[i].cmd, cases[i].args));
  const HeadlessRun run = app.run(requests, env());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_TRUE(answer(run, static_cast<int>(i + 1)).starts_with(cases[i].answer))
        << cases[i].cmd << " gave " << answer(run, static_cast<int>(i + 1));
  // Checked once after the batch: a single case that got as far as the network would fail it.
  EXPECT_TRUE(server.requests().empty());
  // Refusals come before the device identifier is looked up or made, so the keychain gains no such
  // item from these calls.
  EXPECT_EQ(item(security::DEVICE_ID), std::nullopt);
}

// The ambassador's PUT, an upload and the media fetch's progress meet an expired token at once:
// one refresh serves them, and the keychain file holds what each outcome leaves.
TEST_F(AdminJobsHeadlessTest, OwnRequestsShareOneRefreshAndLeaveTheKeychainAsTheOutcomeSays) {
  // Gives the device identifier used by the progress request. The tokens stored here are written
  // again for each case below.
  sign_in_admin(true);
  // The answer when the session can't be saved, either because the refresh is refused or because
  // the repeat meets another 401.
  const std::string expired = R"({"type":"Unauthorized","message":"admin session expired — please log in again"})";
  struct Case {
    const char* name;
    int refresh_status;
    int repeat_status;  // 0: no repeat
    // In the order of the request ids 1 to 3: the ambassador's PUT, the upload, the progress.
    std::vector<std::string> answers;
    // Whether the new pair from the refresh is in the keychain afterwards; otherwise both items
    // must be gone.
    bool pair_kept;
  };
  // The middle case shows a difference between the commands: after a second 401 the PUT reports
  // the status and the server's text as a Network error, while the other two report an expired
  // session. The refresh itself succeeded there, so the new pair stays. Only a refused refresh
  // removes the tokens, and then no request is repeated.
  const std::vector<Case> cases = {
      {"refresh, then 200", 200, 200, {R"({"ok":true})", R"({"url":"u"})", "null"}, true},
      {"refresh, then 401", 200, 401,
       {R"({"type":"Network","message":"PUT /api/admin/embajadores/e1 returned 401 Unauthorized: again"})", expired, expired},
       true},
      {"refresh refused", 401, 0, {expired, expired, expired}, false},
  };
  // Index i means the same command here, in `replies` and in `answers`, and its request id is i +
  // 1. Keep the three lists in step when changing one.
  const std::vector<std::pair<std::string, std::string>> routes = {{"PUT", "/api/admin/embajadores/e1"},
                                                                   {"POST", "/api/admin/media/cover/c1"},
                                                                   {"GET", "/api/admin/apple-music/fetch-media/progress"}};
  const std::vector<std::string> replies = {R"({"ok":true})", R"({"url":"u"})", "null"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before has left either a-1 and r-1 or nothing at all, so each case starts again
    // from the old pair and its owner.
    store(security::ADMIN_ACCESS_TOKEN, "a-0");
    store(security::ADMIN_REFRESH_TOKEN, "r-0");
    auto ring = keyring();
    ASSERT_TRUE(record_admin_owner(ring));
    // The server's log grows over the cases; this marks where the requests of the present one
    // begin.
    const size_t before = server.requests().size();
    // Scripted anew for each case: either a full new pair, a-1 and r-1, or a refusal.
    server.route("POST", kAdminRefresh,
                 {c.refresh_status == 200 ? Reply::json(200, std::string(R"({"accessToken":"a-1","refreshToken":"r-1","user":)") +
                                                                  kAdminUserJson + "}")
                                          : Reply::json(401, "{}")});
    // The first refusals are held until all three requests have arrived, so each meets the
    // expired token before any refresh has run, whatever order the host starts them in.
    auto refused = std::make_shared<Gate>();
    // The handlers copy `i`, which changes before they run, and share ownership of the gate. The
    // case and the replies are captured by reference and stay alive until the run is over.
    for (size_t i = 0; i < routes.size(); ++i)
      server.route(routes[i].first, routes[i].second, [&, i, refused](const LoggedRequest& r) {
        // The token tells a first attempt from a repeat, so no counting is needed: whatever
        // arrives with a-0 is held and refused, and anything else gets the outcome of the case.
        if (r.header("authorization") == "Bearer a-0") return Reply::json(401, "again").held_by(refused);
        if (c.repeat_status == 401) return Reply::json(401, "again");
        return Reply::json(200, replies[i]);
      });
    // Needs a thread of its own because app.run() below keeps this one busy until the program
    // ends. If fewer than three requests arrive within a minute, the gate is released anyway, so
    // the test fails on its checks instead of hanging.
    std::thread releaser([refused] {
      eventually([&] { return refused->waiting() >= 3; }, std::chrono::seconds(60));
      refused->release();
    });
    // All three commands go to the same process, since the shared refresh is a matter between
    // requests that run side by side in it.
    const HeadlessRun run = app.run(
        {request(1, "admin_remote_set_embajador_activo", {{"embajadorId", "e1"}, {"data", {{"activo", true}}}}),
         request(2, "admin_remote_media_cover_upload", {{"cancionCode", "c1"}, {"bytes", {7}}, {"mimetype", "image/png"}}),
         request(3, "admin_remote_apple_music_fetch_media_progress")},
        env());
    // A std::thread destroyed while still joinable ends the whole test program, so this comes
    // before any check that could leave the loop.
    releaser.join();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(answer(run, i + 1), c.answers[static_cast<size_t>(i)]) << run.process.err;
    const auto all = server.requests();
    // Copies only the requests of this case, so the pointers collected below refer to a list that
    // no longer changes.
    const std::vector<LoggedRequest> sent(all.begin() + static_cast<long>(before), all.end());
    size_t refreshes = 0;
    // Adds 1 for each request whose path is the refresh route and 0 for the others. Three refused
    // requests must still lead to a single refresh.
    for (const auto& r : sent) refreshes += r.path == kAdminRefresh;
    EXPECT_EQ(refreshes, 1u);
    for (size_t i = 0; i < routes.size(); ++i) {
      std::vector<const LoggedRequest*> mine;
      for (const auto& r : sent)
        if (r.path == routes[i].second) mine.push_back(&r);
      // The first attempt plus its repeat, or the first attempt alone after a refused refresh.
      // Being an ASSERT, it also protects the access to mine[1] below.
      ASSERT_EQ(mine.size(), c.repeat_status ? 2u : 1u) << routes[i].second;
      // Of the three, only the progress request carries the device header, as in the golden rows,
      // and its repeat has to carry it as well.
      for (const auto* r : mine) EXPECT_EQ(r->header("x-marvolt-device-id"), i == 2 ? "dev-1" : "");
      if (c.repeat_status) {
        // The log is in order of arrival, so the second entry is the repeat, and it must use the
        // token the refresh brought.
        EXPECT_EQ(mine[1]->header("authorization"), "Bearer a-1");
      }
    }
    // Kept even when the repeat was refused: a 401 after a good refresh doesn't cost the
    // administrator the new pair.
    EXPECT_EQ(item(security::ADMIN_ACCESS_TOKEN), c.pair_kept ? std::optional<std::string>("a-1") : std::nullopt);
    EXPECT_EQ(item(security::ADMIN_REFRESH_TOKEN), c.pair_kept ? std::optional<std::string>("r-1") : std::nullopt);
  }
}

}  // namespace
}  // namespace marvolt::testing
