// A group's picture on its row (`grupo.imagen`, `grupo.imagen_url`): the uploaded bytes and the
// address the server gave them. Only live groups are read or changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct GrupoImagen {
  std::optional<Blob> imagen;
  std::optional<std::string> imagen_url;
};

Result<void> set_grupo_imagen(Connection& c, std::string_view grupo_id, const Blob& imagen,
                              std::string_view imagen_url, std::string_view now);

// Database "Query returned no rows" for a group that is gone or deleted.
Result<GrupoImagen> get_grupo_imagen(Connection& c, std::string_view grupo_id);

Result<void> clear_grupo_imagen(Connection& c, std::string_view grupo_id, std::string_view now);

// The user's live groups (50 at most) whose picture is stored but was never uploaded.
Result<std::vector<std::string>> list_grupos_pending_imagen_upload(Connection& c, std::string_view usuario_id);

}  // namespace marvolt::db

MV_ROW(marvolt::db::GrupoImagen, imagen, imagen_url);
