// Catalogue songs looked up for tracks of another library (the Music app preview): by ISRC, by
// artist key and length, whether the user's pool holds them, how many a song set already has.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The first live song between the two lengths (seconds, inclusive) credited to an artist whose
// normalised name is the key, and whose title (when it has one) the predicate accepts.
Result<std::optional<std::string>> find_live_cancion_by_artist_key(
    Connection& c, double min_seconds, double max_seconds, std::string_view artist_key,
    const std::function<bool(const std::string& titulo)>& title_matches);

// Whether the user's pool holds the song, live.
Result<bool> is_live_usuario_cancion(Connection& c, std::string_view usuario_id, std::string_view cancion_id);

// How many of the songs (non-empty list) the set holds, each once however often the list names it.
Result<int32_t> count_elenco_canciones_among(Connection& c, std::string_view elenco_id,
                                             const std::vector<std::string>& cancion_ids);

}  // namespace marvolt::db
