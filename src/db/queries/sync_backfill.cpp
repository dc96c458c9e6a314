/*
 * Reads rows of syncable tables for the outbox backfill and hands them to a visitor, or returns
 * just their ids. Each function that takes a table name checks it before building any SQL, and the
 * visiting ones then share one stepping loop. A row counts as never synced when its `sync_version`
 * is NULL or 0.
 */
#include "db/queries/sync_backfill.hpp"

#include <fmt/format.h>

#include "db/outbox.hpp"

namespace marvolt::db {

namespace {

// A table name cannot be bound, so it goes into the text as it is. This check must therefore come
// before the formatting in every function that takes one.
Result<void> backfill_check_table(std::string_view table) {
  if (!is_syncable(table)) return fail(AppError::sync(fmt::format("Entity type '{}' is not syncable", table)));
  return {};
}

// The leading space separates the condition from the 0 or 1 before it; none adds nothing. The text
// is not wrapped in parentheses, so a condition with a top-level OR must bring its own, as AND
// binds tighter.
std::string backfill_and(std::optional<std::string_view> condition) {
  return condition ? fmt::format(" AND {}", *condition) : std::string();
}

// Steps the statement (its ?1 bound to the id, when one is given) and visits each row.
Result<void> backfill_visit(Connection& c, const std::string& sql, const BackfillRowVisitor& visit,
                            std::optional<std::string_view> id = std::nullopt) {
  // The visitor runs between two steps, while the SELECT is still open. If it fails, its error is
  // returned at once and the later rows are not read.
  Statement st = MV_TRY(c.prepare(sql));
  // A ?1 left unbound is NULL in SQLite, and `id = NULL` matches no row, so a statement with ?1
  // needs the id passed.
  if (id) MV_TRYV(st.bind_text(1, *id));
  while (MV_TRY(st.step())) MV_TRYV(visit(st.row()));
  return {};
}

// The never-synced rows of the table that are live (`eliminado` 0) or deleted (1), whole.
Result<void> visit_unsynced_rows(Connection& c, std::string_view table, std::optional<std::string_view> condition,
                                 int eliminado, const BackfillRowVisitor& visit) {
  // Passing the check is not enough: the table also needs `sync_version` and `eliminado` columns,
  // or the prepare fails.
  MV_TRYV(backfill_check_table(table));
  return backfill_visit(c,
                        fmt::format("SELECT * FROM {}\n         WHERE (sync_version IS NULL OR sync_version = 0)\n"
                                    "           AND eliminado = {}{}",
                                    table, eliminado, backfill_and(condition)),
                        visit);
}

}  // namespace

Result<void> visit_unsynced_live_rows(Connection& c, std::string_view table,
                                      std::optional<std::string_view> condition, const BackfillRowVisitor& visit) {
  return visit_unsynced_rows(c, table, condition, 0, visit);
}

Result<void> visit_unsynced_deleted_rows(Connection& c, std::string_view table,
                                         std::optional<std::string_view> condition, const BackfillRowVisitor& visit) {
  return visit_unsynced_rows(c, table, condition, 1, visit);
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
  // `j.*` keeps the columns of `elenco` out of the visited row, so the visitor sees the link
  // table's columns alone. The table must have an `elenco_id` column.
  return backfill_visit(
      c,
      fmt::format("SELECT j.* FROM {} j INNER JOIN elenco e ON e.id = j.elenco_id WHERE e.tipo = 'personalizado' AND "
                  "e.eliminado = 0",
                  table),
      visit);
}

// The ids are all collected before this returns, so the caller can load each with visit_row_by_id
// and write in between without a SELECT still open on the table.
Result<std::vector<std::string>> unsynced_live_ids(Connection& c, std::string_view table,
                                                   std::optional<std::string_view> condition) {
  MV_TRYV(backfill_check_table(table));
  return query(c,
               fmt::format("SELECT id FROM {} WHERE (sync_version IS NULL OR sync_version = 0) AND eliminado = 0{}",
                           table, backfill_and(condition)),
               [](const Row& r) { return r.get<std::string>(0); });
}

// REPLACE deletes the stored row and inserts a new one, so a column not named here would fall back
// to its default.
Result<void> replace_config_value(Connection& c, std::string_view key, std::string_view value, std::string_view now) {
  MV_TRY(execute(c, "INSERT OR REPLACE INTO configuracion_local (clave, valor, updated_at) VALUES (?1, ?2, ?3)", key,
                 value, now));
  return {};
}

}  // namespace marvolt::db
