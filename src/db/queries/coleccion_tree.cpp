#include "db/queries/coleccion_tree.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "db/queries/catalogo.hpp"
#include "db/queries/colecciones.hpp"
#include "db/queries/sesion_summary.hpp"
#include "db/queries/sesiones.hpp"

namespace marvolt::db {

namespace {

// Each statement below runs once for the JSON list of the top-level collections (?1), which
// it gives in its first column.
const std::string kSubcoleccionesSql =
    "SELECT c.coleccion_padre_id, c.id, c.nombre, (SELECT COUNT(*) FROM coleccion_sesion cs WHERE cs.coleccion_id = "
    "c.id AND cs.eliminado = 0) as session_count FROM coleccion c WHERE c.coleccion_padre_id IN (SELECT value FROM "
    "json_each(?1)) AND c.eliminado = 0 ORDER BY c.coleccion_padre_id, COALESCE(c.posicion, 999999), c.created_at DESC, c.id";

// The sessions filed in the collections that the user (?2) may read.
const std::string kSesionesSql = fmt::format(
    "SELECT cs.coleccion_id, s.id, s.titulo, s.duracion_estimada_segundos, (SELECT COUNT(*) FROM item_sesion i WHERE "
    "i.sesion_id = s.id AND i.eliminado = 0), n.codigo, s.linea_vivencial_principal_id, s.imagen_url FROM sesion s "
    "JOIN coleccion_sesion cs ON cs.sesion_id = s.id LEFT JOIN nivel n ON n.id = s.nivel_id WHERE cs.coleccion_id IN "
    "(SELECT value FROM json_each(?1)) AND cs.eliminado = 0 AND s.eliminado = 0 AND {} ORDER BY cs.coleccion_id, "
    "cs.posicion ASC, s.id ASC",
    sesion_readable_condition(2));

// Adds each row's record to the node of the collection in its first column.
template <class T, class... Args>
Result<void> add_to_nodes(Connection& c, const std::string& sql, std::vector<ColeccionTreeNode>& nodes,
                          const std::unordered_map<std::string, size_t>& at, std::vector<T> ColeccionTreeNode::*list,
                          const Args&... args) {
  return for_each_row(
      c, sql,
      [&](const Row& r) {
        if (const auto it = at.find(r.get<std::string>(0)); it != at.end())
          (nodes[it->second].*list).push_back(read_row<T>(r, 1));
      },
      args...);
}

// The lines, tags and curves of every loose session of the tree, read once for them all.
Result<void> add_session_facts(Connection& c, std::vector<ColeccionTreeNode>& nodes) {
  std::vector<std::string> id_list;
  for (const ColeccionTreeNode& n : nodes)
    for (const SesionTreeSummary& s : n.sesiones_sueltas) id_list.push_back(s.id);
  if (id_list.empty()) return {};
  const std::string ids = id_list_param(id_list);
  // A session filed twice shows twice, so each list is copied out, not moved.
  const auto tags = MV_TRY(load_tags_of_sesiones(c, ids));
  const auto facts = MV_TRY(read_item_facts(c, ids));
  std::optional<std::unordered_map<int32_t, std::string>> lineas;  // read when a session needs its own
  for (ColeccionTreeNode& n : nodes)
    for (SesionTreeSummary& s : n.sesiones_sueltas) {
      if (const auto it = facts.find(s.id); it != facts.end()) {
        s.vivencia_codes = it->second.vivencia_codes;
        s.energy_curve = it->second.energy_curve;
      }
      // A session whose dances carry no line shows its own; a failed look-up just leaves it out.
      if (s.vivencia_codes.empty() && s.linea_vivencial_principal_id) {
        if (!lineas) lineas = codes_by_id(c, "linea_vivencia").value_or(std::unordered_map<int32_t, std::string>{});
        if (const auto it = lineas->find(*s.linea_vivencial_principal_id); it != lineas->end())
          s.vivencia_codes.push_back(it->second);
      }
      if (const auto it = tags.find(s.id); it != tags.end()) s.tags = it->second;
    }
  return {};
}

}  // namespace

Result<std::vector<ColeccionTreeNode>> load_coleccion_tree(Connection& c, std::string_view usuario_id) {
  const ReadSnapshot snapshot(c);  // one read of the database for every statement below
  const std::string top_sql = fmt::format(
      "SELECT {} FROM coleccion WHERE usuario_id = ?1 AND coleccion_padre_id IS NULL AND eliminado = 0 "
      "ORDER BY COALESCE(posicion, 999999), created_at DESC, id",
      COLECCION_COLUMNS);
  std::vector<Coleccion> tops = MV_TRY(query(c, top_sql, coleccion_from_row, usuario_id));
  std::vector<ColeccionTreeNode> out(tops.size());
  std::unordered_map<std::string, size_t> at;
  std::vector<std::string> top_ids;
  for (size_t i = 0; i < tops.size(); ++i) {
    at.emplace(tops[i].id, i);
    top_ids.push_back(tops[i].id);
    out[i].coleccion = std::move(tops[i]);
  }
  if (out.empty()) return out;
  const std::string ids = id_list_param(top_ids);
  MV_TRYV(add_to_nodes(c, kSubcoleccionesSql, out, at, &ColeccionTreeNode::subcollections, ids));
  MV_TRYV(add_to_nodes(c, kSesionesSql, out, at, &ColeccionTreeNode::sesiones_sueltas, ids, usuario_id));
  MV_TRYV(add_session_facts(c, out));
  return out;
}

}  // namespace marvolt::db
