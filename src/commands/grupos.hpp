// The group and student commands: groups, students and their photos, enrolments, classes given
// and attendance, statistics, alerts and birthdays, group pictures.
//
// Every command acts for the signed-in user: a user id argument that names someone else is
// refused, and another user's groups, students and classes addressed by id are treated as
// absent. Each write runs in one transaction with its outbox records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/queries/alumnos.hpp"
#include "db/queries/grupos.hpp"

namespace marvolt::dispatch {
class CommandTable;
}

namespace marvolt::commands {

Result<std::vector<db::Grupo>> list_grupos(db::DbPool& pool, std::string usuario_id, std::optional<std::string> estado);
Result<db::Grupo> get_grupo(db::DbPool& pool, std::string id);
Result<db::Grupo> create_grupo(db::DbPool& pool, std::string usuario_id, db::CreateGrupoInput input);
Result<db::Grupo> update_grupo(db::DbPool& pool, std::string id, db::UpdateGrupoInput input);
Result<void> delete_grupo(db::DbPool& pool, std::string id);
Result<db::Grupo> convert_grupo_to_regular(db::DbPool& pool, std::string id);

Result<std::vector<db::Alumno>> list_alumnos(db::DbPool& pool, std::string usuario_id);
Result<db::Alumno> get_alumno(db::DbPool& pool, std::string id);
Result<db::Alumno> create_alumno(db::DbPool& pool, std::string usuario_id, db::CreateAlumnoInput input);
Result<db::Alumno> update_alumno(db::DbPool& pool, std::string id, db::UpdateAlumnoInput input);
Result<void> delete_alumno(db::DbPool& pool, std::string id);
Result<void> upload_alumno_foto(db::DbPool& pool, std::string alumno_id, std::string data_base64);
Result<void> remove_alumno_foto(db::DbPool& pool, std::string alumno_id);

Result<void> add_alumno_to_grupo(db::DbPool& pool, std::string grupo_id, std::string alumno_id);
Result<void> remove_alumno_from_grupo(db::DbPool& pool, std::string grupo_id, std::string alumno_id);
Result<void> update_alumno_estado_en_grupo(db::DbPool& pool, std::string grupo_id, std::string alumno_id,
                                           std::string estado);
Result<std::vector<db::AlumnoEnGrupo>> list_alumnos_in_grupo(db::DbPool& pool, std::string grupo_id);
Result<std::vector<db::AlumnoBreve>> list_grupo_alumnos(db::DbPool& pool, std::string grupo_id);
Result<std::vector<db::GrupoDeAlumno>> list_grupos_for_alumno(db::DbPool& pool, std::string alumno_id);
Result<std::vector<db::GrupoActivoBreve>> list_grupos_activos(db::DbPool& pool, std::string usuario_id);

// Whether the group (live or deleted) is the user's; a group of no row counts as the user's, so
// that the write fails on the store's own reference check.
Result<bool> grupo_is_users(db::Connection& c, std::string_view grupo_id, std::string_view me);
Result<bool> alumno_is_users(db::Connection& c, std::string_view alumno_id, std::string_view me);

// All the families of groups and students: this file's, the classes and statistics, the pictures.
void register_grupos(dispatch::CommandTable& t);
void register_clases_y_asistencia(dispatch::CommandTable& t);
void register_grupo_imagen(dispatch::CommandTable& t);

inline constexpr const char* kGruposTarget = "marvolt_lib::commands::grupos";

}  // namespace marvolt::commands
