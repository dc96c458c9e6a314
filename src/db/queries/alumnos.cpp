#include "db/queries/alumnos.hpp"

#include <fmt/format.h>

#include "core/json_tree.hpp"

namespace marvolt::db {

namespace {

const std::string& alumno_select() {
  static const std::string sql = fmt::format("SELECT {} FROM alumno a", column_list<Alumno, "a">());
  return sql;
}

}  // namespace

Result<Alumno> load_alumno(Connection& c, std::string_view id) {
  static const std::string sql = alumno_select() + " WHERE a.id = ?1 AND a.eliminado = 0";
  auto a = MV_TRY(query_optional(c, sql, read_row<Alumno>, id));
  if (!a) return fail(AppError::not_found(fmt::format("Alumno {} not found", id)));
  return std::move(*a);
}

Result<std::optional<Alumno>> load_alumno_any(Connection& c, std::string_view id) {
  static const std::string sql = alumno_select() + " WHERE a.id = ?1";
  return query_optional(c, sql, read_row<Alumno>, id);
}

Result<std::vector<Alumno>> query_alumnos(Connection& c, std::string_view usuario_id) {
  static const std::string sql =
      alumno_select() + " WHERE a.usuario_id = ?1 AND a.eliminado = 0 ORDER BY a.nombre, a.apellidos";
  return query(c, sql, read_row<Alumno>, usuario_id);
}

json serialize_alumno(const Alumno& a) { return sorted_keys(codec::write(a)); }

Result<void> enqueue_alumno(Connection& c, const Alumno& a, sync::SyncOperation op) {
  json data = serialize_alumno(a);
  data.erase("foto_base64");
  MV_TRY(sync::enqueue(c, "alumno", a.id, op, data));
  return {};
}

Result<bool> alumno_owned_by(Connection& c, std::string_view alumno_id, std::string_view usuario_id) {
  return query_scalar<bool>(c, "SELECT EXISTS (SELECT 1 FROM alumno WHERE id = ?1 AND usuario_id = ?2)", alumno_id,
                            usuario_id);
}

Result<std::optional<GrupoAlumno>> load_grupo_alumno(Connection& c, std::string_view grupo_id,
                                                     std::string_view alumno_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo_alumno ga WHERE ga.grupo_id = ?1 AND ga.alumno_id = ?2",
                  column_list<GrupoAlumno, "ga">());
  return query_optional(c, sql, read_row<GrupoAlumno>, grupo_id, alumno_id);
}

Result<void> enqueue_grupo_alumno(Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                  sync::SyncOperation op) {
  auto row = MV_TRY(load_grupo_alumno(c, grupo_id, alumno_id));
  if (!row) return fail(no_rows());
  // The ids as the caller gave them, as the entity id carries them.
  row->grupo_id = grupo_id;
  row->alumno_id = alumno_id;
  MV_TRY(sync::enqueue(c, "grupo_alumno", sync::link_id(grupo_id, alumno_id), op,
                       sorted_keys(codec::write(*row))));
  return {};
}

}  // namespace marvolt::db
