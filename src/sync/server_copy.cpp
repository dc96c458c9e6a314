#include "sync/server_copy.hpp"

#include <fmt/format.h>

#include "db/outbox.hpp"
#include "db/queries/sync_queue.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "log/log.hpp"
#include "sync/link_rows.hpp"
#include "sync/parent_rules.hpp"
#include "sync/pulled_cancion_artista.hpp"
#include "sync/pulled_danza.hpp"
#include "sync/pulled_plantilla.hpp"
#include "sync/root_fold.hpp"
#include "sync/row_by_id.hpp"
#include "sync/same_thing.hpp"
#include "sync/session_author.hpp"
#include "sync/tag_in_use.hpp"

namespace marvolt::sync {

namespace {

Result<bool> apply_by_type(db::Connection& conn, const PullEntity& entity, ColumnCache& columns) {
  const std::string& t = entity.entity_type;
  if (t == "danza") return apply_danza(conn, entity, columns);
  if (t == "elenco") return apply_elenco(conn, entity, columns);
  if (t == "cancion_artista") return apply_cancion_artista(conn, entity, columns);
  if (t == "plantilla_sesion") return apply_plantilla_sesion(conn, entity, columns);
  if (const auto keys = link_key_columns(t)) {
    const bool wrote = MV_TRY(apply_link_row(conn, entity, keys->first, keys->second, columns));
    if (t == "usuario_catalogo_instalado") {
      const auto [_, elenco_id] = MV_TRY(split_link_id(entity.entity_id));
      MV_TRYV(db::set_elenco_installed(conn, elenco_id, int64_t(entity.eliminado ? 0 : 1)));
    }
    return wrote;
  }
  return apply_row_by_id(conn, entity, columns);
}

}  // namespace

Result<bool> apply_pulled_entity(db::Connection& conn, const PullEntity& pulled, ColumnCache& columns,
                                 std::string_view user) {
  log::SpanGuard span(log::Level::Debug, db::kSyncEngineTarget, "apply_pulled_entity",
                      {log::kv("entity", debug_form(pulled)), log::kv("entity_type", pulled.entity_type),
                       log::kv("entity_id", pulled.entity_id)});
  const std::string& t = pulled.entity_type;
  // The type becomes a table name in the statements below.
  if (!db::is_syncable(t)) return fail(AppError::sync(fmt::format("Entity type '{}' is not syncable", t)));
  // The rows take the times the server gave, never raised above them as a change of this device's.
  const db::ServerCopyScope server_copy(conn);
  // A link to a row of one thing that this device keeps under another id names the one kept, and
  // a link of a root song set folded into another is one of the root kept; a change of that link
  // waiting to be sent is the later word on it.
  std::optional<PullEntity> renamed = MV_TRY(naming_the_kept_row(conn, pulled));
  if (!renamed) renamed = MV_TRY(link_into_kept_root(conn, pulled));
  if (renamed && MV_TRY(db::has_unsent_queue_row(conn, renamed->entity_type, renamed->entity_id))) return false;
  if (renamed && MV_TRY(renamed_link_removed_later(conn, pulled, *renamed))) return false;
  const PullEntity& entity = renamed ? *renamed : pulled;
  if (!entity.eliminado)
    if (const auto gone = MV_TRY(deletion_following_parent(conn, entity))) {
      const bool wrote = MV_TRY(apply_by_type(conn, *gone, columns));
      MV_TRY(db::enqueue_changed_at(conn, gone->entity_type, gone->entity_id, db::SyncOperation::Delete, gone->data,
                                    gone->updated_at));
      if (wrote) MV_TRYV(take_children_along(conn, *gone));
      return wrote;
    }
  if (MV_TRY(keeps_author_of_live_sesion(conn, entity, user))) return true;
  const auto outlived = MV_TRY(sesion_deletion_outlived(conn, entity));
  const auto linked_tag = MV_TRY(tag_of_link_not_held(conn, entity));
  const bool wrote = MV_TRY(apply_by_type(conn, entity, columns));
  if (wrote && entity.eliminado) MV_TRYV(take_children_along(conn, entity));
  if (wrote && outlived) MV_TRYV(record_author_of_revived_sesion(conn, entity.entity_id, user, *outlived));
  if (wrote) MV_TRYV(keep_tag_in_use_live(conn, entity, linked_tag));
  return wrote;
}

}  // namespace marvolt::sync
