#include "core/json_tree.hpp"

#include <gtest/gtest.h>

#include <string>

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
