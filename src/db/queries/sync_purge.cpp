/*
 * Builds and runs the SQL that counts and deletes rows whose soft deletion is older than a
 * cut-off. Table and column names cannot be bound as parameters, so they are checked before they
 * are formatted into the text, while the cut-off is bound as ?1. Both deletions take their due
 * rows from the same condition. Hanging rows must go first, because they are found through parent
 * rows that are still there.
 */
#include "db/queries/sync_purge.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "db/outbox.hpp"

namespace marvolt::db {

namespace {

// The IS NOT NULL test also makes this false rather than NULL for a marked row without a time, so
// that NOT (...) around it holds and such a row still keeps its parent.
constexpr const char* kPurgeableRowsCondition = "eliminado = 1 AND eliminado_at IS NOT NULL AND eliminado_at < ?1";

Result<void> purge_check_table(std::string_view table) {
  if (!is_syncable(table)) return fail(AppError::sync(fmt::format("Entity type '{}' is not syncable", table)));
  return {};
}

Result<void> purge_check_name(std::string_view name) {
  // all_of is true for an empty range, hence the separate test for an empty name.
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
  });
  if (!plain) return fail(AppError::sync(fmt::format("'{}' is not a plain name", name)));
  return {};
}

Result<void> purge_check_key(const ReferringKey& k) {
  MV_TRYV(purge_check_name(k.table));
  MV_TRYV(purge_check_name(k.column));
  return purge_check_name(k.parent_column);
}

// The due rows of `table` that no row of the keeping keys refers to. Each key's referring
// values are read once for the statement (a list the engine indexes), not once per due row.
Result<std::string> unkept_condition(std::string_view table, const std::vector<ReferringKey>& keeping) {
  // This check also covers both deletions, which put the table name into their own text.
  MV_TRYV(purge_check_table(table));
  std::string sql = kPurgeableRowsCondition;
  for (const ReferringKey& k : keeping) {
    MV_TRYV(purge_check_key(k));
    const bool goes_when_due = k.marked && k.on_delete == "CASCADE";
    // A NULL in the list would make NOT IN never true, and nothing would be deleted. The inner
    // condition reads the referring table's columns and shares ?1: with a marked cascading key, a
    // child deleted before the cut-off does not keep its parent, but a live one does.
    sql += fmt::format(" AND {} NOT IN (SELECT {} FROM {} WHERE {} IS NOT NULL{})", k.parent_column, k.column, k.table,
                       k.column, goes_when_due ? fmt::format(" AND NOT ({})", kPurgeableRowsCondition) : "");
  }
  return sql;
}

}  // namespace

Result<std::vector<ReferringKey>> keys_referring_to(Connection& c, std::string_view table) {
  return query(c,
               "SELECT m.name, f.\"from\", f.\"to\", f.on_delete, "
               "EXISTS (SELECT 1 FROM pragma_table_info(m.name) WHERE name = 'eliminado') "
               "FROM sqlite_schema m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table' AND f.\"table\" = ?1",
               [](const Row& r) {
                 // SQLite gives NULL for the referred column when the key names only the table.
                 return ReferringKey{r.get<std::string>(0), r.get<std::string>(1),
                                     r.get<std::optional<std::string>>(2).value_or("id"), r.get<std::string>(3),
                                     r.get<int64_t>(4) != 0};
               },
               table);
}

Result<int64_t> table_has_deletion_mark(Connection& c, std::string_view table) {
  // The name is bound here, so it needs no check; an unknown table has no columns and gives 0.
  return query_scalar<int64_t>(c, "SELECT COUNT(*) > 0 FROM pragma_table_info(?1) WHERE name = 'eliminado'", table);
}

Result<int64_t> count_purgeable_rows(Connection& c, std::string_view table, std::string_view cutoff) {
  MV_TRYV(purge_check_table(table));
  return query_scalar<int64_t>(c, fmt::format("SELECT COUNT(*) FROM {} WHERE {}", table, kPurgeableRowsCondition),
                               cutoff);
}

Result<int64_t> delete_hanging_rows(Connection& c, const ReferringKey& hanging, std::string_view table,
                                    const std::vector<ReferringKey>& keeping, std::string_view cutoff) {
  MV_TRYV(purge_check_key(hanging));
  const std::string unkept = MV_TRY(unkept_condition(table, keeping));
  return execute(c,
                 fmt::format("DELETE FROM {} WHERE {} IN (SELECT {} FROM {} WHERE {})", hanging.table, hanging.column,
                             hanging.parent_column, table, unkept),
                 cutoff);
}

Result<int64_t> delete_unkept_purgeable_rows(Connection& c, std::string_view table,
                                             const std::vector<ReferringKey>& keeping, std::string_view cutoff) {
  const std::string unkept = MV_TRY(unkept_condition(table, keeping));
  return execute(c, fmt::format("DELETE FROM {} WHERE {}", table, unkept), cutoff);
}

}  // namespace marvolt::db
