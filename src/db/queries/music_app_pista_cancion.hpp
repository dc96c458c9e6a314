// Which song a Music app track became (`music_app_pista_cancion`), per user, so that a later
// import of the same track finds it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The song the user's track was linked to; none when it never was.
Result<std::optional<std::string>> find_track_link(Connection& c, std::string_view usuario_id,
                                                   std::string_view persistent_id);

// Whether the song is live and in the user's live pool.
Result<bool> cancion_in_users_pool(Connection& c, std::string_view usuario_id, std::string_view cancion_id);

Result<void> delete_track_link(Connection& c, std::string_view usuario_id, std::string_view persistent_id);

// Links the track to the song, replacing an earlier link.
Result<void> upsert_track_link(Connection& c, std::string_view usuario_id, std::string_view persistent_id,
                               std::string_view cancion_id, const std::optional<std::string>& ruta_origen,
                               std::string_view now);

// How many of the user's tracks are linked to a song in the user's live pool; one prepared
// statement serves every track.
Result<uint32_t> count_tracks_in_pool(Connection& c, std::string_view usuario_id,
                                      const std::vector<std::string_view>& persistent_ids);

}  // namespace marvolt::db
