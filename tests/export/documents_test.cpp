// The exchange files of a session and of a song set, and the pretty JSON text they are
// written in.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_tree.hpp"
#include "export/exchange_documents.hpp"
#include "export/pretty_json.hpp"
#include "support/export_fixture.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::exports {
namespace {

using testing::ExportFixture;
using testing::TestDb;

// Each case pairs a JSON value with the exact text expected for it, so a change of indent, number
// form or escaping fails under the case's own name.
TEST(ExportPrettyJsonTest, WritesTheExchangeTextForm) {
  struct Case {
    const char* name;
    json value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"members in insertion order, two-space indent, no final break",
       json{{"b", 1}, {"a", json::array({true, nullptr})}}, "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null\n  ]\n}"},
      {"empty containers", json{{"x", json::array()}, {"y", json::object()}}, "{\n  \"x\": [],\n  \"y\": {}\n}"},
      {"a whole real keeps its fraction", json(240.0), "240.0"},
      {"shortest round trip", json(0.1 + 0.2), "0.30000000000000004"},
      {"negative integer", json(-7), "-7"},
      {"non-finite reals written through the record codec", codec::write(std::vector<double>{
                                                                 std::numeric_limits<double>::quiet_NaN(),
                                                                 std::numeric_limits<double>::infinity()}),
       "[\n  null,\n  null\n]"},
      {"escaping only what JSON needs", json("\"\\\n\t\x01/é—<b>&"), "\"\\\"\\\\\\n\\t\\u0001/é—<b>&\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = to_pretty_json(c.value);
    // The result must hold a text before it is dereferenced below, so a failed write ends the test
    // here.
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.text);
  }
  // The bytes FF and FE cannot occur in UTF-8, so the writer has to return an error and not
  // replace them.
  EXPECT_FALSE(to_pretty_json(json("\xff\xfe"))) << "a text that is not UTF-8 cannot be written";
}

using ExportDocumentsTest = testing::ExportStoreTest;

TEST_F(ExportDocumentsTest, SessionDocumentDescribesItemsByNameTitleArtistsAndFingerprint) {
  const BiodanzaExportData doc = build_biodanza_export_data(*conn_, f_.tarde).value();
  EXPECT_EQ(doc.format_version, "1.0");
  EXPECT_EQ(doc.export_type, "session");
  EXPECT_EQ(doc.sesion.titulo, "Tarde de agua");
  EXPECT_EQ(doc.sesion.created_at, "2024-01-02T10:00:00.000Z");
  EXPECT_EQ(doc.tags, (std::vector<std::string>{"agua", "tierra"})) << "live tags in text order";
  // The count together with the two searches fixes the content of the list without fixing its
  // order, unlike the tags above, which are compared as a sequence.
  EXPECT_EQ(doc.grupos.size(), 2u);
  EXPECT_NE(std::find(doc.grupos.begin(), doc.grupos.end(), "Martes"), doc.grupos.end());
  EXPECT_NE(std::find(doc.grupos.begin(), doc.grupos.end(), "g-desconocido"), doc.grupos.end())
      << "a group not known here is named by its id";

  // A fatal check, because the indexes 0 to 4 used below need five items.
  ASSERT_EQ(doc.items.size(), 5u) << "the deleted item is left out";
  std::vector<int32_t> positions;
  for (const auto& i : doc.items) positions.push_back(i.posicion);
  // Stored positions are exported as they are and not closed up after a deletion. Position 3 is
  // missing, so index and position part from there on: doc.items[3] has posicion 4.
  EXPECT_EQ(positions, (std::vector<int32_t>{0, 1, 2, 4, 5}));

  const auto& first = doc.items[0];
  EXPECT_EQ(first.danza_nombre, "Ronda");
  EXPECT_EQ(first.cancion_titulo, "Corriente");
  EXPECT_EQ(first.cancion_artista, "Grupo Lago, Río Claro") << "principal and feat by credit order, no composer";
  EXPECT_EQ(first.cancion_fingerprint, "FP-CORRIENTE");
  EXPECT_EQ(first.notas, "Con calma");
  EXPECT_EQ(first.playback.marcador_inicio_seg, 30.0);
  EXPECT_TRUE(first.playback.fade_in_activo);
  EXPECT_EQ(first.playback.bucle_repeticiones, 2);

  const auto& silencio = doc.items[1];
  EXPECT_EQ(silencio.danza_nombre, std::nullopt);
  EXPECT_EQ(silencio.cancion_artista, std::nullopt);
  EXPECT_EQ(silencio.cancion_fingerprint, "FP-SILENCIO-OLD")
      << "a song fingerprinted only in the fingerprint table exports its oldest one";
  EXPECT_EQ(silencio.playback.marcador_fin_seg, 12.5);

  // An item without a song title has no fingerprint either, yet it keeps its place in the list.
  const auto& marcha = doc.items[2];
  EXPECT_EQ(marcha.cancion_titulo, std::nullopt);
  EXPECT_EQ(marcha.cancion_fingerprint, std::nullopt);
  EXPECT_EQ(doc.items[3].cancion_artista, std::nullopt) << "a composer credit alone gives no artist";
  EXPECT_EQ(doc.items[4].danza_nombre, "Borrada") << "a deleted dance still gives its name";
  EXPECT_TRUE(doc.items[4].es_sin_musica);
}

