// Stopping the work on a database file for good, for a process that must end while commands
// are at work on it (a stop signal).
//
// Once a file is interrupted, the statement running on any connection to it fails with the
// engine's "interrupted", and so does every statement stepped afterwards on a connection to
// it, opened before or after; no transaction on it commits any more: a commit rolls the
// transaction back and fails, whatever statement asks for it (COMMIT, the release of the
// outermost savepoint, a write outside any transaction). ROLLBACK and the closing checkpoint
// of the pool still run, so what the work left half done is gone and what was committed
// before goes into the file.
#pragma once

#include <filesystem>

#include "db/connection.hpp"

namespace marvolt::db {

// Any thread.
void interrupt_database(const std::filesystem::path& path);

bool is_interrupted(const Connection& c);
bool is_database_interrupted(const std::filesystem::path& path);

}  // namespace marvolt::db
