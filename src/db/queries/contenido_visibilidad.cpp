/*
 * Reads and writes the flags that decide what a user shows to others. Both lists select id, name
 * and flag in the order of the fields of ContenidoVisibilidad, so sessions and collections come
 * out in one shape. The notice flag sits on the user's own row and is only ever set to 1 here.
 */
#include "db/queries/contenido_visibilidad.hpp"

namespace marvolt::db {

// The join keeps sessions where the user's author row has the role 'propietario'; sessions joined
// under another role are left out.
Result<std::vector<ContenidoVisibilidad>> list_own_sesiones_visibilidad(Connection& c,
                                                                        std::string_view usuario_id) {
  return query(c,
               "SELECT s.id, s.titulo, s.es_publica FROM sesion s\n"
               "         INNER JOIN sesion_autor sa ON sa.sesion_id = s.id\n"
               "         WHERE sa.usuario_id = ?1 AND sa.rol = 'propietario' AND s.eliminado = 0\n"
               "         ORDER BY s.updated_at DESC",
               read_row<ContenidoVisibilidad>, usuario_id);
}

Result<std::vector<ContenidoVisibilidad>> list_own_colecciones_visibilidad(Connection& c,
                                                                           std::string_view usuario_id) {
  return query(c,
               "SELECT id, nombre, es_publica FROM coleccion WHERE usuario_id = ?1 AND coleccion_padre_id IS NULL AND "
               "eliminado = 0 ORDER BY posicion",
               read_row<ContenidoVisibilidad>, usuario_id);
}

Result<std::optional<std::optional<int32_t>>> get_publicacion_avisada_flag(Connection& c,
                                                                            std::string_view usuario_id) {
  // Read as an optional so that a NULL column stays apart from a missing row, which query_optional
  // reports in the outer optional.
  return query_optional(c, "SELECT publicacion_avisada FROM usuario WHERE id = ?1",
                        [](const Row& r) { return r.get<std::optional<int32_t>>(0); }, usuario_id);
}

Result<void> set_publicacion_avisada(Connection& c, std::string_view usuario_id, std::string_view now) {
  // The count of changed rows is dropped, so an unknown user id also succeeds.
  MV_TRY(execute(c, "UPDATE usuario SET publicacion_avisada = 1, updated_at = ?2 WHERE id = ?1", usuario_id, now));
  return {};
}

}  // namespace marvolt::db
