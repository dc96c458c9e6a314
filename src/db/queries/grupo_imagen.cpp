/*
 * Stores, reads and clears a group's picture. Bytes and address are written and cleared together,
 * and the pair doubles as upload state: bytes without an address mean the upload is still due.
 */
#include "db/queries/grupo_imagen.hpp"

#include <fmt/format.h>

namespace marvolt::db {

// A deleted or unknown group matches no row; the call then changes nothing and still succeeds, as
// does clear_grupo_imagen.
Result<void> set_grupo_imagen(Connection& c, std::string_view grupo_id, const Blob& imagen,
                              std::string_view imagen_url, std::string_view now) {
  MV_TRY(execute(c, "UPDATE grupo SET imagen = ?1, imagen_url = ?2, updated_at = ?3 WHERE id = ?4 AND eliminado = 0",
                 imagen, imagen_url, now, grupo_id));
  return {};
}

Result<GrupoImagen> get_grupo_imagen(Connection& c, std::string_view grupo_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo WHERE id = ?1 AND eliminado = 0", column_list<GrupoImagen>());
  return query_one(c, sql, read_row<GrupoImagen>, grupo_id);
}

Result<void> clear_grupo_imagen(Connection& c, std::string_view grupo_id, std::string_view now) {
  MV_TRY(execute(c, "UPDATE grupo SET imagen = NULL, imagen_url = NULL, updated_at = ?1 WHERE id = ?2 AND eliminado = 0",
                 now, grupo_id));
  return {};
}

// A group leaves this list once it has an address. No order is set, so with over 50 waiting the
// database chooses which come.
Result<std::vector<std::string>> list_grupos_pending_imagen_upload(Connection& c, std::string_view usuario_id) {
  return query(c,
               "SELECT id FROM grupo WHERE usuario_id = ?1 AND imagen IS NOT NULL AND imagen_url IS NULL "
               "AND eliminado = 0 LIMIT 50",
               [](const Row& r) { return r.get<std::string>(0); }, usuario_id);
}

}  // namespace marvolt::db
