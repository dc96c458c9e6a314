// The local row of the signed-in user, kept in step with the session token's claims so that
// rows naming the user satisfy their references.
#pragma once

#include <optional>
#include <string>

#include "db/pool.hpp"

namespace marvolt::db {

// Inserts or refreshes the user's row; failures are logged, never returned.
void ensure_local_user_from_claims(DbPool& pool, const std::string& user_id, const std::string& email,
                                   const std::string& auth_role, const std::optional<std::string>& perfil_rol);

}  // namespace marvolt::db
