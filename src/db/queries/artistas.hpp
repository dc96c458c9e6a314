// Artists as the catalogue shows them: the list (visible artists, optionally searched and
// narrowed to song sets), one artist by id and its photo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/catalogo.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct ArtistaView {
  std::string id;
  std::optional<std::string> code;
  std::string nombre;
  std::string nombre_normalizado;
  std::optional<std::string> foto_url;
  std::string fuente;
  std::optional<std::string> musicbrainz_id;
  bool es_desconocido = false;
  bool has_foto = false;  // stored photo bytes exist and are not empty
  std::string created_at;
  std::string updated_at;
};

// "AND …": the artist (`a`) is live, not a placeholder, and credited on a live song of an
// installed live set (one of `elenco_ids` when given; none when the list is empty).
SqlClause artista_visible_clause(const std::optional<std::vector<std::string>>& elenco_ids);

// Without a search: by name, paged by the engine. With a search: best match first; a negative
// offset gives an empty page, a negative limit no bound.
Result<std::vector<ArtistaView>> query_artistas(Connection& c, const std::optional<std::string>& texto_busqueda,
                                                const std::optional<std::vector<std::string>>& elenco_ids,
                                                std::optional<int64_t> limit, std::optional<int64_t> offset);

// One live artist, visible in lists or not; NotFound "Artista not found: {}".
Result<ArtistaView> load_artista(Connection& c, std::string_view id);

// The stored photo bytes and the remote photo's address of a live artist (null when unset);
// Database "Query returned no rows" for an id that names no live artist.
Result<std::optional<Blob>> read_artista_foto(Connection& c, std::string_view id);
Result<std::optional<std::string>> read_artista_foto_url(Connection& c, std::string_view id);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::ArtistaView, id, code, nombre, nombre_normalizado, foto_url, fuente, musicbrainz_id,
          es_desconocido, has_foto, created_at, updated_at);
// `has_foto` is worked out from the photo bytes, which the view does not carry.
MV_ROW_EXPRESSIONS(marvolt::db::ArtistaView, (has_foto, "(a.foto IS NOT NULL AND LENGTH(a.foto) > 0) as has_foto"));

namespace marvolt::db {
// The columns of ArtistaView in field order (alias `a`).
inline constexpr std::string_view ARTISTA_COLUMNS = column_list<ArtistaView, "a">();
}  // namespace marvolt::db
