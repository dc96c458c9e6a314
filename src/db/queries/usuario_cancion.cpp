#include "db/queries/usuario_cancion.hpp"

#include "core/json_codec.hpp"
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

Result<bool> usuario_cancion_row_exists(Connection& c, std::string_view user_id, std::string_view cancion_id) {
  return query_scalar<bool>(
      c, "SELECT EXISTS (SELECT 1 FROM usuario_cancion WHERE usuario_id = ?1 AND cancion_id = ?2)", user_id, cancion_id);
}

Result<void> enqueue_usuario_cancion(Connection& c, std::string_view user_id, std::string_view cancion_id,
                                     sync::SyncOperation op) {
  const json data = MV_TRY(query_one(
      c,
      "SELECT usuario_id, cancion_id, added_at, source, path_relative, file_size_bytes, file_managed_by_app, "
      "sync_version, eliminado, eliminado_at, created_at, updated_at FROM usuario_cancion "
      "WHERE usuario_id = ?1 AND cancion_id = ?2",
      [](const Row& r) {
        using opt = std::optional<std::string>;
        json row = json::object();
        row["added_at"] = r.get<std::string>(2);
        row["cancion_id"] = r.get<std::string>(1);
        row["created_at"] = r.get<std::string>(10);
        row["eliminado"] = r.get<bool>(8);
        row["eliminado_at"] = codec::write(r.get<opt>(9));
        row["file_managed_by_app"] = r.get<bool>(6);
        row["file_size_bytes"] = codec::write(r.get<std::optional<int64_t>>(5));
        row["path_relative"] = codec::write(r.get<opt>(4));
        row["source"] = r.get<std::string>(3);
        row["sync_version"] = r.get<int64_t>(7);
        row["updated_at"] = r.get<std::string>(11);
        row["usuario_id"] = r.get<std::string>(0);
        return row;
      },
      user_id, cancion_id));
  MV_TRY(sync::enqueue(c, "usuario_cancion", sync::link_id(user_id, cancion_id), op, data));
  return {};
}

}  // namespace marvolt::db
