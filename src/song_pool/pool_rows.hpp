// The rows of a pool add that follow the song pool's matching rules: the names of a provisional
// song's artists and the search by duration and names. The other rows of an add are written by
// db/queries/cancion_pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/queries/cancion_pool.hpp"

namespace marvolt::song_pool {

// The oldest live song within 2 s of the duration whose title and one credited artist have the
// match keys of the given title and artist.
Result<std::optional<std::string>> find_cancion_by_duration_and_names(db::Connection& c, std::optional<double> duration,
                                                                      const std::optional<std::string>& title,
                                                                      const std::optional<std::string>& artist);

// A song the server could not name: pending reconciliation, its own id as provisional id, one
// credit per name of the artist text (the placeholder artist when there is none).
Result<void> create_provisional_cancion(db::Connection& c, std::string_view id, const db::ResolveRequest& req,
                                        std::string_view now);

}  // namespace marvolt::song_pool
