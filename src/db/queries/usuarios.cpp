#include "db/queries/usuarios.hpp"

#include "core/time.hpp"
#include "log/log.hpp"

namespace marvolt::db {

namespace {
constexpr const char* kTarget = "marvolt_lib::db::queries::usuarios";
}

void ensure_local_user_from_claims(DbPool& pool, const std::string& user_id, const std::string& email,
                                   const std::string& auth_role, const std::optional<std::string>& perfil_rol) {
  auto conn = pool.get();
  if (!conn) {
    MV_WARN(kTarget, "ensure_local_user_from_claims: pool.get() failed", log::kv("user_id", user_id),
            log::text("error", conn.error().display()));
    return;
  }
  const std::string now = utc_now_iso();
  auto r = execute(**conn, R"sql(
INSERT INTO usuario (id, email, nombre, auth_role, perfil_rol, idioma, created_at, updated_at)
VALUES (?1, ?2, ?2, CASE WHEN ?3 = '' THEN 'usuario' ELSE ?3 END, ?4, 'es', ?5, ?5)
ON CONFLICT (id) DO UPDATE SET
  email = excluded.email,
  auth_role = CASE WHEN ?3 = '' THEN usuario.auth_role ELSE excluded.auth_role END,
  perfil_rol = CASE WHEN ?4 IS NULL THEN usuario.perfil_rol ELSE excluded.perfil_rol END,
  updated_at = excluded.updated_at
)sql",
                   user_id, email, auth_role, perfil_rol, now);
  if (!r) {
    MV_WARN(kTarget, "ensure_local_user_from_claims: upsert failed — sync FKs may break", log::kv("user_id", user_id),
            log::text("error", r.error().display()));
  }
}

}  // namespace marvolt::db
