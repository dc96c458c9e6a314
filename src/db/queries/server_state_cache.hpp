// The last good account-state reply of each user (`server_state_cache`), kept as its JSON text
// for the sessions that start offline.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// Stores the user's reply text, replacing the one held; the same text again writes nothing.
Result<void> upsert_server_state(Connection& c, std::string_view user_id, std::string_view payload,
                                 std::string_view fetched_at);

// The user's reply text; none without a row.
Result<std::optional<std::string>> get_server_state_payload(Connection& c, std::string_view user_id);

// Empties the cache of every user.
Result<void> clear_server_state_rows(Connection& c);

}  // namespace marvolt::db
