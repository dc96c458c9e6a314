#include "sync/retime.hpp"

#include <optional>
#include <string>

namespace marvolt::sync {

Result<int64_t> retime_children_after_parent(db::Connection& conn, std::string_view parent_type,
                                             std::string_view parent_id, std::string_view child_type,
                                             std::string_view child_id) {
  const auto parent_at = MV_TRY(db::query_optional(
      conn,
      "SELECT created_at FROM cola_sincronizacion WHERE entidad_tipo = ?1 AND entidad_id = ?2 AND estado = 'pendiente'",
      [](const db::Row& r) { return r.get<std::string>(0); }, parent_type, parent_id));
  if (!parent_at) return int64_t{0};
  const auto later = MV_TRY(db::query_scalar<std::optional<std::string>>(
      conn, "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?1, '+1 second')", *parent_at));
  if (!later) return int64_t{0};
  return db::execute(conn,
                     "UPDATE cola_sincronizacion SET created_at = ?1 WHERE entidad_tipo = ?2 AND estado IN ('pendiente', "
                     "'error') AND created_at <= ?3 AND entidad_id IN (?4)",
                     *later, child_type, *parent_at, child_id);
}

SongState is_pending_reconciliation(db::Connection& conn, std::string_view cancion_id) {
  auto r = db::query_optional(conn, "SELECT pending_reconciliation FROM cancion WHERE id = ?1 LIMIT 1",
                              [](const db::Row& row) { return row.get<int64_t>(0); }, cancion_id);
  if (!r || !*r) return {};
  return {true, **r != 0};
}

}  // namespace marvolt::sync
