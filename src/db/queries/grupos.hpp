// Groups: the `grupo` row as the whole back end reads it (with its level code, picture, active
// member count and last class), its JSON forms and its outbox record.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// One group. The declared order is the key order of its JSON answer. `nivel_nombre`,
// `imagen_base64`, `alumno_count` and `ultima_clase` are derived when the row is read and never
// written back.
struct Grupo {
  std::string id;
  std::string usuario_id;
  std::string nombre;
  int32_t nivel_id = 0;
  std::string nivel_nombre;  // the level's code, "" when the level row is missing
  std::string estado;
  std::string tipo;
  std::optional<std::string> descripcion;
  std::optional<std::string> dia_semana;
  std::optional<std::string> horario;
  std::optional<std::string> periodicidad;
  std::optional<std::string> ubicacion;
  std::optional<std::string> fecha_inicio;
  std::optional<std::string> imagen_base64;
  std::optional<std::string> imagen_url;
  int32_t alumno_count = 0;  // active enrolments of live students
  std::optional<std::string> ultima_clase;
  std::string created_at;
  std::string updated_at;

  bool operator==(const Grupo&) const = default;
};

// A stored blob as transfer text: standard Base64 with padding, "" for an empty blob.
std::optional<std::string> blob_as_base64(const std::optional<Blob>& stored);

// The live group; NotFound "Grupo {} not found" otherwise.
Result<Grupo> load_grupo(Connection& c, std::string_view id);

// The group by id whether deleted or not; none when there is no such row.
Result<std::optional<Grupo>> load_grupo_any(Connection& c, std::string_view id);

// The live groups of the user, optionally of one state, by name in byte order.
Result<std::vector<Grupo>> query_grupos(Connection& c, std::string_view usuario_id,
                                        const std::optional<std::string>& estado);

// The record as a JSON object with its keys in byte order.
json serialize_grupo(const Grupo& g);

// Records the group in the outbox: its object without the keys derived at read time (and so
// without the picture).
Result<void> enqueue_grupo(Connection& c, const Grupo& g, SyncOperation op);

// Whether the group row (live or deleted) belongs to the user.
Result<bool> grupo_owned_by(Connection& c, std::string_view grupo_id, std::string_view usuario_id);

struct CreateGrupoInput {
  std::string nombre;
  int32_t nivel_id = 0;
  std::string tipo;
  std::optional<std::string> descripcion;
  std::optional<std::string> dia_semana;
  std::optional<std::string> horario;
  std::optional<std::string> periodicidad;
  std::optional<std::string> ubicacion;
  std::optional<std::string> fecha_inicio;
};

// Fields to change; an absent or null field keeps its stored value.
struct UpdateGrupoInput {
  std::optional<std::string> nombre;
  std::optional<int32_t> nivel_id;
  std::optional<std::string> estado;
  std::optional<std::string> tipo;
  std::optional<std::string> descripcion;
  std::optional<std::string> dia_semana;
  std::optional<std::string> horario;
  std::optional<std::string> periodicidad;
  std::optional<std::string> ubicacion;
  std::optional<std::string> fecha_inicio;
};

// The writers below change the user's own live group only, and record the change in the outbox.
Result<Grupo> insert_grupo(Connection& c, std::string_view usuario_id, const CreateGrupoInput& input);
// NotFound "Grupo {} not found" for a group that is not the user's live one.
Result<Grupo> update_grupo_fields(Connection& c, std::string_view id, std::string_view usuario_id,
                                  const UpdateGrupoInput& input);
Result<Grupo> convert_grupo_regular(Connection& c, std::string_view id, std::string_view usuario_id);
// Nothing happens (and nothing is recorded) when there is no such live group.
Result<void> soft_delete_grupo(Connection& c, std::string_view id, std::string_view usuario_id);

// ---- enrolments --------------------------------------------------------------------------

