/*
 * Runs the group, student and enrolment commands as thin layers over the db functions. Each
 * command enters read_for_user or write_for_user, which hand its lambda a connection and the
 * signed-in user's id, me. Ownership is settled by comparing a given user id, by comparing the
 * owner of a loaded row, by asking grupo_is_users or alumno_is_users, or by handing me to the db
 * function. Checks on the input come before the statement that would store it.
 */
#include "commands/grupos.hpp"

#include <fmt/format.h>

#include "commands/grupos_write.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/queries/record_owners.hpp"
#include "dispatch/command_table.hpp"
#include "log/log.hpp"

namespace marvolt::commands {

namespace {

// Guards the commands that take a user id as an argument. Once it passes, both ids are equal, and
// the callers go on with me.
Result<void> require_me(std::string_view usuario_id, std::string_view me) {
  if (usuario_id != me) return fail(AppError::unauthorized(fmt::format("Not the signed-in user: {}", usuario_id)));
  return {};
}

// Also the answer for a group that exists under another user, so the text does not tell the two
// cases apart.
AppError grupo_not_found(std::string_view id) { return AppError::not_found(fmt::format("Grupo {} not found", id)); }
AppError alumno_not_found(std::string_view id) { return AppError::not_found(fmt::format("Alumno {} not found", id)); }

// A name the user gives a student or a group; a missing one (an update that keeps it) passes.
Result<void> check_nombre_dado(const std::optional<std::string>& nombre) {
  // Absent and blank differ: no value means the name is not being given, while a value that is
  // blank is refused.
  if (nombre && is_blank(*nombre)) return fail(AppError::validation("nombre must not be blank"));
  return {};
}

// A birth date is a day of the calendar, "YYYY-MM-DD", not after today; the empty text clears it.
Result<void> check_fecha_nacimiento(const std::optional<std::string>& fecha) {
  if (!fecha || fecha->empty()) return {};
  const auto dia = parse_civil_date(*fecha);
  if (!dia)
    return fail(AppError::validation(fmt::format("fecha_nacimiento must be a calendar date YYYY-MM-DD: {}", *fecha)));
  // Today is taken from the local calendar, not from UTC, so near midnight the limit follows the
  // date the user sees.
  const CivilDate hoy = local_today();
  // Day counts let one comparison cover year, month and day together. Today itself passes and
  // tomorrow is refused.
  if (days_from_civil(dia->year, dia->month, dia->day) > days_from_civil(hoy.year, hoy.month, hoy.day))
    return fail(AppError::validation(fmt::format("fecha_nacimiento must not be after today: {}", *fecha)));
  return {};
}

// A member's state in a group is one of the three the store keeps; anything else is refused
// before any statement runs, naming them.
Result<void> check_estado_en_grupo(std::string_view estado) {
  // The match is exact, including case, so "Activo" is refused.
  for (std::string_view allowed : {"activo", "inactivo", "baja"})
    if (estado == allowed) return {};
  return fail(AppError::validation(fmt::format("estado must be one of activo, inactivo, baja: {}", estado)));
}

// Shared by create and update so that both keep the same rules. The name is checked first, so when
// both values are bad the error is about the name.
Result<void> check_alumno_dado(const std::optional<std::string>& nombre, const std::optional<std::string>& fecha_nacimiento) {
  MV_TRYV(check_nombre_dado(nombre));
  return check_fecha_nacimiento(fecha_nacimiento);
}

}  // namespace

// Gives true when the lookup finds no owner or finds me, and false only for a different owner.
// True is therefore no proof that the group exists, and callers that need that must learn it from
// a later step.
Result<bool> grupo_is_users(db::Connection& c, std::string_view grupo_id, std::string_view me) {
  const auto owner = MV_TRY(db::grupo_owner_id(c, grupo_id));
  return !owner || *owner == me;
}

// The same rule for students: an id without an owner passes, and only somebody else's student
// gives false.
Result<bool> alumno_is_users(db::Connection& c, std::string_view alumno_id, std::string_view me) {
  const auto owner = MV_TRY(db::alumno_owner_id(c, alumno_id));
  return !owner || *owner == me;
}

// ---- groups ---------------------------------------------------------------------------------

Result<std::vector<db::Grupo>> list_grupos(db::DbPool& pool, std::string usuario_id, std::optional<std::string> estado) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<std::vector<db::Grupo>> {
    MV_TRYV(require_me(usuario_id, me));
    // The state filter is handed on as given; it is not held against the list in
    // check_estado_en_grupo.
    return db::query_grupos(c, me, estado);
  });
}

Result<db::Grupo> get_grupo(db::DbPool& pool, std::string id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<db::Grupo> {
    db::Grupo g = MV_TRY(db::load_grupo(c, id));
    // The row is loaded by id alone, so the owner has to be compared here before anything of it is
    // returned.
    if (g.usuario_id != me) return fail(grupo_not_found(id));
    return g;
  });
}

