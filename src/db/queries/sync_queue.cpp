#include "db/queries/sync_queue.hpp"

#include <fmt/format.h>

#include "db/outbox.hpp"

namespace marvolt::db {

namespace {

std::string sync_queue_read_text(const Row& r) { return r.get<std::string>(0); }

// The leading values followed by the ids, for a statement that binds the ids last.
std::vector<Value> sync_queue_with_ids(std::vector<Value> before, const std::vector<std::string>& ids) {
  before.insert(before.end(), ids.begin(), ids.end());
  return before;
}

// The 'error' rows of the entity of the row `k`.
#define MV_SAME_ENTITY_ERRORS(alias)                                                              \
  "FROM cola_sincronizacion e WHERE e.estado = 'error' AND e.entidad_tipo = " alias ".entidad_tipo " \
  "AND e.entidad_id = " alias ".entidad_id"

// Each entity's failed rows become one, kept in the row with the smallest id: its changes are
// merged from the oldest to the newest, as the outbox merges a change into a waiting one, so a
// restore that failed after a failed deletion is sent as the live row it is. The newest row's
// datos and time of its latest change, the most attempts of any, the newest error word there is;
// the kept row's place in the queue stays.
const std::string& sync_queue_collapse_sql() {
  static const std::string sql =
      "WITH RECURSIVE failed AS (SELECT id, entidad_tipo, entidad_id, operacion, datos, intentos, ultimo_error_kind, "
      "COALESCE(updated_at, created_at) AS changed_at, "
      "ROW_NUMBER() OVER (PARTITION BY entidad_tipo, entidad_id ORDER BY created_at, rowid) AS n, "
      "COUNT(*) OVER (PARTITION BY entidad_tipo, entidad_id) AS total, "
      "MIN(id) OVER (PARTITION BY entidad_tipo, entidad_id) AS kept "
      "FROM cola_sincronizacion WHERE estado = 'error'), "
      "walk (entidad_tipo, entidad_id, kept, n, total, operacion, datos, changed_at, intentos, ultimo_error_kind) AS ("
      "SELECT entidad_tipo, entidad_id, kept, n, total, operacion, datos, changed_at, intentos, ultimo_error_kind "
      "FROM failed WHERE n = 1 AND total > 1 "
      "UNION ALL SELECT f.entidad_tipo, f.entidad_id, w.kept, f.n, w.total, " +
      merged_operation_sql("w.operacion", "f.operacion", "f.datos") +
      ", f.datos, f.changed_at, MAX(w.intentos, f.intentos), COALESCE(f.ultimo_error_kind, w.ultimo_error_kind) "
      "FROM walk AS w JOIN failed AS f ON f.entidad_tipo = w.entidad_tipo AND f.entidad_id = w.entidad_id "
      "AND f.n = w.n + 1) "
      "UPDATE cola_sincronizacion AS k SET operacion = w.operacion, datos = w.datos, updated_at = w.changed_at, "
      "intentos = w.intentos, ultimo_error_kind = w.ultimo_error_kind FROM walk AS w "
      "WHERE k.id = w.kept AND w.n = w.total";
  return sql;
}

constexpr const char* kSyncQueueDropDuplicatesSql =
    "DELETE FROM cola_sincronizacion AS d WHERE d.estado = 'error' AND d.id <> (SELECT MIN(e.id) "
    MV_SAME_ENTITY_ERRORS("d") ")";

// The pending row is the newer change (it was queued after the failed row left 'pendiente'), so
// the two merge as the outbox merges a change into a waiting one: a restore queued after a
// failed deletion is sent as the row that is live again, not as the deletion. The pending row's
// datos, creation time and time of its latest change stay.
const std::string& sync_queue_fold_sql() {
  static const std::string sql =
      "UPDATE cola_sincronizacion AS p SET "
      "operacion = " + merged_operation_sql("x.operacion", "p.operacion", "p.datos") + ", "
      "intentos = MAX(p.intentos, x.intentos), "
      "ultimo_error_kind = COALESCE(p.ultimo_error_kind, x.ultimo_error_kind) "
      "FROM cola_sincronizacion AS x WHERE p.estado = 'pendiente' AND x.estado = 'error' "
      "AND x.entidad_tipo = p.entidad_tipo AND x.entidad_id = p.entidad_id";
  return sql;
}

constexpr const char* kSyncQueueDropFoldedSql =
    "DELETE FROM cola_sincronizacion AS d WHERE d.estado = 'error' AND EXISTS (SELECT 1 FROM cola_sincronizacion p "
    "WHERE p.estado = 'pendiente' AND p.entidad_tipo = d.entidad_tipo AND p.entidad_id = d.entidad_id)";

#undef MV_SAME_ENTITY_ERRORS

// The failed rows that a taken row `s` of their entity supersedes: queued after the failed row
// `f`, holding a change no older, and folding with it into what the server took (see
// drop_superseded_failed_queue_rows). The outbox keeps every taken row and has no index by entity
// for them, so the taken rows are read once and each looks its entity up among the failed ones,
// few, which the engine indexes for the statement; asked the other way round, every failed row
// would read every taken row.
const std::string& sync_queue_drop_superseded_sql() {
  static const std::string sql =
      "DELETE FROM cola_sincronizacion WHERE rowid IN (WITH f AS MATERIALIZED (SELECT rowid AS r, entidad_tipo, "
      "entidad_id, operacion, created_at, COALESCE(updated_at, created_at) AS changed_at FROM cola_sincronizacion "
      "WHERE estado = 'error') "
      "SELECT f.r FROM cola_sincronizacion AS s CROSS JOIN f ON f.entidad_tipo = s.entidad_tipo "
      "AND f.entidad_id = s.entidad_id WHERE s.estado = 'sincronizado' "
      "AND (s.created_at > f.created_at OR (s.created_at = f.created_at AND s.rowid > f.r)) "
      "AND COALESCE(s.updated_at, s.created_at) >= f.changed_at AND " +
      merged_operation_sql("f.operacion", "s.operacion", "s.datos") + " IN (s.operacion, 'crear'))";
  return sql;
}

// The change time a row's payload names, as text: its `updated_at`, else a deletion's
// `eliminado_at`; NULL when it names neither or is not JSON.
std::string named_change_time_sql(std::string_view datos) {
  return fmt::format(
      "(CASE WHEN json_valid({0}) THEN CASE WHEN json_type({0}, '$.updated_at') = 'text' THEN "
      "json_extract({0}, '$.updated_at') WHEN json_type({0}, '$.eliminado_at') = 'text' THEN "
      "json_extract({0}, '$.eliminado_at') END END)",
      datos);
}

}  // namespace

Result<std::vector<SyncQueueRow>> query_pending_queue_rows(Connection& c) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM cola_sincronizacion WHERE estado = 'pendiente' ORDER BY created_at ASC, rowid ASC",
      column_list<SyncQueueRow>());
  return query(c, sql, read_row<SyncQueueRow>);
}

