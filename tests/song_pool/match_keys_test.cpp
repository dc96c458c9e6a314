// Credit splitting and match keys, case by case.
#include <gtest/gtest.h>

#include "song_pool/match_keys.hpp"

namespace marvolt::song_pool {
namespace {

TEST(SplitArtistCreditsTest, CutsAtEachSeparatorKindInOrder) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"A feat. B & C, D", {"A", "B", "C", "D"}},
      {"Artist One; Artist Two", {"Artist One", "Artist Two"}},
      {"A;  \tB", {"A", "B"}},
      {"AC;DC", {"AC;DC"}},
      {"A ;B", {"A ;B"}},
      {"A;", {"A;"}},
      {"A FEAT. B", {"A", "B"}},
      {"A Ft. B", {"A", "B"}},
      {"A featuring B feat. C", {"A", "B", "C"}},
      {"A feat B", {"A feat B"}},
      {"A featB", {"A featB"}},
      {"Simon & Garfunkel", {"Simon", "Garfunkel"}},
      {"R&B Collective", {"R&B Collective"}},
      {"A &B", {"A &B"}},
      {"A& B", {"A& B"}},
      {"Renà & Toni", {"Renà", "Toni"}},
      {"Åsa Å & Bo", {"Åsa Å", "Bo"}},
      {"; ;", {";"}},
      {"A, , B", {"A", "B"}},
      {"  A  ", {"A"}},
      {"A,B", {"A,B"}},
      {"A\u00A0&\u00A0B", {"A", "B"}},  // no-break spaces are white space too
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(split_artist_credits(text), names) << text;
}

TEST(NormalizeMatchTextTest, FoldsMarksQuotesAndCaseOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Canción Para Ti  ", "cancion para ti"},
      {"Don’t Stop", "don't stop"},
      {"Don‘t `Stop`", "don't 'stop'"},
      {"Mötley Crüe", "motley crue"},
      {"ÅSA", "asa"},
      {"ﬁre", "ﬁre"},
      {"\u201CQuoted\u201D \u00B4", "\u201Cquoted\u201D \u00B4"},
      {"Ｆｕｌｌ", "ｆｕｌｌ"},
      {"a  b", "a  b"},
      {"", ""},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(normalize_match_text(text), key) << text;
}

}  // namespace
}  // namespace marvolt::song_pool
