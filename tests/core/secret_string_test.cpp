#include <type_traits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/secret_string.hpp"

namespace marvolt {
namespace {

// A secret is never copied by accident and has no text form a log line could use.
static_assert(!std::is_copy_constructible_v<SecretString>);
static_assert(!std::is_copy_assignable_v<SecretString>);
static_assert(!fmt::is_formattable<SecretString>::value);

TEST(SecretStringTest, KeepsItsTextThroughGrowthAndMoves) {
  SecretString s;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    s.append("0123456789");
    expected += "0123456789";
  }
  EXPECT_EQ(s.view(), expected);

  SecretString moved(std::move(s));
  EXPECT_EQ(moved.view(), expected);
  EXPECT_TRUE(s.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract

  SecretString assigned("short");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.view(), expected);
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)

  std::string source = "token-text";
  SecretString taken(std::move(source));
  EXPECT_EQ(taken.view(), "token-text");
  EXPECT_TRUE(source.empty());

  EXPECT_EQ(taken.clone().view(), "token-text");
  taken.clear();
  EXPECT_TRUE(taken.empty());
}

}  // namespace
}  // namespace marvolt
