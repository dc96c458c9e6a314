#include "db/outbox.hpp"

#include <algorithm>
#include <optional>

#include "core/digest.hpp"
#include "core/time.hpp"
#include "log/log.hpp"

namespace marvolt::db {

namespace {

// One statement against the partial unique index: insert, or merge into the waiting row while
// keeping its id, creation time, attempts and last error; either way it answers the waiting
// row's id, so no second read is needed.
constexpr std::string_view kOutboxEnqueueSql = R"sql(
INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, estado)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pendiente')
ON CONFLICT (entidad_tipo, entidad_id) WHERE estado = 'pendiente' DO UPDATE SET
  datos = excluded.datos,
  operacion = CASE
    WHEN excluded.operacion = 'eliminar' THEN 'eliminar'
    WHEN cola_sincronizacion.operacion = 'eliminar' AND excluded.operacion = 'crear' THEN 'crear'
    WHEN cola_sincronizacion.operacion = 'eliminar' THEN 'eliminar'
    WHEN cola_sincronizacion.operacion = 'crear' THEN 'crear'
    WHEN excluded.operacion = 'crear' THEN 'crear'
    ELSE 'actualizar'
  END
RETURNING id
)sql";

}  // namespace

bool is_syncable(std::string_view entity_type) {
  return std::find(SYNCABLE_ENTITY_TYPES.begin(), SYNCABLE_ENTITY_TYPES.end(), entity_type) !=
         SYNCABLE_ENTITY_TYPES.end();
}

std::string link_id(std::string_view first, std::string_view second) {
  std::string out(first);
  out.push_back(':');
  out.append(second);
  return out;
}

Result<std::string> enqueue(Connection& conn, std::string_view entity_type, std::string_view entity_id,
                            SyncOperation operation, const json& data) {
  const std::string_view op_text = codec::enum_text(operation);
  // A bulk writer records thousands of rows: the span's fields are only built when it is kept.
  std::optional<log::SpanGuard> span;
  if (log::enabled(log::Level::Debug, kSyncEngineTarget))
    span.emplace(log::Level::Debug, kSyncEngineTarget, "enqueue",
                 log::Fields{log::kv("entity_type", std::string(entity_type)),
                             log::kv("entity_id", std::string(entity_id)), log::kv("operation", std::string(op_text))});
  if (!is_syncable(entity_type))
    return fail(AppError::sync("Entity type '" + std::string(entity_type) + "' is not syncable"));

  std::string datos;
  try {
    datos = data.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return fail(AppError::sync(std::string("Failed to serialize sync data: ") + e.what()));
  }

  std::string id = MV_TRY(query_scalar<std::string>(conn, kOutboxEnqueueSql, new_uuid_v4(), entity_type, entity_id,
                                                     op_text, datos, utc_now_iso()));
  conn.emit_event("sync-queue-changed");
  return id;
}

}  // namespace marvolt::db
