// Meeting rows (`grupo_encuentro`) as stored: the exceptions to a course's calendar rule, one row
// per course and date, and the members of a group as the attendance view lists them. The outbox
// records of these changes are the caller's.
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

namespace marvolt::db {

struct Encuentro {
  std::string id;
  std::string curso_id;
  std::string fecha;
  bool extra = false;
  bool cancelado = false;
  bool celebrado = false;
  std::optional<std::string> nota;
  std::optional<std::string> movido_desde;
  std::optional<std::vector<std::string>> presentes;  // none: no list taken by hand
  bool operator==(const Encuentro&) const = default;
};

struct MiembroAsistencia {
  std::string id;
  std::string nombre;
  std::optional<std::string> apellidos;
  bool activo = false;
  std::optional<std::string> tarifa_id;
  std::optional<std::string> precio_tipo;
  std::optional<int32_t> precio_valor;
  bool operator==(const MiembroAsistencia&) const = default;
};

// A JSON array of strings with nothing after it; none for any other text.
std::optional<std::vector<std::string>> read_id_list(std::string_view text);
// The stored list of those present; none when there is none or it is not a list of ids.
std::optional<std::vector<std::string>> presentes_of(const std::optional<std::string>& stored);
// Whether the enrolment's state is "activo".
bool activo_of(const std::string& estado);

// The live rows of the course by date.
Result<std::vector<Encuentro>> query_encuentros_de_curso(Connection& c, std::string_view curso_id);
// The row with the id, deleted or not.
Result<std::optional<Encuentro>> find_encuentro(Connection& c, std::string_view id);
// Inserts the row, or rewrites and revives the one with its id; `presentes` is the stored text.
// Answers the row's creation time (the first write's, kept by a rewrite).
Result<std::string> upsert_encuentro(Connection& c, const Encuentro& e, const std::optional<std::string>& presentes,
                                     std::string_view now);
// Live enrolments of live students of the group, every state, by name without case.
Result<std::vector<MiembroAsistencia>> query_miembros_asistencia(Connection& c, std::string_view grupo_id);

}  // namespace marvolt::db

MV_RECORD(marvolt::db::Encuentro, id, curso_id, fecha, extra, cancelado, celebrado, nota, movido_desde, presentes);
MV_ROW_DECODED(marvolt::db::Encuentro, (presentes, marvolt::db::presentes_of));
MV_RECORD(marvolt::db::MiembroAsistencia, id, nombre, apellidos, activo, tarifa_id, precio_tipo, precio_valor);
MV_ROW_DECODED(marvolt::db::MiembroAsistencia, (activo, marvolt::db::activo_of));
