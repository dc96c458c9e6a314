// Who a row belongs to, for the checks that keep one user's writes off another's rows: the
// owner of a group or a student (whoever the row names, gone or deleted alike), and the kind
// and owner of a live song set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// None without a row.
Result<std::optional<std::string>> grupo_owner_id(Connection& c, std::string_view grupo_id);

Result<std::optional<std::string>> alumno_owner_id(Connection& c, std::string_view alumno_id);

struct ElencoOwner {
  std::string tipo;
  std::optional<std::string> usuario_id;
};

// None for a set that is gone or deleted.
Result<std::optional<ElencoOwner>> live_elenco_owner(Connection& c, std::string_view elenco_id);

}  // namespace marvolt::db

MV_ROW(marvolt::db::ElencoOwner, tipo, usuario_id);
