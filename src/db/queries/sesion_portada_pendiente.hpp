// Session covers waiting to be sent (`sesion_portada_pendiente`): one row per session, the
// picture's file, the attempts made and the last failure's text.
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

struct SesionPortadaPendiente {
  std::string sesion_id;
  std::string ruta_archivo;
};

}  // namespace marvolt::db

MV_ROW(marvolt::db::SesionPortadaPendiente, sesion_id, ruta_archivo);

namespace marvolt::db {

// Queues the file as the session's cover, replacing a cover still waiting with a fresh start.
Result<void> queue_sesion_portada(Connection& c, std::string_view sesion_id, std::string_view ruta_archivo,
                                  std::string_view now);

// Removes the rows of sessions that are gone or deleted; gives their files, for the caller to
// remove.
Result<std::vector<std::string>> purge_dead_sesion_portadas(Connection& c);

// The covers of live sessions with fewer than `max_attempts` attempts, oldest first.
Result<std::vector<SesionPortadaPendiente>> list_sesion_portadas_due(Connection& c, int64_t max_attempts);

Result<void> record_sesion_portada_failure(Connection& c, std::string_view sesion_id, std::string_view text);

Result<void> delete_sesion_portada(Connection& c, std::string_view sesion_id);

}  // namespace marvolt::db
