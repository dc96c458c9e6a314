#include "sync/queue_repair.hpp"

#include <fmt/format.h>

namespace marvolt::sync {

namespace {

// The 'error' rows of the entity of the row `k`.
#define MV_SAME_ENTITY_ERRORS(alias)                                                              \
  "FROM cola_sincronizacion e WHERE e.estado = 'error' AND e.entidad_tipo = " alias ".entidad_tipo " \
  "AND e.entidad_id = " alias ".entidad_id"

constexpr const char* kCollapseSql =
    "UPDATE cola_sincronizacion AS k SET "
    "datos = (SELECT e.datos " MV_SAME_ENTITY_ERRORS("k") " ORDER BY e.created_at DESC, e.id DESC LIMIT 1), "
    "operacion = (SELECT CASE WHEN SUM(e.operacion = 'eliminar') > 0 THEN 'eliminar' "
    "WHEN SUM(e.operacion = 'crear') > 0 THEN 'crear' ELSE 'actualizar' END " MV_SAME_ENTITY_ERRORS("k") "), "
    "intentos = (SELECT MAX(e.intentos) " MV_SAME_ENTITY_ERRORS("k") "), "
    "ultimo_error_kind = (SELECT e.ultimo_error_kind " MV_SAME_ENTITY_ERRORS("k")
    " AND e.ultimo_error_kind IS NOT NULL ORDER BY e.created_at DESC, e.id DESC LIMIT 1) "
    "WHERE k.estado = 'error' AND k.id = (SELECT MIN(e.id) " MV_SAME_ENTITY_ERRORS("k") ") "
    "AND (SELECT COUNT(*) " MV_SAME_ENTITY_ERRORS("k") ") > 1";

constexpr const char* kDropDuplicatesSql =
    "DELETE FROM cola_sincronizacion AS d WHERE d.estado = 'error' AND d.id <> (SELECT MIN(e.id) "
    MV_SAME_ENTITY_ERRORS("d") ")";

constexpr const char* kFoldSql =
    "UPDATE cola_sincronizacion AS p SET "
    "operacion = CASE WHEN p.operacion = 'eliminar' OR x.operacion = 'eliminar' THEN 'eliminar' "
    "WHEN p.operacion = 'crear' OR x.operacion = 'crear' THEN 'crear' ELSE 'actualizar' END, "
    "intentos = MAX(p.intentos, x.intentos), "
    "ultimo_error_kind = COALESCE(p.ultimo_error_kind, x.ultimo_error_kind) "
    "FROM cola_sincronizacion AS x WHERE p.estado = 'pendiente' AND x.estado = 'error' "
    "AND x.entidad_tipo = p.entidad_tipo AND x.entidad_id = p.entidad_id";

constexpr const char* kDropFoldedSql =
    "DELETE FROM cola_sincronizacion AS d WHERE d.estado = 'error' AND EXISTS (SELECT 1 FROM cola_sincronizacion p "
    "WHERE p.estado = 'pendiente' AND p.entidad_tipo = d.entidad_tipo AND p.entidad_id = d.entidad_id)";

#undef MV_SAME_ENTITY_ERRORS

}  // namespace

Result<std::vector<EvictedEntry>> evict_aged_out_rejections(db::Connection& conn) {
  struct Candidate {
    std::string id;
    EvictedEntry entry;
  };
  const auto candidates = MV_TRY(db::query(
      conn,
      "SELECT id, entidad_tipo, entidad_id, ultimo_error_kind FROM cola_sincronizacion WHERE estado = 'error' "
      "AND ultimo_error_kind IN ('invalid', 'forbidden') AND intentos >= ?1",
      [](const db::Row& r) {
        return Candidate{r.get<std::string>(0), {r.get<std::string>(1), r.get<std::string>(2), r.get<std::string>(3)}};
      },
      RETRY_BUDGET));
  std::vector<EvictedEntry> evicted;
  evicted.reserve(candidates.size());
  for (const Candidate& c : candidates) {
    MV_TRY(db::execute(conn, "DELETE FROM cola_sincronizacion WHERE id = ?1", c.id));
    evicted.push_back(c.entry);
  }
  return evicted;
}

std::vector<std::string> format_evicted_entries(const std::vector<EvictedEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const EvictedEntry& e : entries) out.push_back(fmt::format("{}:{}({})", e.entidad_tipo, e.entidad_id, e.ultimo_error_kind));
  return out;
}

Result<void> reset_errors_for_retry(db::Connection& conn) {
  return db::in_transaction(
      conn,
      [&]() -> Result<void> {
        const int64_t failed =
            MV_TRY(db::query_scalar<int64_t>(conn, "SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'error'"));
        if (failed == 0) return {};
        MV_TRY(db::execute(conn, kCollapseSql));
        MV_TRY(db::execute(conn, kDropDuplicatesSql));
        MV_TRY(db::execute(conn, kFoldSql));
        MV_TRY(db::execute(conn, kDropFoldedSql));
        MV_TRY(db::execute(conn, "UPDATE cola_sincronizacion SET estado = 'pendiente', ultimo_error = NULL WHERE estado = 'error'"));
        return {};
      },
      db::Transaction::Kind::Deferred);
}

}  // namespace marvolt::sync
