// The statements of folding a duplicate song (the donor) into another (the target): each moves
// or drops what pointed at the donor. They run on the caller's connection, inside the write
// transaction of the whole merge; the caller queues what the server must hear.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"
#include "db/queries/sync_payloads.hpp"

namespace marvolt::db {

// The file part of a user's pool row.
struct UsuarioCancionFileState {
  std::optional<std::string> path_relative;
  std::optional<int64_t> file_size_bytes;
  bool file_managed_by_app = false;
  std::string source;
  bool eliminado = false;
};

// A user's pool row as its outbox payload is made after a merge.
struct UsuarioCancionMergeRow {
  std::string added_at;
  std::string source;
  std::optional<std::string> path_relative;
  std::optional<int64_t> file_size_bytes;
  bool file_managed_by_app = false;
  bool eliminado = false;
  std::string created_at;
  std::string updated_at;
};

// A set the donor belongs to, with the set's type.
struct CancionElencoMembership {
  std::string elenco_id;
  std::string tipo;
};

// The rows by key, soft-deleted ones included; Database "Query returned no rows" when absent.
Result<db::FavoritoRow> get_favorito_row(Connection& c, std::string_view id);
// The pool row by key, soft-deleted ones included; none when absent.
Result<std::optional<UsuarioCancionMergeRow>> find_usuario_cancion_merge_row(Connection& c, std::string_view usuario_id,
                                                                             std::string_view cancion_id);
Result<std::optional<UsuarioCancionFileState>> find_usuario_cancion_file_state(Connection& c,
                                                                               std::string_view usuario_id,
                                                                               std::string_view cancion_id);

// ---- files, values, credits, fingerprints ---------------------------------------------------------

// The donor's files move to the target (move_song_audio_files): when the target has a principal
// file, they come as neither principal nor chosen; when it has a chosen file, not chosen.
Result<void> merge_cancion_files(Connection& c, std::string_view target_id, std::string_view donor_id);

// Every descriptive value the target lacks is taken from the donor.
Result<void> merge_cancion_values(Connection& c, std::string_view target_id, std::string_view donor_id,
                                  std::string_view now);

// The donor's credits and fingerprints become the target's (those it has already are kept)
// and the donor's are dropped.
Result<void> merge_cancion_credits(Connection& c, std::string_view target_id, std::string_view donor_id);
Result<void> merge_cancion_fingerprints(Connection& c, std::string_view target_id, std::string_view donor_id);

// ---- sets and folders -------------------------------------------------------------------------------

Result<std::vector<CancionElencoMembership>> elenco_memberships_of_cancion(Connection& c, std::string_view cancion_id);
// The donor's set memberships become the target's and the donor's are dropped.
Result<void> merge_elenco_memberships(Connection& c, std::string_view target_id, std::string_view donor_id);
Result<void> move_elenco_carpeta_canciones(Connection& c, std::string_view target_id, std::string_view donor_id);

// ---- session items and associations ---------------------------------------------------------------

Result<std::vector<std::string>> item_sesion_ids_of_cancion(Connection& c, std::string_view cancion_id);
Result<void> move_item_sesion_canciones(Connection& c, std::string_view target_id, std::string_view donor_id,
                                        std::string_view now);

Result<std::vector<std::string>> personal_asociacion_ids_of_cancion(Connection& c, std::string_view cancion_id);
// The donor's personal associations point at the target, unless the target has one for the same
// dance and user already (live or deleted): those stay on the donor.
Result<void> move_personal_asociaciones(Connection& c, std::string_view target_id, std::string_view donor_id);
Result<void> delete_personal_asociaciones_of_cancion(Connection& c, std::string_view cancion_id);

// ---- favourites ------------------------------------------------------------------------------------

Result<std::vector<std::string>> live_favorito_ids_of_cancion(Connection& c, std::string_view cancion_id);
Result<std::vector<std::string>> favorito_ids_of_cancion(Connection& c, std::string_view cancion_id);
// The live favourites of the donor point at the target, unless the user has one there already.
Result<void> move_live_favoritos(Connection& c, std::string_view target_id, std::string_view donor_id,
                                 std::string_view now);
Result<void> delete_favoritos_of_cancion(Connection& c, std::string_view cancion_id);

// ---- pool rows -------------------------------------------------------------------------------------

Result<std::vector<std::string>> usuario_ids_of_cancion(Connection& c, std::string_view cancion_id);
Result<void> update_usuario_cancion_file_state(Connection& c, std::string_view usuario_id, std::string_view cancion_id,
                                               const UsuarioCancionFileState& state, std::string_view now);
// The donor's pool rows become the target's, unless the user has one there already.
Result<void> move_usuario_cancion_rows(Connection& c, std::string_view target_id, std::string_view donor_id,
                                       std::string_view now);
Result<void> delete_usuario_cancion_rows(Connection& c, std::string_view cancion_id);

// The song row itself, for good.
Result<void> delete_cancion_row(Connection& c, std::string_view cancion_id);

}  // namespace marvolt::db

MV_ROW(marvolt::db::UsuarioCancionFileState, path_relative, file_size_bytes, file_managed_by_app, source, eliminado);
MV_ROW(marvolt::db::UsuarioCancionMergeRow, added_at, source, path_relative, file_size_bytes, file_managed_by_app,
       eliminado, created_at, updated_at);
MV_ROW(marvolt::db::CancionElencoMembership, elenco_id, tipo);
