// Deleting a song set by one of two policies: what the set held either moves into the owner's
// root when live session items use it, or is deleted with the set. Works on the caller's
// connection, inside the caller's transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/elenco_row.hpp"

namespace marvolt::db {

enum class DeleteElencoMode { MoveToRoot, DeleteAll };

struct ElencoDeleteInfo {
  std::string elenco_id;
  int32_t total_danzas = 0;
  int32_t total_canciones = 0;
  int32_t danzas_in_sessions = 0;
  int32_t canciones_in_sessions = 0;
};

// The live set when it may be deleted: not 'oficial', not a root.
Result<ElencoRow> check_elenco_deletable(Connection& c, std::string_view elenco_id);

// What a deletion of the set touches (the set must be deletable).
Result<ElencoDeleteInfo> elenco_delete_info(Connection& c, std::string_view elenco_id);

// Deletes the set by the chosen policy, acting for `usuario_id`: the root that MoveToRoot keeps
// used items in is theirs. Dances and songs that the policy soft-deletes are queued like every
// other change, except dances that another user created.
Result<void> delete_elenco_with_mode(Connection& c, std::string_view elenco_id, std::string_view usuario_id,
                                     DeleteElencoMode mode, std::string_view now);

// Unlinks everything from the set and soft-deletes it. A personal set's link deletions and its
// own are recorded, the set as the row as it stands, deleted; a set of another kind records none.
Result<void> soft_delete_elenco(Connection& c, std::string_view elenco_id, std::string_view now);

// What goes with a deleted personal set: its dance and song links are deleted and each deletion
// recorded, as its own delete does. The set row itself is the caller's (a deletion pulled from
// the server). A set of another kind, or none, keeps its links.
Result<void> delete_elenco_children(Connection& c, std::string_view elenco_id);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::ElencoDeleteInfo, elenco_id, total_danzas, total_canciones, danzas_in_sessions,
          canciones_in_sessions);
