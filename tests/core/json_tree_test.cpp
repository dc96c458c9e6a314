#include "core/json_tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json_codec.hpp"

namespace marvolt {
namespace {

std::string nested(size_t levels, char open, char close, std::string_view inner = "") {
  std::string text(levels, open);
  text += inner;
  text.append(levels, close);
  return text;
}

// Every kind of nesting the parser can meet, at the limit, one past it and far past it: a
// value that deep must be refused before it is built, not recursed into later.
TEST(ParseJsonTest, NestingIsBoundedAtEveryDepth) {
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth, '[', ']')));
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth - 1, '[', ']', "{\"a\":1}")));
  const std::string refused = "JSON nested deeper than 128 levels";
  for (const size_t levels : {kMaxJsonDepth + 1, size_t{40'000}, size_t{1'000'000}}) {
    EXPECT_EQ(parse_json(nested(levels, '[', ']')).error(), refused) << levels;
    std::string objects;
    for (size_t i = 0; i < levels; ++i) objects += "{\"a\":";
    objects += "1";
    objects.append(levels, '}');
    EXPECT_EQ(parse_json(objects).error(), refused) << levels;
    // Unclosed nesting is refused for its depth too, before the end of the text is reached.
    EXPECT_EQ(parse_json(std::string(levels, '[')).error(), refused) << levels;
  }
}

TEST(ParseJsonTest, FaultsAreTheLibrarysOwnTexts) {
  for (const char* text : {"not json", "[1] x", "", "{\"a\":}", "[1,", "\"\\u12\""}) {
    const auto r = parse_json(text);
    ASSERT_FALSE(r) << text;
    try {
      const json read = json::parse(text);
      ADD_FAILURE() << "the library read " << read.dump();
    } catch (const json::exception& e) {
      EXPECT_EQ(r.error(), e.what());
    }
  }
}

TEST(ParseJsonTest, ValuesReadAsTheLibraryReadsThem) {
  const char* text = R"({"b":[1,-2,3.5,18446744073709551615,"x\u00e9",true,null],"a":{"c":{}}})";
  const auto r = parse_json(text);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(text));
  EXPECT_TRUE((*r)["b"][0].is_number_unsigned());
  EXPECT_TRUE((*r)["b"][1].is_number_integer());
  EXPECT_TRUE((*r)["b"][2].is_number_float());
  EXPECT_EQ(r->dump(), json::parse(text).dump());
}

// The first place where two values differ in kind (unsigned, signed, float...), key, order or
// value; nothing when they are the same tree.
std::string tree_difference(const json& a, const json& b, const std::string& where = "$") {
  if (a.type() != b.type()) return where + ": " + a.type_name() + " against " + b.type_name();
  if (a.is_object() || a.is_array()) {
    if (a.size() != b.size()) return where + ": sizes differ";
    auto j = b.begin();
    size_t index = 0;
    for (auto i = a.begin(); i != a.end(); ++i, ++j, ++index) {
      if (a.is_object() && i.key() != j.key()) return where + ": key " + i.key() + " against " + j.key();
      std::string d = tree_difference(*i, *j, where + "/" + (a.is_object() ? i.key() : std::to_string(index)));
      if (!d.empty()) return d;
    }
    return "";
  }
  return a.dump() == b.dump() ? "" : where + ": " + a.dump() + " against " + b.dump();
}

std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 300)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) out += c;
    else out += fmt::format("\\x{:02x}", b);
  }
  return out;
}

// parse_json, and the direct reader whenever it gives a value, read the text exactly as the
// library's parser does: the same tree, the same dump, or the same fault text. Returns whether the
// direct reader gave the value itself.
bool expect_read_as_library(std::string_view text) {
  SCOPED_TRACE(shown(text));
  const auto library = read_json_through_library(text);
  const auto ours = parse_json(text);
  const auto direct = read_json_directly(text);
  if (!library) {
    EXPECT_FALSE(direct) << direct->dump();
    EXPECT_FALSE(ours);
    if (!ours) {
      EXPECT_EQ(ours.error(), library.error());
    }
    return false;
  }
  EXPECT_TRUE(ours) << ours.error();
  if (ours) {
    EXPECT_EQ(*ours, *library);
    EXPECT_EQ(ours->dump(), library->dump());
    EXPECT_EQ(tree_difference(*ours, *library), "");
  }
  if (direct) {
    EXPECT_EQ(direct->dump(), library->dump());
    EXPECT_EQ(tree_difference(*direct, *library), "");
  }
  return direct.has_value();
}

