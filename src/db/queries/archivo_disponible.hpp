// An available local file of a song, found by its path (`archivo_audio_local`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The id of the song's available file at the path; none when there is no such file.
Result<std::optional<std::string>> find_available_audio_file(Connection& c, std::string_view cancion_id,
                                                             std::string_view ruta_local);

}  // namespace marvolt::db
