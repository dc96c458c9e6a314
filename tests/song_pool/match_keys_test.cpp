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

// Plain ASCII takes a shorter road than other text; a trailing combining mark, which the key
// drops, sends the same text down the long one: both must give the same key for every byte.
TEST(NormalizeMatchTextTest, AsciiGivesTheKeyOfTheFullFolding) {
  for (int b = 0; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    for (const std::string& text : {std::string(1, c), "A" + std::string(1, c) + "z", " \t" + std::string(1, c) + "Q\n",
                                    std::string(1, c) + " `Don't` STOP " + std::string(1, c)}) {
      SCOPED_TRACE(b);
      EXPECT_EQ(normalize_match_text(text), normalize_match_text(text + "\u0301"));
    }
  }
  EXPECT_EQ(normalize_match_text(" \tThe `Best` OF\r\n"), "the 'best' of");
  EXPECT_EQ(normalize_match_text("\x0b\x0c"), "");
}

}  // namespace
}  // namespace marvolt::song_pool
