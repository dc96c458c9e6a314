// Whose bookkeeping rows these are. Every command acts for the signed-in user: rows of another
// user's groups, students or expenses, addressed by id, are answered as if they did not exist.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::bookkeeping {

// NotFound "grupo {}" unless the group (deleted or not) belongs to the user.
Result<void> require_grupo(db::Connection& c, std::string_view usuario_id, std::string_view grupo_id);
// NotFound "alumno {}" unless the student belongs to the user.
Result<void> require_alumno(db::Connection& c, std::string_view usuario_id, std::string_view alumno_id);

// Whether a row with the id exists in a group of the user: payments and dues.
Result<bool> cobro_es_de(db::Connection& c, std::string_view usuario_id, std::string_view cobro_id);
Result<bool> cuota_es_de(db::Connection& c, std::string_view usuario_id, std::string_view cuota_id);
// Whether an expense or recurring expense with the id belongs to the user.
Result<bool> gasto_es_de(db::Connection& c, std::string_view usuario_id, std::string_view gasto_id);
Result<bool> gasto_recurrente_es_de(db::Connection& c, std::string_view usuario_id, std::string_view id);

// The day of a date the user sends (`parse_fecha_entrada`) written back as "%Y-%m-%d".
Result<std::string> normalized_dia(std::string_view fecha);

}  // namespace marvolt::bookkeeping
