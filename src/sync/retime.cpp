/*
 * Both functions turn a missing answer into a plain default, but only the re-timing passes
 * database errors on to its caller.
 */
#include "sync/retime.hpp"

#include <optional>
#include <string>

#include "db/queries/sync_queue.hpp"
#include "db/queries/sync_songs.hpp"

namespace marvolt::sync {

Result<int64_t> retime_children_after_parent(db::Connection& conn, std::string_view parent_type,
                                             std::string_view parent_id, std::string_view child_type,
                                             std::string_view child_id) {
  const auto parent_at = MV_TRY(db::pending_queue_created_at(conn, parent_type, parent_id));
  if (!parent_at) return int64_t{0};
  const auto later = MV_TRY(db::one_second_after(conn, *parent_at));
  if (!later) return int64_t{0};
  // With the parent queued at 10:00:00, a child row at 09:59:58 moves to 10:00:01, while one at
  // 10:00:05 stays.
  return db::retime_queue_rows(conn, *later, child_type, *parent_at, child_id);
}

SongState is_pending_reconciliation(db::Connection& conn, std::string_view cancion_id) {
  auto r = db::cancion_pending_reconciliation(conn, cancion_id);
  // The flag is read only from a found song, so pending_reconciliation is never true while exists
  // is false.
  if (!r || !*r) return {};
  return {true, **r != 0};
}

}  // namespace marvolt::sync
