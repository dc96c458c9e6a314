// The administrator's local tools on real folders and a real database: the confinement of the
// paths they are given, reading media files and the media index, the export of the local songs,
// the save dialog, and the song-set document with its fallbacks.
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "admin/local_gate.hpp"
#include "admin/media_index.hpp"
#include "admin/music_elenco.hpp"
#include "admin/track_analysis.hpp"
#include "commands/admin_local.hpp"
#include "core/digest.hpp"
#include "support/fake_admin_server.hpp"
#include "support/sql_exec.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::commands::admin_local {
namespace {

namespace fs = std::filesystem;
using namespace marvolt::testing;

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The temporary stream is destroyed at the end of the statement, which closes the file, so the
  // next statement of a test can already read it whole.
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder m to confine paths to, with a file, a similarly named folder and links around it that
// lead out of m or stay inside.
class ConfineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made canonical because the temporary folder may itself lie behind a link. The expected texts
    // are compared with resolved paths, and an unresolved base would make them differ.
    base = fs::canonical(dir.path()) / "m";
    fs::create_directories(base / "sub");
    // The name m2 begins with m, so a check on the paths as plain text would take m2/a for a path
    // under m. Comparing whole components refuses it.
    fs::create_directories(fs::canonical(dir.path()) / "m2");
    write(base / "sub" / "a.mp3", "A");
    write(fs::canonical(dir.path()) / "outside.txt", "secret");
    // Leads out through a folder link: up/outside.txt holds no ".." and still ends beside m.
    fs::create_directory_symlink(fs::canonical(dir.path()), base / "up");
    fs::create_symlink(fs::canonical(dir.path()) / "outside.txt", base / "leak.mp3");
    fs::create_symlink(base / "sub" / "a.mp3", base / "inside.mp3");
  }
  TempDir dir;
  fs::path base;
};

TEST_F(ConfineTest, PathsThatLeaveTheFolderAreRefused) {
  const fs::path root = fs::canonical(dir.path());
  const std::string blocked = "Validation error: path traversal blocked: ";
  struct Case {
    std::string candidate;  // joined to the base unless absolute
    std::string answer;     // the confined path, or the start of the error's display text
  };
  // The first six rows are accepted. sub/new.mp3 does not exist, but its parent does, which is
  // enough; missing/a.mp3 fails for want of that parent. inside.mp3 comes back under its own name,
  // not as its target sub/a.mp3. A refusal names the resolved place: up/outside.txt is reported as
  // outside.txt in the folder above m. In sub/../../x the first ".." undoes sub and the second
  // leaves m.
  const std::vector<Case> cases = {
      {"sub/a.mp3", (base / "sub" / "a.mp3").string()},
      {"sub//./a.mp3", (base / "sub" / "a.mp3").string()},
      {"sub/new.mp3", (base / "sub" / "new.mp3").string()},
      {(base / "sub" / "a.mp3").string(), (base / "sub" / "a.mp3").string()},
      {"", base.string()},
      {"inside.mp3", (base / "inside.mp3").string()},
      {"../x", blocked + (root / "x").string() + " is not under " + base.string()},
      {"sub/../../x", blocked + (root / "x").string()},
      {"/etc/passwd", blocked + "/etc/passwd"},
      {"../m2/a", blocked + (root / "m2" / "a").string()},
      {"up/outside.txt", blocked + (root / "outside.txt").string()},
      {"leak.mp3", blocked + (root / "outside.txt").string()},
      {"x/..", "Validation error: candidate has no file name: "},
      {"sub/a\\b", "Validation error: invalid leaf component in write target: a\\b"},
      {"missing/a.mp3", "Validation error: could not canonicalize parent path "},
  };
  for (const auto& c : cases) {
    // An empty candidate reaches the call as the base with a trailing slash, because joining an
    // empty path appends a separator.
    const fs::path candidate = c.candidate.starts_with("/") ? fs::path(c.candidate) : base / c.candidate;
    auto r = admin::confine_path(base, candidate);
    const std::string got = r ? r->string() : r.error().display();
    EXPECT_TRUE(got.starts_with(c.answer)) << c.candidate << " gave " << got;
  }
  EXPECT_TRUE(admin::confine_path(base / "nope", base / "a").error().message().starts_with(
      "could not canonicalize base path "));
  EXPECT_EQ(admin::confine_path(base, "/").error().message(), "candidate has no parent directory: /");
}

