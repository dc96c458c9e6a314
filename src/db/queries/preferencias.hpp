// The signed-in user's preferences (preferencia_usuario), one row per key, removed by soft
// deletion and queued for sync with entity id "{user}:{key}".
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The live preferences as one object from key to value.
Result<json> live_preferencias(Connection& c, std::string_view usuario_id);

// Sets the preference, live again if it was removed, and queues it as a creation.
Result<void> upsert_preferencia(Connection& c, std::string_view usuario_id, std::string_view clave,
                                std::string_view valor, std::string_view now);

// Removes the live preference and queues the removal, the preference as it stands (its value
// included), deleted; nothing happens when none is live.
Result<void> remove_preferencia(Connection& c, std::string_view usuario_id, std::string_view clave,
                                std::string_view now);

}  // namespace marvolt::db
