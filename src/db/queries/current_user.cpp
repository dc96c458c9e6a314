/*
 * Prefers the stored user id to the signed-in one; a failed read counts as no stored id.
 */
#include "db/queries/current_user.hpp"

#include "db/queries/configuracion_local.hpp"

namespace marvolt::db {

std::optional<std::string> current_user_id(Connection& c, std::optional<std::string> signed_in) {
  if (auto stored = get_config_value(c, "last_user_id"); stored && *stored && !(*stored)->empty()) return **stored;
  return signed_in;
}

}  // namespace marvolt::db
