/*
 * Stores the changes that were given up, at most one for each pair of `entidad_tipo` and
 * `entidad_id`, with the data and the kind of the last error. Recording a pair again overwrites
 * its row, and dropping it removes the row.
 */
#include "db/queries/sync_given_up.hpp"

#include <fmt/format.h>

namespace marvolt::db {

// The upsert renews `created_at` too, so a repeated change moves back in the list: A at 10:00, B
// at 11:00 and A again at 12:00 are listed as B, then A.
Result<void> record_given_up_change(Connection& c, const GivenUpChange& change) {
  MV_TRY(execute(c,
                 "INSERT INTO sync_cambio_abandonado (entidad_tipo, entidad_id, datos, ultimo_error_kind, created_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (entidad_tipo, entidad_id) DO UPDATE SET "
                 "datos = excluded.datos, ultimo_error_kind = excluded.ultimo_error_kind, created_at = excluded.created_at",
                 change.entidad_tipo, change.entidad_id, change.datos, change.ultimo_error_kind, change.created_at));
  return {};
}

Result<std::optional<GivenUpChange>> find_given_up_change(Connection& c, std::string_view entidad_tipo,
                                                          std::string_view entidad_id) {
  // The column list and read_row both come from GivenUpChange, which keeps the SELECT and the
  // reader in step.
  static const std::string sql = fmt::format(
      "SELECT {} FROM sync_cambio_abandonado WHERE entidad_tipo = ?1 AND entidad_id = ?2", column_list<GivenUpChange>());
  return query_optional(c, sql, read_row<GivenUpChange>, entidad_tipo, entidad_id);
}

Result<bool> any_given_up_change(Connection& c) {
  return MV_TRY(query_scalar<int64_t>(c, "SELECT EXISTS (SELECT 1 FROM sync_cambio_abandonado)")) != 0;
}

Result<std::vector<GivenUpChange>> list_given_up_changes(Connection& c) {
  // `rowid` settles the order of changes with the same `created_at`.
  static const std::string sql =
      fmt::format("SELECT {} FROM sync_cambio_abandonado ORDER BY created_at, rowid", column_list<GivenUpChange>());
  return query(c, sql, read_row<GivenUpChange>);
}

// Returns the number of rows deleted, so 0 means that nothing was recorded for the pair; that is
// not an error.
Result<int64_t> drop_given_up_change(Connection& c, std::string_view entidad_tipo, std::string_view entidad_id) {
  return execute(c, "DELETE FROM sync_cambio_abandonado WHERE entidad_tipo = ?1 AND entidad_id = ?2", entidad_tipo,
                 entidad_id);
}

}  // namespace marvolt::db