// Gives each test a signed-in administrator and a folder of its own. The commands take no token
// argument; the session lives in the keychain, so clear_keychain() in a test body is enough to
// make them refuse.
class AdminLocalTest : public AdminServerTest {
 protected:
  void SetUp() override {
    AdminServerTest::SetUp();
    store(security::ADMIN_ACCESS_TOKEN, admin_token());
    ASSERT_TRUE(record_admin_owner(me.keychain()));
  }
  TempDir folder;
};

TEST_F(AdminLocalTest, AMediaFileIsReadAsBase64OnlyForAnAdministratorAndThroughLinksThatStayInside) {
  // The length is given because the text starts with a NUL byte; without it the string would be
  // empty. The \xff also makes it invalid UTF-8, so reading the file as text would show.
  const std::string bytes("\x00\xff\x10 ok", 6);
  write(folder / "a.bin", bytes);
  write(folder / "empty.bin", "");
  // Lies beside the folder under a name that starts with the folder's own path, which a prefix
  // check on plain text would accept.
  const fs::path secret = folder.path().parent_path() / (folder.path().filename().string() + "-secret");
  write(secret, "secret");
  fs::create_symlink(folder / "a.bin", folder / "link.bin");
  fs::create_directories(folder / "sub");
  fs::create_symlink("../link.bin", folder / "sub" / "chain.bin");  // a link to a link, both inside
  // alias/chain.bin passes three links before it reaches the bytes: alias to sub, chain.bin to
  // ../link.bin, and link.bin to a.bin.
  fs::create_directory_symlink(folder / "sub", folder / "alias");
  fs::create_symlink(secret, folder / "leak.bin");
  fs::create_symlink(folder / "leak.bin", folder / "via-leak.bin");  // inside, then out
  const std::string dir = folder.path().string();
  struct Case {
    std::string relative;
    bool read;
    std::string answer;  // the base64 text, or the start of the error's display text
  };
  const std::string blocked = "Validation error: path traversal blocked: " + secret.string();
  // An empty file is a success with empty text. An empty name points at the folder itself and
  // gives the same IO error as a missing file. A link that leads out is a Validation error naming
  // its final target.
  const std::vector<Case> cases = {
      {"a.bin", true, base64_encode(bytes)},
      {"empty.bin", true, ""},
      {"link.bin", true, base64_encode(bytes)},
      {"sub/chain.bin", true, base64_encode(bytes)},
      {"alias/chain.bin", true, base64_encode(bytes)},
      {"leak.bin", false, blocked},
      {"via-leak.bin", false, blocked},
      {"", false, "IO error: No se pudo leer "},
      {"missing.bin", false, "IO error: No se pudo leer "},
  };
  for (const auto& c : cases) {
    const auto r = admin_read_media_file(dir, c.relative);
    ASSERT_EQ(r.has_value(), c.read) << c.relative << " gave " << (r ? *r : r.error().display());
    if (c.read) {
      EXPECT_EQ(*r, c.answer) << c.relative;
    } else {
      EXPECT_TRUE(r.error().display().starts_with(c.answer)) << c.relative << " gave " << r.error().display();
    }
  }
  // The same a.bin was read above, so this refusal comes from the lost session and not from the
  // path.
  clear_keychain();
  EXPECT_EQ(admin_read_media_file(dir, "a.bin").error(),
            AppError::unauthorized("admin session required to read media files"));
}

