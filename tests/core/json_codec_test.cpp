#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <map>

#include "core/json_codec.hpp"
#include "core/json_list_text.hpp"

namespace marvolt::testing_codec {
struct Inner {
  std::string nombre;
  std::optional<int32_t> nivel;
};
struct Filtro {
  std::optional<std::string> texto;
  std::vector<std::string> ids;
  int32_t limite = 0;
  std::optional<Inner> inner;
};
}  // namespace marvolt::testing_codec

MV_RECORD(marvolt::testing_codec::Inner, nombre, nivel);
MV_RECORD(marvolt::testing_codec::Filtro, texto, ids, limite, inner);

namespace marvolt::testing_codec {
struct CamelEntrada {
  std::string linea_vivencia_id;
  int32_t orden = 0;
  std::vector<std::string> categorias{"base"};
  std::optional<std::string> uri_apple_music;
  std::optional<int32_t> nivel;
  bool es_oficial = false;
};
struct PlainEntrada {
  std::string danza_id;
  int32_t orden = 3;
  std::optional<std::string> notas;
};
}  // namespace marvolt::testing_codec

MV_RECORD_CAMEL(marvolt::testing_codec::CamelEntrada, linea_vivencia_id, (orden, kDefault),
                (categorias, "tags", kDefault), (uri_apple_music, "uriAppleMusicLink"), (nivel, kOmitNull),
                es_oficial);
MV_RECORD(marvolt::testing_codec::PlainEntrada, danza_id, (orden, kDefault), (notas, "nota", kOmitNull));

namespace marvolt::testing_codec {
struct Tramo {
  int32_t desde = 0;
  std::optional<int32_t> hasta;
  bool operator==(const Tramo&) const = default;
};
struct Pase {
  std::string id;
  Tramo tramo;
  bool fin = false;
  bool operator==(const Pase&) const = default;
};
}  // namespace marvolt::testing_codec

MV_RECORD(marvolt::testing_codec::Tramo, desde, hasta);
MV_RECORD(marvolt::testing_codec::Pase, id, (tramo, kInline), fin);

namespace marvolt::testing_codec {
enum class Nivel { Bajo, Alto };
// Every kind of member a record's text is written with, keys that need an escape among them.
struct Rincon {
  std::optional<std::string> nota;  // left out when empty: the member behind it is then the first
  std::string texto;
  int8_t i8 = 0;
  uint8_t u8 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double d = 0;
  float f = 0;
  bool b = false;
  std::optional<int64_t> oi;
  std::optional<std::string> os;
  std::optional<bool> ob;
  Nivel nivel = Nivel::Bajo;
  std::optional<Nivel> on;
  std::vector<std::string> lista;
  std::map<std::string, Inner> mapa;
  std::optional<Inner> inner;
  json libre;
  codec::Base64Bytes bytes;
  std::string clave_rara;
  std::optional<int32_t> rara_omitida;
};
// An inline record first, and members all of which may be left out.
struct Envoltura {
  PlainEntrada entrada;
  Tramo tramo;
  std::optional<std::string> fin;
};
struct Vacia {
  std::optional<int32_t> a;
  std::optional<std::string> b;
};
struct Anidada {
  Vacia vacia;
  std::optional<int32_t> c;
};
}  // namespace marvolt::testing_codec

MV_ENUM_TEXTS(marvolt::testing_codec::Nivel, (Bajo, "bajo"), (Alto, "al\"to"));
MV_RECORD(marvolt::testing_codec::Rincon, (nota, kOmitNull), texto, i8, u8, i16, u16, i32, u32, i64, u64, d, f, b, oi,
          os, ob, nivel, on, lista, mapa, inner, libre, bytes, (clave_rara, "cl\u00e9 \"x\"\n"),
          (rara_omitida, "\x01", kOmitNull));
MV_RECORD(marvolt::testing_codec::Envoltura, (entrada, kInline), (tramo, kInline), (fin, kOmitNull));
MV_RECORD(marvolt::testing_codec::Vacia, (a, kOmitNull), (b, kOmitNull));
MV_RECORD(marvolt::testing_codec::Anidada, (vacia, kInline), (c, kOmitNull));

