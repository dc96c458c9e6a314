/*
 * Reads the user's collections and owned sessions in one statement each. The collections holding a
 * session arrive as one joined text, which the row decoder splits back into ids.
 */
#include "db/queries/music_library_plan.hpp"

namespace marvolt::db {

// NULL gives an empty list. For two ids, the first pass cuts at the separator and the second finds
// none, takes the remainder and ends the loop.
std::vector<std::string> split_unit_separated_ids(const std::optional<std::string>& joined) {
  std::vector<std::string> ids;
  if (!joined) return ids;
  std::string_view rest = *joined;
  for (;;) {
    const size_t at = rest.find('\x1f');
    ids.emplace_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return ids;
}

Result<std::vector<ExistingCollectionRow>> list_live_collections_by_age(Connection& c,
                                                                        std::string_view usuario_id) {
  return query(c,
               "SELECT id, nombre, coleccion_padre_id FROM coleccion WHERE usuario_id = ?1 AND eliminado = 0 "
               "ORDER BY created_at, id",
               read_row<ExistingCollectionRow>, usuario_id);
}

// char(31) is the separator the splitter looks for. A session in no live collection is still
// returned, as group_concat over no rows is NULL. EXISTS keeps a session to one row.
Result<std::vector<OwnedSessionRow>> list_owned_sessions_with_collections(Connection& c,
                                                                           std::string_view usuario_id) {
  return query(c,
               "SELECT s.titulo, (SELECT group_concat(cs.coleccion_id, char(31)) FROM coleccion_sesion cs "
               "JOIN coleccion c ON c.id = cs.coleccion_id AND c.eliminado = 0 "
               "WHERE cs.sesion_id = s.id AND cs.eliminado = 0) "
               "FROM sesion s WHERE s.eliminado = 0 AND EXISTS (SELECT 1 FROM sesion_autor sa "
               "WHERE sa.sesion_id = s.id AND sa.usuario_id = ?1 AND sa.rol = 'propietario')",
               read_row<OwnedSessionRow>, usuario_id);
}

}  // namespace marvolt::db