TEST(MediaIndexFormat, ExtensionsAndSlugs) {
  // The text after the last dot counts and keeps its case. ".jpg" is used when there is no dot,
  // when that text holds something other than letters and digits (b/c, p-g), or when it is too
  // long (webp2x). A bare final dot stays ".".
  const std::vector<std::pair<std::string, std::string>> extensions = {
      {"foto.PNG", ".PNG"}, {"foto.jpeg", ".jpeg"}, {"disco.tar.gz", ".gz"}, {"foto", ".jpg"},
      {"a.b/c", ".jpg"},    {"foto.webp2x", ".jpg"}, {"foto.", "."},        {"x.p-g", ".jpg"},
  };
  for (const auto& [file, ext] : extensions) EXPECT_EQ(admin::media_file_extension(file), ext) << file;
  // A run of characters other than ASCII letters and digits becomes one hyphen, and hyphens at the
  // ends go: "Café del Mar" loses é and the space together and gives caf-del-mar. If nothing is
  // left, or there is no album, the slug is no-album.
  const std::vector<std::pair<std::optional<std::string>, std::string>> slugs = {
      {"Café del Mar", "caf-del-mar"}, {"¡Olé!", "ol"},        {"AC/DC Live", "ac-dc-live"},
      {"???", "no-album"},             {"", "no-album"},       {std::nullopt, "no-album"},
      {"Ñandú 2", "and-2"},            {"  Two  Words ", "two-words"},
  };
  for (const auto& [album, slug] : slugs) EXPECT_EQ(admin::album_slug(album), slug) << album.value_or("(none)");
}

TEST(MediaIndexFormat, ReaderAndWriterAgreeOnOneFormat) {
  const std::string text = R"({"portadas":[{"id":"p1","file":"x.png","source":"s","extra":1,"url":"http://h/x"}],
    "artistas":[{"code":"a1","file":"a.jpg","nombre":"Añil","source":"mb","musicbrainz_id":null}],"zzz":[1]})";
  auto index = admin::read_media_index(text);
  ASSERT_TRUE(index) << index.error().message();
  // Unknown members are gone and the order is fixed. Missing optionals differ: album, artista,
  // artista_code and exported_at are written as null, while musicbrainz_id, given as null, is left
  // out.
  EXPECT_EQ(admin::media_index_to_json(*index),
            R"({"artistas":[{"code":"a1","file":"a.jpg","nombre":"Añil","source":"mb"}],"portadas":[{"id":"p1","album":null,"artista":null,"artista_code":null,"file":"x.png","source":"s","url":"http://h/x"}],"exported_at":null})");
  // The short array forms: trailing optional values may be left off.
  auto arrays = admin::read_media_index(R"([[["a1","a.jpg","N","s"]],[["p1",null,null,null,"f","s"]],null])");
  ASSERT_TRUE(arrays) << arrays.error().message();
  EXPECT_EQ(arrays->artistas.size(), 1u);
  // An artist needs source, its fourth value. On the next line the outer array lacks its third
  // value, which must be there even as null, although the object form may omit exported_at.
  EXPECT_FALSE(admin::read_media_index(R"([[["a1","a.jpg","N"]],[],null])"));
  EXPECT_FALSE(admin::read_media_index(R"([[],[]])"));
  EXPECT_EQ(admin::media_index_to_pretty_json(admin::MediaIndex{}),
            "{\n  \"artistas\": [],\n  \"portadas\": [],\n  \"exported_at\": null\n}");
}

