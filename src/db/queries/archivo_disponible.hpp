// An available local file of a song, found by its path (`archivo_audio_local`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The id of the song's available file at the path; none when there is no such file.
inline Result<std::optional<std::string>> find_available_audio_file(Connection& c, std::string_view cancion_id,
                                                                    std::string_view ruta_local) {
  return query_optional(
      c, "SELECT id FROM archivo_audio_local WHERE cancion_id = ?1 AND ruta_local = ?2 AND esta_disponible = 1",
      [](const Row& r) { return r.get<std::string>(0); }, cancion_id, ruta_local);
}

}  // namespace marvolt::db
