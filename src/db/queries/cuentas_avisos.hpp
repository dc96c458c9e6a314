// The bookkeeping's notices (`notificacion` rows of type "grupos"), made once under a derived id.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// Inserts the unread notice unless its id is taken; the rows inserted (0 or 1).
Result<int64_t> insert_aviso_grupos(Connection& c, std::string_view id, std::string_view usuario_id,
                                    std::string_view titulo, std::string_view contenido,
                                    std::string_view referencia_tipo, std::string_view referencia_id,
                                    std::string_view now);

}  // namespace marvolt::db
