#include "db/queries/sync_backfill.hpp"

#include <fmt/format.h>

#include "db/outbox.hpp"

namespace marvolt::db {

namespace {

Result<void> backfill_check_table(std::string_view table) {
  if (!is_syncable(table)) return fail(AppError::sync(fmt::format("Entity type '{}' is not syncable", table)));
  return {};
}

Result<void> backfill_check_key(std::string_view key) {
  for (const char ch : key)
    if (!((ch >= 'a' && ch <= 'z') || ch == '_')) return fail(AppError::sync(fmt::format("'{}' is not a key column", key)));
  return {};
}

std::string backfill_and(std::optional<std::string_view> condition) {
  return condition ? fmt::format(" AND {}", *condition) : std::string();
}

// Steps the statement (its ?1 bound to the id, when one is given) and visits each row.
Result<void> backfill_visit(Connection& c, const std::string& sql, const BackfillRowVisitor& visit,
                            std::optional<std::string_view> id = std::nullopt) {
  Statement st = MV_TRY(c.prepare(sql));
  if (id) MV_TRYV(st.bind_text(1, *id));
  while (MV_TRY(st.step())) MV_TRYV(visit(st.row()));
  return {};
}

}  // namespace

Result<void> visit_unsynced_live_rows(Connection& c, std::string_view table,
                                      std::optional<std::string_view> condition, const BackfillRowVisitor& visit) {
  MV_TRYV(backfill_check_table(table));
  return backfill_visit(c,
                        fmt::format("SELECT * FROM {}\n         WHERE (sync_version IS NULL OR sync_version = 0)\n"
                                    "           AND eliminado = 0{}",
                                    table, backfill_and(condition)),
                        visit);
}

Result<void> visit_all_rows(Connection& c, std::string_view table, const BackfillRowVisitor& visit) {
  MV_TRYV(backfill_check_table(table));
  return backfill_visit(c, fmt::format("SELECT * FROM {}", table), visit);
}

Result<void> visit_row_by_id(Connection& c, std::string_view table, std::string_view id, const BackfillRowVisitor& visit) {
  MV_TRYV(backfill_check_table(table));
  return backfill_visit(c, fmt::format("SELECT * FROM {} WHERE id = ?1", table), visit, id);
}

Result<void> visit_personal_elenco_link_rows(Connection& c, std::string_view table, const BackfillRowVisitor& visit) {
  MV_TRYV(backfill_check_table(table));
  return backfill_visit(
      c,
      fmt::format("SELECT j.* FROM {} j INNER JOIN elenco e ON e.id = j.elenco_id WHERE e.tipo = 'personalizado' AND "
                  "e.eliminado = 0",
                  table),
      visit);
}

Result<std::vector<std::string>> unsynced_live_ids(Connection& c, std::string_view table,
                                                   std::optional<std::string_view> condition) {
  MV_TRYV(backfill_check_table(table));
  return query(c,
               fmt::format("SELECT id FROM {} WHERE (sync_version IS NULL OR sync_version = 0) AND eliminado = 0{}",
                           table, backfill_and(condition)),
               [](const Row& r) { return r.get<std::string>(0); });
}

Result<std::vector<UnsyncedDeletion>> unsynced_deleted_rows(Connection& c, std::string_view table,
                                                            std::optional<std::string_view> condition) {
  MV_TRYV(backfill_check_table(table));
  return query(c,
               fmt::format("SELECT {} FROM {} WHERE eliminado = 1 AND (sync_version IS NULL OR sync_version = 0){}",
                           column_list<UnsyncedDeletion>(), table, backfill_and(condition)),
               read_row<UnsyncedDeletion>);
}

Result<std::vector<UnsyncedDeletion>> unsynced_deleted_links(Connection& c, std::string_view table,
                                                             std::string_view first_key, std::string_view second_key) {
  MV_TRYV(backfill_check_table(table));
  MV_TRYV(backfill_check_key(first_key));
  MV_TRYV(backfill_check_key(second_key));
  return query(
      c,
      fmt::format("SELECT {}, {}, eliminado_at FROM {} WHERE eliminado = 1 AND (sync_version IS NULL OR sync_version = 0)",
                  first_key, second_key, table),
      [](const Row& r) {
        return UnsyncedDeletion{link_id(r.get<std::string>(0), r.get<std::string>(1)),
                                r.get<std::optional<std::string>>(2)};
      });
}

Result<void> replace_config_value(Connection& c, std::string_view key, std::string_view value, std::string_view now) {
  MV_TRY(execute(c, "INSERT OR REPLACE INTO configuracion_local (clave, valor, updated_at) VALUES (?1, ?2, ?3)", key,
                 value, now));
  return {};
}

}  // namespace marvolt::db
