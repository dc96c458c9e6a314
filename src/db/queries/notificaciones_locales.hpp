// The notifications the device writes itself (`notificacion` rows whose reference type starts
// with "cuentas_": the bookkeeping reminders), listed and changed beside the server's. The
// prefix is matched literally: its underscore is escaped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct NotificacionLocal {
  std::string id;
  std::string usuario_id;
  std::string tipo;
  std::string titulo;
  std::optional<std::string> contenido;
  std::optional<std::string> referencia_tipo;
  std::optional<std::string> referencia_id;
  bool leido = false;
  bool archivado = false;
  std::string created_at;
};

}  // namespace marvolt::db

MV_ROW(marvolt::db::NotificacionLocal, id, usuario_id, tipo, titulo, contenido, referencia_tipo, referencia_id, leido,
       archivado, created_at);

namespace marvolt::db {

// The local rows, archived or not, newest first, each handed to `each` as it is read. The record
// handed over is read anew for the next row: `each` moves out what it keeps.
Result<void> for_each_local_notificacion(Connection& c, bool archivado,
                                         const std::function<void(NotificacionLocal&&)>& each);

Result<int32_t> count_unread_local_notificaciones(Connection& c);

// The rows changed: 0 when no local row carries the id.
Result<int64_t> set_local_notificacion_leido(Connection& c, std::string_view id, bool leido);

Result<int64_t> archive_local_notificacion(Connection& c, std::string_view id);

}  // namespace marvolt::db