namespace marvolt::testing_codec {
// Members under keys of many lengths, so that the ready keys are copied in every size of piece.
struct Claves {
  std::string a;
  std::optional<std::string> b;
  bool c = false;
  int32_t d = 0;
  std::optional<int32_t> e;
  std::string f;
  std::optional<std::string> g;
  std::string h;
  bool i = false;
  std::string j;
  std::string k;
  std::optional<std::string> l;
};
}  // namespace marvolt::testing_codec

MV_RECORD(marvolt::testing_codec::Claves, (a, ""), (b, "k"), (c, "kk"), (d, "kkkkk"), (e, "kkkkkkkkkk"),
          (f, "kkkkkkkkkkkk"), (g, "kkkkkkkkkkkkk"), (h, "kkkkkkkkkkkkkk"), (i, "kkkkkkkkkkkkkkkkkkkk"),
          (j, "kkkkkkkkkkkkkkkkkkkkkkkkkkk"), (k, "kkkkkkkkkkkkkkkkkkkkkkkkkkkk"),
          (l, "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"));

namespace marvolt::testing_codec {
namespace {

template <class T>
std::string read_error(const char* text) {
  auto r = codec::read<T>(json::parse(text));
  return r ? std::string("ok") : r.error();
}

TEST(JsonCodecTest, StrictIntegers) {
  const std::pair<const char*, const char*> cases[] = {
      {"5", "ok"},
      {"-2147483648", "ok"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"10.5", "invalid type: floating point `10.5`, expected i32"},
      {"1.0", "invalid type: floating point `1.0`, expected i32"},
      {"1e2", "invalid type: floating point `100.0`, expected i32"},
      {"\"5\"", "invalid type: string \"5\", expected i32"},
      {"null", "invalid type: null, expected i32"},
      {"true", "invalid type: boolean `true`, expected i32"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(read_error<int32_t>(in), out) << in;
  EXPECT_EQ(read_error<uint64_t>("-1"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_error<uint64_t>("18446744073709551615"), "ok");
  EXPECT_EQ(read_error<double>("3"), "ok");
}

TEST(JsonCodecTest, RecordsReadFromObjectsAndArrays) {
  auto obj = codec::read<Filtro>(json::parse(R"({"ids":["a"],"limite":3,"texto":null,"extra":1})"));
  ASSERT_TRUE(obj) << obj.error();
  EXPECT_FALSE(obj->texto);
  EXPECT_EQ(obj->limite, 3);

  auto arr = codec::read<Filtro>(json::parse(R"(["x", [], 2, ["n", 4]])"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->texto.value(), "x");
  EXPECT_EQ(arr->inner->nivel.value(), 4);

  const std::pair<const char*, const char*> errors[] = {
      {R"({"limite":1})", "missing field `ids`"},
      {R"({"ids":[1],"limite":1})", "invalid type: integer `1`, expected a string"},
      {R"({"ids":[],"limite":1,"inner":{"nivel":1}})", "missing field `nombre`"},
      {R"(["x", [], 2])", "invalid length 3, expected struct Filtro with 4 elements"},
      {R"(["x", [], 2, null, 5])", "invalid length 5, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Filtro"},
  };
  for (const auto& [in, out] : errors) EXPECT_EQ(read_error<Filtro>(in), out) << in;
}

// Text read with parse_json keeps a repeated key, so the reader sees it.
TEST(JsonCodecTest, AFieldGivenTwiceIsRefused) {
  const auto parsed = [](const char* text) { return parse_json(text).value(); };
  const std::pair<const char*, const char*> cases[] = {
      {R"({"ids":[],"limite":1,"limite":2})", "duplicate field `limite`"},
      {R"({"texto":null,"ids":[],"texto":"x","limite":1})", "duplicate field `texto`"},
      {R"({"ids":[],"limite":1,"inner":{"nombre":"a","nombre":"b"}})", "duplicate field `nombre`"},
      {R"([null,[],1,{"nombre":"a","nivel":1,"nivel":2}])", "duplicate field `nivel`"},
      {R"({"ids":[],"limite":1,"extra":1,"extra":2})", "ok"},  // keys nobody reads may repeat
  };
  for (const auto& [in, out] : cases) {
    auto r = codec::read<Filtro>(parsed(in));
    EXPECT_EQ(r ? std::string("ok") : r.error(), out) << in;
  }
  // Values read whole, and maps, keep the last of a repeated key, as the library's reader does.
  EXPECT_EQ(codec::read<json>(parsed(R"({"a":{"b":1,"b":2},"a":[3]})")).value().dump(), R"({"a":[3]})");
  EXPECT_EQ((codec::read<std::map<std::string, int32_t>>(parsed(R"({"a":1,"a":2})")).value()),
            (std::map<std::string, int32_t>{{"a", 2}}));
}

TEST(JsonCodecTest, WritingKeepsDeclarationOrderAndNullsNonFinite) {
  Filtro f;
  f.ids = {"b", "a"};
  f.limite = 7;
  EXPECT_EQ(codec::write(f).dump(), R"({"texto":null,"ids":["b","a"],"limite":7,"inner":null})");
  EXPECT_EQ(codec::write(std::nan("")).dump(), "null");
  EXPECT_EQ(codec::write(180.0).dump(), "180.0");
}

TEST(JsonCodecTest, CamelKeysAreTheMemberNamesInCamelCase) {
  static_assert(codec::camel_key<"abc_def_ghi">() == "abcDefGhi");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {codec::camel_key<"a">(), "a"},
      {codec::camel_key<"a_b">(), "aB"},
      {codec::camel_key<"abc_def_ghi">(), "abcDefGhi"},
      {codec::camel_key<"album_anio">(), "albumAnio"},
      {codec::camel_key<"id_3">(), "id3"},
      {codec::camel_key<"paso_2_fin">(), "paso2Fin"},
      {codec::camel_key<"v2_data">(), "v2Data"},
      {codec::camel_key<"nombre">(), "nombre"},
      {codec::camel_key<"isrc">(), "isrc"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  EXPECT_EQ(codec::Record<CamelEntrada>::name, "CamelEntrada");
}

TEST(JsonCodecTest, RecordEntriesTakeAKeyAndFlagsOfTheirOwn) {
  CamelEntrada e;
  e.linea_vivencia_id = "lv";
  e.orden = 4;
  e.es_oficial = true;
  const std::string written = codec::write(e).dump();
  EXPECT_EQ(written, R"({"lineaVivenciaId":"lv","orden":4,"tags":["base"],"uriAppleMusicLink":null,"esOficial":true})");
  EXPECT_EQ(codec::read<CamelEntrada>(json::parse(written)).value().orden, 4);

  // Absent members with kDefault keep their defaults; the others are required as before.
  auto r = codec::read<CamelEntrada>(json::parse(R"({"lineaVivenciaId":"x","nivel":2,"esOficial":false})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->orden, 0);
  EXPECT_EQ(r->categorias, std::vector<std::string>{"base"});
  EXPECT_EQ(r->nivel, 2);
  EXPECT_EQ(codec::write(*r).dump(),
            R"({"lineaVivenciaId":"x","orden":0,"tags":["base"],"uriAppleMusicLink":null,"nivel":2,"esOficial":false})");
  EXPECT_EQ(read_error<CamelEntrada>(R"({"lineaVivenciaId":"x"})"), "missing field `esOficial`");
  EXPECT_EQ(read_error<CamelEntrada>(R"({"linea_vivencia_id":"x","esOficial":true})"),
            "missing field `lineaVivenciaId`");

  PlainEntrada p;
  p.danza_id = "d";
  EXPECT_EQ(codec::write(p).dump(), R"({"danza_id":"d","orden":3})");
  p.notas = "n";
  EXPECT_EQ(codec::write(p).dump(), R"({"danza_id":"d","orden":3,"nota":"n"})");
  auto q = codec::read<PlainEntrada>(json::parse(R"(["d",5,"m"])"));
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(q->orden, 5);
  EXPECT_EQ(q->notas, "m");
  EXPECT_EQ(codec::read<PlainEntrada>(json::parse(R"({"danza_id":"e","nota":"m"})")).value().notas, "m");
}

// An inline member's fields stand in the outer object and array in its place, as the outer's own.
TEST(JsonCodecTest, InlineMembersSitInTheOuterForms) {
  const Pase p{"p", {1, std::nullopt}, true};
  const std::string written = R"({"id":"p","desde":1,"hasta":null,"fin":true})";
  EXPECT_EQ(codec::write(p).dump(), written);
  EXPECT_EQ(codec::to_text(p), written);
  EXPECT_EQ(codec::read<Pase>(json::parse(written)).value(), p);
  EXPECT_EQ(codec::read<Pase>(json::parse(R"(["p",1,null,true])")).value(), p);

  const std::pair<const char*, const char*> errors[] = {
      {R"({"id":"p","hasta":2,"fin":true})", "missing field `desde`"},
      {R"({"id":"p","tramo":{"desde":1},"fin":true})", "missing field `desde`"},
      {R"(["p",1])", "invalid length 2, expected struct Pase with 4 elements"},
      {R"(["p",1,null,true,5])", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& [in, out] : errors) EXPECT_EQ(read_error<Pase>(in), out) << in;
  codec::FailurePath path;
  ASSERT_FALSE(codec::read<Pase>(json::parse(R"({"id":"p","desde":"1","fin":true})")));
  EXPECT_EQ(path.below("input"), "input.desde");
}

}  // namespace
}  // namespace marvolt::testing_codec

namespace marvolt::testing_codec {
namespace {

// The text written directly is the tree's text, byte for byte.
template <class T>
void expect_same_text(const T& v) {
  for (auto handler : {json::error_handler_t::replace, json::error_handler_t::ignore})
    EXPECT_EQ(codec::to_text(v, handler), codec::write(v).dump(-1, ' ', false, handler));
}

TEST(JsonCodecTest, TextWrittenDirectlyIsTheTreesText) {
  const std::string tricky[] = {"",
                                "plain",
                                "quote \" backslash \\ slash /",
                                std::string("controls \b\t\n\f\r \x01\x1f\x7f and a NUL ") + '\0' + "!",
                                "años, canción, 日本, 🎵",
                                "cut \xc3",
                                "overlong \xc0\xaf, surrogate \xed\xa0\x80, beyond \xf4\x90\x80\x80",
                                "lone \x80 continuation"};
  for (const auto& s : tricky) expect_same_text(s);
  expect_same_text(std::vector<std::string>(std::begin(tricky), std::end(tricky)));
  for (double d : {0.0, -0.0, 1.5, 180.0, 1e300, -2.5e-8, 0.1 + 0.2, std::nan(""), std::numeric_limits<double>::infinity()})
    expect_same_text(d);
  expect_same_text(std::numeric_limits<int64_t>::min());
  expect_same_text(std::numeric_limits<uint64_t>::max());
  expect_same_text(std::vector<bool>{true, false});
  expect_same_text(std::map<std::string, std::optional<int32_t>>{{"b", 1}, {"a", std::nullopt}});
  expect_same_text(json::parse(R"({"z":[1,2.5,"x",null,{}],"a":{"k":true}})"));
  // Trees: every kind of value, the tricky texts as keys and as values, at depth.
  json tree = json::parse(R"([[],{},[[{"a":[-0.0,1e-7,-9223372036854775808,18446744073709551615]}]],false,null])");
  json texts = json::object();
  for (const auto& s : tricky) {
    texts[s] = s;
    tree.push_back(json::array({s, json::object({{s, json::array({s})}})}));
  }
  tree.push_back(texts);
  tree.push_back(json::binary({1, 2, 3}, 7));
  tree.push_back(json::binary({}));
  expect_same_text(tree);
  json deep = "end";
  for (size_t i = 0; i < kMaxJsonDepth; ++i) deep = i % 2 ? json::array({deep, i}) : json::object({{"k", deep}});
  expect_same_text(deep);
  // As the tree's writer, the strict form refuses a text that is not UTF-8, as a value or a key.
  EXPECT_EQ(codec::to_text(json::array({"ok"})), json::array({"ok"}).dump());
  EXPECT_THROW(codec::to_text(json::array({1, "cut \xc3"})), json::type_error);
  EXPECT_THROW(codec::to_text(json::object({{"\x80", 1}})), json::type_error);

  Filtro f;
  f.texto = "t\u00e9";
  f.ids = {"b", "a"};
  f.inner = Inner{"n", 3};
  expect_same_text(f);
  expect_same_text(std::vector<Filtro>{f, Filtro{}});
  PlainEntrada p;
  p.danza_id = "d";
  expect_same_text(p);
  p.notas = "n";
  expect_same_text(p);
  CamelEntrada e;
  expect_same_text(e);
  expect_same_text(std::optional<CamelEntrada>{});
}

// Records are written with their keys made once and each member's key and value together: the
// text stays the tree's for every kind of member, key and value, whichever member comes first.
TEST(JsonCodecTest, RecordTextIsTheTreesTextForEveryKindOfMember) {
  std::vector<std::string> texts = {"", "plain", "id-0123456789abcdef", "{\"n\":1}", "tab\there", "back\\slash", "\x7f del", "años 🎵",
                                    "cut \xc3", "lone \x80", std::string("nul ") + '\0'};
  for (const size_t at : {4094, 4095, 4096, 4097}) {
    texts.push_back(std::string(at, 'a') + "\"" + std::string(20, 'b'));
    texts.push_back(std::string(at, 'a') + "\xc3\xa9" + "\n");
  }
  texts.push_back(std::string(5000, '\x01'));
  std::string mixed;
  for (int i = 0; i < 9000; ++i) mixed += i % 97 == 0 ? '\\' : i % 89 == 0 ? '\n' : static_cast<char>('a' + i % 26);
  texts.push_back(mixed);

  std::vector<Rincon> all;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    const bool low = i % 2 == 0;
    Rincon r;
    if (i % 3 == 0) r.nota = t;
    r.texto = t;
    r.i8 = low ? std::numeric_limits<int8_t>::min() : std::numeric_limits<int8_t>::max();
    r.u8 = low ? 0 : std::numeric_limits<uint8_t>::max();
    r.i16 = low ? std::numeric_limits<int16_t>::min() : -1;
    r.u16 = low ? 1 : std::numeric_limits<uint16_t>::max();
    r.i32 = low ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    r.u32 = low ? 10 : std::numeric_limits<uint32_t>::max();
    r.i64 = low ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    r.u64 = low ? 0 : std::numeric_limits<uint64_t>::max();
    r.d = std::array{0.1 + 0.2, -0.0, 1e300, std::nan(""), -std::numeric_limits<double>::infinity(), 5.0}[i % 6];
    r.f = std::array{1.5f, 0.1f, std::numeric_limits<float>::infinity()}[i % 3];
    r.b = low;
    if (i % 2) r.oi = -static_cast<int64_t>(i);
    if (i % 3 != 1) r.os = t;
    if (i % 3) r.ob = i % 3 == 1;
    r.nivel = low ? Nivel::Bajo : Nivel::Alto;
    if (i % 4) r.on = Nivel::Alto;
    r.lista = {t, "x", t};
    r.mapa = {{t, Inner{t, 1}}, {"z", Inner{"", std::nullopt}}};
    if (i % 2) r.inner = Inner{t, std::nullopt};
    r.libre = json::object({{t, json::array({t, 1, nullptr})}});
    r.bytes.bytes.assign(t.begin(), t.end());
    r.clave_rara = t;
    if (i % 5 == 0) r.rara_omitida = 7;
    expect_same_text(r);
    all.push_back(std::move(r));
  }
  expect_same_text(all);
  // The strict form refuses a text that is not UTF-8 wherever it stands, as the tree's writer.
  for (const Rincon& r : all) {
    bool refused = false;
    try {
      (void)codec::write(r).dump();
    } catch (const json::type_error&) {
      refused = true;
    }
    if (refused) EXPECT_THROW((void)codec::to_text(r), json::type_error) << r.texto.substr(0, 10);
    else EXPECT_EQ(codec::to_text(r), codec::write(r).dump()) << r.texto.substr(0, 10);
  }

  // The first member written takes no comma, whether it comes inline or behind left-out ones.
  Envoltura e;
  e.entrada.danza_id = "d";
  expect_same_text(e);
  e.entrada.notas = "n";
  e.fin = "f";
  expect_same_text(std::vector<Envoltura>{e, Envoltura{}});
  EXPECT_EQ(codec::to_text(Vacia{}), "{}");
  EXPECT_EQ(codec::to_text(Anidada{}), "{}");
  EXPECT_EQ(codec::to_text(Anidada{Vacia{std::nullopt, "b"}, 3}), R"({"b":"b","c":3})");
  EXPECT_EQ(codec::to_text(std::vector<Anidada>{{}, {Vacia{1, std::nullopt}, std::nullopt}}), R"([{},{"a":1}])");
  expect_same_text(std::vector<Anidada>{{}, {Vacia{1, "x"}, 2}, {Vacia{std::nullopt, std::nullopt}, 4}});
}

// Long plain runs are taken several bytes at a time: a byte that needs escaping or checking is
// found wherever it stands in such a run, and the bytes just short of it are left as they are.
TEST(JsonCodecTest, BytesThatNeedALookAreFoundWithinLongPlainRuns) {
  const std::string marks[] = {"\"", "\\", std::string(1, '\0'), "\x01", "\x1f", "\n", "\xc3\xa9", "\xc3", "\x80",
                               "\xff", " ", "!", "\x7f", "#", "[", "]", "~"};
  for (const std::string& mark : marks) {
    for (size_t at = 0; at <= 40; ++at) {
      const std::string text = std::string(at, 'a') + mark + std::string(40 - at, 'Z') + mark;
      expect_same_text(text);
      expect_same_text(text.substr(0, at + mark.size()));
    }
  }
  std::string base64_like;
  for (int i = 0; i < 4000; ++i) base64_like += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="[i % 65];
  expect_same_text(base64_like);
}

// Short texts are checked and copied in overlapping pieces, and a short one with escapes or other
// scripts is written byte by byte: every length up to past the pieces' sizes, with a byte that
// needs a look at its start, middle or end, gives the tree's text alone, as a map key and as the
// members of a record whose ready keys have every size of piece.
TEST(JsonCodecTest, ShortTextsOfEveryLengthAreTheTreesText) {
  const std::string marks[] = {"a",    "\"",      "\\",          "\n",          std::string(1, '\0'), "\x1f", "\x7f",
                               "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x8e\xb5", "\xc3", "\x80",              "\xff", "\xed\xa0\x80"};
  std::vector<Claves> all;
  for (const std::string& mark : marks) {
    for (size_t n = 0; n <= 40; ++n) {
      for (const size_t at : {size_t{0}, n / 2, n}) {
        const std::string text = std::string(at, 'k') + mark + std::string(n - at, 'v');
        expect_same_text(text);
        expect_same_text(std::map<std::string, std::string>{{text, text}});
        Claves r;
        r.a = text;
        if (n % 2) r.b = text;
        r.c = n % 3 == 0;
        r.d = static_cast<int32_t>(n) - 20;
        if (n % 4) r.e = static_cast<int32_t>(at);
        r.f = text.substr(0, n / 2);
        if (n % 5) r.g = text;
        r.h = std::string(n, 'h');
        r.i = at == n;
        r.j = mark;
        r.k = text + text;
        if (n % 3) r.l = text.substr(at);
        expect_same_text(r);
        all.push_back(std::move(r));
      }
    }
  }
  expect_same_text(all);
}

// Bytes are written as their base64 text in either form, in the middle of a longer text too,
// and read back from it; a text that is not canonical base64 is refused.
TEST(JsonCodecTest, BytesAreTheirBase64Text) {
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {{}, ""}, {{0xff}, "/w=="}, {{1, 2}, "AQI="}, {{0xfb, 0xff, 0x00, 0x01, 0x02, 0x03}, "+/8AAQID"}};
  for (const auto& [bytes, text] : cases) {
    const codec::Base64Bytes b{bytes};
    EXPECT_EQ(codec::write(b), text);
    EXPECT_EQ(codec::read<codec::Base64Bytes>(json(text)).value(), b);
    expect_same_text(b);
  }
  std::vector<uint8_t> photo(300001);
  for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<uint8_t>(i * 7);
  std::vector<std::optional<codec::Base64Bytes>> list{codec::Base64Bytes{photo}, std::nullopt, codec::Base64Bytes{{1}}};
  for (int i = 0; i < 20; ++i) list.push_back(codec::Base64Bytes{photo});
  expect_same_text(list);
  for (const char* bad : {"AQI", "AQ=I", "AQJ=", "A*I="}) EXPECT_FALSE(codec::read<codec::Base64Bytes>(json(bad))) << bad;
  EXPECT_EQ(codec::read<codec::Base64Bytes>(json(1)).error(), "invalid type: integer `1`, expected a base64 string");
}

}  // namespace
}  // namespace marvolt::testing_codec

namespace marvolt::testing_codec {
namespace {

// What a writer handing its text on in pieces of `chunk` bytes gives: the pieces, and the rest
// left at the end.
struct ListTextPieces {
  std::vector<std::string> handed;
  static void drain(void* self, std::string& text) {
    static_cast<ListTextPieces*>(self)->handed.push_back(text);
    text.clear();
  }
  std::string written_by(const codec::ListText& list, size_t chunk) {
    std::string rest;
    codec::TextWriter w(rest, json::error_handler_t::strict, &ListTextPieces::drain, this, chunk);
    codec::write_text(w, list);
    std::string all;
    for (const std::string& p : handed) all += p;
    return all + rest;
  }
};

}  // namespace

// A list written element by element into its text gives the very text of the list of its
// elements, however many pieces of a mebibyte it takes, invalid UTF-8 replaced as the hosts do;
// a writer that hands its text on in pieces gets it element by element, never whole.
TEST(JsonCodecTest, AListTextIsTheTextOfItsElementsList) {
  std::vector<Filtro> filtros;
  codec::ListText list;
  EXPECT_EQ(codec::to_text(list), "[]");
  EXPECT_EQ(codec::write(list), json::array());
  for (int i = 0; i < 6000; ++i) {
    Filtro f;
    f.texto = i % 7 == 3 ? std::string("cut \xc3") : std::string(i % 500, 'x');
    f.ids = {std::to_string(i)};
    f.limite = i;
    filtros.push_back(f);
    list.add(f);
  }
  ASSERT_EQ(list.size(), filtros.size());
  const std::string text = codec::to_text(filtros, json::error_handler_t::replace);
  ASSERT_GT(text.size(), size_t{1} << 20);
  EXPECT_EQ(codec::to_text(list), text);
  EXPECT_EQ(codec::write(list), json::parse(text));
  ListTextPieces pieces;
  EXPECT_EQ(pieces.written_by(list, 4096), text);
  ASSERT_GT(pieces.handed.size(), 100u);
  for (const std::string& p : pieces.handed) EXPECT_LT(p.size(), 4096u + 600u);
}

// Elements written in one order can be listed in another.
TEST(JsonCodecTest, AListTextListsItsElementsInTheOrderGiven) {
  codec::ListText list;
  for (const char* s : {"a", "b", "c", "d"}) list.add(std::string(s));
  list.reorder({2, 0, 3, 1});
  EXPECT_EQ(codec::to_text(list), R"(["c","a","d","b"])");
  list.reorder({3, 2, 1, 0});
  EXPECT_EQ(codec::to_text(list), R"(["b","d","a","c"])");
}

}  // namespace marvolt::testing_codec
