#include "db/queries/coleccion_tree.hpp"

#include <fmt/format.h>

#include "db/queries/colecciones.hpp"
#include "db/queries/sesion_summary.hpp"
#include "db/queries/sesiones.hpp"

namespace marvolt::db {

namespace {

constexpr const char* kSubcoleccionesSql =
    "SELECT c.id, c.nombre, (SELECT COUNT(*) FROM coleccion_sesion cs WHERE cs.coleccion_id = c.id AND "
    "cs.eliminado = 0) as session_count FROM coleccion c WHERE c.coleccion_padre_id = ?1 AND c.eliminado = 0 "
    "ORDER BY COALESCE(c.posicion, 999999), c.created_at DESC";

// The sessions filed in the collection (?1) that the user (?2) may read.
const std::string kSesionesSql = fmt::format(
    "SELECT s.id, s.titulo, s.duracion_estimada_segundos, (SELECT COUNT(*) FROM item_sesion i WHERE i.sesion_id = "
    "s.id AND i.eliminado = 0), n.codigo, s.linea_vivencial_principal_id, s.imagen_url FROM sesion s JOIN "
    "coleccion_sesion cs ON cs.sesion_id = s.id LEFT JOIN nivel n ON n.id = s.nivel_id WHERE cs.coleccion_id = ?1 "
    "AND cs.eliminado = 0 AND s.eliminado = 0 AND {} ORDER BY cs.posicion ASC",
    sesion_readable_condition(2));

Result<void> add_session_facts(Connection& c, SesionTreeSummary& s) {
  s.vivencia_codes = MV_TRY(load_sesion_vivencia_codes(c, s.id));
  // A session whose dances carry no line shows its own; a failed look-up just leaves it out.
  if (s.vivencia_codes.empty() && s.linea_vivencial_principal_id) {
    auto own = query_optional(c, "SELECT codigo FROM linea_vivencia WHERE id = ?1",
                              [](const Row& r) { return r.get<std::string>(0); }, *s.linea_vivencial_principal_id);
    if (own && *own) s.vivencia_codes.push_back(std::move(**own));
  }
  s.tags = MV_TRY(load_sesion_tags(c, s.id));
  s.energy_curve = MV_TRY(read_energy_curve(c, s.id));
  return {};
}

}  // namespace

Result<std::vector<ColeccionTreeNode>> load_coleccion_tree(Connection& c, std::string_view usuario_id) {
  const std::string top_sql = fmt::format(
      "SELECT {} FROM coleccion WHERE usuario_id = ?1 AND coleccion_padre_id IS NULL AND eliminado = 0 "
      "ORDER BY COALESCE(posicion, 999999), created_at DESC",
      COLECCION_COLUMNS);
  const std::vector<Coleccion> tops = MV_TRY(query(c, top_sql, coleccion_from_row, usuario_id));
  std::vector<ColeccionTreeNode> out;
  out.reserve(tops.size());
  for (const Coleccion& top : tops) {
    ColeccionTreeNode node;
    node.coleccion = MV_TRY(load_coleccion(c, top.id));
    node.subcollections = MV_TRY(query(c, kSubcoleccionesSql, read_row<SubcoleccionSummary>, top.id));
    node.sesiones_sueltas = MV_TRY(query(c, kSesionesSql, read_row<SesionTreeSummary>, top.id, usuario_id));
    for (SesionTreeSummary& s : node.sesiones_sueltas) MV_TRYV(add_session_facts(c, s));
    out.push_back(std::move(node));
  }
  return out;
}

}  // namespace marvolt::db
