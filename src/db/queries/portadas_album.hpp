// Album covers (portada_album), which songs point to. A row is found again by the pair
// (album, artista_id), NULL matching NULL, except a picture without either (the unknown artist
// counting as none): that one belongs to the one song it was read for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The id of the album-cover row for (album, artist); a new row with the picture and source
// when there is none, and always for a picture with neither album nor artist. An existing row
// is returned unchanged.
Result<std::string> find_or_create_portada_album(Connection& conn, const std::optional<std::string>& album,
                                                 const std::optional<std::string>& artista_id,
                                                 const std::optional<std::vector<uint8_t>>& imagen,
                                                 std::string_view fuente, std::string_view now);

}  // namespace marvolt::db