Result<int64_t> count_pending_queue_rows(Connection& c) {
  return query_scalar<int64_t>(c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'pendiente'");
}

Result<std::vector<UnacceptedQueueRow>> query_unaccepted_queue_rows(Connection& c) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM cola_sincronizacion WHERE estado IN ('pendiente', 'error') ORDER BY created_at ASC, rowid ASC",
      column_list<UnacceptedQueueRow>());
  return query(c, sql, read_row<UnacceptedQueueRow>);
}

Result<int64_t> mark_queue_row_synced(Connection& c, std::string_view id, std::string_view datos,
                                      std::string_view operacion) {
  return execute(c,
                 "UPDATE cola_sincronizacion SET estado = 'sincronizado' WHERE id = ?1 "
                 "AND estado = 'pendiente' AND datos = ?2 AND operacion = ?3",
                 id, datos, operacion);
}

Result<int64_t> replace_pending_queue_change(Connection& c, std::string_view id, std::string_view held,
                                             std::string_view operacion, std::string_view datos) {
  return execute(c,
                 "UPDATE cola_sincronizacion SET operacion = ?3, datos = ?4 WHERE id = ?1 AND estado = 'pendiente' "
                 "AND datos = ?2",
                 id, held, operacion, datos);
}

Result<int64_t> mark_queue_row_error(Connection& c, std::string_view id, std::string_view error) {
  return execute(c,
                 "UPDATE cola_sincronizacion SET estado = 'error', intentos = intentos + 1, "
                 "ultimo_error = ?2, ultimo_error_kind = NULL WHERE id = ?1 AND estado = 'pendiente'",
                 id, error);
}

