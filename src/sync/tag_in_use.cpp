#include "sync/tag_in_use.hpp"

#include "db/outbox.hpp"
#include "db/queries/tags.hpp"
#include "log/log.hpp"
#include "sync/link_rows.hpp"

namespace marvolt::sync {

Result<void> keep_linked_tag_live(db::Connection& conn, const PullEntity& applied) {
  std::string tag_id;
  if (applied.entity_type == "tag" && applied.eliminado) {
    tag_id = applied.entity_id;
  } else if ((applied.entity_type == "sesion_tag" || applied.entity_type == "coleccion_tag") && !applied.eliminado) {
    tag_id = MV_TRY(split_link_id(applied.entity_id)).second;
  } else {
    return {};
  }
  if (MV_TRY(db::revive_tag_still_linked(conn, tag_id)))
    log::emit(log::Level::Info, db::kSyncEngineTarget, "A tag deleted elsewhere is still held here; kept live",
              {log::kv("tag_id", tag_id)});
  return {};
}

}  // namespace marvolt::sync