enum class Reader { kDirect, kLibrary };

// Every kind of value and fault at its edges; kDirect where the back end's reader gives the value
// itself, kLibrary where it leaves the text to the library (every fault, and what it does not read).
TEST(ParseJsonTest, EdgeCasesReadAsTheLibraryReadsThem) {
  using enum Reader;
  const std::string with_nul("[\"a\0b\"]", 7);
  const std::string nul_after("1\0", 2);
  const std::vector<std::pair<std::string, Reader>> cases = {
      // Literals, white space, what may follow the value.
      {"null", kDirect}, {"true", kDirect}, {"false", kDirect}, {" \t\r\n true \n", kDirect},
      {"nul", kLibrary}, {"nulls", kLibrary}, {"True", kLibrary}, {"tru", kLibrary}, {"falsey", kLibrary},
      {"", kLibrary}, {"   ", kLibrary}, {"\f1", kLibrary}, {"1 2", kLibrary}, {"[] []", kLibrary},
      {"{}x", kLibrary}, {nul_after, kLibrary}, {"\xEF\xBB\xBF{}", kLibrary}, {"\xEF\xBB{}", kLibrary},
      {"\v[]", kLibrary}, {"/*c*/1", kLibrary}, {"1//c", kLibrary},
      // Integers: unsigned without a minus, signed with one, floats past either range.
      {"0", kDirect}, {"-0", kDirect}, {"7", kDirect}, {"-7", kDirect},
      {"18446744073709551615", kDirect}, {"18446744073709551616", kLibrary}, {"99999999999999999999999", kLibrary},
      {"9223372036854775807", kDirect}, {"9223372036854775808", kDirect}, {"-9223372036854775808", kDirect},
      {"-9223372036854775809", kLibrary}, {"-18446744073709551615", kLibrary}, {"00", kLibrary}, {"01", kLibrary},
      {"-01", kLibrary}, {"+1", kLibrary}, {"-", kLibrary}, {"--1", kLibrary}, {"0x10", kLibrary}, {"1_000", kLibrary},
      // Floats.
      {"0.1", kDirect}, {"-0.0", kDirect}, {"0.0", kDirect}, {"1E5", kDirect}, {"1e5", kDirect}, {"1e+5", kDirect},
      {"1.5e-7", kDirect}, {"-2.5E+300", kDirect}, {"1.7976931348623157e308", kDirect}, {"4.9e-324", kDirect},
      {"2.2250738585072014e-308", kDirect}, {"0.30000000000000004", kDirect}, {"123456789012345678901234567890.5", kDirect},
      {"1e400", kLibrary}, {"-1e400", kLibrary}, {"1.8e308", kLibrary}, {"1e-400", kLibrary},
      {"1.", kLibrary}, {".5", kLibrary}, {"1.e5", kLibrary}, {"1e", kLibrary}, {"1e+", kLibrary}, {"1E-", kLibrary},
      {"NaN", kLibrary}, {"Infinity", kLibrary}, {"-Infinity", kLibrary}, {"[1.5,-0,0e0,1E-0]", kDirect},
      // Strings: every escape, code points in every length, surrogate pairs and their faults.
      {R"("")", kDirect}, {R"("plain text")", kDirect}, {R"("\"\\\/\b\f\n\r\t")", kDirect},
      {R"("\u0000")", kDirect}, {R"("\u001f\u007F\u0080\u07ff\u0800\uFFFF")", kDirect}, {R"("\u00e9\u00E9")", kDirect},
      {R"("\ud83d\ude00")", kDirect}, {R"("\uDBFF\uDFFF")", kDirect}, {R"("\uD800\uDC00")", kDirect},
      {R"("\ud83d")", kLibrary}, {R"("\ud83dx")", kLibrary}, {R"("\ud83d\u0041")", kLibrary}, {R"("\ude00")", kLibrary},
      {R"("\ud83d\ud83d")", kLibrary}, {R"("\ud83d\n")", kLibrary}, {R"("\u12")", kLibrary}, {R"("\u12G4")", kLibrary},
      {R"("\x41")", kLibrary}, {R"("\a")", kLibrary}, {R"("\U00e9")", kLibrary}, {R"("\)", kLibrary}, {R"("abc)", kLibrary},
      {"\"tab\there\"", kLibrary}, {"\"line\nbreak\"", kLibrary}, {"\"\x1f\"", kLibrary}, {"\"\x7f\"", kDirect},
      {with_nul, kLibrary}, {"'single'", kLibrary},
      // UTF-8 as written: every length at its edges, and every malformed form.
      {"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", kDirect}, {"\"\xC2\x80\xDF\xBF\"", kDirect},
      {"\"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\"", kDirect}, {"\"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"", kDirect},
      {"\"\x80\"", kLibrary}, {"\"\xBF\"", kLibrary}, {"\"\xC0\x80\"", kLibrary}, {"\"\xC1\xBF\"", kLibrary},
      {"\"\xC3\"", kLibrary}, {"\"\xC3x\"", kLibrary}, {"\"\xE0\x80\x80\"", kLibrary}, {"\"\xE0\x9F\xBF\"", kLibrary},
      {"\"\xED\xA0\x80\"", kLibrary}, {"\"\xED\xBF\xBF\"", kLibrary}, {"\"\xE2\x82\"", kLibrary},
      {"\"\xF0\x8F\xBF\xBF\"", kLibrary}, {"\"\xF4\x90\x80\x80\"", kLibrary}, {"\"\xF5\x80\x80\x80\"", kLibrary},
      {"\"\xF8\x88\x80\x80\x80\"", kLibrary}, {"\"\xFE\"", kLibrary}, {"\"\xFF\"", kLibrary}, {"\"\xF0\x9F\x98\"", kLibrary},
      {"\xC3\xA9", kLibrary},
      // Arrays and objects: empty, nested, keys given twice, every misplaced mark.
      {"[]", kDirect}, {"{}", kDirect}, {" [ ] ", kDirect}, {"{ }", kDirect}, {"[[],{},[[]]]", kDirect},
      {R"({"a":1,"b":{"x":1,"x":2},"a":3})", kDirect}, {R"({"":0,"":{"":[]}})", kDirect},
      {R"({"\u00e9":1,"é":2,"\ud83d\ude00":3})", kDirect}, {" { \"a\" : [ 1 , 2 ] , \"b\" : null } ", kDirect},
      {"[1,]", kLibrary}, {"[,1]", kLibrary}, {"[1 2]", kLibrary}, {"[", kLibrary}, {"]", kLibrary}, {"[1}", kLibrary},
      {"{\"a\":1,}", kLibrary}, {"{\"a\"}", kLibrary}, {"{\"a\":}", kLibrary}, {"{\"a\" 1}", kLibrary}, {"{a:1}", kLibrary},
      {"{1:1}", kLibrary}, {"{\"a\":1 \"b\":2}", kLibrary}, {"{\"a\"::1}", kLibrary}, {"{,}", kLibrary}, {"{", kLibrary},
      {"{\"a\":1]", kLibrary}, {"[\"a\":1]", kLibrary}, {"{\"a\":[}", kLibrary}, {"[1,{\"b\":[2,{\"c\":\"\xFF\"}]}]", kLibrary},
      // Depth: at the limit, one past it.
      {nested(kMaxJsonDepth, '[', ']'), kDirect}, {nested(kMaxJsonDepth + 1, '[', ']'), kLibrary},
      {nested(kMaxJsonDepth - 1, '[', ']', "{\"a\":1}"), kDirect}, {nested(kMaxJsonDepth, '[', ']', "{}"), kLibrary},
      {std::string(kMaxJsonDepth, '['), kLibrary},
  };
  for (const auto& [text, reader] : cases) {
    const bool direct = expect_read_as_library(text);
    EXPECT_EQ(direct, reader == kDirect) << shown(text);
  }
}

// Documents of every kind of value, written with random white space, numbers of every length
// and form, strings with every escape and raw UTF-8, keys given twice; then the same documents
// cut short and with a byte changed, removed or added. Each must read as the library reads it,
// and the undamaged ones are read by the back end's own reader, but for those with an integer
// out of range.
class RandomDocuments {
 public:
  explicit RandomDocuments(uint32_t seed) : random_(seed) {}

  std::string document() {
    std::string text;
    value(text, 0);
    space(text);
    return text;
  }

  std::string number() {
    std::string text;
    if (pick(2)) text += '-';
    const size_t digits = 1 + pick(pick(4) == 0 ? 25 : 6);
    text += pick(6) == 0 ? '0' : static_cast<char>('1' + pick(9));
    if (text.back() != '0')
      for (size_t i = 1; i < digits; ++i) text += static_cast<char>('0' + pick(10));
    if (pick(3) == 0) {
      text += '.';
      for (size_t i = 0, n = 1 + pick(pick(4) == 0 ? 30 : 5); i < n; ++i) text += static_cast<char>('0' + pick(10));
    }
    if (pick(3) == 0) {
      text += "eE"[pick(2)];
      if (pick(2)) text += "+-"[pick(2)];
      for (size_t i = 0, n = 1 + pick(3); i < n; ++i) text += static_cast<char>('0' + pick(pick(3) == 0 ? 10 : 4));
    }
    return text;
  }

  // Cut short, a byte changed, removed or added, a piece repeated.
  std::string damaged(std::string text) {
    if (text.empty()) return text;
    static constexpr std::string_view kBytes = "\"\\,:[]{}0-.eE \n\t\x01\x80\xBF\xC0\xC3\xE0\xED\xF0\xF4\xFF/u";
    const size_t at = pick(text.size());
    switch (pick(5)) {
      case 0: return text.substr(0, at);
      case 1: text[at] = pick(3) == 0 ? static_cast<char>(pick(256)) : kBytes[pick(kBytes.size())]; return text;
      case 2: return text.erase(at, 1 + pick(3));
      case 3: return text.insert(at, 1, kBytes[pick(kBytes.size())]);
      default: return text.insert(at, text.substr(at, pick(8)));
    }
  }

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

 private:
  void space(std::string& text) {
    if (pick(4) == 0)
      for (size_t i = 0, n = 1 + pick(3); i < n; ++i) text += " \t\r\n"[pick(4)];
  }

  void value(std::string& text, size_t depth) {
    space(text);
    const size_t kind = depth >= 6 ? 2 + pick(5) : pick(7);
    switch (kind) {
      case 0: {
        text += '[';
        for (size_t i = 0, n = pick(5); i < n; ++i) {
          if (i) text += ',';
          value(text, depth + 1);
        }
        space(text);
        text += ']';
        break;
      }
      case 1: {
        text += '{';
        std::vector<std::string> keys;
        for (size_t i = 0, n = pick(5); i < n; ++i) {
          if (i) text += ',';
          space(text);
          if (!keys.empty() && pick(5) == 0) {
            text += keys[pick(keys.size())];  // a key given twice
          } else {
            keys.push_back(string());
            text += keys.back();
          }
          space(text);
          text += ':';
          value(text, depth + 1);
        }
        space(text);
        text += '}';
        break;
      }
      case 2: text += string(); break;
      case 3: text += number(); break;
      case 4: text += std::array{"true", "false", "null"}[pick(3)]; break;
      case 5: text += std::array{"0", "-0", "18446744073709551615", "-9223372036854775808", "0.1", "1E5", "1.5e-7", "-0.0"}[pick(8)]; break;
      default: text += number(); break;
    }
    space(text);
  }

  std::string string() {
    std::string text = "\"";
    for (size_t i = 0, n = pick(12); i < n; ++i) {
      switch (pick(8)) {
        case 0: text += std::array{"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t"}[pick(8)]; break;
        case 1: {
          const uint32_t cp = std::array<uint32_t, 6>{0x1F, 0x7F, 0x7FF, 0xFFFF, 0xE9, 0x20AC}[pick(6)] - pick(2);
          text += pick(2) ? fmt::format("\\u{:04x}", cp) : fmt::format("\\u{:04X}", cp);
          break;
        }
        case 2: text += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + pick(0x400), 0xDC00 + pick(0x400)); break;
        case 3: text += std::array{"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"}[pick(5)]; break;
        default: {
          const auto c = static_cast<char>(0x20 + pick(0x5F));
          text += c == '"' || c == '\\' ? 'q' : c;
          break;
        }
      }
    }
    return text + '"';
  }

  std::mt19937 random_;
};

