// Whose bookkeeping rows these are: the owner of a group, course or rate, and whether a payment,
// due, expense or recurring expense belongs to the user.
//
// Every function runs on the caller's connection and opens no transaction of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The user of the group, of the course's group and of the rate's course's group; none when there
// is no such row.
Result<std::optional<std::string>> find_grupo_owner(Connection& c, std::string_view grupo_id);
Result<std::optional<std::string>> find_curso_owner(Connection& c, std::string_view curso_id);
Result<std::optional<std::string>> find_tarifa_owner(Connection& c, std::string_view tarifa_id);

// Whether a row with the id exists in a group of the user: payments and dues.
Result<bool> cobro_owned_by(Connection& c, std::string_view cobro_id, std::string_view usuario_id);
Result<bool> cuota_owned_by(Connection& c, std::string_view cuota_id, std::string_view usuario_id);
// Whether an expense or recurring expense with the id belongs to the user.
Result<bool> gasto_owned_by(Connection& c, std::string_view gasto_id, std::string_view usuario_id);
Result<bool> gasto_recurrente_owned_by(Connection& c, std::string_view id, std::string_view usuario_id);

}  // namespace marvolt::db