TEST_F(AdminLocalTest, TheMediaIndexFileIsReadWithThePlaceOfEachFault) {
  const std::string dir = folder.path().string();
  EXPECT_EQ(admin_read_media_index(dir + "/none").error(), AppError::validation("Carpeta no accesible: " + dir + "/none"));
  EXPECT_EQ(admin_read_media_index("").error(), AppError::validation("Carpeta no accesible: "));
  write(folder / "file", "x");
  EXPECT_EQ(admin_read_media_index(dir + "/file").error().kind(), AppError::Kind::Validation);
  EXPECT_TRUE(admin_read_media_index(dir).error().message().starts_with("No se pudo leer " + dir + "/media-index.json: "));

  struct Case {
    std::string text;
    std::string fault;  // empty: readable
  };
  std::string deep(200, '[');
  // White space after the document is accepted, a second value or stray text is not. A byte order
  // mark is already a fault at column 1. A known member given twice is reported at the line of the
  // second one. In {"artistas":[]} the missing portadas is noticed at the closing brace, the
  // fifteenth character, hence column 15.
  const std::vector<Case> cases = {
      {"{\"artistas\":[],\"portadas\":[]}\n \t", ""},
      {"", "at line 1 column 1"},
      {"\xEF\xBB\xBF{\"artistas\":[],\"portadas\":[]}", "at line 1 column 1"},
      {"{\"artistas\":[],\n\"artistas\":[],\"portadas\":[]}", "duplicate field `artistas` at line 2 column"},
      {"{\"artistas\":[]}", "missing field `portadas` at line 1 column 15"},
      // A fault inside a record names its path.
      {"{\"artistas\":[{\"code\":\"a1\",\"file\":\"a.jpg\",\"nombre\":\"N\",\"source\":\"s\"},{\"code\":\"a2\"}],"
       "\"portadas\":[]}",
       "`artistas[1].file`: missing field `file` at line 1 column"},
      {"{\"artistas\":[],\"portadas\":[{\"id\":7}]}", "`portadas[0].id`: invalid type: integer `7`, expected a string at line"},
      {"{\"artistas\":[],\"portadas\":[],\"exported_at\":5}", "at line 1 column"},
      {"{\"artistas\":[],\"portadas\":[]} {}", "at line 1 column"},
      {"{\"artistas\":[],\"portadas\":[]}\nx", "at line 2 column"},
      {deep, "at line 1 column"},
  };
  for (const auto& c : cases) {
    write(folder / "media-index.json", c.text);
    auto r = admin_read_media_index(dir);
    if (c.fault.empty()) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(admin::media_index_to_json(*r), R"({"artistas":[],"portadas":[],"exported_at":null})");
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Validation);
    EXPECT_TRUE(r.error().message().starts_with("media-index.json con formato inválido: ")) << r.error().message();
    EXPECT_NE(r.error().message().find(c.fault), std::string::npos) << r.error().message();
  }
}

TEST_F(AdminLocalTest, TheLocalExportListsEveryReadableFileOfASongThatIsNotDeleted) {
  // c1 has two principal artists, a fingerprint and two files; c2 has nulls and nobody but a
  // composer; c3 is marked as deleted; c4 has a file whose size is text, which SQLite stores as it
  // is even in an integer column.
  exec_sql(db, R"(
    INSERT INTO cancion (id, titulo, duracion_segundos, code, eliminado, created_at, updated_at) VALUES
      ('c1', 'Bamba', 215, 'bamba-1a2b', 0, 't', 't'),
      ('c2', 'Alma', 180.5, NULL, 0, 't', 't'),
      ('c3', 'Zeta', NULL, 'zeta', 1, 't', 't'),
      ('c4', 'Mala', 10, 'mala', 0, 't', 't');
    INSERT INTO artista (id, nombre, nombre_normalizado, fuente, created_at, updated_at) VALUES
      ('a1', 'Ana', 'ana', 'id3', 't', 't'), ('a2', 'Beto', 'beto', 'id3', 't', 't'), ('a3', 'Ceci', 'ceci', 'id3', 't', 't');
    INSERT INTO cancion_artista (cancion_id, artista_id, rol) VALUES ('c1', 'a1', 'principal'), ('c1', 'a2', 'principal'),
      ('c2', 'a3', 'compositor');
    INSERT INTO cancion_fingerprint (id, cancion_id, fingerprint, created_at) VALUES ('f1', 'c1', 'FP1', 't');
    INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, formato, tamano_bytes, created_at) VALUES
      ('l1', 'c1', '/m/b1.mp3', 'mp3', 100, 't'), ('l2', 'c1', '/m/b2.flac', 'flac', 200, 't'),
      ('l3', 'c2', '/m/a.ogg', NULL, NULL, 't'), ('l4', 'c3', '/m/z.mp3', 'mp3', 1, 't'),
      ('l5', 'c4', '/m/mala.mp3', 'mp3', 'not a number', 't');
  )");
  auto text = admin_export_local_files(db.pool());
  ASSERT_TRUE(text) << text.error().display();
  const json doc = json::parse(*text);
  // Five files are stored: l4 drops out with its deleted song and l5 because its size cannot be
  // read. One bad row costs its own entry, not the whole export.
  EXPECT_EQ(doc["total"], 3);
  ASSERT_EQ(doc["archivos_locales"].size(), 3u);
  // Alma comes first although Bamba was inserted before it. Its artistas is null because Ceci is
  // linked as compositor, not as principal.
  EXPECT_EQ(doc["archivos_locales"][0].dump(),
            R"({"artistas":null,"code":null,"duracion_segundos":180.5,"fingerprint":null,"formato":null,"ruta_local":"/m/a.ogg","tamano_bytes":null,"titulo":"Alma"})");
  const json& b1 = doc["archivos_locales"][1];
  EXPECT_EQ(b1["code"], "bamba-1a2b");
  EXPECT_EQ(b1["fingerprint"], "FP1");
  EXPECT_TRUE(b1["artistas"] == "Ana, Beto" || b1["artistas"] == "Beto, Ana") << b1.dump();
  EXPECT_EQ((std::set<std::string>{b1["ruta_local"], doc["archivos_locales"][2]["ruta_local"]}),
            (std::set<std::string>{"/m/b1.mp3", "/m/b2.flac"}));
  // Searched in the raw text, because after parsing 215 and 215.0 compare equal and a lost decimal
  // part would not show.
  EXPECT_NE(text->find("\"duracion_segundos\": 215.0"), std::string::npos);
  EXPECT_TRUE(text->starts_with("{\n  \"archivos_locales\": [\n    {\n      \"artistas\": "));
}

