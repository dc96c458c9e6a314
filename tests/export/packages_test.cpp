// The ZIP packages of the export read back with libzip, the entry names made from titles, the
// session playlists and the personal-data package.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_tree.hpp"
#include "export/m3u.hpp"
#include "export/package_lists.hpp"
#include "export/packages.hpp"
#include "export/zip_package.hpp"
#include "support/export_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"
#include "support/zip_reader.hpp"

namespace marvolt::exports {
namespace {

using testing::ExportFixture;
using testing::read_zip;
using testing::TestDb;

// The Unix mode of a regular file with rw-r--r-- goes in the upper 16 bits of the ZIP external
// attributes. The u suffix matters: the shifted value, 2175008768, does not fit a signed 32-bit
// int.
constexpr uint32_t kRegularFile0644 = 0100644u << 16;

// Checks the options shared by the entries of an archive. With no entries the loop does nothing
// and passes, so callers also compare the list of names.
void expect_entry_options(const testing::ZipArchive& zip) {
  for (const auto& e : zip.entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.method, 8) << "deflate";
    // In the DOS date layout 0x0021 is day 1, month 1 and year 0 counted from 1980. Date and time
    // are constants, so the moment of the export does not show in the entry.
    EXPECT_EQ(e.dos_date, 0x0021);
    EXPECT_EQ(e.dos_time, 0);
    EXPECT_EQ(e.external_attributes, kRegularFile0644);
    EXPECT_NE(e.name.back(), '/') << "no folder entries";
  }
}

TEST(ExportZipPackageTest, EntriesKeepOrderAndOptionsAndNamesAreUnique) {
  ZipPackage zip;
  ASSERT_TRUE(zip.add("b/uno.txt", "uno"));
  ASSERT_TRUE(zip.add("a.txt", std::string(100000, 'x')));
  // The second add with a used name must be refused without spoiling the package: finish still
  // succeeds below, and the entry keeps its first content, "uno".
  auto again = zip.add("b/uno.txt", "otra vez");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "invalid Zip archive: Duplicate filename");
  const std::string bytes = zip.finish().value();
  // Looks in the raw bytes for the signature of the ZIP64 end record, which a reader that accepts
  // both forms would not reveal.
  EXPECT_EQ(bytes.find("PK\x06\x06"), std::string::npos) << "no ZIP64 end record";
  const auto archive = read_zip(bytes);
  EXPECT_EQ(archive.names(), (std::vector<std::string>{"b/uno.txt", "a.txt"}));
  EXPECT_EQ(archive.content("b/uno.txt"), "uno");
  EXPECT_EQ(archive.content("a.txt"), std::string(100000, 'x'));
  expect_entry_options(archive);
}

TEST(ExportZipPackageTest, AnArchiveWithoutEntriesIsItsEndRecord) {
  ZipPackage zip;
  const std::string bytes = zip.finish().value();
  // An end record without a comment is 22 bytes long: the 4-byte signature and 18 bytes of counts,
  // sizes, offset and comment length, which are zero here. The explicit count in the first string
  // keeps exactly the four signature bytes.
  EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_TRUE(read_zip(bytes).entries.empty());
}

// Characters unfit for a file name become one underscore each, and space at the ends is trimmed.
// Control characters are replaced and not trimmed, so "\tTab\t" gives "_Tab_", while the no-break
// space and the em space at the ends disappear. U+0085 takes two bytes in UTF-8 but gives a single
// underscore. A title of spaces ends up empty.
TEST(ExportNamesTest, SanitisedTitles) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Clase 3/4: agua", "Clase 3_4_ agua"},
      {"  Fuego  ", "Fuego"},
      {"   ", ""},
      {"\tTab\t", "_Tab_"},
      {"a\"b*c<d>e?f\\g|h", "a_b_c_d_e_f_g_h"},
      {"nueva\nlínea\x7f", "nueva_línea_"},
      {"C1\u0085control", "C1_control"},
      {"\u00a0Año\u2003", "Año"},
      {"..", ".."},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(sanitize_export_filename(title), name) << title;
}

