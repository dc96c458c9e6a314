#include "db/queries/usuario_cancion.hpp"

#include <fmt/format.h>

#include "core/json_codec.hpp"
#include "core/json_tree.hpp"
#include "core/time.hpp"
#include "db/write_transaction.hpp"

namespace marvolt::db {

Result<bool> ensure_usuario_cancion(Connection& c, std::string_view user_id, std::string_view cancion_id,
                                    std::string_view source) {
  const std::string now = utc_now_iso();
  // The look for the membership and its write go together under the write lock: two
  // connections adding the same song at once would otherwise both find it missing, and the
  // second insert fail on the key (or both bring back a removed one).
  return in_write_transaction(c, [&]() -> Result<bool> {
    auto eliminado =
        query_optional(c, "SELECT eliminado FROM usuario_cancion WHERE usuario_id = ?1 AND cancion_id = ?2",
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
                   "INSERT INTO usuario_cancion (usuario_id, cancion_id, added_at, source, path_relative, "
                   "file_size_bytes, file_managed_by_app, sync_version, eliminado, created_at, updated_at) "
                   "VALUES (?1, ?2, ?3, ?4, NULL, NULL, 0, 0, 0, ?3, ?3)",
                   user_id, cancion_id, now, source));
    return true;
  });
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
