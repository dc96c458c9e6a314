// What re-homing a retired catalogue song reads: a live catalogue twin by fingerprint, and
// whether the song has a local file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The live catalogue song that shares a fingerprint with the song, the smallest id first.
Result<std::optional<std::string>> find_fingerprint_twin(Connection& c, std::string_view cancion_id);

// Whether any local file row belongs to the song, available or not.
Result<bool> cancion_has_local_file(Connection& c, std::string_view cancion_id);

}  // namespace marvolt::db
