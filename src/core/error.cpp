/*
 * Builds application errors and renders each one in three forms: a sentence for display, a
 * structural debug text, and a JSON object with a type tag. An error is a kind plus a message, and
 * two kinds carry more: a conflict holds its own sub-kind, and pending changes hold a count. The
 * factories here fill those extra fields, and the renderers switch on the kind to decide which
 * fields to read. The debug and JSON forms share one table of kind names, while conflicts render
 * themselves.
 */
#include "core/error.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace marvolt {

// Bytes of 0x80 and above pass through unchanged, so UTF-8 text stays readable and is not checked
// for validity.
std::string debug_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  // Unsigned matters here: as a signed char, a UTF-8 byte such as 0xC3 would be negative and pass
  // the test for values below 0x20.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string ConflictKind::debug() const {
  switch (kind) {
    case Kind::EmailExists: return "EmailExists";
    case Kind::PhoneExists: return "PhoneExists";
    case Kind::AlreadyImported: return "AlreadyImported { existing_id: " + debug_quote(existing_id) + " }";
    case Kind::Other: return "Other";
  }
  return "Other";
}

// Plain conflicts become a bare string, while one with data becomes an object keyed by its name,
// as in {"AlreadyImported": {"existing_id": "42"}}. A reader must accept both shapes.
json ConflictKind::to_json() const {
  switch (kind) {
    case Kind::EmailExists: return "EmailExists";
    case Kind::PhoneExists: return "PhoneExists";
    case Kind::AlreadyImported: {
      json inner = json::object();
      inner["existing_id"] = existing_id;
      json outer = json::object();
      outer["AlreadyImported"] = std::move(inner);
      return outer;
    }
    case Kind::Other: return "Other";
  }
  return "Other";
}

// The message stays empty: the details live in conflict_, which the renderers read for this kind
// instead.
AppError AppError::conflict(ConflictKind k) {
  AppError e(Kind::Conflict, {});
  e.conflict_ = std::move(k);
  return e;
}

AppError AppError::pending_changes(uint64_t count, std::string reason) {
  AppError e(Kind::PendingChanges, std::move(reason));
  e.count_ = count;
  return e;
}

// The service name travels in the message field, and debug() and to_json() label it "service"
// again.
AppError AppError::permission_denied(std::string service) {
  return AppError(Kind::PermissionDenied, std::move(service));
}

// These names appear in debug() and as "type" in to_json(), so changing one changes both outputs.
const char* AppError::kind_name(Kind k) {
  switch (k) {
    case Kind::Database: return "Database";
    case Kind::NotFound: return "NotFound";
    case Kind::Unauthorized: return "Unauthorized";
    case Kind::DegradedMode: return "DegradedMode";
    case Kind::Validation: return "Validation";
    case Kind::Audio: return "Audio";
    case Kind::FileNotFound: return "FileNotFound";
    case Kind::Sync: return "Sync";
    case Kind::Conflict: return "Conflict";
    case Kind::Network: return "Network";
    case Kind::NetworkOffline: return "NetworkOffline";
    case Kind::NetworkTimeout: return "NetworkTimeout";
    case Kind::Io: return "Io";
    case Kind::Keychain: return "Keychain";
    case Kind::Migration: return "Migration";
    case Kind::Security: return "Security";
    case Kind::PendingChanges: return "PendingChanges";
    case Kind::PermissionDenied: return "PermissionDenied";
  }
  return "Database";
}

std::string AppError::display() const {
  switch (kind_) {
    case Kind::Database: return "Database error: " + message_;
    case Kind::NotFound: return "Not found: " + message_;
    case Kind::Unauthorized: return "Unauthorized: " + message_;
    case Kind::DegradedMode: return "Degraded mode: " + message_;
    case Kind::Validation: return "Validation error: " + message_;
    case Kind::Audio: return "Audio error: " + message_;
    case Kind::FileNotFound: return "File not found: " + message_;
    case Kind::Sync: return "Sync error: " + message_;
    case Kind::Conflict: return "Conflict: " + conflict_.debug();
    case Kind::Network: return "Network error: " + message_;
    case Kind::NetworkOffline: return "Network offline: server unreachable";
    case Kind::NetworkTimeout: return "Network timeout: server did not respond in time";
    case Kind::Io: return "IO error: " + message_;
    case Kind::Keychain: return "Keychain error: " + message_;
    case Kind::Migration: return "Migration error: " + message_;
    case Kind::Security: return "Security error: " + message_;
    case Kind::PendingChanges: return fmt::format("Pending changes ({}): {}", count_, message_);
    case Kind::PermissionDenied: return "Permission denied for service: " + message_;
  }
  return message_;
}

std::string AppError::debug() const {
  const std::string name = kind_name(kind_);
  switch (kind_) {
    case Kind::NetworkOffline:
    case Kind::NetworkTimeout: return name;
    case Kind::Conflict: return name + "(" + conflict_.debug() + ")";
    case Kind::PendingChanges:
      // With a count of 3 and the reason "edits", this gives PendingChanges { count: 3, reason:
      // "edits" }.
      return fmt::format("PendingChanges {{ count: {}, reason: {} }}", count_, debug_quote(message_));
    case Kind::PermissionDenied: return "PermissionDenied { service: " + debug_quote(message_) + " }";
    // A kind added without its own case lands here and shows only its message, so one with extra
    // fields needs a case.
    default: return name + "(" + debug_quote(message_) + ")";
  }
}

// "message" varies with the kind: absent for the offline and timeout kinds, an object for pending
// changes and denied permissions, a string or object for conflicts, otherwise a string.
json AppError::to_json() const {
  json j = json::object();
  j["type"] = kind_name(kind_);
  switch (kind_) {
    case Kind::NetworkOffline:
    case Kind::NetworkTimeout: break;
    case Kind::Conflict: j["message"] = conflict_.to_json(); break;
    case Kind::PendingChanges: {
      json m = json::object();
      m["count"] = count_;
      m["reason"] = message_;
      j["message"] = std::move(m);
      break;
    }
    case Kind::PermissionDenied: {
      json m = json::object();
      m["service"] = message_;
      j["message"] = std::move(m);
      break;
    }
    default: j["message"] = message_;
  }
  return j;
}

}  // namespace marvolt