Result<int64_t> mark_queue_row_error_with_kind(Connection& c, std::string_view id, std::string_view kind,
                                               std::string_view error) {
  return execute(c,
                 "UPDATE cola_sincronizacion SET estado = 'error', intentos = intentos + 1, "
                 "ultimo_error = ?3, ultimo_error_kind = ?2 WHERE id = ?1 AND estado = 'pendiente'",
                 id, kind, error);
}

Result<std::vector<AgedOutRejection>> query_aged_out_rejections(Connection& c, int64_t budget) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM cola_sincronizacion WHERE estado = 'error' "
      "AND ultimo_error_kind IN ('invalid', 'forbidden') AND intentos >= ?1",
      column_list<AgedOutRejection>());
  return query(c, sql, read_row<AgedOutRejection>, budget);
}

Result<void> delete_queue_row(Connection& c, std::string_view id) {
  MV_TRY(execute(c, "DELETE FROM cola_sincronizacion WHERE id = ?1", id));
  return {};
}

Result<int64_t> count_failed_queue_rows(Connection& c) {
  return query_scalar<int64_t>(c, "SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'error'");
}

Result<int64_t> drop_superseded_failed_queue_rows(Connection& c) {
  // Most of the time nothing has failed, and the taken rows are not read at all.
  if (MV_TRY(count_failed_queue_rows(c)) == 0) return 0;
  return execute(c, sync_queue_drop_superseded_sql());
}

Result<void> requeue_failed_queue_rows(Connection& c) {
  MV_TRY(drop_superseded_failed_queue_rows(c));
  MV_TRY(execute(c, sync_queue_collapse_sql()));
  MV_TRY(execute(c, kSyncQueueDropDuplicatesSql));
  MV_TRY(execute(c, sync_queue_fold_sql()));
  MV_TRY(execute(c, kSyncQueueDropFoldedSql));
  MV_TRY(execute(c, "UPDATE cola_sincronizacion SET estado = 'pendiente', ultimo_error = NULL WHERE estado = 'error'"));
  return {};
}

Result<std::optional<std::string>> pending_queue_created_at(Connection& c, std::string_view entity_type,
                                                            std::string_view entity_id) {
  return query_optional(
      c,
      "SELECT created_at FROM cola_sincronizacion WHERE entidad_tipo = ?1 AND entidad_id = ?2 AND estado = 'pendiente'",
      sync_queue_read_text, entity_type, entity_id);
}

Result<std::optional<std::string>> one_second_after(Connection& c, std::string_view at) {
  return query_scalar<std::optional<std::string>>(c, "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?1, '+1 second')", at);
}

Result<int64_t> retime_queue_rows(Connection& c, std::string_view later, std::string_view child_type,
                                  std::string_view parent_at, std::string_view child_id) {
  return execute(c,
                 "UPDATE cola_sincronizacion SET created_at = ?1 WHERE entidad_tipo = ?2 AND estado IN ('pendiente', "
                 "'error') AND created_at <= ?3 AND entidad_id IN (?4)",
                 later, child_type, parent_at, child_id);
}

Result<bool> has_unsent_queue_row(Connection& c, std::string_view entity_type, std::string_view entity_id) {
  // The waiting row is found through the index of waiting rows by entity; the failed rows,
  // few, through the index by state. Asked together, the engine would read every waiting row.
  const int64_t found = MV_TRY(query_scalar<int64_t>(
      c,
      "SELECT EXISTS (SELECT 1 FROM cola_sincronizacion WHERE entidad_tipo = ?1 AND entidad_id = ?2 "
      "AND estado = 'pendiente') OR EXISTS (SELECT 1 FROM cola_sincronizacion WHERE entidad_tipo = ?1 "
      "AND entidad_id = ?2 AND estado = 'error')",
      entity_type, entity_id));
  return found != 0;
}

