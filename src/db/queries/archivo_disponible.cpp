/*
 * Passes the path to the query as given, without normalising it, and treats a file marked
 * unavailable the same as one without a row.
 */
#include "db/queries/archivo_disponible.hpp"

namespace marvolt::db {

Result<std::optional<std::string>> find_available_audio_file(Connection& c, std::string_view cancion_id,
                                                             std::string_view ruta_local) {
  return query_optional(
      c, "SELECT id FROM archivo_audio_local WHERE cancion_id = ?1 AND ruta_local = ?2 AND esta_disponible = 1",
      [](const Row& r) { return r.get<std::string>(0); }, cancion_id, ruta_local);
}

}  // namespace marvolt::db
