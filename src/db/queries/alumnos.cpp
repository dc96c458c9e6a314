/*
 * Reads and writes student rows and records the changes that leave the device in the outbox. A
 * writer changes the row first, then reads it back through the shared select and passes that to
 * the enqueue step, so the record carries what is stored rather than what was asked for. The row
 * write and its record are separate statements: a failure between them leaves the row changed
 * unless the caller has put both in one transaction. Deletion only sets a flag, so reads meant for
 * live students filter on eliminado = 0.
 */
#include "db/queries/alumnos.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json_tree.hpp"
#include "core/time.hpp"

namespace marvolt::db {

namespace {

// Built once, on first use. The alias "a" given to column_list has to match the FROM clause, and
// the callers' WHERE clauses rely on it too.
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

// Skips the eliminado test because soft_delete_alumno must read the row it has just flagged, which
// load_alumno would answer as not found.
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

Result<void> enqueue_alumno(Connection& c, const Alumno& a, SyncOperation op) {
  json data = serialize_alumno(a);
  data.erase("foto_base64");
  MV_TRY(enqueue(c, "alumno", a.id, op, data));
  return {};
}

Result<bool> alumno_owned_by(Connection& c, std::string_view alumno_id, std::string_view usuario_id) {
  return query_scalar<bool>(c, "SELECT EXISTS (SELECT 1 FROM alumno WHERE id = ?1 AND usuario_id = ?2)", alumno_id,
                            usuario_id);
}

Result<Alumno> insert_alumno(Connection& c, std::string_view usuario_id, const CreateAlumnoInput& in) {
  const std::string id = new_uuid_v4();
  // ?9 fills both dates, so a new student starts with created_at equal to updated_at.
  MV_TRY(execute(c,
                 "INSERT INTO alumno (id, usuario_id, nombre, apellidos, email, telefono, fecha_nacimiento, "
                 "notas_privadas, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)",
                 id, usuario_id, in.nombre, in.apellidos, in.email, in.telefono, in.fecha_nacimiento,
                 in.notas_privadas, utc_now_iso()));
  Alumno a = MV_TRY(load_alumno(c, id));
  MV_TRYV(enqueue_alumno(c, a, SyncOperation::Create));
  return a;
}

Result<Alumno> update_alumno_fields(Connection& c, std::string_view id, std::string_view usuario_id,
                                    const UpdateAlumnoInput& in) {
  // COALESCE takes the first value that is not null: an absent field binds null and keeps the
  // stored one, while "" is a value and replaces it. updated_at moves even when no field is given.
  MV_TRY(execute(c,
                 "UPDATE alumno SET updated_at = ?1, nombre = COALESCE(?2, nombre), "
                 "apellidos = COALESCE(?3, apellidos), email = COALESCE(?4, email), "
                 "telefono = COALESCE(?5, telefono), fecha_nacimiento = COALESCE(?6, fecha_nacimiento), "
                 "notas_privadas = COALESCE(?7, notas_privadas) WHERE id = ?8 AND eliminado = 0 AND usuario_id = ?9",
                 utc_now_iso(), in.nombre, in.apellidos, in.email, in.telefono, in.fecha_nacimiento, in.notas_privadas,
                 id, usuario_id));
  Alumno a = MV_TRY(load_alumno(c, id));
  // Another user's live student passes load_alumno although the update matched no row; this test
  // turns it into not found and keeps it out of the outbox.
  if (a.usuario_id != usuario_id) return fail(AppError::not_found(fmt::format("Alumno {} not found", id)));
  MV_TRYV(enqueue_alumno(c, a, SyncOperation::Update));
  return a;
}

Result<void> soft_delete_alumno(Connection& c, std::string_view id, std::string_view usuario_id) {
  const int64_t changed =
      MV_TRY(execute(c,
                     "UPDATE alumno SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 "
                     "WHERE id = ?2 AND eliminado = 0 AND usuario_id = ?3",
                     utc_now_iso(), id, usuario_id));
  // A repeated call finds eliminado = 1 already, changes 0 rows and ends here, so the deletion is
  // not recorded again.
  if (changed == 0) return {};
  auto a = MV_TRY(load_alumno_any(c, id));
  if (!a) return fail(no_rows());
  return enqueue_alumno(c, *a, SyncOperation::Delete);
}

Result<bool> set_alumno_foto(Connection& c, std::string_view id, std::string_view usuario_id,
                             const std::optional<Blob>& foto) {
  const int64_t changed =
      MV_TRY(execute(c, "UPDATE alumno SET foto = ?1, updated_at = ?2 WHERE id = ?3 AND eliminado = 0 AND usuario_id = ?4",
                     foto, utc_now_iso(), id, usuario_id));
  return changed > 0;
}

Result<std::optional<GrupoAlumno>> load_grupo_alumno(Connection& c, std::string_view grupo_id,
                                                     std::string_view alumno_id) {
  // No filter on eliminado: a removed enrolment must still be found for its removal to be
  // recorded.
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo_alumno ga WHERE ga.grupo_id = ?1 AND ga.alumno_id = ?2",
                  column_list<GrupoAlumno, "ga">());
  return query_optional(c, sql, read_row<GrupoAlumno>, grupo_id, alumno_id);
}

Result<void> enqueue_grupo_alumno(Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                  SyncOperation op) {
  auto row = MV_TRY(load_grupo_alumno(c, grupo_id, alumno_id));
  if (!row) return fail(no_rows());
  // The ids as the caller gave them, as the entity id carries them.
  row->grupo_id = grupo_id;
  row->alumno_id = alumno_id;
  MV_TRY(enqueue(c, "grupo_alumno", link_id(grupo_id, alumno_id), op,
                       sorted_keys(codec::write(*row))));
  return {};
}

}  // namespace marvolt::db