TEST_F(AdminLocalTest, AnEmptyCatalogueExportsAnEmptyList) {
  EXPECT_EQ(admin_export_local_files(db.pool()).value(), "{\n  \"archivos_locales\": [],\n  \"total\": 0\n}");
}

TEST_F(AdminLocalTest, TheSaveDialogWritesTheChosenFileWhole) {
  const fs::path target = folder / "out.json";
  write(target, "old content that is longer");
  shell::plugins::set_save_dialog(shell::plugins::fixed_save_dialog(target.string()));
  EXPECT_EQ(admin_save_with_dialog("new", "x.json", {{"JSON", {"json"}}}).value(), target.string());
  // The new text is shorter than the old one, so a write without truncation would leave the old
  // tail behind.
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(admin_save_with_dialog("", "x.json", {}).value(), target.string());
  EXPECT_EQ(slurp(target), "");
  // A link at the target is replaced, not written through.
  write(folder / "victim", "keep");
  fs::remove(target);
  fs::create_symlink(folder / "victim", target);
  EXPECT_TRUE(admin_save_with_dialog("x", "x.json", {}));
  EXPECT_EQ(slurp(folder / "victim"), "keep");
  shell::plugins::set_save_dialog(shell::plugins::fixed_save_dialog("file:///" + (folder / "a%20b.txt").string().substr(1)));
  EXPECT_EQ(admin_save_with_dialog("u", "x", {}).value(), (folder / "a b.txt").string());
  shell::plugins::set_save_dialog(shell::plugins::fixed_save_dialog("https://example.org/x"));
  EXPECT_TRUE(admin_save_with_dialog("u", "x", {}).error().message().starts_with("invalid save path: "));
  // An empty answer stands for a dialog closed without a choice: a success that holds no path,
  // which the caller can tell from a failure.
  shell::plugins::set_save_dialog(shell::plugins::fixed_save_dialog(""));
  EXPECT_EQ(admin_save_with_dialog("u", "x", {}).value(), std::nullopt);
  write(folder / "plain", "a file, not a folder");
  // The parent is a regular file, so the write fails whatever the user's rights are; a read-only
  // folder would not stop root.
  const std::string unwritable = (folder / "plain" / "y").string();
  shell::plugins::set_save_dialog(shell::plugins::fixed_save_dialog(unwritable));
  EXPECT_TRUE(admin_save_with_dialog("u", "x", {}).error().message().starts_with("Failed to write " + unwritable + ": "));
  // No dialog is set from here on, which is an IO error. The last call, with the keychain cleared,
  // answers unauthorized instead, so the session is checked before the dialog is needed.
  shell::plugins::set_save_dialog(nullptr);
  EXPECT_EQ(admin_save_with_dialog("u", "x", {}).error(), AppError::io("save dialog channel closed unexpectedly"));
  clear_keychain();
  EXPECT_EQ(admin_save_with_dialog("u", "x", {}).error(), AppError::unauthorized("admin session required to save files"));
}

