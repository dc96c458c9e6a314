/*
 * Keeps a user's groups and the enrolments of students in them, and queues their changes in the
 * outbox. Group writes share one path: change the row, read it back, then queue it as stored, so
 * defaults and joined values are current. Group updates test the owner in their WHERE clause; the
 * enrolment functions take no user id, and grupo_owned_by answers that question separately. The
 * change and its outbox record are separate statements on one connection, so only a surrounding
 * transaction keeps them together.
 */
#include "db/queries/grupos.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json_tree.hpp"
#include "core/time.hpp"
#include "db/queries/alumnos.hpp"

namespace marvolt::db {

namespace {

// The common head of the group queries, to which each appends its own WHERE. Being a local static,
// it is built before the static texts that extend it. The left join keeps groups that have no
// level.
const std::string& grupo_select() {
  static const std::string sql =
      fmt::format("SELECT {} FROM grupo g LEFT JOIN nivel n ON n.id = g.nivel_id", column_list<Grupo, "g">());
  return sql;
}

}  // namespace

namespace {

// The change is reloaded whatever it changed, so that a group that is not the user's live one
// answers NotFound, and recorded as it now stands.
Result<Grupo> reload_own_grupo(Connection& c, std::string_view id, std::string_view usuario_id,
                               SyncOperation op) {
  // load_grupo fails for a missing or deleted group, and the owner test below answers with the
  // same message, so a caller cannot tell another user's group from one that does not exist.
  Grupo g = MV_TRY(load_grupo(c, id));
  if (g.usuario_id != usuario_id) return fail(AppError::not_found(fmt::format("Grupo {} not found", id)));
  MV_TRYV(enqueue_grupo(c, g, op));
  return g;
}

}  // namespace

// A NULL picture stays empty, while a stored picture of zero bytes gives "". The bytes are viewed
// as characters without a copy, as base64_encode takes a string view.
std::optional<std::string> blob_as_base64(const std::optional<Blob>& stored) {
  if (!stored) return std::nullopt;
  return base64_encode(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
}

Result<Grupo> load_grupo(Connection& c, std::string_view id) {
  static const std::string sql = grupo_select() + " WHERE g.id = ?1 AND g.eliminado = 0";
  auto g = MV_TRY(query_optional(c, sql, read_row<Grupo>, id));
  if (!g) return fail(AppError::not_found(fmt::format("Grupo {} not found", id)));
  // `*g` is an lvalue, so without the move the whole group would be copied into the result.
  return std::move(*g);
}

// Also finds deleted groups, which soft_delete_grupo needs to read back the row it has just
// marked.
Result<std::optional<Grupo>> load_grupo_any(Connection& c, std::string_view id) {
  static const std::string sql = grupo_select() + " WHERE g.id = ?1";
  return query_optional(c, sql, read_row<Grupo>, id);
}

// There are two texts because the state filter adds a second parameter; each call binds just the
// values its text names. Without a state, live groups in every state are listed.
Result<std::vector<Grupo>> query_grupos(Connection& c, std::string_view usuario_id,
                                        const std::optional<std::string>& estado) {
  static const std::string all = grupo_select() + " WHERE g.usuario_id = ?1 AND g.eliminado = 0 ORDER BY g.nombre";
  static const std::string of_state =
      grupo_select() + " WHERE g.usuario_id = ?1 AND g.eliminado = 0 AND g.estado = ?2 ORDER BY g.nombre";
  if (estado) return query(c, of_state, read_row<Grupo>, usuario_id, *estado);
  return query(c, all, read_row<Grupo>, usuario_id);
}

json serialize_grupo(const Grupo& g) { return sorted_keys(codec::write(g)); }

// The level name, the student count, the last class and the encoded picture are taken out of the
// record, so the picture's bytes do not travel with each change to the group.
Result<void> enqueue_grupo(Connection& c, const Grupo& g, SyncOperation op) {
  json data = serialize_grupo(g);
  for (const char* derived : {"nivel_nombre", "alumno_count", "ultima_clase", "imagen_base64"}) data.erase(derived);
  MV_TRY(enqueue(c, "grupo", g.id, op, data));
  return {};
}

// The deleted mark is not tested: a softly deleted group still belongs to its user here.
Result<bool> grupo_owned_by(Connection& c, std::string_view grupo_id, std::string_view usuario_id) {
  return query_scalar<bool>(c, "SELECT EXISTS (SELECT 1 FROM grupo WHERE id = ?1 AND usuario_id = ?2)", grupo_id,
                            usuario_id);
}

// One clock reading serves both created_at and updated_at through ?12, so they are equal on a new
// row. The state starts as 'activo' whatever the input holds.
Result<Grupo> insert_grupo(Connection& c, std::string_view usuario_id, const CreateGrupoInput& in) {
  const std::string id = new_uuid_v4();
  const std::string now = utc_now_iso();
  MV_TRY(execute(c,
                 "INSERT INTO grupo (id, usuario_id, nombre, nivel_id, estado, tipo, descripcion, dia_semana, horario, "
                 "periodicidad, ubicacion, fecha_inicio, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, 'activo', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12)",
                 id, usuario_id, in.nombre, in.nivel_id, in.tipo, in.descripcion, in.dia_semana, in.horario,
                 in.periodicidad, in.ubicacion, in.fecha_inicio, now));
  Grupo g = MV_TRY(load_grupo(c, id));
  MV_TRYV(enqueue_grupo(c, g, SyncOperation::Create));
  return g;
}

// An absent field is bound as NULL and COALESCE then keeps the stored value: giving only a name
// changes nombre and updated_at and nothing else. It follows that this call cannot set a field
// back to NULL, though an empty text does replace the old one.
Result<Grupo> update_grupo_fields(Connection& c, std::string_view id, std::string_view usuario_id,
                                  const UpdateGrupoInput& in) {
  MV_TRY(execute(c,
                 "UPDATE grupo SET updated_at = ?1, nombre = COALESCE(?2, nombre), nivel_id = COALESCE(?3, nivel_id), "
                 "estado = COALESCE(?4, estado), tipo = COALESCE(?5, tipo), "
                 "descripcion = COALESCE(?6, descripcion), dia_semana = COALESCE(?7, dia_semana), "
                 "horario = COALESCE(?8, horario), periodicidad = COALESCE(?9, periodicidad), "
                 "ubicacion = COALESCE(?10, ubicacion), fecha_inicio = COALESCE(?11, fecha_inicio) "
                 "WHERE id = ?12 AND eliminado = 0 AND usuario_id = ?13",
                 utc_now_iso(), in.nombre, in.nivel_id, in.estado, in.tipo, in.descripcion, in.dia_semana, in.horario,
                 in.periodicidad, in.ubicacion, in.fecha_inicio, id, usuario_id));
  return reload_own_grupo(c, id, usuario_id, SyncOperation::Update);
}

// Only a 'puntual' group is changed. One that is already regular keeps its updated_at, yet is
// still returned and queued again, because the reload does not look at how many rows changed.
Result<Grupo> convert_grupo_regular(Connection& c, std::string_view id, std::string_view usuario_id) {
  MV_TRY(execute(c,
                 "UPDATE grupo SET tipo = 'regular', updated_at = ?1 "
                 "WHERE id = ?2 AND tipo = 'puntual' AND eliminado = 0 AND usuario_id = ?3",
                 utc_now_iso(), id, usuario_id));
  return reload_own_grupo(c, id, usuario_id, SyncOperation::Update);
}

Result<void> soft_delete_grupo(Connection& c, std::string_view id, std::string_view usuario_id) {
  const int64_t changed =
      MV_TRY(execute(c,
                     "UPDATE grupo SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 "
                     "WHERE id = ?2 AND eliminado = 0 AND usuario_id = ?3",
                     utc_now_iso(), id, usuario_id));
  // Deleting twice, or deleting a group of another user, matches no live row: the call succeeds
  // and queues nothing.
  if (changed == 0) return {};
  // load_grupo would answer NotFound now that the row is marked deleted.
  auto g = MV_TRY(load_grupo_any(c, id));
  if (!g) return fail(no_rows());
  return enqueue_grupo(c, *g, SyncOperation::Delete);
}

// Enrolling again reuses the row of the pair: a removed or inactive student becomes active, the
// deletion mark goes, and created_at and fecha_incorporacion stay as they were. `excluded` is the
// row the INSERT tried to write, so updated_at takes the new time.
Result<void> upsert_grupo_alumno(Connection& c, std::string_view grupo_id, std::string_view alumno_id) {
  MV_TRY(execute(c,
                 "INSERT INTO grupo_alumno (grupo_id, alumno_id, estado, created_at, updated_at) "
                 "VALUES (?1, ?2, 'activo', ?3, ?3) ON CONFLICT (grupo_id, alumno_id) DO UPDATE SET "
                 "estado = 'activo', eliminado = 0, eliminado_at = NULL, updated_at = excluded.updated_at",
                 grupo_id, alumno_id, utc_now_iso()));
  return enqueue_grupo_alumno(c, grupo_id, alumno_id, SyncOperation::Create);
}

// The enrolment's estado is left alone; only the deletion mark takes the student out of the lists.
// A second removal finds no live row and queues nothing.
Result<void> remove_grupo_alumno(Connection& c, std::string_view grupo_id, std::string_view alumno_id) {
  const int64_t changed = MV_TRY(execute(c,
                                         "UPDATE grupo_alumno SET eliminado = 1, eliminado_at = ?1, updated_at = ?1 "
                                         "WHERE grupo_id = ?2 AND alumno_id = ?3 AND eliminado = 0",
                                         utc_now_iso(), grupo_id, alumno_id));
  if (changed == 0) return {};
  return enqueue_grupo_alumno(c, grupo_id, alumno_id, SyncOperation::Delete);
}

// False means that the pair has no live enrolment; nothing is then written or queued. Setting the
// state it already has counts as a change and answers true.
Result<bool> set_grupo_alumno_estado(Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                     std::string_view estado) {
  const int64_t changed = MV_TRY(execute(c,
                                         "UPDATE grupo_alumno SET estado = ?1, updated_at = ?2 "
                                         "WHERE grupo_id = ?3 AND alumno_id = ?4 AND eliminado = 0",
                                         estado, utc_now_iso(), grupo_id, alumno_id));
  if (changed == 0) return false;
  // Recorded as a creation: the server takes the whole enrolment as it now stands.
  MV_TRYV(enqueue_grupo_alumno(c, grupo_id, alumno_id, SyncOperation::Create));
  return true;
}

// Lists live enrolments in any state, with the state in the row; query_grupo_alumnos below keeps
// only the 'activo' ones.
Result<std::vector<AlumnoEnGrupo>> query_alumnos_in_grupo(Connection& c, std::string_view grupo_id) {
  return query(c,
               "SELECT a.id, a.nombre, a.apellidos, a.email, a.telefono, ga.estado, ga.fecha_incorporacion "
               "FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id "
               "WHERE ga.grupo_id = ?1 AND ga.eliminado = 0 AND a.eliminado = 0 ORDER BY a.nombre, a.apellidos",
               read_row<AlumnoEnGrupo>, grupo_id);
}

Result<std::vector<AlumnoBreve>> query_grupo_alumnos(Connection& c, std::string_view grupo_id) {
  return query(c,
               "SELECT a.id, a.nombre, a.apellidos FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id "
               "WHERE ga.grupo_id = ?1 AND ga.eliminado = 0 AND a.eliminado = 0 AND ga.estado = 'activo' "
               "ORDER BY a.nombre, a.apellidos",
               read_row<AlumnoBreve>, grupo_id);
}

// Both the enrolment and the group must be live, but neither has to be active. A group without a
// level gives "" as its code, through the left join and COALESCE.
Result<std::vector<GrupoDeAlumno>> query_grupos_for_alumno(Connection& c, std::string_view alumno_id) {
  return query(c,
               "SELECT g.id, g.nombre, COALESCE(n.codigo, ''), ga.estado, ga.fecha_incorporacion "
               "FROM grupo_alumno ga JOIN grupo g ON g.id = ga.grupo_id LEFT JOIN nivel n ON n.id = g.nivel_id "
               "WHERE ga.alumno_id = ?1 AND ga.eliminado = 0 AND g.eliminado = 0 ORDER BY g.nombre",
               read_row<GrupoDeAlumno>, alumno_id);
}

// A group must be both live and in state 'activo', since deletion and state are separate columns.
Result<std::vector<GrupoActivoBreve>> query_grupos_activos(Connection& c, std::string_view usuario_id) {
  return query(c,
               "SELECT g.id, g.nombre, COALESCE(n.codigo, '') FROM grupo g LEFT JOIN nivel n ON n.id = g.nivel_id "
               "WHERE g.usuario_id = ?1 AND g.estado = 'activo' AND g.eliminado = 0 ORDER BY g.nombre",
               read_row<GrupoActivoBreve>, usuario_id);
}

}  // namespace marvolt::db
