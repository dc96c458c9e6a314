/*
 * Stores a notice at most once per id, leaving the insert itself to settle repeats.
 */
#include "db/queries/cuentas_avisos.hpp"

namespace marvolt::db {

Result<int64_t> insert_aviso_grupos(Connection& c, std::string_view id, std::string_view usuario_id,
                                    std::string_view titulo, std::string_view contenido,
                                    std::string_view referencia_tipo, std::string_view referencia_id,
                                    std::string_view now) {
  // A result of 0 is no error. OR IGNORE also skips rows that break another uniqueness or NOT NULL
  // rule.
  return execute(
      c,
      "INSERT OR IGNORE INTO notificacion (id, usuario_id, tipo, titulo, contenido, referencia_tipo, referencia_id, "
      "leido, archivado, created_at) VALUES (?1, ?2, 'grupos', ?3, ?4, ?5, ?6, 0, 0, ?7)",
      id, usuario_id, titulo, contenido, referencia_tipo, referencia_id, now);
}

}  // namespace marvolt::db
