// Membership of a song in a user's pool.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/outbox.hpp"

namespace marvolt::db {

// Brings back a removed membership or creates a new one; false when the song was already a live
// member. The caller decides whether to queue the change.
Result<bool> ensure_usuario_cancion(Connection& c, std::string_view user_id, std::string_view cancion_id,
                                    std::string_view source);

// Whether the user has a membership row of the song, live or removed.
Result<bool> usuario_cancion_row_exists(Connection& c, std::string_view user_id, std::string_view cancion_id);

// Queues the membership row as it now stands.
Result<void> enqueue_usuario_cancion(Connection& c, std::string_view user_id, std::string_view cancion_id,
                                     sync::SyncOperation op);

}  // namespace marvolt::db
