// The engine's own error log (SQLite and SQLCipher) goes through the program's log pipeline
// under the target "sqlite", so it is filtered, redacted and reaches the daily file like any
// other event.
#pragma once

#include <string>
#include <string_view>

#include "log/log.hpp"

struct sqlite3;

namespace marvolt::db {

inline constexpr const char* kEngineLogTarget = "sqlite";

// Installs the hook, once per process; the engine accepts it only before it initialises, so
// it runs before main and again (as a no-op) at every Connection::open. True when the hook is
// in place.
bool install_engine_log();

// SQLCipher keeps a second log of its own that it writes only to a file or a standard stream
// (standard error by default), unredacted and outside the daily file; a pipe would get its
// lines only when their buffer fills. It is switched off once per process: each of its
// failures also comes back as the engine's error, which the hook above logs ("file is not a
// database in …" for a wrong key). SQLCipher sets its log up at the first key of the process,
// over anything set before, so the pool calls this right after keying a connection.
void quiet_cipher_log(sqlite3* db);

// The level an engine message of this result code is logged at. Failures that the caller
// also receives (a constraint, a busy file, an SQL error) stay at debug, as do the hints about
// automatic indexes; damage, I/O and a file the key does not open are errors; the engine's
// other warnings and its notices (a recovered log) keep their rank.
log::Level engine_log_level(int code);

// The message as it is logged: a statement that carries a key is cut before its key.
std::string engine_log_text(std::string_view message);

}  // namespace marvolt::db
