/*
 * Reads the part of the change queue still to be sent, and flags version conflicts as notified.
 */
#include "db/queries/cola_pendiente.hpp"

namespace marvolt::db {

Result<int64_t> count_waiting_changes(Connection& c) {
  return query_scalar<int64_t>(c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE estado IN ('pendiente', 'error')");
}

// Rows sharing a created_at fall back to rowid, which keeps their order stable.
Result<std::vector<WaitingChange>> list_waiting_changes(Connection& c) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM cola_sincronizacion WHERE estado IN ('pendiente', 'error') ORDER BY created_at ASC, rowid ASC",
      column_list<WaitingChange>());
  return query(c, sql, read_row<WaitingChange>);
}

// For session "s1" this matches the ids "s1" and "s1:u2" but not "s12", because the prefix must
// end at the colon.
Result<bool> sesion_change_waiting(Connection& c, std::string_view sesion_id) {
  return query_scalar<bool>(
      c,
      "SELECT EXISTS(SELECT 1 FROM cola_sincronizacion WHERE entidad_tipo IN ('sesion', 'sesion_autor') AND estado "
      "IN ('pendiente', 'error') AND (entidad_id = ?1 OR entidad_id LIKE ?1 || ':%'))",
      sesion_id);
}

Result<void> mark_conflict_notified(Connection& c, std::string_view conflict_id) {
  MV_TRY(execute(c, "UPDATE version_conflicto SET notificado = 1 WHERE id = ?1", conflict_id));
  return {};
}

}  // namespace marvolt::db
