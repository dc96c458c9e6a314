// The public flag of the user's own sessions and top-level collections, and the user's
// one-time confirmation of the publication notice (`usuario.publicacion_avisada`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// An item with its public flag as stored (non-zero: public).
struct ContenidoVisibilidad {
  std::string id;
  std::string nombre;
  int32_t es_publica = 0;
};

}  // namespace marvolt::db

MV_ROW(marvolt::db::ContenidoVisibilidad, id, nombre, es_publica);

namespace marvolt::db {

// The live sessions the user owns, most recently changed first.
Result<std::vector<ContenidoVisibilidad>> list_own_sesiones_visibilidad(Connection& c,
                                                                        std::string_view usuario_id);

// The user's live top-level collections in their order.
Result<std::vector<ContenidoVisibilidad>> list_own_colecciones_visibilidad(Connection& c,
                                                                           std::string_view usuario_id);

// The stored flag: none without a user row, an empty flag when NULL.
Result<std::optional<std::optional<int32_t>>> get_publicacion_avisada_flag(Connection& c,
                                                                            std::string_view usuario_id);

Result<void> set_publicacion_avisada(Connection& c, std::string_view usuario_id, std::string_view now);

}  // namespace marvolt::db
