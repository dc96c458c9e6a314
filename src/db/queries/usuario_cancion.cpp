#include "db/queries/usuario_cancion.hpp"

#include <fmt/format.h>

#include "core/json_codec.hpp"
#include "core/json_tree.hpp"
#include "core/time.hpp"

namespace marvolt::db {

Result<bool> ensure_usuario_cancion(Connection& c, std::string_view user_id, std::string_view cancion_id,
                                    std::string_view source) {
  const std::string now = utc_now_iso();
  // One statement looks for the membership and writes it, so two connections adding the same
  // song at once cannot both find it missing: the second finds the first's row and, it being
  // live, leaves it as it is.
  const int64_t changed = MV_TRY(execute(
      c,
      "INSERT INTO usuario_cancion (usuario_id, cancion_id, added_at, source, path_relative, file_size_bytes, "
      "file_managed_by_app, sync_version, eliminado, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, NULL, NULL, 0, 0, 0, ?3, ?3) "
      "ON CONFLICT (usuario_id, cancion_id) DO UPDATE SET eliminado = 0, eliminado_at = NULL, source = excluded.source, "
      "sync_version = sync_version + 1, updated_at = excluded.updated_at WHERE eliminado <> 0",
      user_id, cancion_id, now, source));
  return changed != 0;
}

Result<bool> usuario_cancion_row_exists(Connection& c, std::string_view user_id, std::string_view cancion_id) {
  return query_scalar<bool>(
      c, "SELECT EXISTS (SELECT 1 FROM usuario_cancion WHERE usuario_id = ?1 AND cancion_id = ?2)", user_id, cancion_id);
}

Result<void> enqueue_usuario_cancion(Connection& c, std::string_view user_id, std::string_view cancion_id,
                                     SyncOperation op) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM usuario_cancion WHERE usuario_id = ?1 AND cancion_id = ?2", column_list<UsuarioCancionRow>());
  const UsuarioCancionRow row = MV_TRY(query_one(c, sql, read_row<UsuarioCancionRow>, user_id, cancion_id));
  const json data = sorted_keys(codec::write(row));
  MV_TRY(enqueue(c, "usuario_cancion", link_id(user_id, cancion_id), op, data));
  return {};
}

}  // namespace marvolt::db