Result<db::Grupo> create_grupo(db::DbPool& pool, std::string usuario_id, db::CreateGrupoInput input) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<db::Grupo> {
    MV_TRYV(require_me(usuario_id, me));
    MV_TRYV(check_nombre_dado(input.nombre));
    // The owner handed to the insert is the signed-in id, not a value from the input.
    return db::insert_grupo(c, me, input);
  });
}

Result<db::Grupo> update_grupo(db::DbPool& pool, std::string id, db::UpdateGrupoInput input) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<db::Grupo> {
    MV_TRYV(check_nombre_dado(input.nombre));
    // No owner is compared here. The id and me go to the db function together, as they do for
    // delete and convert below, so dropping me would lose the only mention of the user.
    return db::update_grupo_fields(c, id, me, input);
  });
}

Result<void> delete_grupo(db::DbPool& pool, std::string id) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) { return db::soft_delete_grupo(c, id, me); });
}

Result<db::Grupo> convert_grupo_to_regular(db::DbPool& pool, std::string id) {
  return write_for_user(pool,
                        [&](db::Connection& c, const std::string& me) { return db::convert_grupo_regular(c, id, me); });
}

// ---- students -------------------------------------------------------------------------------

Result<std::vector<db::Alumno>> list_alumnos(db::DbPool& pool, std::string usuario_id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<std::vector<db::Alumno>> {
    MV_TRYV(require_me(usuario_id, me));
    return db::query_alumnos(c, me);
  });
}

Result<db::Alumno> get_alumno(db::DbPool& pool, std::string id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<db::Alumno> {
    db::Alumno a = MV_TRY(db::load_alumno(c, id));
    // As for groups, load_alumno is given no user, so this comparison is what keeps another user's
    // student from being returned.
    if (a.usuario_id != me) return fail(alumno_not_found(id));
    return a;
  });
}

Result<db::Alumno> create_alumno(db::DbPool& pool, std::string usuario_id, db::CreateAlumnoInput input) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<db::Alumno> {
    MV_TRYV(require_me(usuario_id, me));
    // Runs before the insert, so a blank name or an impossible birth date leaves no row behind.
    MV_TRYV(check_alumno_dado(input.nombre, input.fecha_nacimiento));
    return db::insert_alumno(c, me, input);
  });
}

Result<db::Alumno> update_alumno(db::DbPool& pool, std::string id, db::UpdateAlumnoInput input) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<db::Alumno> {
    // Fields left out of the update pass these checks, so a change to something else does not
    // require the name or the birth date again.
    MV_TRYV(check_alumno_dado(input.nombre, input.fecha_nacimiento));
    return db::update_alumno_fields(c, id, me, input);
  });
}

Result<void> delete_alumno(db::DbPool& pool, std::string id) {
  return write_for_user(pool,
                        [&](db::Connection& c, const std::string& me) { return db::soft_delete_alumno(c, id, me); });
}

Result<void> upload_alumno_foto(db::DbPool& pool, std::string alumno_id, std::string data_base64) {
  // The photo stays out of the log.
  log::SpanGuard span(log::Level::Info, kGruposTarget, "upload_alumno_foto", {log::text("alumno_id", alumno_id)});
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<void> {
    // Decoded in full before the store is touched, so malformed text leaves an earlier photo as it
    // was.
    auto bytes = base64_decode_strict(data_base64);
    if (!bytes) return fail(AppError::validation(fmt::format("Invalid base64: {}", bytes.error())));
    // A false result is a call that ran without finding a student to change, and it becomes not
    // found. A failure of the call itself is passed on by MV_TRY unchanged.
    if (!MV_TRY(db::set_alumno_foto(c, alumno_id, me, db::Blob(bytes->begin(), bytes->end()))))
      return fail(alumno_not_found(alumno_id));
    return {};
  });
}

Result<void> remove_alumno_foto(db::DbPool& pool, std::string alumno_id) {
  // A removal stays idempotent: no photo is left either way.
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<void> {
    // Passing no value clears the photo. The flag that upload_alumno_foto turns into not found is
    // ignored here, but a failing call is still reported.
    MV_TRY(db::set_alumno_foto(c, alumno_id, me, std::nullopt));
    return {};
  });
}

// ---- enrolments -----------------------------------------------------------------------------

Result<void> add_alumno_to_grupo(db::DbPool& pool, std::string grupo_id, std::string alumno_id) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<void> {
    // Both sides must pass, or a user could enrol somebody else's student in their own group. The
    // group is tested first, so it is the one named when both belong to others.
    if (!MV_TRY(grupo_is_users(c, grupo_id, me))) return fail(grupo_not_found(grupo_id));
    if (!MV_TRY(alumno_is_users(c, alumno_id, me))) return fail(alumno_not_found(alumno_id));
    return db::upsert_grupo_alumno(c, grupo_id, alumno_id);
  });
}

Result<void> remove_alumno_from_grupo(db::DbPool& pool, std::string grupo_id, std::string alumno_id) {
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<void> {
    // Another user's group gives success with nothing changed, where adding to it gives not found:
    // there is no enrolment of this user's to remove. The student's owner is not looked up.
    if (!MV_TRY(grupo_is_users(c, grupo_id, me))) return {};
    return db::remove_grupo_alumno(c, grupo_id, alumno_id);
  });
}

