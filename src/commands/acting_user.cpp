/*
 * Answers who is signed in and whether a claimed user or a live session fits that user. The checks
 * build on require_signed_in_user and stop at the first error, so a returned id has come from the
 * stored session and not from the caller.
 */
#include "commands/acting_user.hpp"

#include <fmt/format.h>

#include "db/queries/sesiones.hpp"
#include "security/keychain.hpp"

namespace marvolt::commands {

Result<std::string> require_signed_in_user(std::string_view nobody_text) {
  // A keychain that cannot be read is answered as such: a front end takes Unauthorized for
  // signed out.
  auto me = MV_TRY(security::session_user_id());
  if (!me) return fail(AppError::unauthorized(std::string(nobody_text)));
  return std::move(*me);
}

Result<std::string> require_acting_user(std::string_view usuario_id, std::string_view nobody_text) {
  std::string me = MV_TRY(require_signed_in_user(nobody_text));
  if (me != usuario_id) return fail(AppError::unauthorized(fmt::format("Not the signed-in user: {}", usuario_id)));
  return me;
}

// The user is settled first, so a signed-out caller takes no connection from the pool.
Result<std::string> require_sesion_reader(db::DbPool& pool, std::string_view sesion_id) {
  std::string me = MV_TRY(require_signed_in_user());
  auto conn = MV_TRY(pool.get());
  MV_TRYV(db::refuse_other_users_sesion(*conn, sesion_id, me));
  return me;
}

Result<std::optional<std::string>> signed_in_user_if_any() {
  // Looking for the token first makes its absence an empty answer instead of an Unauthorized
  // error.
  if (!MV_TRY(security::get_access_token())) return std::optional<std::string>();
  return std::optional<std::string>(MV_TRY(require_signed_in_user()));
}

}  // namespace marvolt::commands
