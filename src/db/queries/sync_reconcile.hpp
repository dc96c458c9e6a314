// The statements of the merge of a provisional song into its canonical one: the canonical row
// copied from the orphan, every table that points at a song moved over (a colliding row is left
// on the orphan and dropped with it), and the orphan deleted. The caller holds the transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/queries/asociaciones.hpp"
#include "db/queries/sync_payloads.hpp"
#include "db/queries/usuario_cancion.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// Inserts the canonical song as a copy of the orphan, unless it exists; its reconciliation
// columns start afresh. Answers the number of rows written.
Result<int64_t> copy_orphan_cancion(Connection& c, std::string_view canonical_id, std::string_view orphan_id,
                                    std::string_view now);

Result<void> revive_cancion(Connection& c, std::string_view cancion_id);

// ---- session items ---------------------------------------------------------------------------

Result<void> move_item_sesion_cancion(Connection& c, std::string_view orphan_id, std::string_view canonical_id,
                                      std::string_view now);

// The ids among `item_ids` of live items of live sessions that the user owns.
Result<std::vector<std::string>> query_owned_item_sesion_ids(Connection& c,
                                                            const std::vector<std::string>& item_ids,
                                                            std::string_view user_id);

// ---- associations ----------------------------------------------------------------------------

Result<std::vector<std::string>> live_asociacion_ids_of_cancion(Connection& c, std::string_view cancion_id);
Result<std::vector<std::string>> asociacion_ids_of_cancion(Connection& c, std::string_view cancion_id);
// Moves each association where the canonical song has none with the same key.
Result<void> move_asociacion_cancion(Connection& c, std::string_view orphan_id, std::string_view canonical_id,
                                     std::string_view now);
Result<void> delete_cancion_asociaciones(Connection& c, std::string_view cancion_id);
// The ids among `ids` of live personal associations.
Result<std::vector<std::string>> live_personal_asociacion_ids(Connection& c, const std::vector<std::string>& ids);

// ---- favourites ------------------------------------------------------------------------------

struct FavoritoOwner {
  std::string id;
  std::string usuario_id;
};

Result<FavoritoRow> load_favorito_row(Connection& c, std::string_view id);
Result<std::vector<FavoritoOwner>> live_cancion_favoritos(Connection& c, std::string_view cancion_id);
Result<std::vector<FavoritoOwner>> cancion_favoritos(Connection& c, std::string_view cancion_id);
// Moves each live favourite where the user has none of the canonical song.
Result<void> move_favorito_cancion(Connection& c, std::string_view orphan_id, std::string_view canonical_id,
                                   std::string_view now);

// ---- the user's pool -------------------------------------------------------------------------

// The fields of a pool row that a merge combines.
struct PoolFields {
  std::optional<std::string> path_relative;
  std::optional<int64_t> file_size_bytes;
  int32_t file_managed_by_app = 0;
  std::string source;
  int64_t eliminado = 0;
};

Result<std::optional<PoolFields>> find_pool_fields(Connection& c, std::string_view usuario_id,
                                                   std::string_view cancion_id);
Result<std::optional<UsuarioCancionRow>> find_usuario_cancion_row(Connection& c, std::string_view usuario_id,
                                                                  std::string_view cancion_id);
// Writes the merged fields onto the user's row of the song, reviving it when `eliminado` is 0.
Result<void> write_pool_fields(Connection& c, std::string_view usuario_id, std::string_view cancion_id,
                               const PoolFields& merged, std::string_view now);

// ---- fingerprints, artists, song sets, files ------------------------------------------------

Result<int64_t> next_cancion_artista_orden(Connection& c, std::string_view cancion_id);
Result<std::vector<std::string>> artista_ids_of_cancion(Connection& c, std::string_view cancion_id);
Result<std::vector<std::string>> ordered_artista_ids_of_cancion(Connection& c, std::string_view cancion_id);
Result<void> insert_principal_cancion_artista(Connection& c, std::string_view cancion_id, std::string_view artista_id,
                                              int64_t orden);

Result<std::vector<std::string>> elenco_ids_of_cancion(Connection& c, std::string_view cancion_id);
// Moves each song-set link where the set does not already hold the canonical song.
Result<void> move_elenco_cancion_links(Connection& c, std::string_view orphan_id, std::string_view canonical_id);
Result<void> delete_cancion_elenco_links(Connection& c, std::string_view cancion_id);
Result<bool> is_live_personal_elenco(Connection& c, std::string_view elenco_id);

Result<void> move_elenco_carpeta_cancion(Connection& c, std::string_view orphan_id, std::string_view canonical_id);
Result<void> move_music_app_pista_cancion(Connection& c, std::string_view orphan_id, std::string_view canonical_id);

}  // namespace marvolt::db

MV_ROW(marvolt::db::FavoritoOwner, id, usuario_id);
MV_ROW(marvolt::db::PoolFields, path_relative, file_size_bytes, file_managed_by_app, source, eliminado);
