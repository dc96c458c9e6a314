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
#include "db/row_reader.hpp"
#include "sync/outbox.hpp"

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
Result<void> enqueue_grupo(Connection& c, const Grupo& g, sync::SyncOperation op);

// Whether the group row (live or deleted) belongs to the user.
Result<bool> grupo_owned_by(Connection& c, std::string_view grupo_id, std::string_view usuario_id);

}  // namespace marvolt::db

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
