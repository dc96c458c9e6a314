#include "db/queries/cuentas_grupos.hpp"

#include <fmt/format.h>

namespace marvolt::db {

namespace {

std::string cuentas_grupos_id_of(const Row& r) { return r.get<std::string>(0); }

}  // namespace

Result<std::vector<NombreDeGrupo>> query_nombres_de_grupos(Connection& c, std::string_view usuario_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo WHERE usuario_id = ?1", column_list<NombreDeGrupo>());
  return query(c, sql, read_row<NombreDeGrupo>, usuario_id);
}

Result<std::vector<NombreDeGrupo>> query_nombres_de_grupos_activos(Connection& c, std::string_view usuario_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo WHERE usuario_id = ?1 AND eliminado = 0 AND estado = 'activo'",
                  column_list<NombreDeGrupo>());
  return query(c, sql, read_row<NombreDeGrupo>, usuario_id);
}

Result<std::vector<std::string>> query_ids_de_grupos_activos(Connection& c, std::string_view usuario_id) {
  return query(c, "SELECT id FROM grupo WHERE usuario_id = ?1 AND eliminado = 0 AND estado = 'activo'",
               cuentas_grupos_id_of, usuario_id);
}

Result<std::vector<std::string>> query_id_de_grupo_del_usuario(Connection& c, std::string_view grupo_id,
                                                               std::string_view usuario_id) {
  return query(c, "SELECT id FROM grupo WHERE id = ?1 AND usuario_id = ?2", cuentas_grupos_id_of, grupo_id,
               usuario_id);
}

Result<std::vector<GrupoDeMetricas>> query_grupos_de_metricas(Connection& c, std::string_view usuario_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo WHERE usuario_id = ?1 AND eliminado = 0 ORDER BY nombre",
                  column_list<GrupoDeMetricas>());
  return query(c, sql, read_row<GrupoDeMetricas>, usuario_id);
}

Result<std::optional<std::string>> find_estado_de_grupo_vivo(Connection& c, std::string_view grupo_id) {
  return query_optional(c, "SELECT estado FROM grupo WHERE id = ?1 AND eliminado = 0",
                        [](const Row& r) { return r.get<std::string>(0); }, grupo_id);
}

Result<std::optional<GrupoParaCurso>> find_grupo_para_curso(Connection& c, std::string_view grupo_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo WHERE id = ?1 AND eliminado = 0", column_list<GrupoParaCurso>());
  return query_optional(c, sql, read_row<GrupoParaCurso>, grupo_id);
}

}  // namespace marvolt::db
