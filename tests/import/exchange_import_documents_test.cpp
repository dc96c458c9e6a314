// The exchange document readers: the shapes the export writes, the strict types, records as
// arrays, and refusals that carry the key and the line and column of the fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/exchange_documents.hpp"
#include "import/exchange_json.hpp"
#include "support/exchange_documents.hpp"

namespace marvolt::import {
namespace {

using testing::ExchangeItemJson;
using testing::session_document;

// Each case is accepted (empty error) or refused with a message holding `error`.
struct ReadCase {
  std::string what;
  std::string text;
  std::string error;
};
// Takes either document reader: it needs a result that tests true on success and has
// error().message() on refusal, whatever record type it holds.
template <class Read>
void expect_reads(const std::vector<ReadCase>& cases, Read&& read) {
  for (const auto& c : cases) {
    const auto r = read(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().message();
    } else {
      // Must stop here, since the next check asks for an error that an accepted text does not
      // have. The later rows of the table then do not run.
      ASSERT_FALSE(r) << c.what;
      // A substring is enough: a row that ends in "at line" leaves the place open, while one that
      // spells out line and column fixes it.
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.what << ": " << r.error().message();
    }
  }
}

TEST(ExchangeDocumentsTest, ReadsTheSessionDocumentAsTheExportWritesIt) {
  ExchangeItemJson sung;
  sung.fields["danza_nombre"] = "Ronda";
  sung.fields["cancion_fingerprint"] = "AQAA-1";
  sung.fields["marcador_fin_seg"] = 120.5;
  sung.fields["bucle_repeticiones"] = 3;
  ExchangeItemJson silent;
  silent.fields["posicion"] = 7;
  silent.fields["es_sin_musica"] = true;
  // The tags differ only in case and outer spaces. The reader must hand both back untouched, as
  // the last check shows; folding them into one is left to the import.
  json doc = session_document({sung, silent}, {"Agua", " agua "});
  // A picture is a list of numbers, one per byte. 255 is the highest accepted; 256 is refused in
  // the table further down.
  doc["sesion"]["imagen"] = json::array({255, 216, 0});
  doc["sesion"]["nivel_id"] = 2;
  const auto read = parse_session_document(doc.dump(2));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->sesion.titulo, "Sesión de agua");
  EXPECT_EQ(read->sesion.nivel_id, 2);
  ASSERT_EQ(read->items.size(), 2u);
  EXPECT_EQ(read->items[0].danza_nombre, "Ronda");
  EXPECT_EQ(read->items[0].cancion_fingerprint, "AQAA-1");
  EXPECT_EQ(read->items[0].playback.marcador_fin_seg, 120.5);
  EXPECT_EQ(read->items[0].playback.bucle_repeticiones, 3);
  EXPECT_EQ(read->items[1].posicion, 7);
  EXPECT_TRUE(read->items[1].es_sin_musica);
  EXPECT_EQ(read->tags, (std::vector<std::string>{"Agua", " agua "}));
}

TEST(ExchangeDocumentsTest, ReadsEveryRecordAlsoAsAnArrayOfItsValues) {
  // Without keys, a value's place alone tells which field it is. The record has 16 values, and the
  // whole number 2 at index 7 must arrive as marcador_inicio_seg 2.0.
  json item = json::array({0, "Ronda", nullptr, nullptr, "AQAA-1", false, nullptr, 2, nullptr, false, 0, false, 0,
                           false, nullptr, false});
  json sesion = json::array({"old", "Como lista", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false,
                             false, false, nullptr, nullptr, "", ""});
  // The document itself is an array of six values. json::array around the single item keeps it a
  // list of one record, so the item's own values are not taken for items.
  const json doc = json::array({"1.0", "session", sesion, json::array({item}), json::array(), json::array()});
  const auto read = parse_session_document(doc.dump());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->sesion.titulo, "Como lista");
  EXPECT_EQ(read->items.at(0).playback.marcador_inicio_seg, 2.0);