Result<std::optional<std::string>> latest_deletion_time(Connection& c, std::string_view entity_type,
                                                        std::string_view entity_id) {
  return query_optional(
      c,
      "SELECT COALESCE(updated_at, created_at) FROM cola_sincronizacion WHERE rowid = (SELECT MAX(rowid) FROM "
      "cola_sincronizacion WHERE entidad_tipo = ?1 AND entidad_id = ?2) AND operacion = 'eliminar'",
      [](const Row& r) { return r.get<std::string>(0); }, entity_type, entity_id);
}

Result<std::vector<std::string>> waiting_creation_ids(Connection& c, std::string_view entity_type,
                                                      const std::vector<std::string>& entity_ids) {
  const std::string sql = fmt::format(
      "SELECT entidad_id FROM cola_sincronizacion WHERE entidad_tipo = ?1 AND estado IN ('pendiente', 'error') AND "
      "operacion = 'crear' AND entidad_id IN ({})",
      placeholders(entity_ids.size(), 2));
  return query_values(c, sql, sync_queue_read_text, sync_queue_with_ids({Value(entity_type)}, entity_ids));
}

Result<uint64_t> delete_waiting_queue_rows(Connection& c, std::string_view entity_type,
                                           const std::vector<std::string>& entity_ids) {
  if (entity_ids.empty()) return 0;
  const std::string sql = fmt::format(
      "DELETE FROM cola_sincronizacion WHERE entidad_tipo = ?1 AND estado IN ('pendiente', 'error') AND entidad_id IN "
      "({})",
      placeholders(entity_ids.size(), 2));
  const int64_t n = MV_TRY(execute_values(c, sql, sync_queue_with_ids({Value(entity_type)}, entity_ids)));
  return static_cast<uint64_t>(n);
}

Result<void> delete_cancion_queue_rows(Connection& c, std::string_view cancion_id) {
  MV_TRY(execute(c, "DELETE FROM cola_sincronizacion WHERE entidad_tipo = 'cancion' AND entidad_id = ?1", cancion_id));
  return {};
}

Result<int64_t> replay_queue_row(Connection& c, std::string_view id, std::string_view entidad_tipo,
                                 std::string_view entidad_id, std::string_view operacion, std::string_view datos,
                                 std::string_view created_at) {
  // A row whose id is there was put back before. Otherwise it waits as a new row, or it is
  // folded into the entity's waiting row as the outbox folds every change, the older of the two
  // first: the newer one's payload and change time are what goes, and the operation is the two
  // merged. A saved row carries no time of its latest change: the change time its data names
  // stands for it (the record's updated_at, or a deletion's eliminado_at), else the time it was
  // queued.
  static const std::string sql = fmt::format(R"sql(
INSERT INTO cola_sincronizacion (id, entidad_tipo, entidad_id, operacion, datos, created_at, updated_at, estado,
                                 intentos)
SELECT ?1, ?2, ?3, ?4, ?5, ?6, COALESCE({}, ?6), 'pendiente', 0
WHERE NOT EXISTS (SELECT 1 FROM cola_sincronizacion WHERE id = ?1)
ON CONFLICT (entidad_tipo, entidad_id) WHERE estado = 'pendiente' DO UPDATE SET
  datos = CASE WHEN excluded.created_at >= cola_sincronizacion.created_at THEN excluded.datos
               ELSE cola_sincronizacion.datos END,
  updated_at = CASE WHEN excluded.created_at >= cola_sincronizacion.created_at THEN excluded.updated_at
                    ELSE cola_sincronizacion.updated_at END,
  operacion = CASE WHEN excluded.created_at >= cola_sincronizacion.created_at THEN {}
                   ELSE {} END
)sql",
                                             named_change_time_sql("?5"),
                                             merged_operation_sql("cola_sincronizacion.operacion", "excluded.operacion",
                                                                  "excluded.datos"),
                                             merged_operation_sql("excluded.operacion", "cola_sincronizacion.operacion",
                                                                  "cola_sincronizacion.datos"));
  MV_TRY(execute(c, sql, id, entidad_tipo, entidad_id, operacion, datos, created_at));
  return 1;
}

}  // namespace marvolt::db
