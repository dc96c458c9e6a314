// Finding an Apple Music track among the local songs: by ISRC first, then by title and
// principal artist. Titles are compared by one key on both sides (trimmed, full Unicode lower
// case), so "Ángel" finds "ángel".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::apple_music {

struct LocalMatch {
  std::string cancion_id;
  bool has_local = false;  // an available local audio file
};

// The title key: trimmed of Unicode white space and lowered with full Unicode case mapping.
std::string title_key(std::string_view title);

// A live song whose principal artist has the name key of `artist` and whose title has the
// title's key; none when either key is empty.
Result<std::optional<std::string>> find_cancion_by_title_and_artist(db::Connection& c, std::string_view title,
                                                                    std::string_view artist);

// The ISRC trimmed (case kept) when not blank, else the title with the trimmed artist when
// neither is blank.
Result<std::optional<LocalMatch>> find_cancion_by_isrc_or_title(db::Connection& c,
                                                                const std::optional<std::string>& isrc,
                                                                std::string_view title,
                                                                const std::optional<std::string>& artist);

}  // namespace marvolt::apple_music
