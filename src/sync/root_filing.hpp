// Filing the user's own live songs and dances into the user's root song set, so that every item
// of the user's library belongs to it on every device.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::sync {

// Links (and queues) every live pool song and own personal dance missing from the user's live
// root, creating the root only when something is missing. All or nothing, under the write
// lock; answers the number filed.
Result<int64_t> link_own_content_into_root(db::Connection& conn, std::string_view user_id, std::string_view now);

}  // namespace marvolt::sync
