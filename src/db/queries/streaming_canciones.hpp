// The song rows the streaming imports and exports read and write: songs found by ISRC or by
// title under a principal artist, streaming-only songs with their artists, the links a song
// gains from a streaming service, a session's songs in order, and the song sets they go into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// A song of a session as the export reads it.
struct SesionCancionExport {
  std::string cancion_id;
  std::string titulo;
  std::optional<std::string> uri_apple_music;
  std::optional<std::string> isrc;
};

}  // namespace marvolt::db

MV_ROW(marvolt::db::SesionCancionExport, cancion_id, titulo, uri_apple_music, isrc);

namespace marvolt::db {

Result<bool> is_cancion_live(Connection& c, std::string_view id);

// The first song with the ISRC that is not deleted.
Result<std::optional<std::string>> find_cancion_by_isrc(Connection& c, std::string_view isrc);

// The first song, in row order, under the principal artist whose title `same_title` accepts.
template <class F>
Result<std::optional<std::string>> find_cancion_of_principal_artist(Connection& c, std::string_view artist_key,
                                                                     F&& same_title) {
  Statement st = MV_TRY(c.prepare(
      "SELECT c.id, c.titulo FROM cancion c JOIN cancion_artista ca ON ca.cancion_id = c.id AND ca.rol = 'principal' "
      "JOIN artista a ON a.id = ca.artista_id WHERE (c.eliminado = 0 OR c.eliminado IS NULL) "
      "AND a.nombre_normalizado = ?1 ORDER BY c.rowid"));
  MV_TRYV(st.bind_all(artist_key));
  while (MV_TRY(st.step())) {
    const Row r = st.row();
    if (same_title(r.get<std::string>(1))) return std::optional<std::string>(r.get<std::string>(0));
  }
  return std::optional<std::string>{};
}

Result<bool> cancion_has_available_file(Connection& c, std::string_view cancion_id);

// The kind of a live song set; none for a set that is gone or deleted.
Result<std::optional<std::string>> live_elenco_tipo(Connection& c, std::string_view elenco_id);

// The kind of a song set, deleted or not; none without a row.
Result<std::optional<std::string>> elenco_tipo(Connection& c, std::string_view elenco_id);

// Links the song to the set unless it is there; true when the link is new.
Result<bool> add_elenco_cancion_link(Connection& c, std::string_view elenco_id, std::string_view cancion_id);

Result<std::vector<std::string>> list_elenco_cancion_ids(Connection& c, std::string_view elenco_id);

// A new artist read from the track's tags.
Result<void> insert_tag_artista(Connection& c, std::string_view id, std::string_view nombre,
                                std::string_view nombre_normalizado, std::string_view now);

// A song known only from a streaming service.
Result<void> insert_streaming_cancion(Connection& c, std::string_view id, std::string_view titulo,
                                      const std::optional<std::string>& album,
                                      const std::optional<double>& duracion_segundos,
                                      const std::optional<std::string>& isrc,
                                      const std::optional<std::string>& uri_spotify,
                                      const std::optional<std::string>& uri_apple_music, std::string_view now);

Result<void> set_cancion_portada(Connection& c, std::string_view cancion_id, std::string_view portada_id,
                                 std::string_view now);

// The song's artist in the principal role at the position, unless it is there.
Result<void> add_principal_cancion_artista(Connection& c, std::string_view cancion_id,
                                           std::string_view artista_id, int64_t orden);

// The links and the cover a song gains from a streaming service, each only where the song has
// none.
Result<void> fill_cancion_uri_spotify(Connection& c, std::string_view cancion_id, std::string_view uri,
                                      std::string_view now);

Result<void> fill_cancion_uri_apple_music(Connection& c, std::string_view cancion_id, std::string_view uri,
                                          std::string_view now);

Result<void> fill_cancion_portada_if_blank(Connection& c, std::string_view cancion_id, std::string_view portada_id,
                                          std::string_view now);

// The Apple Music link the export found, where the song has none or a blank one.
Result<void> fill_blank_cancion_uri_apple_music(Connection& c, std::string_view cancion_id, std::string_view uri,
                                                std::string_view now);

struct FoundAppleMusicLink {
  std::string cancion_id;
  std::string uri;
};

// The links an export found, in one transaction, each where the song has none or a blank one.
// They are answers Apple gives again, so their commit does not wait for the disk: the WAL keeps
// the database whole, and a power cut loses at most these links, which the next export finds
// again. The connection's own durability is back in place when this returns.
Result<void> fill_blank_cancion_uris_apple_music(Connection& c, const std::vector<FoundAppleMusicLink>& links,
                                                 std::string_view now);

// The title of a live session; none for one that is gone or deleted.
Result<std::optional<std::string>> live_sesion_titulo(Connection& c, std::string_view sesion_id);

// The session's live songs in their order, pauses left out.
Result<std::vector<SesionCancionExport>> list_sesion_canciones_export(Connection& c, std::string_view sesion_id);

// A new item holding the song at the position.
Result<void> insert_cancion_item_sesion(Connection& c, std::string_view id, std::string_view sesion_id,
                                        int64_t posicion, std::string_view cancion_id, std::string_view now);

// A new item holding the song (none: no song) at the position, with its note.
Result<void> insert_noted_cancion_item_sesion(Connection& c, std::string_view id, std::string_view sesion_id,
                                              int64_t posicion, const std::optional<std::string>& cancion_id,
                                              const std::optional<std::string>& notas, std::string_view now);

}  // namespace marvolt::db