admin::AdminTrackAnalysis track(std::string path) {
  admin::AdminTrackAnalysis t;
  t.file_path = std::move(path);
  t.file_format = "mp3";
  return t;
}

TEST(MusicElenco, TitlesYearsAndRounding) {
  // A leading number goes with the separators after it, underscores become spaces and the last
  // extension is cut. A name made of nothing but a number is kept, as in 01.mp3.
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"/m/03 - Mi_Cancion.mp3", "Mi Cancion"}, {"/m/01.mp3", "01"}, {"/m/a.tar.gz", "a.tar"},
      {"/m/.hidden", "hidden"},             {"/m/x/..", "Unknown"}, {"", "Unknown"},
      {"/m/ 2-. _x_ .mp3", "x"},
  };
  for (const auto& [path, title] : titles) EXPECT_EQ(admin::title_from_path(path), title) << path;
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> years = {
      {"2004", 2004u}, {"+1999", 1999u}, {"20a4", std::nullopt}, {" 2004", std::nullopt},
      {"", std::nullopt}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"-1", std::nullopt},
  };
  for (const auto& [text, year] : years) EXPECT_EQ(admin::parse_year(text), year) << text;
  // Halves go away from zero: 127.25 becomes 1272.5, then 1273, then 127.3; -14.125 becomes
  // -1412.5, then -1413, then -14.13. 1e308 times ten is beyond a double, and the result is no
  // value instead of infinity.
  const std::vector<std::tuple<double, int, std::optional<double>>> rounding = {
      {127.25, 1, 127.3}, {-14.125, 2, -14.13}, {215.25, 1, 215.3}, {215.24, 1, 215.2},
      {180.0, 1, 180.0},  {0.0005, 3, 0.001},   {1e308, 1, std::nullopt},
  };
  for (const auto& [v, n, out] : rounding) EXPECT_EQ(admin::round_to(v, n), out) << v;
}

TEST(MusicElenco, TheDocumentMergesRecordingsAndFallsBack) {
  std::vector<admin::AdminTrackAnalysis> tracks;
  auto a = track("/m/01 - Uno.mp3");
  a.fingerprint = "FP";
  a.mb_title = "Uno";
  a.duration_seconds = 215.25;
  a.tag_year = 1998;
  a.mb_year = "2004";
  a.mb_artists = {{"Orquesta Límite", "mb-a"}, {"Beto", "mb-b"}};
  // Beto is already an artist and Cora is given twice, so these three entries add one person:
  // Cora, as compositor.
  a.mb_composers = {{"Beto", "mb-b"}, {"Cora", "mb-c"}, {"Cora", "mb-c"}};
  tracks.push_back(a);
  auto dup = track("/m/dup.mp3");
  dup.fingerprint = "FP";
  tracks.push_back(dup);
  auto failed = track("/m/failed.mp3");
  failed.error = "Fingerprint: Audio error: x";
  tracks.push_back(failed);
  auto tagged = track("/m/02_dos.mp3");
  tagged.tag_artist = "orquesta limite";
  tagged.mb_year = "20x4";
  tagged.duration_seconds = 180;
  tracks.push_back(tagged);
  // The same path twice without a fingerprint gives two songs: recordings are merged by
  // fingerprint, not by path or title.
  tracks.push_back(track("/m/sin.mp3"));
  tracks.push_back(track("/m/sin.mp3"));

  admin::MusicElencoCounts counts;
  auto text = admin::generate_music_elenco("Mi set", std::nullopt, tracks, &counts);
  ASSERT_TRUE(text) << text.error().display();
  const json doc = json::parse(*text);
  EXPECT_EQ(doc["elenco"].dump(), R"({"anio":2026,"descripcion":null,"nombre":"Mi set","tipo":"personalizado"})");
  EXPECT_EQ(doc["danzas"], json::array());
  ASSERT_EQ(doc["canciones"].size(), 4u);
  const json& uno = doc["canciones"][0];
  EXPECT_EQ(uno["titulo"], "Uno");
  EXPECT_EQ(uno["anio"], 1998);
  EXPECT_EQ(uno["duracion_segundos"], 215.3);
  ASSERT_EQ(uno["artistas"].size(), 3u);
  EXPECT_EQ(uno["artistas"][2]["nombre"], "Cora");
  EXPECT_EQ(uno["artistas"][2]["rol"], "compositor");
  const json& dos = doc["canciones"][1];
  EXPECT_EQ(dos["titulo"], "dos");
  EXPECT_TRUE(dos["anio"].is_null());
  EXPECT_EQ(dos["artistas"][0]["nombre"], "orquesta limite");
  // One key for both spellings of the orchestra.
  EXPECT_EQ(dos["artistas"][0]["code"], uno["artistas"][0]["code"]);
  EXPECT_NE(text->find("\"duracion_segundos\": 180.0"), std::string::npos);
  EXPECT_EQ(doc["canciones"][2]["artistas"][0]["nombre"], "Artista Desconocido");
  EXPECT_NE(doc["canciones"][2]["code"], doc["canciones"][3]["code"]);
  EXPECT_EQ(doc["canciones"][2]["artistas"][0]["code"], doc["canciones"][3]["artistas"][0]["code"]);
  EXPECT_EQ(counts.canciones, 4u);
  EXPECT_EQ(counts.artistas, 4u);  // the orchestra, Beto, Cora, "Artista Desconocido"
  EXPECT_FALSE(text->ends_with("\n"));
}