TEST(ParseJsonTest, GeneratedAndDamagedDocumentsReadAsTheLibraryReadsThem) {
  RandomDocuments documents(20261217);
  size_t read_directly = 0;
  size_t damaged_read_directly = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string text = documents.document();
    read_directly += expect_read_as_library(text);
    for (int d = 0; d < 2; ++d) {
      std::string damaged = documents.damaged(text);
      if (d == 1) damaged = documents.damaged(damaged);
      damaged_read_directly += expect_read_as_library(damaged);
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(read_directly, 1000u);
  // Some damage leaves a valid document (a digit more, a space): those are read directly too.
  EXPECT_GT(damaged_read_directly, 0u);
}

TEST(ParseJsonTest, GeneratedNumbersReadAsTheLibraryReadsThem) {
  RandomDocuments documents(7);
  size_t read_directly = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string number = documents.number();
    read_directly += expect_read_as_library(number);
    expect_read_as_library("[" + number + "," + documents.damaged(number) + "]");
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(read_directly, 2000u);
}

// Nesting of arrays and objects mixed, at every depth about the limit, closed, unclosed and
// closed wrongly.
TEST(ParseJsonTest, DeepMixedNestingReadsAsTheLibraryReadsIt) {
  RandomDocuments documents(3);
  for (size_t depth : {size_t{1}, size_t{64}, kMaxJsonDepth - 1, kMaxJsonDepth, kMaxJsonDepth + 1, size_t{300}}) {
    for (int variant = 0; variant < 8; ++variant) {
      std::string open, close;
      for (size_t i = 0; i < depth; ++i) {
        if (documents.pick(2)) {
          open += "{\"k\":";
          close.insert(0, "}");
        } else {
          open += "[0,";
          close.insert(0, "]");
        }
      }
      const std::string text = open + "1" + close;
      EXPECT_EQ(expect_read_as_library(text), depth <= kMaxJsonDepth) << depth;
      expect_read_as_library(open + "1");
      expect_read_as_library(open + "1" + close.substr(1));
      expect_read_as_library(documents.damaged(text));
    }
  }
}

TEST(ParseJsonTest, ARepeatedKeyStaysVisibleUntilCollapsed) {
  auto r = parse_json(R"({"a":1,"b":{"x":1,"x":2},"a":3})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"a":1,"b":{"x":1,"x":2},"a":3})");

  json shallow = *r;
  collapse_duplicate_keys(shallow, false);
  EXPECT_EQ(shallow.dump(), R"({"a":3,"b":{"x":1,"x":2}})");
  collapse_duplicate_keys(*r, true);
  EXPECT_EQ(r->dump(), R"({"a":3,"b":{"x":2}})");

  // Large objects take the other path of the check.
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += "\"k7\":\"last\"}";
  auto many = parse_json(wide).value();
  EXPECT_EQ(many.size(), 41u);
  collapse_duplicate_keys(many, true);
  EXPECT_EQ(many.size(), 40u);
  EXPECT_EQ(many.begin().key(), "k0");
  EXPECT_EQ(many["k7"], "last");
  EXPECT_EQ(std::next(many.begin(), 7).key(), "k7");
}

TEST(SortedKeysTest, EveryObjectByByteOrderArraysKeepTheirOrder) {
  const json v = json::parse(R"({"z":1,"é":2,"A":{"b":[{"y":1,"x":2}],"a":null},"a":[3,1,2]})");
  EXPECT_EQ(sorted_keys(v).dump(), R"({"A":{"a":null,"b":[{"x":2,"y":1}]},"a":[3,1,2],"z":1,"é":2})");
  EXPECT_EQ(sorted_keys(json(5)), json(5));
  // What the outbox stored before: the library's sorted object type gives the same order.
  EXPECT_EQ(sorted_keys(v).dump(), nlohmann::json(v).dump());
}

// In place, the one pass gives what the two steps give, on values already in order, out of
// order, with keys given twice (adjacent, apart, in nested objects and arrays) and without objects.
TEST(SortedKeysTest, CollapsedAndSortedInPlaceAsTheTwoStepsGiveIt) {
  std::string wide = "{";
  for (int i = 39; i >= 0; --i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += "\"k7\":\"last\"}";
  for (const std::string& text :
       {std::string(R"({"a":1,"b":{"c":[{"e":1,"d":2}]}})"), std::string(R"({"z":1,"é":2,"A":{"b":[{"y":1,"x":2}],"a":null}})"),
        std::string(R"({"b":1,"a":2,"b":3})"), std::string(R"({"a":1,"a":2,"a":3})"),
        std::string(R"([{"x":{"q":1,"p":2,"q":3}},{"a":[{"k":1,"k":2}]},5])"), std::string(R"("text")"), wide}) {
    SCOPED_TRACE(text);
    json two_steps = parse_json(text).value();
    collapse_duplicate_keys(two_steps, true);
    two_steps = sorted_keys(two_steps);
    json one_pass = parse_json(text).value();
    collapse_and_sort_keys(one_pass);
    EXPECT_EQ(one_pass.dump(), two_steps.dump());
  }
}

}  // namespace
}  // namespace marvolt
