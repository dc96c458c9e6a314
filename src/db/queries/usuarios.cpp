#include "db/queries/usuarios.hpp"

#include "core/time.hpp"
#include "log/log.hpp"

namespace marvolt::db {

namespace {
constexpr const char* kTarget = "marvolt_lib::db::queries::usuarios";
}

namespace {

// What a stored row must hold for the identity to leave it as it is: ?2 the email, ?3 the role
// unless empty, ?4 the profile role unless NULL. The upsert writes only where it fails, and the
// reads that look before writing ask it.
#define MV_LOCAL_USER_HOLDS \
  "(usuario.email IS ?2 AND (?3 = '' OR usuario.auth_role IS ?3) AND (?4 IS NULL OR usuario.perfil_rol IS ?4))"

// The row as the identity gives it. An existing row is updated only when a value differs, so a
// sign-in that repeats what is stored writes nothing.
constexpr const char* kUpsertLocalUser = R"sql(
INSERT INTO usuario (id, email, nombre, auth_role, perfil_rol, idioma, created_at, updated_at)
VALUES (?1, ?2, ?2, CASE WHEN ?3 = '' THEN 'usuario' ELSE ?3 END, ?4, 'es', ?5, ?5)
ON CONFLICT (id) DO UPDATE SET
  email = excluded.email,
  auth_role = CASE WHEN ?3 = '' THEN usuario.auth_role ELSE excluded.auth_role END,
  perfil_rol = CASE WHEN ?4 IS NULL THEN usuario.perfil_rol ELSE excluded.perfil_rol END,
  updated_at = excluded.updated_at
WHERE NOT )sql" MV_LOCAL_USER_HOLDS;

constexpr const char* kInsertLocalUser = R"sql(
INSERT INTO usuario (id, email, nombre, auth_role, perfil_rol, idioma, created_at, updated_at)
VALUES (?1, ?2, ?2, CASE WHEN ?3 = '' THEN 'usuario' ELSE ?3 END, ?4, 'es', ?5, ?5)
ON CONFLICT (id) DO NOTHING
)sql";

// Both the state and the row as the write would leave them: ?5 the reply text.
constexpr const char* kServerStateAndUserHeld =
    "SELECT EXISTS (SELECT 1 FROM server_state_cache WHERE user_id = ?1 AND payload IS ?5) "
    "AND EXISTS (SELECT 1 FROM usuario WHERE usuario.id = ?1 AND " MV_LOCAL_USER_HOLDS ")";

#undef MV_LOCAL_USER_HOLDS

void write_local_user_logged(DbPool& pool, const char* sql, const std::string& user_id, const std::string& email,
                             const std::string& auth_role, const std::optional<std::string>& perfil_rol) {
  auto conn = pool.get();
  if (!conn) {
    MV_WARN(kTarget, "ensure_local_user_from_claims: pool.get() failed", log::kv("user_id", user_id),
            log::text("error", conn.error().display()));
    return;
  }
  auto r = execute(**conn, sql, user_id, email, auth_role, perfil_rol, utc_now_iso());
  if (!r) {
    MV_WARN(kTarget, "ensure_local_user_from_claims: upsert failed — sync FKs may break", log::kv("user_id", user_id),
            log::text("error", r.error().display()));
  }
}

}  // namespace

void ensure_local_user_from_claims(DbPool& pool, const std::string& user_id, const std::string& email,
                                   const std::string& auth_role, const std::optional<std::string>& perfil_rol) {
  write_local_user_logged(pool, kUpsertLocalUser, user_id, email, auth_role, perfil_rol);
}

void insert_local_user_if_missing(DbPool& pool, const std::string& user_id, const std::string& email,
                                  const std::string& auth_role, const std::optional<std::string>& perfil_rol) {
  // A read finds the row without the write lock the insert would take even to do nothing; a
  // failed read leaves the answer to the insert.
  if (auto conn = pool.get()) {
    auto there = query_scalar<int64_t>(**conn, "SELECT EXISTS (SELECT 1 FROM usuario WHERE id = ?1)", user_id);
    if (there && *there != 0) return;
  }
  write_local_user_logged(pool, kInsertLocalUser, user_id, email, auth_role, perfil_rol);
}

Result<bool> server_state_and_local_user_held(Connection& c, const std::string& user_id, std::string_view payload,
                                              const std::string& email, const std::string& auth_role,
                                              const std::optional<std::string>& perfil_rol) {
  return MV_TRY(query_scalar<int64_t>(c, kServerStateAndUserHeld, user_id, email, auth_role, perfil_rol, payload)) != 0;
}

Result<void> upsert_local_user(Connection& c, const std::string& user_id, const std::string& email,
                               const std::string& auth_role, const std::optional<std::string>& perfil_rol) {
  MV_TRY(execute(c, kUpsertLocalUser, user_id, email, auth_role, perfil_rol, utc_now_iso()));
  return {};
}

}  // namespace marvolt::db
