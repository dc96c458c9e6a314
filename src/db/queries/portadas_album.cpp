#include "db/queries/portadas_album.hpp"

#include "core/digest.hpp"
#include "db/migrations.hpp"
#include "db/write_transaction.hpp"

namespace marvolt::db {

Result<std::string> find_or_create_portada_album(Connection& conn, const std::optional<std::string>& album,
                                                 const std::optional<std::string>& artista_id,
                                                 const std::optional<std::vector<uint8_t>>& imagen,
                                                 std::string_view fuente, std::string_view now) {
  // The look and the insert go together under the write lock: two files of one album enriched
  // at once would otherwise both find no cover, and the second insert fail on the album's key.
  // A picture that names neither album nor artist (none, or the unknown artist a song without
  // one is credited to) is its own song's: finding it again by the missing values would give
  // every such song the first one's picture. A cover without a picture (a placeholder) is found
  // again as any other, but never one of those pictures.
  const bool no_artist = !artista_id || *artista_id == kUnknownArtistId;
  const bool own_picture = !album && no_artist && imagen;
  return in_write_transaction(conn, [&]() -> Result<std::string> {
    if (!own_picture) {
      auto found = MV_TRY(query_optional(conn,
                                         "SELECT id FROM portada_album WHERE album IS ?1 AND artista_id IS ?2 "
                                         "AND (?1 IS NOT NULL OR NOT ?3 OR imagen IS NULL)",
                                         [](const Row& r) { return r.get<std::string>(0); }, album, artista_id,
                                         no_artist));
      if (found) return *found;
    }
    const std::string id = new_uuid_v4();
    MV_TRY(execute(conn,
                   "INSERT INTO portada_album (id, album, artista_id, imagen, fuente, created_at, updated_at) VALUES "
                   "(?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                   id, album, artista_id, imagen, fuente, now));
    return id;
  });
}

}  // namespace marvolt::db
