// Meeting rows (`grupo_encuentro`): the exceptions to a course's calendar rule, one row per
// course and date under a derived id, and the members list of the attendance view.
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

namespace marvolt::bookkeeping {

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

inline constexpr std::string_view COLUMNAS_ENCUENTRO =
    "id, curso_id, fecha, extra, cancelado, celebrado, nota, movido_desde, presentes";

// A JSON array of strings with nothing after it; none for any other text.
std::optional<std::vector<std::string>> leer_lista_de_ids(std::string_view text);

Encuentro map_encuentro_row(const db::Row& r);
// The live rows of the course by date.
Result<std::vector<Encuentro>> encuentros_de_curso(db::Connection& c, std::string_view curso_id);
std::string id_encuentro(std::string_view curso_id, std::string_view fecha);
// The row of the course and date, deleted or not.
Result<std::optional<Encuentro>> encuentro_por_id(db::Connection& c, std::string_view curso_id,
                                                  std::string_view fecha);
// Upserts the row (reviving a deleted one) and records it; the row and its record stand or fall
// together.
Result<void> guardar_encuentro(db::Connection& c, const Encuentro& e, db::SyncOperation op);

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

MiembroAsistencia map_miembro_asistencia_row(const db::Row& r);
// Live enrolments of live students of the group, every state, by name without case.
Result<std::vector<MiembroAsistencia>> miembros_del_grupo(db::Connection& c, std::string_view grupo_id);

}  // namespace marvolt::bookkeeping

MV_RECORD(marvolt::bookkeeping::Encuentro, id, curso_id, fecha, extra, cancelado, celebrado, nota, movido_desde,
          presentes);
MV_RECORD(marvolt::bookkeeping::MiembroAsistencia, id, nombre, apellidos, activo, tarifa_id, precio_tipo,
          precio_valor);
