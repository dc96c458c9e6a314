/*
 * Checks the commands that read songs and the one that chooses a song's principal file, running
 * them against the fixture catalogue and comparing whole answers. Most tests share a read fixture:
 * they call a command with its pool, reduce the rows to ids and compare those in order, so sorting
 * is tested along with filtering. Where the exact JSON matters, the result goes through the codec
 * and is compared as text, which also pins key order and nulls. The text, path and waveform
 * helpers are tested directly, with no database. The test that chooses a file writes, so it opens
 * a database of its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "commands/canciones.hpp"
#include "core/json_codec.hpp"
#include "support/catalog_fixture.hpp"
#include "support/temp_dir.hpp"

namespace marvolt::commands {
namespace {

using marvolt::testing::CatalogIds;
using Ids = std::vector<std::string>;

// Reduces rows of different shapes to their ids, keeping their order. The branch is picked at
// compile time from the fields the row type has: a song view answers its nested cancion.id, an
// association its association_id, and other rows, such as artists or sets, their own id. A type
// with neither of the first two and no id does not compile.
template <class T>
Ids ids_of(const std::vector<T>& rows) {
  Ids out;
  for (const auto& r : rows) {
    if constexpr (requires { r.cancion.id; }) out.push_back(r.cancion.id);
    else if constexpr (requires { r.association_id; }) out.push_back(r.association_id);
    else out.push_back(r.id);
  }
  return out;
}

class CancionesTest : public marvolt::testing::CatalogReadTest {
 protected:
  // A failed query is reported here and then answered as an empty list. The report is what keeps a
  // case that expects no songs from passing on an error.
  Ids listed(db::CancionFilter f) {
    auto r = list_canciones(pool(), std::move(f));
    EXPECT_TRUE(r) << r.error().display();
    return r ? ids_of(*r) : Ids{};
  }
};

TEST_F(CancionesTest, TheListShowsSongsOfInstalledSetsAndOfTheNamedPool) {
  const std::string U1 = CatalogIds::U1;
  struct Case {
    const char* name;
    db::CancionFilter filter;
    Ids expected;
  };
  // The cases fix how the filters combine. An empty set list means no set filter, while naming an
  // uninstalled set lists nothing. The pool adds songs to those of the sets, so an uninstalled set
  // plus the pool still gives BEBER and POOL. A negative limit means no limit and a negative
  // offset counts as 0. With the order BEBER, PROPIA, VIVA, limit 1 and offset 1 give PROPIA. A
  // search of blanks, the no-break space included, matches nothing instead of being dropped.
  const std::vector<Case> cases = {
      {"no filter", {}, {CatalogIds::BEBER, CatalogIds::PROPIA, CatalogIds::VIVA}},
      {"empty set list", {.elenco_ids = Ids{}}, {CatalogIds::BEBER, CatalogIds::PROPIA, CatalogIds::VIVA}},
      {"pool user", {.pool_usuario_id = U1}, {CatalogIds::BEBER, CatalogIds::POOL, CatalogIds::PROPIA, CatalogIds::VIVA}},
      {"one installed set", {.elenco_ids = Ids{CatalogIds::ESCUELA}}, {CatalogIds::BEBER, CatalogIds::VIVA}},
      {"uninstalled set", {.elenco_ids = Ids{CatalogIds::COMUNIDAD}}, {}},
      {"uninstalled set and pool", {.elenco_ids = Ids{CatalogIds::COMUNIDAD}, .pool_usuario_id = U1},
       {CatalogIds::BEBER, CatalogIds::POOL}},
      {"own set and pool", {.elenco_ids = Ids{CatalogIds::PERSONAL}, .pool_usuario_id = U1},
       {CatalogIds::BEBER, CatalogIds::POOL, CatalogIds::PROPIA}},
      {"composer credit", {.artista_id = CatalogIds::VINICIUS}, {CatalogIds::BEBER, CatalogIds::VIVA}},
      {"search with accents and case folded", {.texto_busqueda = "ÁGUA"}, {CatalogIds::BEBER, CatalogIds::VIVA}},
      {"search by artist name", {.texto_busqueda = "jobi"}, {CatalogIds::BEBER}},
      {"search by album", {.texto_busqueda = "bossa"}, {CatalogIds::BEBER}},
      {"empty search", {.texto_busqueda = ""}, {CatalogIds::BEBER, CatalogIds::PROPIA, CatalogIds::VIVA}},
      {"blank search", {.texto_busqueda = " \t\u00a0"}, {}},
      {"search matching nothing", {.texto_busqueda = "zzz"}, {}},
      {"limit 0", {.limit = 0}, {}},
      {"negative limit", {.limit = -1}, {CatalogIds::BEBER, CatalogIds::PROPIA, CatalogIds::VIVA}},
      {"page", {.limit = 1, .offset = 1}, {CatalogIds::PROPIA}},
      {"offset past the end", {.offset = 10}, {}},
      {"negative offset", {.offset = -3}, {CatalogIds::BEBER, CatalogIds::PROPIA, CatalogIds::VIVA}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.filter), c.expected) << c.name;
}

TEST_F(CancionesTest, AViewCarriesCreditsSetsFlagsAndVivenciaCodes) {
  // The pool user is needed here because POOL shows up in the list only when its pool is named.
  auto views = list_canciones(pool(), db::CancionFilter{.pool_usuario_id = std::string(CatalogIds::U1)}).value();
  // Copies a view out of the list by song id; the id has to be among the views listed above.
  auto find = [&](const char* id) {
    return *std::find_if(views.begin(), views.end(), [&](const auto& v) { return v.cancion.id == id; });
  };
  const auto beber = find(CatalogIds::BEBER);
  // The credits include the composer, but the display line below names only the principal and the
  // featured artist.
  EXPECT_EQ(ids_of(beber.artistas), (Ids{CatalogIds::JOBIM, CatalogIds::MARTA, CatalogIds::VINICIUS}));
  EXPECT_EQ(beber.artista_display, "Antônio Jobim feat. Marta Sol");
  EXPECT_EQ(ids_of(beber.elencos), (Ids{CatalogIds::OFICIAL, CatalogIds::ESCUELA}));
  EXPECT_TRUE(beber.has_local_file);
  EXPECT_FALSE(beber.has_unavailable_local_file);
  EXPECT_TRUE(beber.has_fingerprint);
  // Compared as sets, so the order of the codes is left open.
  EXPECT_EQ(std::set<std::string>(beber.vivencia_codes.begin(), beber.vivencia_codes.end()),
            (std::set<std::string>{"VITALIDAD", "AFECTIVIDAD"}));
  EXPECT_EQ(beber.cancion.generos_musicales, (Ids{"bossa nova", "jazz"}));
  // The list leaves the waveform out; get_cancion_detail is the call that fills it.
  EXPECT_FALSE(beber.cancion.waveform_data);

  const auto viva = find(CatalogIds::VIVA);
  EXPECT_EQ(viva.artista_display, "Luis Pérez");  // the deleted featured artist is left out
  // The two file flags are separate: a song whose file exists but cannot be reached now has the
  // first false and the second true. POOL below has neither.
  EXPECT_FALSE(viva.has_local_file);
  EXPECT_TRUE(viva.has_unavailable_local_file);
  EXPECT_FALSE(viva.has_fingerprint);
  EXPECT_TRUE(viva.cancion.generos_musicales.empty());  // "rock" is not a JSON list

  const auto pooled = find(CatalogIds::POOL);
  ASSERT_EQ(pooled.elencos.size(), 1u);  // in no installed set: the user's root set stands in
  EXPECT_EQ(codec::write(pooled.elencos[0]).dump(),
            R"({"id":"el-raiz-ana","nombre":"Mi colección","tipo":"personalizado","etiqueta":null,"recibido_de_nombre":null})");
  EXPECT_FALSE(pooled.has_local_file);
  EXPECT_FALSE(pooled.has_unavailable_local_file);
  EXPECT_EQ(find(CatalogIds::PROPIA).artista_display, "Artista desconocido");

  // The keys are collected in the order they are written and compared as a sequence, so moving a
  // field in the codec fails here just as dropping one does.
  const json j = codec::write(beber);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Ids{"cancion", "artistas", "artista_display", "elencos", "has_local_file",
                       "has_unavailable_local_file", "has_fingerprint", "vivencia_codes"}));
  EXPECT_EQ(j["cancion"].size(), 33u);
  EXPECT_EQ(j["cancion"]["duracion_segundos"].dump(), "180.5");
  EXPECT_EQ(j["cancion"]["acoustid_pending"], false);
  EXPECT_EQ(j["artistas"][0].dump(), R"({"id":"a-tom-jobim","code":"ART-JOBIM","nombre":"Antônio Jobim","rol":"principal","orden":0})");
}

TEST_F(CancionesTest, OneSongAndItsDetail) {
  // The plain read keeps the song's own loudness, -9.5, and no waveform. It is the baseline for
  // the detail read below, which changes both.
  auto plain = get_cancion(pool(), CatalogIds::BEBER).value();
  EXPECT_FALSE(plain.cancion.waveform_data);
  EXPECT_EQ(plain.cancion.lufs, -9.5);
  auto detail = get_cancion_detail(pool(), CatalogIds::BEBER).value();
  EXPECT_EQ(detail.cancion.waveform_data, (db::Blob{0, 128, 255}));
  // The newest fingerprint's loudness replaces the song's; its missing origin does not.
  EXPECT_EQ(detail.cancion.lufs, -14.2);
  EXPECT_EQ(detail.cancion.lufs_origen, "catalogo_oficial");
  EXPECT_EQ(std::set<std::string>(detail.vivencia_codes.begin(), detail.vivencia_codes.end()),
            (std::set<std::string>{"VITALIDAD", "AFECTIVIDAD"}));

  // A song of no installed set still opens.
  auto luna = get_cancion(pool(), CatalogIds::LUNA_SONG).value();
  EXPECT_TRUE(luna.elencos.empty());
  EXPECT_TRUE(luna.vivencia_codes.empty());

  // BORRADA_SONG gets the same not-found error as an id that does not exist, with the requested id
  // in the message.
  for (const char* id : {CatalogIds::BORRADA_SONG, "nope"}) {
    auto missing = get_cancion_detail(pool(), id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AppError::not_found(std::string("Cancion not found: ") + id));
  }
}

// Bytes are taken as they are unless they open as a JSON list. From then on they must be a whole
// list of integers from 0 to 255: a 300, a 1.0 or text after the bracket gives nullopt, not the
// raw bytes. A trailing newline is accepted.
TEST(CancionWaveformTest, StoredBytesOrAJsonListOfBytes) {
  auto text = [](std::string_view s) { return db::Blob(s.begin(), s.end()); };
  EXPECT_EQ(db::decode_waveform({0, 128, 255}), (db::Blob{0, 128, 255}));
  EXPECT_EQ(db::decode_waveform({}), db::Blob{});
  EXPECT_EQ(db::decode_waveform(text("[1, 2, 3]\n")), (db::Blob{1, 2, 3}));
  EXPECT_EQ(db::decode_waveform(text("[1, 300]")), std::nullopt);
  EXPECT_EQ(db::decode_waveform(text("[1, 2] x")), std::nullopt);
  EXPECT_EQ(db::decode_waveform(text("[1.0]")), std::nullopt);
  // Opens and closes like a list, but 0xff cannot occur in JSON text, so this is refused as well.
  EXPECT_EQ(db::decode_waveform({'[', 0xff, ']'}), std::nullopt);
}

TEST(CancionTextTest, ArtistLinesAndVivenciaCodes) {
  // The refs share one id and one orden, so the names can come out only in the order they are
  // passed.
  auto ref = [](std::string nombre, std::string rol) { return db::CancionArtistaRef{"x", {}, nombre, rol, 0}; };
  EXPECT_EQ(db::join_principal_artist_names({ref("Ana", "principal"), ref("Luis", "principal"), ref("Marta", "feat")}),
            "Ana, Luis feat. Marta");
  // With no principal artist the featured ones are joined by commas, without the word feat.
  EXPECT_EQ(db::join_principal_artist_names({ref("Marta", "feat"), ref("Sol", "feat")}), "Marta, Sol");
  // Other roles never reach the line; a composer alone leaves it empty, not filled with a fallback
  // name.
  EXPECT_EQ(db::join_principal_artist_names({ref("Ana", "compositor")}), "");
  // Null gives an empty list. Otherwise the text is cut at each comma and the space after it
  // trimmed, while an empty piece between two commas is kept.
  EXPECT_EQ(db::split_vivencia_codes(std::nullopt), Ids{});
  EXPECT_EQ(db::split_vivencia_codes("VITALIDAD, AFECTIVIDAD"), (Ids{"VITALIDAD", "AFECTIVIDAD"}));
  EXPECT_EQ(db::split_vivencia_codes("VITALIDAD,,AFECTIVIDAD"), (Ids{"VITALIDAD", "", "AFECTIVIDAD"}));
}

TEST_F(CancionesTest, TheSongPageShowsVisibleDancesAndApartThoseOfUninstalledSets) {
  auto visible = get_cancion_associations(pool(), CatalogIds::BEBER, std::nullopt, std::nullopt).value();
  ASSERT_EQ(ids_of(visible), (Ids{CatalogIds::AS_RONDA_BEBER, CatalogIds::AS_CAMINAR_BEBER}));
  const auto& ronda = visible[0];
  EXPECT_EQ(ronda.danza_nombre, "Ronda de integración");
  EXPECT_EQ(ronda.lineas_vivencia, (Ids{"Afectividad", "Vitalidad"}));  // the principal line first
  EXPECT_EQ(ronda.niveles, (Ids{"Iniciación", "INTERMEDIO"}));
  EXPECT_EQ(ronda.fases_curva, (Ids{"Fase I – Inicio"}));
  EXPECT_EQ(ronda.agrupaciones, (Ids{"Colectivo"}));
  EXPECT_EQ(codec::write(ronda.origen_elenco).dump(),
            R"({"id":"el-2009","nombre":"Elenco 2009","tipo":"oficial","etiqueta":"E. 2009","recibido_de_nombre":null})");
  // This association has no set of origin and names the user it came from instead.
  EXPECT_FALSE(visible[1].origen_elenco);
  EXPECT_EQ(visible[1].origen_usuario_id, CatalogIds::U1);

  auto pt = get_cancion_associations(pool(), CatalogIds::BEBER, "pt", std::nullopt).value();
  EXPECT_EQ(pt[0].danza_nombre, "Ronda de integración");  // dance names are never translated
  // A translated answer can be mixed: Vitalidad becomes Vitalidade, while Afectividad comes back
  // in the spelling of its code and not as the Spanish label.
  EXPECT_EQ(pt[0].lineas_vivencia, (Ids{"AFECTIVIDAD", "Vitalidade"}));
  EXPECT_EQ(pt[0].niveles, (Ids{"Iniciação", "INTERMEDIO"}));

  // Here an empty set list means no sets and so no dances, the opposite of the song list, where it
  // means no filter.
  EXPECT_TRUE(get_cancion_associations(pool(), CatalogIds::BEBER, std::nullopt, Ids{})->empty());
  EXPECT_TRUE(get_cancion_associations(pool(), CatalogIds::BEBER, std::nullopt, Ids{CatalogIds::ESCUELA})->empty());
  // Naming a set also drops the association that has no set of origin, so just one of the two
  // remains.
  EXPECT_EQ(ids_of(*get_cancion_associations(pool(), CatalogIds::BEBER, std::nullopt, Ids{CatalogIds::OFICIAL})),
            (Ids{CatalogIds::AS_RONDA_BEBER}));

  // The counterpart of the call above: it returns the associations whose set is not installed, and
  // BEBER has none.
  EXPECT_TRUE(get_cancion_associations_not_installed(pool(), CatalogIds::BEBER, std::nullopt)->empty());
  auto hidden = get_cancion_associations_not_installed(pool(), CatalogIds::LUNA_SONG, std::nullopt).value();
  ASSERT_EQ(ids_of(hidden), (Ids{CatalogIds::AS_RONDA_LUNA}));
  EXPECT_EQ(hidden[0].origen_elenco->nombre, "Comunidad Norte");
  EXPECT_EQ(hidden[0].origen_elenco->tipo, "comunidad");
}

TEST_F(CancionesTest, LocalFilesListThePrincipalFirstWithTheirNames) {
  // The unavailable copy is still listed, after the principal one, with its unknown size as null.
  auto beber = list_archivos_de_cancion(pool(), CatalogIds::BEBER).value();
  EXPECT_EQ(codec::write(beber).dump(),
            R"([{"id":"f-beber-1","nombre":"Agua de beber.flac","carpeta":"Bossa","formato":"flac","tamano_bytes":1000,)"
            R"("es_principal":true,"esta_disponible":true,"elegido_por_usuario":false},)"
            R"({"id":"f-beber-2","nombre":"Agua de beber.mp3","carpeta":"old","formato":"mp3","tamano_bytes":null,)"
            R"("es_principal":false,"esta_disponible":false,"elegido_por_usuario":false}])");
  // An unknown song has no files and is not an error, unlike in the detail read.
  EXPECT_TRUE(list_archivos_de_cancion(pool(), "nope")->empty());
}

TEST(ArchivoPathTest, NameAndFolderOfAPath) {
  struct Case {
    const char* path;
    const char* nombre;
    std::optional<std::string> carpeta;
  };
  // The names come from the text of the path alone. Repeated slashes, a single dot and a trailing
  // slash are skipped, so "/music/Bossa/" gives Bossa inside music. A final ".." gives an empty
  // name but keeps the folder before it. The root never counts as a folder.
  for (const auto& c : std::vector<Case>{{"/music/Bossa/a.flac", "a.flac", "Bossa"},
                                         {"a.flac", "a.flac", std::nullopt},
                                         {"/a.flac", "a.flac", std::nullopt},
                                         {"/music/Bossa/", "Bossa", "music"},
                                         {"music//Bossa/./a.mp3", "a.mp3", "Bossa"},
                                         {"/music/..", "", "music"},
                                         {"./a.mp3", "a.mp3", std::nullopt},
                                         {"/", "", std::nullopt},
                                         {"", "", std::nullopt}}) {
    const auto names = db::path_names(c.path);
    EXPECT_EQ(names.nombre, c.nombre) << c.path;
    EXPECT_EQ(names.carpeta, c.carpeta) << c.path;
  }
}

TEST(ElegirArchivoTest, ChoosingAFileMakesItTheOnlyPrincipalAndChosenOne) {
  // Declared before the pool so that it is destroyed after it: the database closes before its
  // directory goes.
  marvolt::testing::TempDir dir;
  auto pool = marvolt::testing::open_catalog_db(dir.path()).value();
  auto chosen = elegir_archivo_de_cancion(*pool, CatalogIds::FILE_VIVA_COPY).value();
  // The answer is the whole file list after the change. The chosen file comes first with both
  // flags set, and the former principal loses its own.
  EXPECT_EQ(codec::write(chosen).dump(),
            R"([{"id":"f-viva-2","nombre":"viva-copy.mp3","carpeta":null,"formato":null,"tamano_bytes":null,)"
            R"("es_principal":true,"esta_disponible":true,"elegido_por_usuario":true},)"
            R"({"id":"f-viva-1","nombre":"viva.mp3","carpeta":"music","formato":"mp3","tamano_bytes":10,)"
            R"("es_principal":false,"esta_disponible":false,"elegido_por_usuario":false}])");
  // Choosing the same file again gives the same answer.
  EXPECT_EQ(codec::write(*elegir_archivo_de_cancion(*pool, CatalogIds::FILE_VIVA_COPY)), codec::write(chosen));

  auto unavailable = elegir_archivo_de_cancion(*pool, CatalogIds::FILE_VIVA_MAIN);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), AppError::validation("That file is not available right now"));
  // The refusal must come before anything is written: the list still shows the earlier choice.
  EXPECT_EQ(codec::write(*list_archivos_de_cancion(*pool, CatalogIds::VIVA)), codec::write(chosen));

  auto missing = elegir_archivo_de_cancion(*pool, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::not_found("archivo_audio_local nope"));
}

}  // namespace
}  // namespace marvolt::commands