// Reads the written text back and collects the member names in the order they come, so a
// reordered, added or missing member fails even when the values are right.
TEST_F(ExportDocumentsTest, SessionDocumentTextKeepsMemberOrderAndWritesTheImageByteByByte) {
  const std::string text = serialize_export_json(codec::write(build_biodanza_export_data(*conn_, f_.tarde).value())).value();
  const auto parsed = parse_json(text).value();
  std::vector<std::string> top, sesion, item;
  for (const auto& [k, v] : parsed.items()) top.push_back(k);
  for (const auto& [k, v] : parsed["sesion"].items()) sesion.push_back(k);
  for (const auto& [k, v] : parsed["items"][0].items()) item.push_back(k);
  EXPECT_EQ(top, (std::vector<std::string>{"format_version", "export_type", "sesion", "items", "tags", "grupos"}));
  EXPECT_EQ(sesion, (std::vector<std::string>{"id", "titulo", "descripcion", "imagen", "imagen_url", "fecha",
                                              "linea_vivencial_principal_id", "nivel_id", "notas_generales",
                                              "es_publica", "notas_publicas", "es_colaborativa", "cadena_autoria",
                                              "duracion_estimada_segundos", "created_at", "updated_at"}));
  // The playback settings sit in a nested struct in C++ but are written flat: marcador_inicio_seg
  // and its neighbours are members of the item itself, with no playback object around them.
  EXPECT_EQ(item, (std::vector<std::string>{"posicion", "danza_nombre", "cancion_titulo", "cancion_artista",
                                            "cancion_fingerprint", "es_sin_musica", "notas", "marcador_inicio_seg",
                                            "marcador_fin_seg", "fade_in_activo", "fade_in_segundos",
                                            "fade_out_activo", "fade_out_segundos", "bucle_activo",
                                            "bucle_repeticiones", "bucle_fades_entre_rep"}));
  // The cover is an array of decimal numbers, one to a line. The member is two levels deep, hence
  // four spaces before its name and six before each byte.
  EXPECT_NE(text.find("    \"imagen\": [\n      0,\n      255,\n      16\n    ],"), std::string::npos);
  EXPECT_NE(text.find("\"marcador_inicio_seg\": 30.0,"), std::string::npos) << "reals keep a fraction";
  EXPECT_NE(text.find("\"imagen_url\": null,"), std::string::npos) << "absent values are written as null";
  EXPECT_NE(text.back(), '\n');
}

// The session writer and the generic writer are separate paths to one text. The generic one builds
// a JSON tree with codec::write first, and its result serves as the reference here, so a change to
// either must keep them equal.
TEST_F(ExportDocumentsTest, SessionWriterGivesTheGenericWritersTextForEveryCover) {
  // Gives this session a cover of zero bytes, which is a different case from having no cover at
  // all.
  testing::exec_ok(*conn_, "UPDATE sesion SET imagen = x'' WHERE id = '" + f_.clase_a + "'");
  std::vector<BiodanzaExportData> docs;
  for (const std::string& id : {f_.tarde, f_.clase_a, f_.clase_b}) {  // three bytes, empty, none
    SCOPED_TRACE(id);
    BiodanzaExportData doc = build_biodanza_export_data(*conn_, id).value();
    const std::string generic = serialize_export_json(codec::write(doc)).value();
    EXPECT_EQ(serialize_biodanza_document(doc).value(), generic);
    // The document is moved only after both writers have read it; the list is needed again for the
    // array form below.
    docs.push_back(std::move(doc));
  }
  json array = json::array();
  for (const auto& d : docs) array.push_back(codec::write(d));
  // Inside an array each document is indented one step further, so joining the single texts would
  // not give this result.
  EXPECT_EQ(serialize_biodanza_documents(docs).value(), to_pretty_json(array).value()) << "nested one level deeper";
  EXPECT_EQ(serialize_biodanza_documents({}).value(), "[]");
}

