// The public flag of the user's own sessions and top-level collections, and the user's
// one-time confirmation of the publication notice (`usuario.publicacion_avisada`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// An item with its public flag as stored (non-zero: public).
struct ContenidoVisibilidad {
  std::string id;
  std::string nombre;
  int32_t es_publica = 0;
};

}  // namespace marvolt::db

MV_ROW(marvolt::db::ContenidoVisibilidad, id, nombre, es_publica);

namespace marvolt::db {

// The live sessions the user owns, most recently changed first.
inline Result<std::vector<ContenidoVisibilidad>> list_own_sesiones_visibilidad(Connection& c,
                                                                               std::string_view usuario_id) {
  return query(c,
               "SELECT s.id, s.titulo, s.es_publica FROM sesion s\n"
               "         INNER JOIN sesion_autor sa ON sa.sesion_id = s.id\n"
               "         WHERE sa.usuario_id = ?1 AND sa.rol = 'propietario' AND s.eliminado = 0\n"
               "         ORDER BY s.updated_at DESC",
               read_row<ContenidoVisibilidad>, usuario_id);
}

// The user's live top-level collections in their order.
inline Result<std::vector<ContenidoVisibilidad>> list_own_colecciones_visibilidad(Connection& c,
                                                                                  std::string_view usuario_id) {
  return query(c,
               "SELECT id, nombre, es_publica FROM coleccion WHERE usuario_id = ?1 AND coleccion_padre_id IS NULL AND "
               "eliminado = 0 ORDER BY posicion",
               read_row<ContenidoVisibilidad>, usuario_id);
}

// The stored flag: none without a user row, an empty flag when NULL.
inline Result<std::optional<std::optional<int32_t>>> get_publicacion_avisada_flag(Connection& c,
                                                                                   std::string_view usuario_id) {
  return query_optional(c, "SELECT publicacion_avisada FROM usuario WHERE id = ?1",
                        [](const Row& r) { return r.get<std::optional<int32_t>>(0); }, usuario_id);
}

inline Result<void> set_publicacion_avisada(Connection& c, std::string_view usuario_id, std::string_view now) {
  MV_TRY(execute(c, "UPDATE usuario SET publicacion_avisada = 1, updated_at = ?2 WHERE id = ?1", usuario_id, now));
  return {};
}

}  // namespace marvolt::db
