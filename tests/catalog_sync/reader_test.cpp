// The strict reader of the catalogue document: the document's own checks, then every field
// kind and record shape, each case by its exact text.
#include <gtest/gtest.h>

#include "catalog_sync/payload_reader.hpp"
#include "core/json_tree.hpp"
#include "support/catalog_sync_payload.hpp"

namespace marvolt::catalog_sync {
namespace {

namespace cat = testing::catalog;
using json = nlohmann::ordered_json;

// Folds both outcomes into one string, so a test can compare a whole answer with one text: ok for
// a document that is read, otherwise the error's code, a colon and its detail.
std::string refusal(const std::string& text) {
  auto r = parse_catalog_payload(text);
  return r ? std::string("ok") : r.error().display();
}

// The document with one list holding a record given as text.
std::string with(const char* list, const std::string& record) {
  // The other lists come from cat::document(), so a refusal can be laid to the one record put in.
  // The record must itself be well-formed JSON, because json::parse throws on anything else before
  // the reader is reached.
  json doc = cat::document();
  // Assignment replaces the list if the document already has it and adds it if not, which lets the
  // same helper serve lists that are optional in the document.
  doc[list] = json::array({json::parse(record)});
  return doc.dump();
}

// The order of the checks is JSON syntax and depth, then the version, then the shape. Several
// texts here hold more than one fault, and the expected answer shows which check came first.
TEST(CatalogSyncReader, TheDocumentIsCheckedBeforeItsRecords) {
  // The outer object, the canciones list and the song are three levels, so the brackets reach
  // level 133. The text also lacks artistas and asociaciones, and its song has none of its own
  // fields, so an answer about shape would mean the depth was looked at too late.
  const std::string deep130 = R"({"version":2,"danzas":[],"canciones":[{"essentiaData":)" + std::string(130, '[') +
                              std::string(130, ']') + "}]}";
  // The object is one level and the 126 brackets bring it to 127, the deepest nesting accepted.
  // The unknown key x is passed over, but its value still counts towards the depth.
  const std::string deep127 = "{" + std::string(R"("x":)") + std::string(126, '[') + std::string(126, ']') +
                              R"(,"danzas":[],"canciones":[],"artistas":[],"asociaciones":[]})";
  // One bracket more makes 128 levels and is refused. The opening brace, the quoted x and the
  // colon fill columns 1 to 5, so the 127th bracket, which opens level 128, stands at column 132,
  // the place the message gives.
  const std::string deep128 = "{" + std::string(R"("x":)") + std::string(127, '[') + std::string(127, ']') + "}";
  struct Case {
    std::string text, expected;
  };
  // An expected text that ends in a space is compared as a prefix, any other exactly. An absent
  // version and a null one are both accepted, while 0, 2.0 and true are refused with the value
  // quoted as written. Version 3 is refused before the faulty danzas beside it is looked at. With
  // every list missing, danzas is the one reported. A null counts is a type fault and is reported
  // although other lists are missing too. The list elencos may be left out but may not be null.
  const std::vector<Case> cases = {
      {"{}", "INVALID_PAYLOAD_SHAPE: missing field `danzas`"},
      {"[]", "INVALID_PAYLOAD_SHAPE: payload must be a JSON object"},
      {R"("text")", "INVALID_PAYLOAD_SHAPE: payload must be a JSON object"},
      {"12", "INVALID_PAYLOAD_SHAPE: payload must be a JSON object"},
      {R"({"version":0})", "INVALID_PAYLOAD_VERSION: payload.version must be a positive integer, got 0"},
      {R"({"version":-5})", "INVALID_PAYLOAD_VERSION: payload.version must be a positive integer, got -5"},
      {R"({"version":2.0})", "INVALID_PAYLOAD_VERSION: payload.version must be a positive integer, got 2.0"},
      {R"({"version":true})", "INVALID_PAYLOAD_VERSION: payload.version must be a positive integer, got true"},
      {R"({"version":"2"})", "INVALID_PAYLOAD_VERSION: payload.version must be a positive integer, got \"2\""},
      {R"({"version":3,"danzas":7})",
       "UNSUPPORTED_PAYLOAD_VERSION: payload.version=3 is newer than this client's max known version (2). Upgrade "
       "the client to consume this catalog."},
      {R"({"version":null,"danzas":[],"canciones":[],"artistas":[],"asociaciones":[]})", "ok"},
      {R"({"danzas":[],"canciones":[],"artistas":[],"asociaciones":[]})", "ok"},
      {deep127, "ok"},
      {deep128, "INVALID_PAYLOAD_JSON: recursion limit exceeded at line 1 column 132"},
      {"{", "INVALID_PAYLOAD_JSON: "},
      {R"({"danzas":[]} x)", "INVALID_PAYLOAD_JSON: "},
      {R"({"version":9,"counts":null})", "UNSUPPORTED_PAYLOAD_VERSION: "},
      {R"({"counts":null,"danzas":[]})", "INVALID_PAYLOAD_SHAPE: invalid type: null, expected a map"},
      {R"({"counts":{"a":"1"},"danzas":[]})", "INVALID_PAYLOAD_SHAPE: invalid type: string \"1\", expected i32"},
      {R"({"elencos":null,"danzas":[],"canciones":[],"artistas":[],"asociaciones":[]})",
       "INVALID_PAYLOAD_SHAPE: invalid type: null, expected a sequence"},
      {R"({"portadasAlbum":null,"danzas":[],"canciones":[],"artistas":[],"asociaciones":[]})",
       "INVALID_PAYLOAD_SHAPE: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    const std::string got = refusal(c.text);
    // The trailing space marks texts whose ending is the JSON parser's own wording. An expected
    // text must never be empty, since back() on an empty string is undefined.
    if (c.expected.back() == ' ') {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.text << " -> " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
  EXPECT_TRUE(refusal(deep130).starts_with("INVALID_PAYLOAD_JSON: ")) << "before any version or shape check";
}

// Separates three states of an optional part of the document: present but empty, absent, and null.
TEST(CatalogSyncReader, OptionalListsAndDefaultsOfTheDocument) {
  json doc = cat::document();
  // An empty list must come back as a list with nothing in it, not as no list, so that a reader of
  // the payload can tell the two apart.
  doc["elencoCarpetas"] = json::array();
  doc["traducciones"] = json::array();
  // A null flag is accepted and reads as false.
  doc["requiresLocalWipe"] = nullptr;
  // An unknown key with a nested value must neither be refused nor disturb the fields around it.
  doc["unknown"] = {{"anything", json::array({1, "x"})}};
  auto p = parse_catalog_payload(doc.dump()).value();
  EXPECT_TRUE(p.counts.empty());
  EXPECT_TRUE(p.elencos.empty());
  // An assertion and not an expectation, because the next line dereferences the optional.
  ASSERT_TRUE(p.elenco_carpetas);
  EXPECT_TRUE(p.elenco_carpetas->empty());
  ASSERT_TRUE(p.traducciones);
  EXPECT_TRUE(p.traducciones->danzas.empty() && p.traducciones->enums.empty());
  EXPECT_FALSE(p.requires_local_wipe);
  // The same document is read again with one key removed and the other set to null; both now come
  // back as no value. Null is allowed for traducciones but refused for elencos, so the two kinds
  // of optional key are not interchangeable.
  doc.erase("elencoCarpetas");
  doc["traducciones"] = nullptr;
  p = parse_catalog_payload(doc.dump()).value();
  EXPECT_FALSE(p.elenco_carpetas);
  EXPECT_FALSE(p.traducciones);
}

TEST(CatalogSyncReader, KeysAreReadInByteOrderAndTheLastDuplicateWins) {
  // A faulty artist beats a faulty dance: "artistas" sorts before "danzas".
  json doc = cat::document();
  // Both ids are integers where text is wanted, so the two faults are of the same kind, and only
  // the number quoted in the message, 2 and not 1, shows which list was read first.
  doc["danzas"] = json::array({{{"id", 1}}});
  doc["artistas"] = json::array({{{"id", 2}}});
  EXPECT_EQ(refusal(doc.dump()), "INVALID_PAYLOAD_SHAPE: invalid type: integer `2`, expected a string");
  // Of a bad alias and a bad name the alias is reported; a type fault comes before a missing field.
  json d = cat::danza("d1", "a");
  // The same device inside one record: 1 marks the alias and 2 the name, and the message quotes 1.
  d["alias"] = 1;
  d["nombre"] = 2;
  EXPECT_EQ(refusal(with("danzas", d.dump())), "INVALID_PAYLOAD_SHAPE: invalid type: integer `1`, expected a string");
  // A fresh record, so the faults put into d do not carry over. Here code is missing and eliminado
  // has the wrong type, and only the wrong type is reported.
  json e = cat::danza("d1", "a");
  e.erase("code");
  e["eliminado"] = 1;
  EXPECT_EQ(refusal(with("danzas", e.dump())), "INVALID_PAYLOAD_SHAPE: invalid type: integer `1`, expected a boolean");
  // The later "nombre" is the one kept.
  std::string text = cat::danza("d1", "a").dump();
  text.insert(1, R"("nombre":"first",)");
  text.insert(text.size() - 1, R"(,"nombre":"last")");
  EXPECT_EQ(parse_catalog_payload(with("danzas", text)).value().danzas[0].nombre, "last");
}

// One row of the table below: the record is placed alone in the named list, and the name labels
// the row when it fails.
struct FieldCase {
  std::string name;
  const char* list;
  std::string record;
  std::string expected;  // "ok" or the detail after INVALID_PAYLOAD_SHAPE
};

TEST(CatalogSyncReader, FieldKindsAndRecordShapes) {
  // Lays the patch over a valid dance, key by key, so a row differs from an accepted record only
  // in the fields it names. Only top-level keys are replaced; a nested list is given whole. The
  // library writes the double 1.0 as 1.0, not 1, so a floating point value is still one when the
  // reader meets it.
  auto danza = [](json patch) {
    json d = cat::danza("d1", "ronda");
    for (auto& [k, v] : patch.items()) d[k] = v;
    return d.dump();
  };
  // Does for a song what the helper above does for a dance; the base song is linked to artist a1.
  auto cancion = [](json patch) {
    json c = cat::cancion("c1", "tema", "a1");
    for (auto& [k, v] : patch.items()) c[k] = v;
    return c.dump();
  };
  // A dance in array form, 14 items through updatedAt.
  json dance14 = json::array({"d1", "ronda", "Ronda", nullptr, nullptr, nullptr, nullptr, true, nullptr, 1, false,
                              nullptr, cat::kAt, cat::kAt});
  // The length named in a refusal is the position where a needed item was not found, not the
  // number of items given: the 14-item dance is reported as length 15, and with these two more
  // items it is accepted.
  json dance16 = dance14;
  dance16.push_back(false);
  dance16.push_back(nullptr);
  // Sixteen items, four nulls, a list and a null make 22, one more than the 21 the record has.
  // Item 21 is an empty list and not null, so that everything before the surplus item can be read
  // and the length is the only fault.
  json dance22 = dance16;
  for (int i = 0; i < 4; ++i) dance22.push_back(nullptr);
  dance22.push_back(json::array());
  dance22.push_back(nullptr);
  // Three texts, 21 nulls from the loop, five values and the list of links make 30 items. The
  // record has 31 elements, so this is a song whose last item is left out, and that is accepted.
  json song30 = json::array({"c1", "tema", "Tema"});
  for (int i = 3; i < 24; ++i) song30.push_back(nullptr);
  // Each value is wrapped in json because a braced list in a range-for needs one common element
  // type.
  for (json v : {json(1), json(false), json(nullptr), json(cat::kAt), json(cat::kAt)}) song30.push_back(v);
  // The link is in array form too, so array records are also read when nested in one another.
  song30.push_back(json::array({json::array({"a1", "principal", 0})}));
  // Without the list of links the song has 29 items and is refused, which shows that item 30 is
  // required while item 31 is not.
  json song29 = song30;
  song29.erase(song29.end() - 1);
  // Two nulls more make 32 items, one over the 31 elements.
  json song32 = song30;
  song32.push_back(nullptr);
  song32.push_back(nullptr);

  // The rows for syncVersion stand at the edges of 32 bits: -2147483648 is accepted and 2147483648
  // is refused as an invalid value, not an invalid type, because it is an integer out of range. A
  // folder's orden has 64 bits, so 5000000000 passes. No number is converted to fit: 1.0 is not an
  // integer, and 1 or 0 is not a boolean. A source may leave out only the last of its 8 items. The
  // association's eliminado holds text and still passes, since that key is not checked there.
  const std::vector<FieldCase> cases = {
      {"syncVersion float", "danzas", danza({{"syncVersion", 1.0}}), "invalid type: floating point `1.0`, expected i32"},
      {"syncVersion range", "danzas", danza({{"syncVersion", 2147483648LL}}),
       "invalid value: integer `2147483648`, expected i32"},
      {"syncVersion min", "danzas", danza({{"syncVersion", -2147483648LL}}), "ok"},
      {"esOficial 1", "danzas", danza({{"esOficial", 1}}), "invalid type: integer `1`, expected a boolean"},
      {"code 7", "danzas", danza({{"code", 7}}), "invalid type: integer `7`, expected a string"},
      {"contenidosFuente null", "danzas", danza({{"contenidosFuente", nullptr}}),
       "invalid type: null, expected a sequence"},
      {"dance as text", "danzas", R"("d1")", "invalid type: string \"d1\", expected struct PayloadDanza"},
      {"dance 14 items", "danzas", dance14.dump(), "invalid length 15, expected struct PayloadDanza with 21 elements"},
      {"dance 16 items", "danzas", dance16.dump(), "ok"},
      {"dance 22 items", "danzas", dance22.dump(), "invalid length 22, expected fewer elements in array"},
      {"level as text", "danzas", danza({{"niveles", json::array({"x"})}}),
       "invalid type: string \"x\", expected struct PayloadDanzaNivel"},
      {"level short", "danzas", danza({{"niveles", json::array({json::array({"d1"})})}}),
       "invalid length 1, expected struct PayloadDanzaNivel with 2 elements"},
      {"level long", "danzas", danza({{"niveles", json::array({json::array({"d1", 1, 2})})}}),
       "invalid length 3, expected fewer elements in array"},
      {"level object without danzaId", "danzas", danza({{"niveles", json::array({{{"nivelId", 1}}})}}),
       "missing field `danzaId`"},
      {"level 2.0", "danzas", danza({{"niveles", json::array({{{"danzaId", "d1"}, {"nivelId", 2.0}}})}}),
       "invalid type: floating point `2.0`, expected i32"},
      {"line esPrincipal 1", "danzas",
       danza({{"lineasVivencia", json::array({{{"danzaId", "d1"}, {"lineaVivenciaId", 1}, {"esPrincipal", 1}}})}}),
       "invalid type: integer `1`, expected a boolean"},
      {"source of 7 items", "danzas",
       danza({{"contenidosFuente", json::array({json::array({"f1", "d1", "e1", 1, cat::kAt, cat::kAt, nullptr})})}}),
       "ok"},
      {"source of 6 items", "danzas",
       danza({{"contenidosFuente", json::array({json::array({"f1", "d1", "e1", 1, cat::kAt, cat::kAt})})}}),
       "invalid length 6, expected struct PayloadDanzaContenidoFuente with 8 elements"},
      {"block without orden", "danzas",
       danza({{"contenidosFuente",
               json::array({{{"id", "f1"}, {"danzaId", "d1"}, {"elencoId", "e1"}, {"syncVersion", 1},
                             {"createdAt", cat::kAt}, {"updatedAt", cat::kAt},
                             {"bloques", json::array({{{"clave", "k"}, {"contenido", "c"}}})}}})}}),
       "missing field `orden`"},
      {"song without artistas key", "canciones", [&] { json c = cat::cancion("c1", "t", "a1"); c.erase("artistas"); return c.dump(); }(),
       "missing field `artistas`"},
      {"song artistas null", "canciones", cancion({{"artistas", nullptr}}), "invalid type: null, expected a sequence"},
      {"song albumAnio 2024.0", "canciones", cancion({{"albumAnio", 2024.0}}),
       "invalid type: floating point `2024.0`, expected i32"},
      {"song bpm text", "canciones", cancion({{"bpm", "120"}}), "invalid type: string \"120\", expected f64"},
      {"song eliminado 0", "canciones", cancion({{"eliminado", 0}}), "invalid type: integer `0`, expected a boolean"},
      {"song 30 items", "canciones", song30.dump(), "ok"},
      {"song 29 items", "canciones", song29.dump(), "invalid length 29, expected struct PayloadCancion with 31 elements"},
      {"song 32 items", "canciones", song32.dump(), "invalid length 32, expected fewer elements in array"},
      {"link orden 1.5", "canciones",
       cancion({{"artistas", json::array({{{"artistaId", "a1"}, {"rol", "feat"}, {"orden", 1.5}}})}}),
       "invalid type: floating point `1.5`, expected i32"},
      {"fingerprint of 3 items", "canciones", cancion({{"fingerprints", json::array({json::array({"fp", 1, nullptr})})}}),
       "ok"},
      {"fingerprint without text", "canciones", cancion({{"fingerprints", json::array({{{"lufs", 1}}})}}),
       "missing field `fingerprint`"},
      {"folder orden beyond 32 bits", "elencoCarpetas",
       R"({"id":"f","elencoId":"e","orden":5000000000,"nombre":"n","canciones":[]})", "ok"},
      {"folder orden beyond 64 bits", "elencoCarpetas",
       R"({"id":"f","elencoId":"e","orden":10000000000000000000,"nombre":"n","canciones":[]})",
       "invalid value: integer `10000000000000000000`, expected i64"},
      {"folder without canciones", "elencoCarpetas", R"({"id":"f","elencoId":"e","orden":1,"nombre":"n"})",
       "missing field `canciones`"},
      {"cover fuente null", "portadasAlbum",
       R"({"id":"p","album":null,"fuente":null,"syncVersion":1,"eliminado":false,"createdAt":"t","updatedAt":"t"})",
       "invalid type: null, expected a string"},
      {"cover of 9 values", "portadasAlbum", R"(["p",null,null,null,"catalogo",1,false,null,"t"])",
       "invalid length 9, expected struct PayloadPortadaAlbum with 10 elements"},
      {"set link as array", "elencoDanzas", R"(["e1","d1"])", "ok"},
      {"association with eliminado", "asociaciones",
       R"({"id":"a","danzaId":"d","cancionId":"c","origenTipo":"oficial","contadorSocial":0,"syncVersion":1,"createdAt":"t","updatedAt":"t","eliminado":"x"})",
       "ok"},
  };
  for (const auto& c : cases) {
    // The value 10000000000000000000 is too large for a signed 64-bit integer but fits an unsigned
    // one, so it passes through the helper's parse and dump unchanged and reaches the reader as
    // written.
    const std::string got = refusal(with(c.list, c.record));
    // The rows hold only the detail, and the code is added here, so this table can express shape
    // refusals and nothing else; version and syntax errors belong to the first test.
    const std::string want = c.expected == "ok" ? "ok" : "INVALID_PAYLOAD_SHAPE: " + c.expected;
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(CatalogSyncReader, TranslationsShapes) {
  // Sets the whole traducciones value from text, which allows values that are not objects.
  auto trad = [](const std::string& value) {
    json doc = cat::document();
    doc["traducciones"] = json::parse(value);
    return refusal(doc.dump());
  };
  // Both the object form and the array form may be empty; each list inside then takes its default.
  EXPECT_EQ(trad("{}"), "ok");
  EXPECT_EQ(trad("[]"), "ok");
  // The traducciones key itself may be null, as an earlier test shows, but a list inside it may
  // not.
  EXPECT_EQ(trad(R"({"danzas":null})"), "INVALID_PAYLOAD_SHAPE: invalid type: null, expected a sequence");
  // The lists are themselves empty and valid, so the number of them is the only thing wrong.
  EXPECT_EQ(trad("[[],[],[],[]]"), "INVALID_PAYLOAD_SHAPE: invalid length 4, expected fewer elements in array");
  EXPECT_EQ(trad(R"("x")"), "INVALID_PAYLOAD_SHAPE: invalid type: string \"x\", expected struct PayloadTraducciones");
  // Text that looks like a number is not converted to one.
  EXPECT_EQ(trad(R"({"enums":[{"tabla":"nivel","idEnum":"3","idioma":"en","nombre":"n"}]})"),
            "INVALID_PAYLOAD_SHAPE: invalid type: string \"3\", expected i32");
  EXPECT_EQ(trad(R"({"danzas":[{"danzaId":"d","nombre":"n"}]})"), "INVALID_PAYLOAD_SHAPE: missing field `idioma`");
}

// Covers values that are accepted in more than one form or left out, and what the payload then
// holds.
TEST(CatalogSyncReader, ValuesAreKeptAsGiven) {
  json doc = cat::document();
  json c = cat::cancion("c1", "t", "a1");
  // An integer is accepted where a floating point number is wanted and reads as 120.0, whereas the
  // text 120 is refused in the table above.
  c["bpm"] = 120;
  // A nested value of mixed kinds, with a null inside and its keys out of order, is accepted here;
  // the test asks only that something was kept.
  c["essentiaData"] = {{"b", 1}, {"a", json::array({true, nullptr})}};
  // Null means no fingerprints, while a null artistas on the same song would be refused.
  c["fingerprints"] = nullptr;
  doc["canciones"] = json::array({c});
  json d = cat::danza("d1", "r");
  d.erase("isCanonical");
  // Null is allowed for this list and gives no value, unlike contenidosFuente, where null is a
  // type fault.
  d["lineasVivencia"] = nullptr;
  doc["danzas"] = json::array({d});
  const auto p = parse_catalog_payload(doc.dump()).value();
  EXPECT_EQ(p.canciones[0].bpm, 120.0);
  ASSERT_TRUE(p.canciones[0].essentia_data);
  EXPECT_FALSE(p.canciones[0].fingerprints);
  EXPECT_FALSE(p.danzas[0].is_canonical);
  EXPECT_FALSE(p.danzas[0].lineas_vivencia);
  // Tested with empty() and not for presence, because this list always exists in the record read
  // and at most has nothing in it.
  EXPECT_TRUE(p.danzas[0].contenidos_fuente.empty());
}

// These two rules look at what a song means, not at its field types: both songs pass every type
// check and are refused afterwards.
TEST(CatalogSyncReader, SongChecksNameTheSongAndTheLink) {
  json doc = cat::document();
  // This song is valid, with a1 as its artist. It stands first so that the index in the messages
  // has to be 1, which a reader that always reported the first song would get wrong.
  json empty = cat::cancion("c0", "ok", "a1");
  json none = cat::cancion("c1", "sin-artista", "a1");
  // An empty list has the right type, so this refusal is a different one from the type fault that
  // a null list gives.
  none["artistas"] = json::array();
  doc["canciones"] = json::array({empty, none});
  EXPECT_EQ(refusal(doc.dump()), "INVALID_PAYLOAD_SHAPE: cancion[1] (code=sin-artista) must have at least one artista (R1)");
  json capital = cat::cancion("c1", "x", "a1");
  // The new link follows the one to a1 and so has index 1. The role differs from an accepted one
  // only in its capital letter, which shows that roles are compared exactly.
  capital["artistas"].push_back({{"artistaId", "a2"}, {"rol", "Principal"}, {"orden", 1}});
  doc["canciones"] = json::array({empty, capital});
  EXPECT_EQ(refusal(doc.dump()),
            "INVALID_PAYLOAD_SHAPE: cancion[1].artistas[1] has invalid rol 'Principal' (must be principal|feat|compositor)");
}

}  // namespace
}  // namespace marvolt::catalog_sync