Result<void> update_alumno_estado_en_grupo(db::DbPool& pool, std::string grupo_id, std::string alumno_id,
                                           std::string estado) {
  // Tested before write_for_user is entered, so a wrong state is reported whatever the group or
  // the user.
  MV_TRYV(check_estado_en_grupo(estado));
  return write_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<void> {
    if (!MV_TRY(grupo_is_users(c, grupo_id, me))) return fail(grupo_not_found(grupo_id));
    // False means that no enrolment of this student in this group was found. The error names both
    // ids, since either one may be the mismatch.
    if (!MV_TRY(db::set_grupo_alumno_estado(c, grupo_id, alumno_id, estado)))
      return fail(AppError::not_found(fmt::format("Alumno {} not found in Grupo {}", alumno_id, grupo_id)));
    return {};
  });
}

Result<std::vector<db::AlumnoEnGrupo>> list_alumnos_in_grupo(db::DbPool& pool, std::string grupo_id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<std::vector<db::AlumnoEnGrupo>> {
    // Another user's group reads as one without students: the caller gets an empty list, not an
    // error. list_grupo_alumnos answers the same way.
    if (!MV_TRY(grupo_is_users(c, grupo_id, me))) return {};
    return db::query_alumnos_in_grupo(c, grupo_id);
  });
}

Result<std::vector<db::AlumnoBreve>> list_grupo_alumnos(db::DbPool& pool, std::string grupo_id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<std::vector<db::AlumnoBreve>> {
    if (!MV_TRY(grupo_is_users(c, grupo_id, me))) return {};
    return db::query_grupo_alumnos(c, grupo_id);
  });
}

Result<std::vector<db::GrupoDeAlumno>> list_grupos_for_alumno(db::DbPool& pool, std::string alumno_id) {
  return read_for_user(pool, [&](db::Connection& c, const std::string& me) -> Result<std::vector<db::GrupoDeAlumno>> {
    // Here the student's owner decides, not that of the groups; a student of someone else gives an
    // empty list.
    if (!MV_TRY(alumno_is_users(c, alumno_id, me))) return {};
    return db::query_grupos_for_alumno(c, alumno_id);
  });
}

Result<std::vector<db::GrupoActivoBreve>> list_grupos_activos(db::DbPool& pool, std::string usuario_id) {
  return read_for_user(pool,
                       [&](db::Connection& c, const std::string& me) -> Result<std::vector<db::GrupoActivoBreve>> {
                         // A foreign user id is an error here, unlike the lists addressed by a
                         // group or student id, which come back empty.
                         MV_TRYV(require_me(usuario_id, me));
                         return db::query_grupos_activos(c, me);
                       });
}

void register_grupos(dispatch::CommandTable& t) {
  // In this table the commands that change data are registered with sync and those that only read
  // with async. The names follow the order of the parameters after pool. The photo upload turns
  // off the table's span because it opens one that leaves the picture out.
  t.family(kGruposTarget)
      .async("list_grupos", list_grupos, {"usuarioId", "estado"})
      .async("get_grupo", get_grupo, {"id"})
      .sync("create_grupo", create_grupo, {"usuarioId", "input"})
      .sync("update_grupo", update_grupo, {"id", "input"})
      .sync("delete_grupo", delete_grupo, {"id"})
      .sync("convert_grupo_to_regular", convert_grupo_to_regular, {"id"})
      .async("list_alumnos", list_alumnos, {"usuarioId"})
      .async("get_alumno", get_alumno, {"id"})
      .sync("create_alumno", create_alumno, {"usuarioId", "input"})
      .sync("update_alumno", update_alumno, {"id", "input"})
      .sync("delete_alumno", delete_alumno, {"id"})
      .sync("upload_alumno_foto", upload_alumno_foto, {"alumnoId", "dataBase64"}, dispatch::SpanLevel::None)
      .sync("remove_alumno_foto", remove_alumno_foto, {"alumnoId"})
      .sync("add_alumno_to_grupo", add_alumno_to_grupo, {"grupoId", "alumnoId"})
      .sync("remove_alumno_from_grupo", remove_alumno_from_grupo, {"grupoId", "alumnoId"})
      .sync("update_alumno_estado_en_grupo", update_alumno_estado_en_grupo, {"grupoId", "alumnoId", "estado"})
      .async("list_alumnos_in_grupo", list_alumnos_in_grupo, {"grupoId"})
      .async("list_grupo_alumnos", list_grupo_alumnos, {"grupoId"})
      .async("list_grupos_for_alumno", list_grupos_for_alumno, {"alumnoId"})
      .async("list_grupos_activos", list_grupos_activos, {"usuarioId"});
  // The two related families are added from here, so one call to register_grupos sets up all
  // three.
  register_clases_y_asistencia(t);
  register_grupo_imagen(t);
}

}  // namespace marvolt::commands
