// Artists: the artist list, one artist, its photo and the dances its songs reach.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/artistas.hpp"
#include "db/queries/asociaciones.hpp"

namespace marvolt::dispatch {
// A forward declaration is enough because register_artistas takes the table by reference.
class CommandTable;
}

namespace marvolt::commands {

// Leaving out an optional argument passes it to the query as empty; no default limit or offset is
// filled in here.
Result<std::vector<db::ArtistaView>> list_artistas(db::DbPool& pool, std::optional<std::string> texto_busqueda,
                                                   std::optional<std::vector<std::string>> elenco_ids,
                                                   std::optional<int64_t> limit, std::optional<int64_t> offset);
Result<db::ArtistaView> get_artista(db::DbPool& pool, std::string id);
// Callers have two cases to handle besides a photo: an error, and a success that holds no value.
Result<std::optional<db::Blob>> get_artista_foto(db::DbPool& pool, std::string artista_id);
Result<std::optional<std::string>> get_artista_foto_url(db::DbPool& pool, std::string artista_id);
// Takes the same optional elenco_ids as list_artistas, handed to the query unchanged.
Result<std::vector<db::DerivedDanzaView>> get_artista_derived_danzas(db::DbPool& pool, std::string artista_id,
                                                                     std::optional<std::vector<std::string>> elenco_ids);

void register_artistas(dispatch::CommandTable& t);

}  // namespace marvolt::commands
