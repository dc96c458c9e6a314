#include "db/queries/grupos.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json_tree.hpp"

namespace marvolt::db {

namespace {

const std::string& grupo_select() {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo g LEFT JOIN nivel n ON n.id = g.nivel_id", column_list<Grupo, "g">());
  return sql;
}

}  // namespace

std::optional<std::string> blob_as_base64(const std::optional<Blob>& stored) {
  if (!stored) return std::nullopt;
  return base64_encode(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
}

Result<Grupo> load_grupo(Connection& c, std::string_view id) {
  static const std::string sql = grupo_select() + " WHERE g.id = ?1 AND g.eliminado = 0";
  auto g = MV_TRY(query_optional(c, sql, read_row<Grupo>, id));
  if (!g) return fail(AppError::not_found(fmt::format("Grupo {} not found", id)));
  return std::move(*g);
}

Result<std::optional<Grupo>> load_grupo_any(Connection& c, std::string_view id) {
  static const std::string sql = grupo_select() + " WHERE g.id = ?1";
  return query_optional(c, sql, read_row<Grupo>, id);
}

Result<std::vector<Grupo>> query_grupos(Connection& c, std::string_view usuario_id,
                                        const std::optional<std::string>& estado) {
  static const std::string all = grupo_select() + " WHERE g.usuario_id = ?1 AND g.eliminado = 0 ORDER BY g.nombre";
  static const std::string of_state =
      grupo_select() + " WHERE g.usuario_id = ?1 AND g.eliminado = 0 AND g.estado = ?2 ORDER BY g.nombre";
  if (estado) return query(c, of_state, read_row<Grupo>, usuario_id, *estado);
  return query(c, all, read_row<Grupo>, usuario_id);
}

json serialize_grupo(const Grupo& g) { return sorted_keys(codec::write(g)); }

Result<void> enqueue_grupo(Connection& c, const Grupo& g, sync::SyncOperation op) {
  json data = serialize_grupo(g);
  for (const char* derived : {"nivel_nombre", "alumno_count", "ultima_clase", "imagen_base64"}) data.erase(derived);
  MV_TRY(sync::enqueue(c, "grupo", g.id, op, data));
  return {};
}

Result<bool> grupo_owned_by(Connection& c, std::string_view grupo_id, std::string_view usuario_id) {
  return query_scalar<bool>(c, "SELECT EXISTS (SELECT 1 FROM grupo WHERE id = ?1 AND usuario_id = ?2)", grupo_id,
                            usuario_id);
}

}  // namespace marvolt::db
