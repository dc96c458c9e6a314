#include "commands/acting_user.hpp"

#include <fmt/format.h>

#include "db/queries/configuracion_local.hpp"

namespace marvolt::commands {

Result<std::string> require_signed_in_user(db::Connection& c) {
  auto last = MV_TRY(db::get_config_value(c, "last_user_id"));
  if (!last || last->empty()) return fail(AppError::unauthorized("Not authenticated"));
  return std::move(*last);
}

Result<std::string> require_acting_user(db::Connection& c, std::string_view usuario_id) {
  std::string me = MV_TRY(require_signed_in_user(c));
  if (me != usuario_id) return fail(AppError::unauthorized(fmt::format("Not the signed-in user: {}", usuario_id)));
  return me;
}

}  // namespace marvolt::commands
