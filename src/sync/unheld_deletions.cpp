/*
 * Decides if a set-aside deletion can be dropped: it must be of a row not held, in a table that is
 * not a link table, with no parent type still unfinished.
 */
#include "sync/unheld_deletions.hpp"

#include "db/queries/sync_server_copy.hpp"
#include "log/log.hpp"
#include "sync/link_rows.hpp"
#include "sync/pulled_row.hpp"

namespace marvolt::sync {

Result<bool> stops_waiting(db::Connection& conn, const PullEntity& e,
                           const std::set<std::string, std::less<>>& unfinished) {
  // A link row's deletion of a link never held writes nothing and never waits.
  if (!e.eliminado || link_key_columns(e.entity_type)) return false;
  if (MV_TRY(db::count_synced_rows(conn, e.entity_type, e.entity_id)) > 0) return false;
  // One unfinished parent is enough to keep waiting; a table without parents passes straight
  // through and stops waiting.
  for (const std::string& parent : MV_TRY(db::synced_table_parents(conn, e.entity_type)))
    if (unfinished.contains(parent)) return false;
  log::emit(log::Level::Info, kApplyTarget,
            "pulled deletion of a row never held lacks what it names, which will not come; not kept",
            {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id)});
  return true;
}

}  // namespace marvolt::sync
