#include "sync/root_filing.hpp"

#include <string>
#include <vector>

#include "db/queries/elencos.hpp"

namespace marvolt::sync {

namespace {

constexpr const char* kMissingCancionesSql = R"sql(
SELECT uc.cancion_id FROM usuario_cancion uc JOIN cancion c ON c.id = uc.cancion_id AND c.eliminado = 0
WHERE uc.usuario_id = ?1 AND uc.eliminado = 0 AND NOT EXISTS (
  SELECT 1 FROM elenco_cancion ec JOIN elenco e ON e.id = ec.elenco_id
  WHERE ec.cancion_id = uc.cancion_id AND e.usuario_id = ?1 AND e.es_raiz = 1 AND e.eliminado = 0)
)sql";

constexpr const char* kMissingDanzasSql = R"sql(
SELECT d.id FROM danza d
WHERE d.creado_por_usuario_id = ?1 AND d.es_oficial = 0 AND d.eliminado = 0 AND NOT EXISTS (
  SELECT 1 FROM elenco_danza ed JOIN elenco e ON e.id = ed.elenco_id
  WHERE ed.danza_id = d.id AND e.usuario_id = ?1 AND e.es_raiz = 1 AND e.eliminado = 0)
)sql";

}  // namespace

Result<int64_t> link_own_content_into_root(db::Connection& conn, std::string_view user_id, std::string_view now) {
  return db::in_transaction(conn, [&]() -> Result<int64_t> {
    auto read_id = [](const db::Row& r) { return r.get<std::string>(0); };
    const auto canciones = MV_TRY(db::query(conn, kMissingCancionesSql, read_id, user_id));
    const auto danzas = MV_TRY(db::query(conn, kMissingDanzasSql, read_id, user_id));
    if (canciones.empty() && danzas.empty()) return int64_t{0};
    const std::string root = MV_TRY(db::get_or_create_root_elenco(conn, user_id, now));
    for (const std::string& id : canciones) MV_TRYV(db::link_cancion_to_elenco(conn, root, id));
    for (const std::string& id : danzas) MV_TRYV(db::link_danza_to_elenco(conn, root, id));
    return static_cast<int64_t>(canciones.size() + danzas.size());
  });
}

}  // namespace marvolt::sync
