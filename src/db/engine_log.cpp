#include "db/engine_log.hpp"

#include <algorithm>
#include <locale.h>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <sqlite3.h>

#include "core/text.hpp"

namespace marvolt::db {

namespace {

void on_engine_log(void* /*unused*/, int code, const char* message) {
  const log::Level level = engine_log_level(code);
  if (!log::enabled(level, kEngineLogTarget)) return;
  log::emit(level, kEngineLogTarget, engine_log_text(message != nullptr ? message : ""),
            {log::kv("code", code)});
}

// Whether lower-case text begins with the name of a pragma that takes a key.
bool names_key_pragma(std::string_view rest) {
  return rest.starts_with("key") || rest.starts_with("rekey") || rest.starts_with("hexkey") ||
         rest.starts_with("hexrekey");
}

const char* cipher_log_source(unsigned int source) {
  switch (source) {
    case 1: return "core";
    case 2: return "memory";
    case 4: return "mutex";
    case 8: return "provider";
    default: return "other";
  }
}

}  // namespace

log::Level engine_log_level(int code) {
  // Emitted for every statement that builds an index on the fly: a hint, not a fault.
  if (code == SQLITE_WARNING_AUTOINDEX) return log::Level::Debug;
  switch (code & 0xff) {
    case SQLITE_WARNING: return log::Level::Warn;
    case SQLITE_NOTICE: return log::Level::Info;
    case SQLITE_CORRUPT:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_NOMEM:
    case SQLITE_NOTADB:
    case SQLITE_PROTOCOL:
    case SQLITE_MISUSE:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_INTERNAL:
      return log::Level::Error;
    default:
      return log::Level::Debug;
  }
}

std::string engine_log_text(std::string_view message) {
  // The engine quotes the statement that failed; only the key statements hold a secret.
  const std::string lower = ascii_lower(message);
  size_t at = std::string::npos;
  for (size_t from = lower.find("pragma"); from != std::string::npos; from = lower.find("pragma", from + 6)) {
    size_t i = from + 6;
    while (i < lower.size() && is_ascii_space(lower[i])) ++i;
    if (names_key_pragma(std::string_view(lower).substr(i))) {
      at = from;
      break;
    }
  }
  if (at == std::string::npos) return std::string(message);
  return std::string(message.substr(0, at)) + "PRAGMA <key withheld>";
}

std::optional<log::Level> cipher_log_level(unsigned int level) {
  switch (level) {
    case 1: return log::Level::Error;
    case 2: return log::Level::Warn;
    case 4: return log::Level::Info;
    default: return std::nullopt;
  }
}

bool cipher_log_carries_key(std::string_view message) {
  // SQLCipher names each pragma it handles as "zLeft=<name> zRight=<value>".
  const std::string lower = ascii_lower(message);
  for (size_t at = lower.find("zleft="); at != std::string::npos; at = lower.find("zleft=", at + 6))
    if (names_key_pragma(std::string_view(lower).substr(at + 6))) return true;
  return engine_log_text(message) != message;
}

void quiet_cipher_log(sqlite3* db) {
  static std::once_flag once;
  std::call_once(once, [db] { (void)sqlite3_exec(db, "PRAGMA cipher_log_level = NONE", nullptr, nullptr, nullptr); });
}

bool install_engine_log() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] { installed = sqlite3_config(SQLITE_CONFIG_LOG, on_engine_log, nullptr) == SQLITE_OK; });
  return installed;
}

namespace {

// Before main, so that no use of the engine anywhere in the process comes first.
[[maybe_unused]] const bool g_installed_at_start = install_engine_log();

}  // namespace

}  // namespace marvolt::db

// SQLCipher's logger (see engine_log.hpp): SQLCipher 4.6 calls it as
// sqlcipher_log(level, source, format, ...) for every message, whatever its log settings, and
// this definition in the program stands in for its own.
extern "C" __attribute__((visibility("default"), format(printf, 3, 4))) void sqlcipher_log(unsigned int level,
                                                                                          unsigned int source,
                                                                                          const char* format, ...) {
  using namespace marvolt;
  const auto logged = db::cipher_log_level(level);
  if (!logged || format == nullptr || !log::enabled(*logged, db::kCipherLogTarget)) return;
  char text[1024];
  // Numbers as the engine means them, whatever locale the window took from the environment.
  static const locale_t c_numbers = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t before = c_numbers != static_cast<locale_t>(0) ? ::uselocale(c_numbers) : static_cast<locale_t>(0);
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (before != static_cast<locale_t>(0)) ::uselocale(before);
  if (n < 0) return;
  const std::string_view message(text, std::min(static_cast<size_t>(n), sizeof text - 1));
  if (db::cipher_log_carries_key(message)) return;
  log::emit(*logged, db::kCipherLogTarget, message, {log::text("source", db::cipher_log_source(source))});
}
