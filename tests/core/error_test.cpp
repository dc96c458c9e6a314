/*
 * Pins the three texts an application error can give: a sentence for display, a debug form and a
 * JSON form. A single table pairs each constructed error with its expected texts, and one loop
 * renders the error and compares. The comparisons are exact, so a change in wording, quoting,
 * spacing or JSON key order fails the test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace marvolt {
namespace {

// The expected texts point at string literals, which live for the whole program, so rows can be
// copied freely and own only their error.
struct ErrorRow {
  AppError error;
  // The message goes in raw: the newline in "disk\nfull" stays a real line break. Conflicts
  // instead embed their kind's debug form, so the id s-"1 shows up quoted and escaped.
  const char* display;
  // Messages are quoted and escaped here, so that same newline becomes a backslash and an n, while
  // the accented letter in "fecha inválida" stays as it is.
  const char* debug;
  // "message" is a string, an object for kinds with named fields, or absent, as for
  // NetworkOffline. An empty message is still written as "", and a count of 0 as a number.
  const char* json;
};

TEST(AppErrorTest, DisplayDebugAndJsonFormsOfEveryVariant) {
  // The initializer list is copied into the vector, so AppError has to stay copyable. A new kind
  // of error is covered only once it has a row here.
  const std::vector<ErrorRow> rows = {
      {AppError::database("no such table: x"), "Database error: no such table: x", R"(Database("no such table: x"))",
       R"({"type":"Database","message":"no such table: x"})"},
      {AppError::not_found("Sesion 1"), "Not found: Sesion 1", R"(NotFound("Sesion 1"))",
       R"({"type":"NotFound","message":"Sesion 1"})"},
      {AppError::unauthorized("expired"), "Unauthorized: expired", R"(Unauthorized("expired"))",
       R"({"type":"Unauthorized","message":"expired"})"},
      {AppError::degraded_mode("m"), "Degraded mode: m", R"(DegradedMode("m"))", R"({"type":"DegradedMode","message":"m"})"},
      {AppError::validation("fecha inválida: x"), "Validation error: fecha inválida: x", R"(Validation("fecha inválida: x"))",
       R"({"type":"Validation","message":"fecha inválida: x"})"},
      {AppError::audio("a"), "Audio error: a", R"(Audio("a"))", R"({"type":"Audio","message":"a"})"},
      {AppError::file_not_found("/x"), "File not found: /x", R"(FileNotFound("/x"))",
       R"({"type":"FileNotFound","message":"/x"})"},
      {AppError::sync("s"), "Sync error: s", R"(Sync("s"))", R"({"type":"Sync","message":"s"})"},
      {AppError::conflict(ConflictKind::email_exists()), "Conflict: EmailExists", "Conflict(EmailExists)",
       R"({"type":"Conflict","message":"EmailExists"})"},
      {AppError::conflict(ConflictKind::phone_exists()), "Conflict: PhoneExists", "Conflict(PhoneExists)",
       R"({"type":"Conflict","message":"PhoneExists"})"},
      {AppError::conflict(ConflictKind::already_imported("s-\"1")),
       R"(Conflict: AlreadyImported { existing_id: "s-\"1" })", R"(Conflict(AlreadyImported { existing_id: "s-\"1" }))",
       R"({"type":"Conflict","message":{"AlreadyImported":{"existing_id":"s-\"1"}}})"},
      {AppError::conflict(ConflictKind::other()), "Conflict: Other", "Conflict(Other)",
       R"({"type":"Conflict","message":"Other"})"},
      {AppError::network("502"), "Network error: 502", R"(Network("502"))", R"({"type":"Network","message":"502"})"},
      {AppError::network_offline(), "Network offline: server unreachable", "NetworkOffline", R"({"type":"NetworkOffline"})"},
      {AppError::network_timeout(), "Network timeout: server did not respond in time", "NetworkTimeout",
       R"({"type":"NetworkTimeout"})"},
      {AppError::io("disk\nfull"), "IO error: disk\nfull", R"(Io("disk\nfull"))", R"({"type":"Io","message":"disk\nfull"})"},
      {AppError::keychain("k"), "Keychain error: k", R"(Keychain("k"))", R"({"type":"Keychain","message":"k"})"},
      {AppError::migration("070_cuentas: boom"), "Migration error: 070_cuentas: boom", R"(Migration("070_cuentas: boom"))",
       R"({"type":"Migration","message":"070_cuentas: boom"})"},
      {AppError::security("sig"), "Security error: sig", R"(Security("sig"))", R"({"type":"Security","message":"sig"})"},
      {AppError::pending_changes(0, "sin sincronizar"), "Pending changes (0): sin sincronizar",
       R"(PendingChanges { count: 0, reason: "sin sincronizar" })",
       R"({"type":"PendingChanges","message":{"count":0,"reason":"sin sincronizar"}})"},
      {AppError::permission_denied("music_app"), "Permission denied for service: music_app",
       R"(PermissionDenied { service: "music_app" })", R"({"type":"PermissionDenied","message":{"service":"music_app"}})"},
      {AppError::validation(""), "Validation error: ", R"(Validation(""))", R"({"type":"Validation","message":""})"},
  };
  for (const auto& row : rows) {
    // Names the row in failure output, since the expectations below share the same lines for every
    // row. They don't stop the test, so one run reports all mismatches.
    SCOPED_TRACE(row.display);
    EXPECT_EQ(row.error.display(), row.display);
    EXPECT_EQ(row.error.debug(), row.debug);
    // dump() without arguments gives compact text, and "type" must come before "message": an
    // object that sorts its keys would put "message" first and fail.
    EXPECT_EQ(row.error.to_json().dump(), row.json);
  }
}

}  // namespace
}  // namespace marvolt
