#include "db/queries/sync_purge.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "db/outbox.hpp"

namespace marvolt::db {

namespace {

constexpr const char* kPurgeableRowsCondition = "eliminado = 1 AND eliminado_at IS NOT NULL AND eliminado_at < ?1";

Result<void> purge_check_table(std::string_view table) {
  if (!is_syncable(table)) return fail(AppError::sync(fmt::format("Entity type '{}' is not syncable", table)));
  return {};
}

Result<void> purge_check_link_table(std::string_view table) {
  if (std::find(kKeyOnlyLinkTables.begin(), kKeyOnlyLinkTables.end(), table) == kKeyOnlyLinkTables.end())
    return fail(AppError::sync(fmt::format("'{}' is not a key-only link table", table)));
  return {};
}

Result<void> purge_check_column(std::string_view column) {
  const bool plain = !column.empty() && std::all_of(column.begin(), column.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
  });
  if (!plain) return fail(AppError::sync(fmt::format("'{}' is not a column name", column)));
  return {};
}

std::string purge_which(PurgeScope scope) {
  return fmt::format("{} AND {}", kPurgeableRowsCondition, scope == PurgeScope::All ? "?2 IS NULL" : "rowid = ?2");
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> link_foreign_keys(Connection& c, std::string_view link_table,
                                                                          std::string_view table) {
  return query(c, "SELECT \"from\", \"to\" FROM pragma_foreign_key_list(?1) WHERE \"table\" = ?2",
               [](const Row& r) {
                 return std::pair{r.get<std::string>(0), r.get<std::optional<std::string>>(1).value_or("id")};
               },
               link_table, table);
}

Result<int64_t> table_has_deletion_mark(Connection& c, std::string_view table) {
  return query_scalar<int64_t>(c, "SELECT COUNT(*) > 0 FROM pragma_table_info(?1) WHERE name = 'eliminado'", table);
}

Result<std::vector<int64_t>> purgeable_rowids(Connection& c, std::string_view table, std::string_view cutoff) {
  MV_TRYV(purge_check_table(table));
  return query(c, fmt::format("SELECT rowid FROM {} WHERE {}", table, kPurgeableRowsCondition),
               [](const Row& r) { return r.get<int64_t>(0); }, cutoff);
}

Result<int64_t> delete_purgeable_links(Connection& c, std::string_view link_table, std::string_view column,
                                       std::string_view parent_column, std::string_view table, PurgeScope scope,
                                       std::string_view cutoff, const Value& rowid) {
  MV_TRYV(purge_check_table(table));
  MV_TRYV(purge_check_link_table(link_table));
  MV_TRYV(purge_check_column(column));
  MV_TRYV(purge_check_column(parent_column));
  return execute_values(c,
                        fmt::format("DELETE FROM {} WHERE {} IN (SELECT {} FROM {} WHERE {})", link_table, column,
                                    parent_column, table, purge_which(scope)),
                        {Value(cutoff), rowid});
}

Result<int64_t> delete_purgeable_rows(Connection& c, std::string_view table, PurgeScope scope,
                                      std::string_view cutoff, const Value& rowid) {
  MV_TRYV(purge_check_table(table));
  return execute_values(c, fmt::format("DELETE FROM {} WHERE {}", table, purge_which(scope)), {Value(cutoff), rowid});
}

Result<void> open_purge_savepoint(Connection& c) { return c.exec("SAVEPOINT purge_rows"); }

Result<void> undo_purge_savepoint(Connection& c) { return c.exec("ROLLBACK TO purge_rows"); }

Result<void> release_purge_savepoint(Connection& c) { return c.exec("RELEASE purge_rows"); }

}  // namespace marvolt::db
