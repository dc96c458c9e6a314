/*
 * Brackets the write of a pulled row: tag_of_link_not_held looks at the links before it, and
 * keep_tag_in_use_live acts on that answer after it. A pulled link and a pulled tag deletion take
 * separate branches, each with its own test of which links count.
 */
#include "sync/tag_in_use.hpp"

#include "db/queries/sync_server_copy.hpp"
#include "db/queries/tags.hpp"
#include "log/log.hpp"
#include "sync/link_rows.hpp"
#include "sync/pulled_row.hpp"

namespace marvolt::sync {

Result<std::optional<std::string>> tag_of_link_not_held(db::Connection& conn, const PullEntity& e) {
  if (e.eliminado || (e.entity_type != "sesion_tag" && e.entity_type != "coleccion_tag"))
    return std::optional<std::string>();
  const auto keys = *link_key_columns(e.entity_type);
  const auto [holder, tag] = MV_TRY(split_link_id(e.entity_id));
  // Counted before the write, as afterwards the pulled link would itself be found and no link
  // would look new.
  if (MV_TRY(db::count_synced_links(conn, e.entity_type, keys.first, keys.second, holder, tag)) > 0)
    return std::optional<std::string>();
  return std::optional<std::string>(tag);
}

Result<void> keep_tag_in_use_live(db::Connection& conn, const PullEntity& e, const std::optional<std::string>& linked) {
  if (linked) {
    // Both must hold: on a device that did not delete the tag, the first test stops the revival.
    if (MV_TRY(db::tag_deleted_by_this_device(conn, *linked)) &&
        MV_TRY(db::revive_tag_held_by(conn, *linked, db::TagHolders::AnyLink)))
      log::emit(log::Level::Info, kApplyTarget, "pulled link holds a tag deleted here; the tag is made live again",
                {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id)});
    return {};
  }
  if (e.entity_type != "tag" || !e.eliminado) return {};
  // Links already sent do not count here; the device that deleted the tag answers for those.
  if (MV_TRY(db::revive_tag_held_by(conn, e.entity_id, db::TagHolders::UnsentLinks)))
    log::emit(log::Level::Info, kApplyTarget,
              "pulled deletion of a tag that a link not yet sent holds; the tag is made live again",
              {log::kv("tag_id", e.entity_id)});
  return {};
}

}  // namespace marvolt::sync
