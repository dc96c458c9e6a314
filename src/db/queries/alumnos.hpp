// Students: the `alumno` row as the whole back end reads it (photo included), its JSON forms,
// its outbox record, and the enrolment record of a student in a group.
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
#include "db/queries/grupos.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// One student. The declared order is the key order of its JSON answer.
struct Alumno {
  std::string id;
  std::string usuario_id;
  std::string nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> email;
  std::optional<std::string> telefono;
  std::optional<std::string> fecha_nacimiento;
  std::optional<std::string> notas_privadas;
  std::optional<std::string> foto_base64;
  std::string created_at;
  std::string updated_at;

  bool operator==(const Alumno&) const = default;
};

// The live student; NotFound "Alumno {} not found" otherwise.
Result<Alumno> load_alumno(Connection& c, std::string_view id);

// The student by id whether deleted or not; none when there is no such row.
Result<std::optional<Alumno>> load_alumno_any(Connection& c, std::string_view id);

// The live students of the user, by name then surnames in byte order (no surnames first).
Result<std::vector<Alumno>> query_alumnos(Connection& c, std::string_view usuario_id);

// The record as a JSON object with its keys in byte order.
json serialize_alumno(const Alumno& a);

// Records the student in the outbox, without the photo.
Result<void> enqueue_alumno(Connection& c, const Alumno& a, SyncOperation op);

// Whether the student row (live or deleted) belongs to the user.
Result<bool> alumno_owned_by(Connection& c, std::string_view alumno_id, std::string_view usuario_id);

struct CreateAlumnoInput {
  std::string nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> email;
  std::optional<std::string> telefono;
  std::optional<std::string> fecha_nacimiento;
  std::optional<std::string> notas_privadas;
};

// Fields to change; an absent or null field keeps its stored value.
struct UpdateAlumnoInput {
  std::optional<std::string> nombre;
  std::optional<std::string> apellidos;
  std::optional<std::string> email;
  std::optional<std::string> telefono;
  std::optional<std::string> fecha_nacimiento;
  std::optional<std::string> notas_privadas;
};

// The writers below change the user's own live student only; all but the photo writers record
// the change in the outbox.
Result<Alumno> insert_alumno(Connection& c, std::string_view usuario_id, const CreateAlumnoInput& input);
// NotFound "Alumno {} not found" for a student that is not the user's live one.
Result<Alumno> update_alumno_fields(Connection& c, std::string_view id, std::string_view usuario_id,
                                    const UpdateAlumnoInput& input);
// Nothing happens (and nothing is recorded) when there is no such live student.
Result<void> soft_delete_alumno(Connection& c, std::string_view id, std::string_view usuario_id);
// The photo stays on the device: neither write is recorded. None clears it. Whether the user's
// live student was there to change.
Result<bool> set_alumno_foto(Connection& c, std::string_view id, std::string_view usuario_id,
                             const std::optional<Blob>& foto);

// The outbox record of an enrolment, read from its row whether removed or not.
struct GrupoAlumno {
  std::string grupo_id;
  std::string alumno_id;
  std::string estado;
  std::optional<std::string> fecha_incorporacion;
  std::optional<std::string> tarifa_id;
  std::optional<std::string> precio_tipo;
  std::optional<int32_t> precio_valor;
  std::optional<std::string> precio_motivo;
  std::optional<std::string> cobro_desde;
  bool eliminado = false;
  std::optional<std::string> eliminado_at;
  std::string created_at;
  std::string updated_at;

  bool operator==(const GrupoAlumno&) const = default;
};

// The enrolment of the pair; none when the pair has no row.
Result<std::optional<GrupoAlumno>> load_grupo_alumno(Connection& c, std::string_view grupo_id,
                                                     std::string_view alumno_id);

// Records the enrolment's current row in the outbox under "{grupo}:{alumno}", its keys in byte
// order. A pair without a row answers Database "Query returned no rows".
Result<void> enqueue_grupo_alumno(Connection& c, std::string_view grupo_id, std::string_view alumno_id,
                                  SyncOperation op);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::Alumno, id, usuario_id, nombre, apellidos, email, telefono, fecha_nacimiento, notas_privadas,
          foto_base64, created_at, updated_at);
MV_ROW_EXPRESSIONS(marvolt::db::Alumno, (foto_base64, "a.foto AS foto"));
MV_ROW_DECODED(marvolt::db::Alumno, (foto_base64, marvolt::db::blob_as_base64));

MV_RECORD(marvolt::db::CreateAlumnoInput, nombre, apellidos, email, telefono, fecha_nacimiento, notas_privadas);
MV_RECORD(marvolt::db::UpdateAlumnoInput, nombre, apellidos, email, telefono, fecha_nacimiento, notas_privadas);
MV_RECORD(marvolt::db::GrupoAlumno, grupo_id, alumno_id, estado, fecha_incorporacion, tarifa_id, precio_tipo,
          precio_valor, precio_motivo, cobro_desde, eliminado, eliminado_at, created_at, updated_at);
