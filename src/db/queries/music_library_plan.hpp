// What the Music app import plan reads of the user's library: the live collections, and the
// titles of the live sessions the user owns with the live collections that hold each.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

struct ExistingCollectionRow {
  std::string id;
  std::string nombre;
  std::optional<std::string> coleccion_padre_id;
};

struct OwnedSessionRow {
  std::string titulo;
  std::vector<std::string> coleccion_ids;
};

// The ids joined by U+001F, as the owned-sessions query gives them; NULL for none.
inline std::vector<std::string> split_unit_separated_ids(const std::optional<std::string>& joined) {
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

}  // namespace marvolt::db

MV_ROW(marvolt::db::ExistingCollectionRow, id, nombre, coleccion_padre_id);
MV_ROW(marvolt::db::OwnedSessionRow, titulo, coleccion_ids);
MV_ROW_DECODED(marvolt::db::OwnedSessionRow, (coleccion_ids, marvolt::db::split_unit_separated_ids));

namespace marvolt::db {

// The user's live collections in creation order, so that of two whose names share a key the
// older one is taken by every caller alike.
inline Result<std::vector<ExistingCollectionRow>> list_live_collections_by_age(Connection& c,
                                                                               std::string_view usuario_id) {
  return query(c,
               "SELECT id, nombre, coleccion_padre_id FROM coleccion WHERE usuario_id = ?1 AND eliminado = 0 "
               "ORDER BY created_at, id",
               read_row<ExistingCollectionRow>, usuario_id);
}

inline Result<std::vector<OwnedSessionRow>> list_owned_sessions_with_collections(Connection& c,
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