  // Six values again, with a null in fourth place. The one dance and the one song are arrays of
  // four, and the fingerprint is the song's third value.
  const json elenco = json::array({"1.0", "elenco", "Set", nullptr, json::array({json::array({"Ronda", nullptr, nullptr,
                                                                                              nullptr})}),
                                   json::array({json::array({"T", nullptr, "FP", 240})})});
  const auto set = parse_elenco_document(elenco.dump());
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->danza_nombres, (std::vector<std::string>{"Ronda"}));
  EXPECT_EQ(set->cancion_fingerprints.at(0), "FP");
}

// Each case changes one value of a valid document; the refusal names the fault and where.
TEST(ExchangeDocumentsTest, RefusesWhatBreaksTheTablesWithLineAndColumn) {
  auto with_item = [](const char* key, json value) {
    ExchangeItemJson it;
    it.fields[key] = std::move(value);
    return session_document({it}, {}).dump(2);
  };
  auto with_sesion = [](const char* key, json value) {
    json d = session_document({}, {});
    d["sesion"][key] = std::move(value);
    return d.dump(2);
  };
  // Leaving a key out is a different case from writing null: notas_publicas may be absent but may
  // not be null.
  auto without_sesion = [](const char* key) {
    json d = session_document({}, {});
    d["sesion"].erase(key);
    return d.dump(2);
  };
  const std::string base = session_document({}, {}).dump(2);
  // An i32 field refuses 2.0 and 1e3 although both are whole, and 2147483648 is one past the
  // largest i32; an f64 field also takes the integer 2. The exponent is written by hand because a
  // dump would give 1000.0. In the duplicate key case the second key's opening quote is character
  // 25, counted from 1. The 200 nested lists sit under an unknown key, so the depth limit also
  // holds for values that are skipped.
  const std::vector<ReadCase> cases = {
      {"posicion written 2.0", with_item("posicion", 2.0), "invalid type: floating point `2.0`, expected i32 at line"},
      {"posicion with exponent", R"({"format_version":"1.0","sesion":)" + json(session_document({}, {})["sesion"]).dump() +
                                     R"(,"items":[{"posicion":1e3}],"tags":[],"grupos":[]})",
       "invalid type: floating point `1000.0`, expected i32 at line 1"},
      {"posicion beyond i32", with_item("posicion", 2147483648LL), "invalid value: integer `2147483648`, expected i32"},
      {"start mark as an integer", with_item("marcador_inicio_seg", 2), ""},
      {"start mark as text", with_item("marcador_inicio_seg", "2"), "invalid type: string \"2\", expected f64"},
      {"flag null", with_item("fade_in_activo", nullptr), "invalid type: null, expected a boolean"},
      {"notas_publicas null", with_sesion("notas_publicas", nullptr), "invalid type: null, expected a boolean"},
      {"notas_publicas absent", without_sesion("notas_publicas"), ""},
      {"created_at absent", without_sesion("created_at"), "missing field `created_at` at line "},
      {"picture byte 256", with_sesion("imagen", json::array({1, 256})), "invalid value: integer `256`, expected u8"},
      {"sesion a number", [&] {
         json d = session_document({}, {});
         d["sesion"] = 3;
         return d.dump();
       }(),
       "invalid type: integer `3`, expected struct Sesion at line 1"},
      {"item a text", [&] {
         json d = session_document({}, {});
         d["items"] = json::array({"x"});
         return d.dump();
       }(),
       "expected struct BiodanzaExportItem"},
      {"duplicate key", R"({"format_version":"1.0","format_version":"1.0"})", "duplicate field `format_version` at line 1 column 25"},
      {"trailing junk", base + " x", "trailing characters"},
      {"trailing white space", base + " \n\t\r", ""},
      {"short array", R"(["1.0","session"])", "invalid length 2, expected struct BiodanzaExportData with 6 elements"},
      {"unknown keys at every level", [&] {
         // Unknown keys are skipped in the document, in the session and in an item, whether they
         // hold an object, true or null.
         json d = session_document({ExchangeItemJson{}}, {});
         d["extra"] = json::object({{"deep", json::array({1, 2})}});
         d["sesion"]["otro"] = true;
         d["items"][0]["mas"] = nullptr;
         return d.dump();
       }(),
       ""},
      {"tags not texts", [&] {
         json d = session_document({}, {});
         d["tags"] = json::array({1});
         return d.dump();
       }(),
       "invalid type: integer `1`, expected a string"},
      {"grupos missing", [&] {
         json d = session_document({}, {});
         d.erase("grupos");
         return d.dump();
       }(),
       "missing field `grupos`"},
      {"nested too deep", R"({"extra":)" + std::string(200, '[') + std::string(200, ']') + "}", "recursion limit exceeded"},
      {"bad escape", R"({"format_version":"\x"})", "invalid escape"},
  };
  expect_reads(cases, parse_session_document);
}

