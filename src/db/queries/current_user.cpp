#include "db/queries/current_user.hpp"

#include "db/queries/configuracion_local.hpp"
#include "security/keychain.hpp"

namespace marvolt::db {

std::optional<std::string> current_user_id(Connection& c) {
  if (auto stored = get_config_value(c, "last_user_id"); stored && *stored && !(*stored)->empty()) return **stored;
  return security::user_id_from_session();
}

}  // namespace marvolt::db
