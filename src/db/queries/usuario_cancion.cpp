#include "db/queries/usuario_cancion.hpp"

#include "core/time.hpp"

namespace marvolt::db {

Result<bool> ensure_usuario_cancion(Connection& c, std::string_view user_id, std::string_view cancion_id,
                                    std::string_view source) {
  const std::string now = utc_now_iso();
  auto eliminado = query_optional(c, "SELECT eliminado FROM usuario_cancion WHERE usuario_id = ?1 AND cancion_id = ?2",
                                  [](const Row& r) { return r.get<int64_t>(0); }, user_id, cancion_id);
  if (eliminado && *eliminado) {
    if (**eliminado == 0) return false;
    MV_TRY(execute(c,
                   "UPDATE usuario_cancion SET eliminado = 0, eliminado_at = NULL, source = ?3, "
                   "sync_version = sync_version + 1, updated_at = ?4 WHERE usuario_id = ?1 AND cancion_id = ?2",
                   user_id, cancion_id, source, now));
    return true;
  }
  // No membership, or the lookup failed: the insert reports its own failure.
  MV_TRY(execute(c,
                 "INSERT INTO usuario_cancion (usuario_id, cancion_id, added_at, source, path_relative, file_size_bytes, "
                 "file_managed_by_app, sync_version, eliminado, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, NULL, NULL, 0, 0, 0, ?3, ?3)",
                 user_id, cancion_id, now, source));
  return true;
}

}  // namespace marvolt::db