struct AlumnoEnGrupo {
  std::string id;
  std::string nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> email;
  std::optional<std::string> telefono;
  std::string estado_en_grupo;
  std::optional<std::string> fecha_incorporacion;
};

struct AlumnoBreve {
  std::string id;
  std::string nombre;
  std::optional<std::string> apellidos;
};

struct GrupoDeAlumno {
  std::string grupo_id;
  std::string grupo_nombre;
  std::string nivel_nombre;
  std::string estado_en_grupo;
  std::optional<std::string> fecha_incorporacion;
};

struct GrupoActivoBreve {
  std::string id;
  std::string nombre;
  std::string nivel_nombre;
};

// Adds the pair as an active enrolment, reviving a removed one, and records it as "crear".
Result<void> upsert_grupo_alumno(Connection& c, std::string_view grupo_id, std::string_view alumno_id);
// Marks the live enrolment removed and records "eliminar"; nothing for no live enrolment.
Result<void> remove_grupo_alumno(Connection& c, std::string_view grupo_id, std::string_view alumno_id);
// Sets the live enrolment's state and records "crear"; false, with nothing written, for no live
// enrolment.
Result<bool> set_grupo_alumno_estado(Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                     std::string_view estado);

// Every enrolled live student of the group, in any state, by name then surnames.
Result<std::vector<AlumnoEnGrupo>> query_alumnos_in_grupo(Connection& c, std::string_view grupo_id);
// The active members only, short form.
Result<std::vector<AlumnoBreve>> query_grupo_alumnos(Connection& c, std::string_view grupo_id);
// The student's enrolments in live groups, by group name.
Result<std::vector<GrupoDeAlumno>> query_grupos_for_alumno(Connection& c, std::string_view alumno_id);
// The user's live active groups, by name.
Result<std::vector<GrupoActivoBreve>> query_grupos_activos(Connection& c, std::string_view usuario_id);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::CreateGrupoInput, nombre, nivel_id, tipo, descripcion, dia_semana, horario, periodicidad,
          ubicacion, fecha_inicio);
MV_RECORD(marvolt::db::UpdateGrupoInput, nombre, nivel_id, estado, tipo, descripcion, dia_semana, horario,
          periodicidad, ubicacion, fecha_inicio);
MV_RECORD(marvolt::db::AlumnoEnGrupo, id, nombre, apellidos, email, telefono, estado_en_grupo, fecha_incorporacion);
MV_RECORD(marvolt::db::AlumnoBreve, id, nombre, apellidos);
MV_RECORD(marvolt::db::GrupoDeAlumno, grupo_id, grupo_nombre, nivel_nombre, estado_en_grupo, fecha_incorporacion);
MV_RECORD(marvolt::db::GrupoActivoBreve, id, nombre, nivel_nombre);

MV_RECORD(marvolt::db::Grupo, id, usuario_id, nombre, nivel_id, nivel_nombre, estado, tipo, descripcion, dia_semana,
          horario, periodicidad, ubicacion, fecha_inicio, imagen_base64, imagen_url, alumno_count, ultima_clase,
          created_at, updated_at);
MV_ROW_EXPRESSIONS(marvolt::db::Grupo, (nivel_nombre, "COALESCE(n.codigo, '') AS nivel_nombre"),
                   (imagen_base64, "g.imagen AS imagen"),
                   (alumno_count,
                    "(SELECT COUNT(*) FROM grupo_alumno ga JOIN alumno a ON a.id = ga.alumno_id AND a.eliminado = 0 "
                    "WHERE ga.grupo_id = g.id AND ga.estado = 'activo' AND ga.eliminado = 0) AS alumno_count"),
                   (ultima_clase,
                    "(SELECT MAX(ius.fecha) FROM instancia_uso_sesion ius WHERE ius.grupo_id = g.id "
                    "AND ius.eliminado = 0) AS ultima_clase"));
MV_ROW_DECODED(marvolt::db::Grupo, (imagen_base64, marvolt::db::blob_as_base64));
