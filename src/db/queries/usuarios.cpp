#include "db/queries/usuarios.hpp"

#include "core/time.hpp"
#include "log/log.hpp"

namespace marvolt::db {

namespace {
constexpr const char* kTarget = "marvolt_lib::db::queries::usuarios";
}

namespace {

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
WHERE usuario.email IS NOT excluded.email
   OR (?3 <> '' AND usuario.auth_role IS NOT excluded.auth_role)
   OR (?4 IS NOT NULL AND usuario.perfil_rol IS NOT excluded.perfil_rol)
)sql";

constexpr const char* kInsertLocalUser = R"sql(
INSERT INTO usuario (id, email, nombre, auth_role, perfil_rol, idioma, created_at, updated_at)
VALUES (?1, ?2, ?2, CASE WHEN ?3 = '' THEN 'usuario' ELSE ?3 END, ?4, 'es', ?5, ?5)
ON CONFLICT (id) DO NOTHING
)sql";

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
  write_local_user_logged(pool, kInsertLocalUser, user_id, email, auth_role, perfil_rol);
}

Result<void> upsert_local_user(Connection& c, const std::string& user_id, const std::string& email,
                               const std::string& auth_role, const std::optional<std::string>& perfil_rol) {
  MV_TRY(execute(c, kUpsertLocalUser, user_id, email, auth_role, perfil_rol, utc_now_iso()));
  return {};
}

}  // namespace marvolt::db