// Each refusal starts with the path of the value at fault, the way argument errors name theirs,
// and ends with the place in the text; a fault of the document as a whole has no path.
TEST(ExchangeDocumentsTest, RefusalsNameThePathOfTheValueAtFault) {
  // Four default items, so that a case can put its fault at items[1] or items[3] and prove that
  // the path carries the item's real index.
  auto document = [](auto&& change) {
    json d = session_document(std::vector<ExchangeItemJson>(4), {"Agua"});
    change(d);
    return d.dump();
  };
  // Edits the text itself, for faults a json value cannot hold: a repeated key, an escaped key, a
  // raw tab in a string. It changes the first match, which lies in items[0]. If nothing matches,
  // the failure is recorded and the text comes back unchanged.
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string plain = document([](json&) {});
  // The "x" at index 7 stands where a decimal number is due. In a record written as an array there
  // is no key to name, so the path gives the index: items[0][7].
  const json as_values = json::array({0, nullptr, nullptr, nullptr, nullptr, false, nullptr, "x", nullptr, false, 0, false,
                                      0, false, nullptr, false});
  struct Case {
    std::string text;
    std::string message;  // what comes before " at line "
    bool elenco = false;
  };
  const std::vector<Case> cases = {
      {document([](json& d) { d["items"][3]["fade_in_segundos"] = "dos"; }),
       "`items[3].fade_in_segundos`: invalid type: string \"dos\", expected f64"},
      {document([](json& d) { d["sesion"].erase("created_at"); }), "`sesion.created_at`: missing field `created_at`"},
      {document([](json& d) { d["items"][1] = "x"; }),
       "`items[1]`: invalid type: string \"x\", expected struct BiodanzaExportItem"},
      {replaced(plain, R"("notas":null)", R"("notas":null,"notas":"b")"), "`items[0].notas`: duplicate field `notas`"},
      {document([](json& d) { d["sesion"]["imagen"] = json::array({1, 256}); }),
       "`sesion.imagen[1]`: invalid value: integer `256`, expected u8"},
      {document([](json& d) { d["tags"] = json::array({"a", "b", 7}); }),
       "`tags[2]`: invalid type: integer `7`, expected a string"},
      {document([&](json& d) { d["items"] = json::array({as_values}); }),
       "`items[0][7]`: invalid type: string \"x\", expected f64"},
      {replaced(plain, R"("fade_in_segundos":0.0)", R"("fade\u005fin_segundos":"dos")"),
       "`items[0].fade_in_segundos`: invalid type: string \"dos\", expected f64"},
      {replaced(plain, R"("notas":null)", "\"notas\":\"a\tb\""),
       "`items[0].notas`: control character (\\u0000-\\u001F) found while parsing a string"},
      {plain.substr(0, plain.find(R"("notas":null)") + 12), "`items[0].notas`: EOF while parsing an object"},
      {"5", "invalid type: integer `5`, expected struct BiodanzaExportData"},
      {plain + " x", "trailing characters"},
      {R"({"format_version":"1.0","export_type":"elenco","elenco_nombre":"x","danzas":[],"canciones":[{"titulo":"t"},{"titulo":"u","duracion_segundos":"240"}]})",
       "`canciones[1].duracion_segundos`: invalid type: string \"240\", expected f64", true},
      {R"({"format_version":"1.0","export_type":"elenco","elenco_nombre":"x","danzas":[{"alias":"r"}],"canciones":[]})",
       "`danzas[0].nombre`: missing field `nombre`", true},
  };
  // The two readers return different types, so both are reduced to the message. A text wrongly
  // accepted gives an empty string, which matches no expectation.
  auto refusal = [](const Case& c) -> std::string {  // empty when read
    if (c.elenco) {
      const auto r = parse_elenco_document(c.text);
      return r ? "" : r.error().message();
    }
    const auto r = parse_session_document(c.text);
    return r ? "" : r.error().message();
  };
  for (const auto& c : cases) {
    const std::string message = refusal(c);
    // 9 is the length of " at line ". Comparing the start of the message, and not searching in it,
    // makes a missing or an unexpected path fail.
    EXPECT_EQ(message.substr(0, c.message.size() + 9), c.message + " at line ") << message;
  }
}

