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
Result<int64_t> count_waiting_changes(Connection& c);

// The pending and failed changes in the order they were queued.
Result<std::vector<WaitingChange>> list_waiting_changes(Connection& c);

// Whether a change of the session, or of one of its authors, still waits.
Result<bool> sesion_change_waiting(Connection& c, std::string_view sesion_id);

// The conflict is not shown again.
Result<void> mark_conflict_notified(Connection& c, std::string_view conflict_id);

}  // namespace marvolt::db
