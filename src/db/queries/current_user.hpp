// Who the device's data belongs to.
#pragma once

#include <optional>
#include <string>

#include "db/connection.hpp"

namespace marvolt::db {

// "last_user_id" when set and not empty, else `signed_in`, the stored session's user that the
// caller read; none when neither is known. Never fails.
std::optional<std::string> current_user_id(Connection& c, std::optional<std::string> signed_in);

}  // namespace marvolt::db
