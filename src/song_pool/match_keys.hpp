// How songs are matched without the server: the key of a title or an artist name, and the
// credit names an artist text stands for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marvolt::song_pool {

// The matching key of a title or artist name: canonical decomposition with every combining
// mark dropped, curly single quotes and the grave accent made apostrophes, full lower case,
// trimmed. Ligatures, full-width forms and inner spacing are kept as they are.
std::string normalize_match_text(std::string_view text);

// The credit names of an artist text, in order: cut at "; " runs, then at " feat. ", " ft. " and
// " featuring " (any letter case), then at a spaced " & ", then at ", ". Never empty: a text that
// yields no name gives the whole trimmed text as its one name.
std::vector<std::string> split_artist_credits(std::string_view text);

}  // namespace marvolt::song_pool