// This session has no items. The empty list must stay on one line, and the comma after it shows
// that further members follow.
TEST_F(ExportDocumentsTest, AnEmptySessionHasAnEmptyItemList) {
  const std::string text = serialize_export_json(codec::write(build_biodanza_export_data(*conn_, f_.clase_b).value())).value();
  EXPECT_NE(text.find("\n  \"items\": [],\n"), std::string::npos);
}

TEST_F(ExportDocumentsTest, MissingOrDeletedSessionIsNotFound) {
  // The row stays in the table and only its flag changes, so this checks that the flag is
  // respected and that the error is the same as for an id that never existed.
  testing::exec_ok(*conn_, "UPDATE sesion SET eliminado = 1 WHERE id = '" + f_.clase_b + "'");
  for (const std::string& id : {std::string("no-such-session"), f_.clase_b}) {
    auto doc = build_biodanza_export_data(*conn_, id);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(doc.error().message(), "Session not found: " + id);
  }
}

// Dances and songs are checked by index, so their order by name is part of the expectation: Marcha
// before Ronda, Corriente before Silencio.
TEST_F(ExportDocumentsTest, SongSetDocumentListsLiveDancesAndSongsByName) {
  const ElencoExportData doc = build_elenco_export_data(*conn_, f_.elenco).value();
  EXPECT_EQ(doc.export_type, "elenco");
  EXPECT_EQ(doc.elenco_nombre, "Mis favoritas");
  EXPECT_EQ(doc.elenco_descripcion, "Para los martes");
  ASSERT_EQ(doc.danzas.size(), 2u) << "the deleted dance is left out";
  EXPECT_EQ(doc.danzas[0].nombre, "Marcha");
  EXPECT_EQ(doc.danzas[0].categoria_nombre, "SIN_TRADUCCION") << "a category without a Spanish name gives its code";
  EXPECT_EQ(doc.danzas[1].nombre, "Ronda");
  EXPECT_EQ(doc.danzas[1].alias, "La ronda");
  EXPECT_EQ(doc.danzas[1].categoria_nombre, "Rondas");

  ASSERT_EQ(doc.canciones.size(), 3u) << "the deleted song is left out, the withdrawn one kept";
  EXPECT_EQ(doc.canciones[0].titulo, "Corriente");
  EXPECT_EQ(doc.canciones[0].artista_nombre, "Grupo Lago, Río Claro");
  EXPECT_EQ(doc.canciones[1].titulo, "Silencio");
  // The same fallback to the oldest fingerprint as in the session document, here reached through
  // the song set.
  EXPECT_EQ(doc.canciones[1].fingerprint, "FP-SILENCIO-OLD");
  EXPECT_EQ(doc.canciones[1].duracion_segundos, std::nullopt);
  EXPECT_EQ(doc.canciones[2].artista_nombre, std::nullopt);

  const std::string text = serialize_export_json(codec::write(doc)).value();
  // The line break straight after the number, with no comma, shows that the duration is the last
  // member of its song object.
  EXPECT_NE(text.find("\"duracion_segundos\": 240.0\n"), std::string::npos);
}

TEST_F(ExportDocumentsTest, SongSetRefusals) {
  struct Case {
    std::string id;
    AppError::Kind kind;
    std::string message;
  };
  // This set is of the custom type and marked deleted, so its refusal comes from the flag and not
  // from the rule about official sets.
  testing::exec_ok(*conn_, "INSERT INTO elenco (id, nombre, tipo, created_at, updated_at, eliminado) VALUES "
                           "('el-borrado', 'x', 'personalizado', 'a', 'a', 1)");
  const std::vector<Case> cases = {
      {f_.elenco_oficial, AppError::Kind::Validation, "Cannot export official elencos"},
      {"el-borrado", AppError::Kind::NotFound, "Elenco not found: el-borrado"},
      {"nope", AppError::Kind::NotFound, "Elenco not found: nope"},
  };
  // The kind is checked as well as the message, since an official set is a validation error while
  // a deleted or unknown one is reported as not found.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto doc = build_elenco_export_data(*conn_, c.id);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().kind(), c.kind);
    EXPECT_EQ(doc.error().message(), c.message);
  }
}

}  // namespace
}  // namespace marvolt::exports