// The claims depend on the ones before them, so their order matters. "Clase (2)" is already taken
// by a real title when the second "Clase" arrives, so that one moves on to (3) and the next to
// (4). An empty title is accepted and leaves just the folder and the extension.
TEST(ExportNamesTest, ALaterClashGetsANumberBeforeTheExtension) {
  EntryNames names;
  EXPECT_EQ(names.claim("sesiones/", "Clase", ".biodanza"), "sesiones/Clase.biodanza");
  EXPECT_EQ(names.claim("sesiones/", "Clase (2)", ".biodanza"), "sesiones/Clase (2).biodanza");
  EXPECT_EQ(names.claim("sesiones/", "Clase", ".biodanza"), "sesiones/Clase (3).biodanza");
  EXPECT_EQ(names.claim("sesiones/", "Clase", ".biodanza"), "sesiones/Clase (4).biodanza");
  EXPECT_EQ(names.claim("sesiones/", "", ".biodanza"), "sesiones/.biodanza");
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so these inputs
// need defined results: NaN gives 0, and values beyond the range give the nearest int64_t limit.
// Truncation is toward zero, so -3.5 becomes -3 and not -4.
TEST(ExportM3uTest, SecondsAreTruncatedTowardZeroAndSaturated) {
  const std::vector<std::pair<double, int64_t>> cases = {
      {215.9, 215},
      {-3.5, -3},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-1e300, std::numeric_limits<int64_t>::min()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()},
      {0, 0},
  };
  for (const auto& [secs, whole] : cases) EXPECT_EQ(m3u_seconds(secs), whole) << secs;
}

// A playlist is read line by line, so a break inside a title would start a line of its own. Each
// CR or LF becomes one space, which is why "Corr\r\niente" shows two. With an empty artist the " -
// " separator is dropped too, and 241.6 seconds are written as 241.
TEST(ExportM3uTest, LineBreaksInTextsCannotMakeATrackLine) {
  const std::string text =
      render_m3u("Tarde\nde agua", {{"/m/a.mp3", "Corr\r\niente", "Grupo\nLago", 241.6}, {"/m/b.flac", "Silencio", "", 0}});
  EXPECT_EQ(text,
            "#EXTM3U\n#PLAYLIST:Tarde de agua\n#EXTINF:241,Grupo Lago - Corr  iente\n/m/a.mp3\n"
            "#EXTINF:0,Silencio\n/m/b.flac\n");
}

using ExportPackagesTest = testing::ExportStoreTest;

TEST_F(ExportPackagesTest, SessionPlaylistPicksThePrincipalThenAvailableThenOldestFile) {
  // The session has five live items but gives two tracks: items that lead to no local audio file
  // are skipped. Silencio has no known duration and gets 0.
  const M3uPlaylist p = query_m3u_tracks(*conn_, f_.tarde).value();
  EXPECT_EQ(render_m3u(p.titulo, p.tracks),
            "#EXTM3U\n#PLAYLIST:Tarde de agua\n"
            "#EXTINF:241,Grupo Lago, Río Claro - Corriente\n/musica/corriente.mp3\n"
            "#EXTINF:0,Silencio\n/musica/silencio.flac\n");

  // Without a principal file, an available one comes before an unavailable one, then age.
  testing::exec_ok(*conn_,
                   "UPDATE archivo_audio_local SET es_principal = 0 WHERE cancion_id = 'c-silencio';"
                   "INSERT INTO archivo_audio_local (id, cancion_id, ruta_local, es_principal, esta_disponible, "
                   "created_at) VALUES ('f-new', 'c-silencio', '/musica/nuevo.flac', 0, 1, '2030-01-01'), "
                   "('f-old', 'c-silencio', '/musica/viejo.flac', 0, 1, '2020-01-01')");
  // Both added files are available and neither is principal, so created_at decides: 2020 comes
  // before 2030 although f-new is inserted first.
  EXPECT_EQ(query_m3u_tracks(*conn_, f_.tarde).value().tracks[1].ruta_local, "/musica/viejo.flac");
  // A session without items gives an empty track list and is no error, whereas an unknown id is.
  EXPECT_EQ(query_m3u_tracks(*conn_, f_.clase_b).value().tracks.size(), 0u);
  EXPECT_EQ(query_m3u_tracks(*conn_, "nope").error().kind(), AppError::Kind::NotFound);
}

