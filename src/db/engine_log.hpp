// The engine's own error log goes through the program's log pipeline under the target
// "sqlite", and SQLCipher's messages under "sqlcipher", so they are filtered, redacted and
// reach the daily file like any other event.
#pragma once

#include <optional>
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

// SQLCipher's own messages (an HMAC failure names its page) go through the pipeline too, under
// the target "sqlcipher". SQLCipher 4.6 offers no callback for them and keeps them out of the
// engine's log: it formats every one in its function `sqlcipher_log`, which it calls through the
// dynamic linker, and the program's own definition of that function (engine_log.cpp) takes its
// place. Its errors, warnings and notes are logged; its debug and trace output, which follows
// every page and every lock, is not, and neither is a message that carries key text.
inline constexpr const char* kCipherLogTarget = "sqlcipher";

// Where SQLCipher's logger writes on its own (standard error by default: unredacted, outside
// the daily file) should its calls ever reach it instead: nowhere. SQLCipher sets that log up
// at the first key of the process, over anything set before, so the pool calls this once right
// after keying a connection.
void quiet_cipher_log(sqlite3* db);

// The level a SQLCipher message of its own level (1 error, 2 warning, 4 note, 8 debug, 16
// trace) is logged at; none for debug and trace.
std::optional<log::Level> cipher_log_level(unsigned int level);

// Whether a SQLCipher message names a key pragma, whose value it would carry.
bool cipher_log_carries_key(std::string_view message);

// The level an engine message of this result code is logged at. Failures that the caller
// also receives (a constraint, a busy file, an SQL error) stay at debug, as do the hints about
// automatic indexes; damage, I/O and a file the key does not open are errors; the engine's
// other warnings and its notices (a recovered log) keep their rank.
log::Level engine_log_level(int code);

// The message as it is logged: a statement that carries a key is cut before its key.
std::string engine_log_text(std::string_view message);

}  // namespace marvolt::db
