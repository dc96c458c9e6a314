// Who a write acts for: always the user of the stored session token. A user id sent by the
// front end is only a claim, checked against the session, so that no command writes in someone
// else's name. "last_user_id" is not consulted: it outlives a sign-out and may name an earlier
// user of the device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"

namespace marvolt::commands {

// The signed-in user's id; Unauthorized with the text ("Not authenticated" unless the family
// answers otherwise) when no valid session token is stored, and the Keychain error when the
// keychain cannot be read.
Result<std::string> require_signed_in_user(std::string_view nobody_text = "Not authenticated");

// The signed-in user's id when `usuario_id` names that user; Unauthorized
// "Not the signed-in user: {}" otherwise (and the family's text when nobody is signed in).
Result<std::string> require_acting_user(std::string_view usuario_id, std::string_view nobody_text = "Not authenticated");

// For commands whose server request answers "nobody signed in" itself (Unauthorized and
// "session-expired-irrecoverable"): none when no session token is stored; else the signed-in
// user's id, or Unauthorized "Not authenticated" for a token that does not decode.
Result<std::optional<std::string>> signed_in_user_if_any();

// The signed-in user, when they may read the live session: Unauthorized "Not authenticated"
// with nobody signed in, NotFound "Session not found: {}" for another user's session. A missing
// session passes, for the caller to answer as it does.
Result<std::string> require_sesion_reader(db::DbPool& pool, std::string_view sesion_id);

// A read for the signed-in user (Unauthorized with the text when nobody is) on one pooled
// connection.
template <class F>
auto read_for_user(db::DbPool& pool, F&& body, std::string_view nobody_text = "Not authenticated")
    -> decltype(body(std::declval<db::Connection&>(), std::string())) {
  const std::string me = MV_TRY(require_signed_in_user(nobody_text));
  auto conn = MV_TRY(pool.get());
  return body(*conn, me);
}

// Runs a write command's body on one pooled connection inside one transaction, so that its
// rows and their outbox records are kept together or not at all.
template <class F>
auto transact(db::DbPool& pool, F&& body) -> decltype(body(std::declval<db::Connection&>())) {
  auto conn = MV_TRY(pool.get());
  return db::in_transaction(*conn, [&] { return body(*conn); });
}

}  // namespace marvolt::commands