TEST(MusicElenco, ACodeAlreadyInTheDocumentIsDrawnAgain) {
  // Titles without ASCII letters all make "cancion-xxxx"; the source repeats its first draws.
  std::vector<std::string> draws = {"aaaa", "aaaa", "aaaa", "bbbb", "aaaa", "cccc"};
  // Counts the draws over the whole call. The second song draws aaaa, finds cancion-aaaa taken and
  // draws again until bbbb comes.
  size_t next = 0;
  std::vector<admin::AdminTrackAnalysis> tracks;
  for (const char* title : {"Σήμερα", "Завтра"}) {
    auto t = track("/m/x.mp3");
    t.mb_title = title;
    t.mb_artist = "Ἀ";
    tracks.push_back(t);
  }
  auto text = admin::generate_music_elenco("S", "d", tracks, nullptr, [&] { return draws[next++ % draws.size()]; });
  ASSERT_TRUE(text);
  const json doc = json::parse(*text);
  std::set<std::string> codes;
  for (const auto& c : doc["canciones"]) {
    codes.insert(c["code"].get<std::string>());
    for (const auto& a : c["artistas"]) codes.insert(a["code"].get<std::string>());
  }
  EXPECT_EQ(doc["canciones"][0]["code"], "cancion-aaaa");
  EXPECT_EQ(doc["canciones"][1]["code"], "cancion-bbbb");
  EXPECT_EQ(codes.size(), 3u);
}

TEST(TrackAnalysisRecord, ReadsTheRequiredFieldsAndDefaultsTheLists) {
  const std::string base = R"("file_path":"/a.mp3","file_format":"mp3","file_size_bytes":1,"has_cover_art":false,"acoustid_matched":true,"mb_has_cover":false)";
  auto ok = codec::read<admin::AdminTrackAnalysis>(json::parse("{" + base + "}"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->mb_composers.empty());
  // The first forty characters show that file_path is written first; sorted names would open with
  // acoustid_matched.
  EXPECT_EQ(codec::write(*ok).dump().substr(0, 40), R"({"file_path":"/a.mp3","file_format":"mp3)");
  // The last row repeats file_size_bytes: the JSON parser keeps the later value, so -1 replaces
  // the 1 in base. 4294967296 is one past the 32-bit limit.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"file_format":"mp3"})", "missing field `file_path`"},
      {R"({"file_path":"/a","file_format":"mp3","file_size_bytes":1,"has_cover_art":false,"mb_has_cover":false})",
       "missing field `acoustid_matched`"},
      {"{" + base + R"(,"mb_artists":[{"name":"x"}]})", "missing field `id`"},
      {"{" + base + R"(,"tag_year":4294967296})", "expected u32"},
      {"{" + base + R"(,"file_size_bytes":-1})", "expected u64"},
  };
  for (const auto& [text, fault] : refused) {
    auto r = codec::read<admin::AdminTrackAnalysis>(json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(fault), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace marvolt::commands::admin_local
