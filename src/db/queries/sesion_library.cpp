/*
 * Reads the user's readable sessions, live collections and the links between them, then joins them
 * by id in memory. Collections are split into top-level ones and nested ones; each kept nested one
 * is filled and moved under its parent before the parents go to the result. Filling also records
 * which sessions found a place, so the loose list has to be built last.
 */
#include "db/queries/sesion_library.hpp"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "db/queries/sesiones.hpp"

namespace marvolt::db {
namespace {

// One session filed in one collection.
struct SesionLibraryMembership {
  std::string coleccion_id;
  std::string sesion_id;
};

}  // namespace
}  // namespace marvolt::db

MV_ROW(marvolt::db::SesionLibraryMembership, coleccion_id, sesion_id);

namespace marvolt::db {

namespace {

// The sessions the user may read (?1), whoever filed them where.
const std::string kSesionesSql = fmt::format(R"sql(
SELECT s.id, s.titulo, COALESCE(lv_item.codigo, lv_own.codigo), COALESCE(ic.n, 0), s.duracion_estimada_segundos,
       s.es_colaborativa, s.imagen_url, s.fecha, s.created_at, s.updated_at
FROM sesion s
LEFT JOIN (SELECT sesion_id, COUNT(*) AS n FROM item_sesion WHERE eliminado = 0 GROUP BY sesion_id) ic
  ON ic.sesion_id = s.id
LEFT JOIN (SELECT i.sesion_id, MIN(lv.id) AS linea_id FROM item_sesion i
           JOIN danza_linea_vivencia dlv ON dlv.danza_id = i.danza_id
           JOIN linea_vivencia lv ON lv.id = dlv.linea_vivencia_id
           WHERE i.eliminado = 0 AND i.danza_id IS NOT NULL GROUP BY i.sesion_id) iv
  ON iv.sesion_id = s.id
LEFT JOIN linea_vivencia lv_item ON lv_item.id = iv.linea_id
LEFT JOIN linea_vivencia lv_own ON lv_own.id = s.linea_vivencial_principal_id
WHERE s.eliminado = 0 AND {}
ORDER BY s.updated_at DESC, s.id ASC
)sql",
                                             sesion_readable_condition(1));

// A collection without a position sorts as 999999: positions 2, NULL, 5 come out as 2, 5, NULL.
// Ties go newest first, then by id.
const std::string kColeccionesSql = fmt::format(
    "SELECT {} FROM coleccion WHERE usuario_id = ?1 AND eliminado = 0 "
    "ORDER BY COALESCE(posicion, 999999), created_at DESC, id ASC",
    column_list<LibraryColeccion>());

// Does not test whether the user may read the session; `fill` drops such links because their ids
// are missing from the session list.
const std::string kMembershipSql = fmt::format(
    "SELECT {} FROM coleccion_sesion cs JOIN coleccion c ON c.id = cs.coleccion_id "
    "JOIN sesion s ON s.id = cs.sesion_id WHERE c.usuario_id = ?1 AND c.eliminado = 0 AND cs.eliminado = 0 "
    "AND s.eliminado = 0 ORDER BY cs.coleccion_id, cs.posicion ASC, cs.sesion_id ASC",
    column_list<SesionLibraryMembership, "cs">());

}  // namespace

Result<SesionLibrary> load_sesion_library(Connection& c, std::string_view usuario_id) {
  SesionLibrary out;
  const std::vector<LibrarySesion> sesiones = MV_TRY(query(c, kSesionesSql, read_row<LibrarySesion>, usuario_id));
  // Keys are views into the strings of `sesiones`, as are those of `filed` below, so that vector
  // must stay unchanged while either is in use.
  std::unordered_map<std::string_view, size_t> sesion_at;
  for (size_t i = 0; i < sesiones.size(); ++i) sesion_at.emplace(sesiones[i].id, i);

  std::vector<LibraryColeccion> colecciones = MV_TRY(query(c, kColeccionesSql, read_row<LibraryColeccion>, usuario_id));
  std::unordered_map<std::string, std::vector<std::string>> members;
  MV_TRYV(for_each_row(
      c, kMembershipSql,
      [&](const Row& r) {
        auto m = read_row<SesionLibraryMembership>(r);
        members[std::move(m.coleccion_id)].push_back(std::move(m.sesion_id));
      },
      usuario_id));

  std::unordered_set<std::string_view> filed;
  // Copies the sessions in link order, so one filed in two collections appears in both.
  auto fill = [&](LibraryColeccion& col) {
    const auto it = members.find(col.id);
    if (it == members.end()) return;
    for (const std::string& id : it->second) {
      const auto found = sesion_at.find(id);
      if (found == sesion_at.end()) continue;  // deleted since the sessions were read
      col.sesiones.push_back(sesiones[found->second]);
      filed.insert(sesiones[found->second].id);
    }
  };

  std::vector<LibraryColeccion> top, subs;
  // The split keeps the statement's order within each half, and so among the children of one
  // parent.
  for (LibraryColeccion& col : colecciones) (col.coleccion_padre_id ? subs : top).push_back(std::move(col));
  std::unordered_set<std::string> top_ids;
  for (const LibraryColeccion& col : top) top_ids.insert(col.id);
  std::unordered_map<std::string, std::vector<LibraryColeccion>> children;
  for (LibraryColeccion& sub : subs) {
    // With A at the top, B under A and C under B, B is kept and C is skipped. C is never filled,
    // so a session linked only there ends up loose.
    if (!top_ids.contains(*sub.coleccion_padre_id)) continue;  // its parent is gone or is itself nested
    fill(sub);
    children[*sub.coleccion_padre_id].push_back(std::move(sub));
  }
  for (LibraryColeccion& col : top) {
    if (auto it = children.find(col.id); it != children.end()) col.subcolecciones = std::move(it->second);
    fill(col);
    out.colecciones.push_back(std::move(col));
  }
  // Walking `sesiones` again keeps its last-updated order.
  for (const LibrarySesion& s : sesiones)
    if (!filed.contains(s.id)) out.sueltas.push_back(s);
  return out;
}

}  // namespace marvolt::db
