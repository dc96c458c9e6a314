// The local row of the signed-in user, kept in step with the session token's claims so that
// rows naming the user satisfy their references.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"

namespace marvolt::db {

// Inserts or refreshes the user's row: the email always, the role unless empty, the profile
// role unless none. A row that already holds those values is not written (its updated_at
// stays). Failures are logged, never returned.
void ensure_local_user_from_claims(DbPool& pool, const std::string& user_id, const std::string& email,
                                   const std::string& auth_role, const std::optional<std::string>& perfil_rol);

// The same write on a connection the caller holds (inside its transaction), failing rather
// than logging.
Result<void> upsert_local_user(Connection& c, const std::string& user_id, const std::string& email,
                               const std::string& auth_role, const std::optional<std::string>& perfil_rol);

// Inserts the user's row as ensure_local_user_from_claims would when there is none; a row that
// is there is left as it is. Failures are logged, never returned.
void insert_local_user_if_missing(DbPool& pool, const std::string& user_id, const std::string& email,
                                  const std::string& auth_role, const std::optional<std::string>& perfil_rol);

// Whether the user's cached account state (server_state_cache) already holds `payload` and the
// user's row what upsert_local_user would leave in it: a writer that finds both needs no write
// transaction.
Result<bool> server_state_and_local_user_held(Connection& c, const std::string& user_id, std::string_view payload,
                                              const std::string& email, const std::string& auth_role,
                                              const std::optional<std::string>& perfil_rol);

}  // namespace marvolt::db
