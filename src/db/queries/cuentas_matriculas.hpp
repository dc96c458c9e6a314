// Enrolments (`grupo_alumno`) as the bookkeeping reads them: under a per-class rate.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// The student's live enrolment in the group under a per-class rate, with its special price.
struct MatriculaPorClase {
  std::string tarifa_id;
  std::optional<std::string> precio_tipo;
  std::optional<int32_t> precio_valor;
};

Result<std::optional<MatriculaPorClase>> find_matricula_por_clase(Connection& c, std::string_view grupo_id,
                                                                  std::string_view alumno_id);

}  // namespace marvolt::db

MV_ROW(marvolt::db::MatriculaPorClase, tarifa_id, precio_tipo, precio_valor);