TEST_F(ExportPackagesTest, BulkSessionPackageExportsEverySessionWithItsIndex) {
  const BuiltPackage p = build_bulk_biodanza_package(*conn_, f_.user, std::nullopt).value();
  const auto zip = read_zip(p.bytes);
  // The two equal titles are told apart by a number, and the index and the list of unmatched songs
  // come after the session entries.
  EXPECT_EQ(zip.names(), (std::vector<std::string>{"sesiones/Ajena.biodanza", "sesiones/Clase.biodanza",
                                                   "sesiones/Clase (2).biodanza", "sesiones/Tarde de agua.biodanza",
                                                   "index.json", "sin_match.txt"}));
  expect_entry_options(zip);
  EXPECT_EQ(p.result.exported_count, 4u);
  EXPECT_EQ(p.result.unmatched_count, 1u);

  const json index = parse_json(zip.content("index.json")).value();
  // Comparing with a key-sorted copy covers nested objects too. In byte order coleccion_filter
  // precedes colecciones, because the underscore sorts before the letter e.
  EXPECT_EQ(index, sorted_keys(index)) << "every object of the index lists its keys in byte order";
  std::vector<std::string> top;
  for (const auto& [k, v] : index.items()) top.push_back(k);
  EXPECT_EQ(top, (std::vector<std::string>{"coleccion_filter", "colecciones", "export_type", "format_version",
                                           "sessions", "total_sessions"}));
  EXPECT_TRUE(index["coleccion_filter"].is_null());
  EXPECT_EQ(index["total_sessions"], 4);
  // The two sessions called "Clase" both made it, each under the name written in the index.
  std::set<std::string> clase_ids;
  // Follows each index record to its entry and compares the ids, so an index that swapped the
  // names of the two "Clase" files would fail.
  for (const auto& s : index["sessions"]) {
    EXPECT_FALSE(zip.content(s["file"].get<std::string>()).empty()) << s["file"];
    const json doc = parse_json(zip.content(s["file"].get<std::string>())).value();
    EXPECT_EQ(doc["sesion"]["id"], s["sesion_id"]);
    if (s["titulo"] == "Clase") clase_ids.insert(s["sesion_id"].get<std::string>());
  }
  EXPECT_EQ(clase_ids, (std::set<std::string>{f_.clase_a, f_.clase_b}));
  ASSERT_EQ(index["colecciones"].size(), 1u);
  EXPECT_EQ(index["colecciones"][0]["coleccion"]["id"], f_.coleccion);
  // Here the member is absent altogether, while coleccion_filter above is present and holds null.
  // A reader of the index has to cope with both forms.
  EXPECT_FALSE(index["colecciones"][0]["sesiones_sueltas"][0].contains("linea_vivencial_principal_id"));

  const json tarde = parse_json(zip.content("sesiones/Tarde de agua.biodanza")).value();
  EXPECT_EQ(tarde["sesion"]["created_at"], "2024-01-02T10:00:00.000Z") << "packages keep the usage history";
  // An unmatched song is listed as session title, song title and artist, with a question mark in
  // the artist's place when there is none.
  EXPECT_EQ(zip.content("sin_match.txt"),
            "Canciones sin archivo local asociado\n====================================\n\n"
            "Las siguientes canciones referenciadas en las sesiones no tienen\n"
            "un archivo de audio local. Al importar, se mantendrán como referencia\n"
            "pero no podrán reproducirse hasta vincular los archivos.\n\n"
            "Tarde de agua: Suelta \u2014 ?\n");
}

