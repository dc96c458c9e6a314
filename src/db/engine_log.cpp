#include "db/engine_log.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <sqlite3.h>

namespace marvolt::db {

namespace {

void on_engine_log(void* /*unused*/, int code, const char* message) {
  const log::Level level = engine_log_level(code);
  if (!log::enabled(level, kEngineLogTarget)) return;
  log::emit(level, kEngineLogTarget, engine_log_text(message != nullptr ? message : ""),
            {log::kv("code", code)});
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
  std::string lower(message);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t at = std::string::npos;
  for (size_t from = lower.find("pragma"); from != std::string::npos; from = lower.find("pragma", from + 6)) {
    size_t i = from + 6;
    while (i < lower.size() && std::isspace(static_cast<unsigned char>(lower[i]))) ++i;
    const std::string_view rest = std::string_view(lower).substr(i);
    if (rest.starts_with("key") || rest.starts_with("rekey") || rest.starts_with("hexkey") ||
        rest.starts_with("hexrekey")) {
      at = from;
      break;
    }
  }
  if (at == std::string::npos) return std::string(message);
  return std::string(message.substr(0, at)) + "PRAGMA <key withheld>";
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
