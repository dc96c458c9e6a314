// The merge of a provisional song into the song the server names for it: every local reference
// moves to the canonical song, the rewritten rows are queued again (or, when the server merged
// and sends its own rows, only rewritten), and the provisional row goes, all in one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::sync {

// Moves every reference of `orphan_id` to `canonical_id` and deletes the orphan. A canonical
// row that does not exist is copied from the orphan; `server_merged` makes such a copy live and
// leaves the outbox alone (the server already knows the merge), otherwise every rewritten row
// the user pushes is queued again. Where the canonical song already has the colliding row (a
// favourite, an association, a pool row, a song-set link, an artist), the canonical row is
// kept and the orphan's is dropped. Opens its own transaction on a connection that is in none;
// on failure nothing of the merge remains.
Result<void> reconcile_orphan_cancion(db::Connection& conn, std::string_view orphan_id, std::string_view canonical_id,
                                      bool server_merged);

// Deletes the 'pendiente' and 'error' outbox rows of those entities; answers how many went.
// Runs in the caller's transaction; an empty list touches nothing.
Result<uint64_t> purge_pending_queue_rows(db::Connection& conn, std::string_view entity_type,
                                          const std::vector<std::string>& entity_ids);

// The ids among `item_ids` of live items of live sessions that the user owns.
Result<std::vector<std::string>> owned_item_sesion_ids(db::Connection& conn, const std::vector<std::string>& item_ids,
                                                      const std::optional<std::string>& user_id);

}  // namespace marvolt::sync