TEST_F(ExportPackagesTest, BulkSessionPackageOfACollectionAndOfNoSessions) {
  const BuiltPackage p = build_bulk_biodanza_package(*conn_, f_.user, f_.coleccion).value();
  const json index = parse_json(read_zip(p.bytes).content("index.json")).value();
  EXPECT_EQ(index["coleccion_filter"], f_.coleccion);
  std::set<std::string> ids;
  for (const auto& s : index["sessions"]) ids.insert(s["sesion_id"].get<std::string>());
  // Compared as a set, so the order of the sessions is left open. The filter reaches down into the
  // subcollection, and the other "Clase" and "Ajena" stay out.
  EXPECT_EQ(ids, (std::set<std::string>{f_.tarde, f_.clase_a})) << "the collection and its subcollection";

  // An unknown user is no error: the package then holds an index with an empty session list, and
  // the file of unmatched songs is not written.
  const BuiltPackage none = build_bulk_biodanza_package(*conn_, "no-such-user", std::nullopt).value();
  const auto zip = read_zip(none.bytes);
  EXPECT_EQ(zip.names(), (std::vector<std::string>{"index.json"}));
  EXPECT_EQ(none.result.exported_count, 0u);
  EXPECT_EQ(none.result.unmatched_count, 0u);
  EXPECT_EQ(parse_json(zip.content("index.json")).value()["sessions"], json::array());
}

TEST_F(ExportPackagesTest, ALeftOutSessionIsWarnedOnce) {
  auto& log = testing::LogCapture::instance();
  // The log capture is one shared instance, so entries left by earlier tests must go before the
  // warnings are counted.
  log.clear();
  // A session whose row cannot be read: a text where its length belongs.
  testing::exec_ok(*conn_, "UPDATE sesion SET duracion_estimada_segundos = 'mucho' WHERE id = '" + f_.clase_b + "'");
  const BuiltPackage p = build_bulk_biodanza_package(*conn_, f_.user, std::nullopt).value();
  // Four sessions are exported when all can be read, so one unreadable row costs exactly one
  // session and not the package.
  EXPECT_EQ(p.result.exported_count, 3u) << "the package is still written, without that session";
  const auto warnings = log.find("session left out of the package");
  // A fatal check, because the first warning is read next. Its fields must name the session and
  // the package, so that the loss can be traced.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].fields["sesion_id"], f_.clase_b);
  EXPECT_EQ(warnings[0].fields["package"], "bulk_biodanza");
}

TEST_F(ExportPackagesTest, BulkPlaylistPackage) {
  const BuiltPackage p = build_bulk_playlist_package(*conn_, f_.user, std::nullopt).value();
  const auto zip = read_zip(p.bytes);
  EXPECT_EQ(zip.names(), (std::vector<std::string>{"playlists/Ajena.m3u", "playlists/Clase.m3u",
                                                   "playlists/Clase (2).m3u", "playlists/Tarde de agua.m3u",
                                                   "sin_match.txt"}));
  expect_entry_options(zip);
  EXPECT_EQ(p.result.exported_count, 4u);
  // A session without playable tracks still gets its playlist, with the header lines alone, and
  // counts as exported.
  EXPECT_EQ(zip.content("playlists/Ajena.m3u"), "#EXTM3U\n#PLAYLIST:Ajena\n");
  EXPECT_EQ(zip.content("sin_match.txt"),
            "Canciones sin archivo local asociado\n====================================\n\n"
            "Las siguientes canciones no tienen un archivo local vinculado.\n"
            "Los archivos .m3u correspondientes no incluyen estas pistas.\n\n"
            "Tarde de agua: Suelta \u2014 ?\n");

  const BuiltPackage none = build_bulk_playlist_package(*conn_, "no-such-user", std::nullopt).value();
  // This package has no index, so without sessions it is an archive with no entries, unlike the
  // session package, which keeps index.json.
  EXPECT_TRUE(read_zip(none.bytes).entries.empty());
  EXPECT_EQ(none.result.exported_count, 0u);
}

