// What still waits to reach the server: the change queue's rows that are pending or failed
// (a failed row is sent again by the next cycle), and the version conflicts not yet shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// A queued change as it stands in `cola_sincronizacion`.
struct WaitingChange {
  std::string id;
  std::string entidad_tipo;
  std::string entidad_id;
  std::string operacion;
  std::string datos;
  std::string created_at;
};

}  // namespace marvolt::db

MV_ROW(marvolt::db::WaitingChange, id, entidad_tipo, entidad_id, operacion, datos, created_at);

namespace marvolt::db {

// How many queued changes are pending or failed.
inline Result<int64_t> count_waiting_changes(Connection& c) {
  return query_scalar<int64_t>(c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE estado IN ('pendiente', 'error')");
}

// The pending and failed changes in the order they were queued.
inline Result<std::vector<WaitingChange>> list_waiting_changes(Connection& c) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM cola_sincronizacion WHERE estado IN ('pendiente', 'error') ORDER BY created_at ASC, rowid ASC",
      column_list<WaitingChange>());
  return query(c, sql, read_row<WaitingChange>);
}

// Whether a change of the session, or of one of its authors, still waits.
inline Result<bool> sesion_change_waiting(Connection& c, std::string_view sesion_id) {
  return query_scalar<bool>(
      c,
      "SELECT EXISTS(SELECT 1 FROM cola_sincronizacion WHERE entidad_tipo IN ('sesion', 'sesion_autor') AND estado "
      "IN ('pendiente', 'error') AND (entidad_id = ?1 OR entidad_id LIKE ?1 || ':%'))",
      sesion_id);
}

// The conflict is not shown again.
inline Result<void> mark_conflict_notified(Connection& c, std::string_view conflict_id) {
  MV_TRY(execute(c, "UPDATE version_conflicto SET notificado = 1 WHERE id = ?1", conflict_id));
  return {};
}

}  // namespace marvolt::db
