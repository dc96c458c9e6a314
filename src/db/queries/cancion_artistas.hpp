// The credited artists of one song, principal first, then featured, then composers, each by
// `orden`; artists marked deleted are left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/queries/canciones.hpp"

namespace marvolt::db {

using CancionArtistaRow = CancionArtistaRef;

CancionArtistaRow map_cancion_artista_row(const Row& r);

// Database with the error's text on any failure, an `orden` out of range included.
Result<std::vector<CancionArtistaRow>> list_cancion_artistas(Connection& c, std::string_view cancion_id);

}  // namespace marvolt::db