TEST_F(ExportPackagesTest, PersonalDataPackageHoldsOnlyTheUsersData) {
  const auto zip = read_zip(build_personal_data_package(*conn_, f_.user).value());
  EXPECT_EQ(zip.names(), (std::vector<std::string>{"sesiones.json", "colecciones.json", "favoritos.json",
                                                   "notas_personales.json", "grupos.json", "configuracion.json",
                                                   "README.txt"}));
  expect_entry_options(zip);

  std::set<std::string> sesiones;
  // The parsed tree has a name of its own so that it outlives the loop, which walks over
  // references into it.
  const json sesiones_doc = parse_json(zip.content("sesiones.json")).value();
  for (const auto& s : sesiones_doc) sesiones.insert(s["sesion"]["id"]);
  // The bulk package for the same user holds four sessions, "Ajena" among them. The personal
  // package is narrower and must not share that selection.
  EXPECT_EQ(sesiones, (std::set<std::string>{f_.tarde, f_.clase_a, f_.clase_b}))
      << "another facilitator's session stays out of the user's data";

  const json colecciones = parse_json(zip.content("colecciones.json")).value();
  std::vector<std::string> record_keys;
  for (const auto& [k, v] : colecciones[0]["coleccion"].items()) record_keys.push_back(k);
  // Sorted keys would put coleccion_padre_id ahead of id, so an id in front shows that these
  // records are not sorted, unlike the groups below.
  EXPECT_EQ(record_keys.front(), "id") << "collection records in declaration order";
  EXPECT_TRUE(colecciones[0]["coleccion"]["coleccion_padre_id"].is_null());

  const json favoritos = parse_json(zip.content("favoritos.json")).value();
  ASSERT_EQ(favoritos.size(), 2u);
  EXPECT_EQ(favoritos[0]["id"], "f-2") << "newest first";
  // A note without text stays in the list with a null content and is not dropped.
  EXPECT_TRUE(parse_json(zip.content("notas_personales.json")).value()[0]["contenido"].is_null());

  const std::string grupos_text = zip.content("grupos.json");
  const json grupos = parse_json(grupos_text).value();
  // Covers the whole tree; the two checks that follow name the first key at the outer and the
  // nested level.
  EXPECT_EQ(grupos, sorted_keys(grupos));
  EXPECT_EQ(grupos[0].begin().key(), "alumnos");
  EXPECT_EQ(grupos[0]["alumnos"][0].begin().key(), "apellidos");
  EXPECT_EQ(grupos[0]["alumnos"][0]["nombre"], "Ana");

  const json settings = parse_json(zip.content("configuracion.json")).value();
  // Settings are an array of key and value pairs. A key must not contain any of these words,
  // wherever in the key they would stand.
  for (const auto& pair : settings) {
    const std::string key = pair[0];
    for (const char* secret : {"token", "secret", "password", "api_key"})
      EXPECT_EQ(key.find(secret), std::string::npos) << key;
  }
  // The loop above would also pass on an empty array, so this shows that ordinary settings are
  // still exported.
  EXPECT_NE(std::find(settings.begin(), settings.end(), json::array({"last_user_id", "u1"})), settings.end());

  const std::string readme = zip.content("README.txt");
  EXPECT_EQ(readme, std::string(kPersonalDataReadme));
  // The comparison with the constant holds whatever the constant says, so parts of the text are
  // also checked literally here and below.
  EXPECT_TRUE(readme.starts_with("Descarga de datos personales \u2014 Marvolt\n" + std::string(39, '=') + "\n"));
  EXPECT_NE(readme.find("\nnotas_personales.json  - Todas tus notas"), std::string::npos);
  EXPECT_EQ(readme.back(), '\n');
}

// A user without data gets the same files with empty arrays, neither an error nor missing entries,
// so a reader can rely on these five names.
TEST_F(ExportPackagesTest, PersonalDataPackageOfAUserWithoutData) {
  const auto zip = read_zip(build_personal_data_package(*conn_, "nadie").value());
  for (const char* name : {"sesiones.json", "colecciones.json", "favoritos.json", "notas_personales.json", "grupos.json"})
    EXPECT_EQ(zip.content(name), "[]") << name;
}

}  // namespace
}  // namespace marvolt::exports
