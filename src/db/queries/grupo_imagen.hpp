// A group's picture on its row (`grupo.imagen`, `grupo.imagen_url`): the uploaded bytes and the
// address the server gave them. Only live groups are read or changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

struct GrupoImagen {
  std::optional<Blob> imagen;
  std::optional<std::string> imagen_url;
};

inline Result<void> set_grupo_imagen(Connection& c, std::string_view grupo_id, const Blob& imagen,
                                     std::string_view imagen_url, std::string_view now) {
  MV_TRY(execute(c, "UPDATE grupo SET imagen = ?1, imagen_url = ?2, updated_at = ?3 WHERE id = ?4 AND eliminado = 0",
                 imagen, imagen_url, now, grupo_id));
  return {};
}

// Database "Query returned no rows" for a group that is gone or deleted.
inline Result<GrupoImagen> get_grupo_imagen(Connection& c, std::string_view grupo_id) {
  return query_one(
      c, "SELECT imagen, imagen_url FROM grupo WHERE id = ?1 AND eliminado = 0",
      [](const Row& r) { return GrupoImagen{r.get<std::optional<Blob>>(0), r.get<std::optional<std::string>>(1)}; },
      grupo_id);
}

inline Result<void> clear_grupo_imagen(Connection& c, std::string_view grupo_id, std::string_view now) {
  MV_TRY(execute(c, "UPDATE grupo SET imagen = NULL, imagen_url = NULL, updated_at = ?1 WHERE id = ?2 AND eliminado = 0",
                 now, grupo_id));
  return {};
}

// The user's live groups (50 at most) whose picture is stored but was never uploaded.
inline Result<std::vector<std::string>> list_grupos_pending_imagen_upload(Connection& c, std::string_view usuario_id) {
  return query(c,
               "SELECT id FROM grupo WHERE usuario_id = ?1 AND imagen IS NOT NULL AND imagen_url IS NULL "
               "AND eliminado = 0 LIMIT 50",
               [](const Row& r) { return r.get<std::string>(0); }, usuario_id);
}

}  // namespace marvolt::db
