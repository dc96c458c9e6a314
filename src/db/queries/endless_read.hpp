// A read that never ends by itself, for the test build's door that holds a command at work on
// the database while the host is told to stop.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// Counts without end; returns only when the connection is interrupted (Connection::interrupt),
// with the engine's "interrupted".
Result<int64_t> count_until_interrupted(Connection& c);

}  // namespace marvolt::db