TEST(ExchangeDocumentsTest, ReadsTheSongSetDocumentStrictly) {
  // In the last row the object closes at column 94, so the second brace, at column 95, is the
  // fault. An empty name and empty lists are accepted, and a song's length may be 240 or 240.5 but
  // not a text.
  const std::vector<ReadCase> cases = {
      {"as written", testing::elenco_document({"Ronda"}, {"FP"}).dump(2), ""},
      {"description absent", R"({"format_version":"1.0","export_type":"elenco","elenco_nombre":"","danzas":[],"canciones":[]})", ""},
      {"danzas missing", R"({"format_version":"1.0","export_type":"elenco","elenco_nombre":"x","canciones":[{"titulo":"t"}]})",
       "missing field `danzas`"},
      {"duration as text", R"({"format_version":"1.0","export_type":"elenco","elenco_nombre":"x","danzas":[],"canciones":[{"titulo":"t","duracion_segundos":"240"}]})",
       "invalid type: string \"240\", expected f64"},
      {"duration whole and decimal", R"({"format_version":"1.0","export_type":"elenco","elenco_nombre":"x","danzas":[],"canciones":[{"titulo":"t","duracion_segundos":240},{"titulo":"u","duracion_segundos":240.5}]})",
       ""},
      {"canciones an object", R"({"format_version":"1.0","export_type":"elenco","elenco_nombre":"x","danzas":[],"canciones":{}})",
       "invalid type: map, expected a sequence"},
      {"seven values", R"(["1.0","elenco","x",null,[],[],1])", "invalid length 7, expected struct ElencoExportData with 6 elements"},
      {"junk after the brace", R"({"format_version":"1.0","export_type":"elenco","elenco_nombre":"x","danzas":[],"canciones":[]}})",
       "trailing characters at line 1 column 95"},
  };
  expect_reads(cases, parse_elenco_document);
}

TEST(ExchangeDocumentsTest, OnlyAnObjectWithExportTypeExactlyElencoIsASongSet) {
  // The function looks at one key and does not check the rest: the first text gives true although
  // it has no danzas, which parse_elenco_document would refuse. The match is exact in case, spaces
  // and type.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"export_type":"elenco"})", true},
      {R"({"export_type":"session","export_type":"elenco"})", true},  // the last of a repeated key counts
      {R"({"export_type":"Elenco"})", false},
      {R"({"export_type":" elenco"})", false},
      {R"({"export_type":1})", false},
      {R"({})", false},
      {R"(["elenco"])", false},
      {R"("elenco")", false},
  };
  for (const auto& [text, elenco] : cases) EXPECT_EQ(is_elenco_document(text), elenco) << text;
  // The text has to be one whole JSON value, so a second value after a fitting object gives false.
  // Empty text also gives a plain false.
  EXPECT_FALSE(is_elenco_document(R"({"export_type":"elenco"} [])"));
  EXPECT_FALSE(is_elenco_document(""));
}

}  // namespace
}  // namespace marvolt::import
