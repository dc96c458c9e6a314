// The back end's one error type. Every operation answers its value or an AppError;
// nothing is thrown across a function that returns Result.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace marvolt {

using json = nlohmann::ordered_json;

// Why a server refused a write with 409.
struct ConflictKind {
  enum class Kind { EmailExists, PhoneExists, AlreadyImported, Other };
  Kind kind = Kind::Other;
  std::string existing_id;  // AlreadyImported only

  static ConflictKind email_exists() { return {Kind::EmailExists, {}}; }
  static ConflictKind phone_exists() { return {Kind::PhoneExists, {}}; }
  static ConflictKind already_imported(std::string id) { return {Kind::AlreadyImported, std::move(id)}; }
  static ConflictKind other() { return {Kind::Other, {}}; }

  std::string debug() const;
  json to_json() const;
  bool operator==(const ConflictKind&) const = default;
};

class AppError {
 public:
  // Declaration order is the variant order of the JSON and display tables.
  enum class Kind {
    Database,
    NotFound,
    Unauthorized,
    DegradedMode,
    Validation,
    Audio,
    FileNotFound,
    Sync,
    Conflict,
    Network,
    NetworkOffline,
    NetworkTimeout,
    Io,
    Keychain,
    Migration,
    Security,
    PendingChanges,
    PermissionDenied,
  };

  static AppError database(std::string m) { return {Kind::Database, std::move(m)}; }
  static AppError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static AppError unauthorized(std::string m) { return {Kind::Unauthorized, std::move(m)}; }
  static AppError degraded_mode(std::string m) { return {Kind::DegradedMode, std::move(m)}; }
  static AppError validation(std::string m) { return {Kind::Validation, std::move(m)}; }
  static AppError audio(std::string m) { return {Kind::Audio, std::move(m)}; }
  static AppError file_not_found(std::string m) { return {Kind::FileNotFound, std::move(m)}; }
  static AppError sync(std::string m) { return {Kind::Sync, std::move(m)}; }
  static AppError conflict(ConflictKind k);
  static AppError network(std::string m) { return {Kind::Network, std::move(m)}; }
  static AppError network_offline() { return {Kind::NetworkOffline, {}}; }
  static AppError network_timeout() { return {Kind::NetworkTimeout, {}}; }
  static AppError io(std::string m) { return {Kind::Io, std::move(m)}; }
  static AppError keychain(std::string m) { return {Kind::Keychain, std::move(m)}; }
  static AppError migration(std::string m) { return {Kind::Migration, std::move(m)}; }
  static AppError security(std::string m) { return {Kind::Security, std::move(m)}; }
  static AppError pending_changes(uint64_t count, std::string reason);
  static AppError permission_denied(std::string service);

  Kind kind() const { return kind_; }
  // The payload text of a text variant, the reason of PendingChanges, the service of
  // PermissionDenied; empty otherwise.
  const std::string& message() const { return message_; }
  const ConflictKind& conflict_kind() const { return conflict_; }
  uint64_t pending_count() const { return count_; }

  std::string display() const;  // "Not found: x"
  std::string debug() const;    // NotFound("x")
  json to_json() const;         // {"type":"NotFound","message":"x"}

  static const char* kind_name(Kind k);

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}

  Kind kind_;
  std::string message_;
  ConflictKind conflict_;
  uint64_t count_ = 0;
};

template <class T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected(std::move(e)); }

// The quoted, escaped form of a text in debug output: "a\"b".
std::string debug_quote(std::string_view s);

}  // namespace marvolt

// Propagates the error of a Result-returning expression; yields its value otherwise.
#define MV_TRY(expr)                                                      \
  ({                                                                      \
    auto&& mv_try_result_ = (expr);                                       \
    if (!mv_try_result_) return std::unexpected(std::move(mv_try_result_).error()); \
    std::move(*mv_try_result_);                                           \
  })

// The same for Result<void>.
#define MV_TRYV(expr)                                                     \
  do {                                                                    \
    auto&& mv_try_result_ = (expr);                                       \
    if (!mv_try_result_) return std::unexpected(std::move(mv_try_result_).error()); \
  } while (0)
