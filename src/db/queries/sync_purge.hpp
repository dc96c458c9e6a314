// The statements of the purge of rows soft-deleted long ago: which rows are due, the link rows
// that hang on them, and the savepoint that keeps one deletion whole. A table name goes into the
// statement text only once it is found in the fixed syncable list, a link table's only from
// the fixed key-only list, and column names only as the schema's foreign keys give them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// The link tables that carry no deletion mark of their own and live and die with the rows they
// join.
inline constexpr std::array<std::string_view, 6> kKeyOnlyLinkTables = {"elenco_cancion", "elenco_danza",
                                                                       "sesion_autor",   "sesion_tag",
                                                                       "sesion_grupo",   "coleccion_tag"};

// The (column, parent column) pairs by which the link table points at `table`; a foreign key
// with no parent column names the parent's "id".
Result<std::vector<std::pair<std::string, std::string>>> link_foreign_keys(Connection& c, std::string_view link_table,
                                                                          std::string_view table);

// Whether the table has an `eliminado` column.
Result<int64_t> table_has_deletion_mark(Connection& c, std::string_view table);

// The rowids of the rows deleted before the cut-off.
Result<std::vector<int64_t>> purgeable_rowids(Connection& c, std::string_view table, std::string_view cutoff);

// Which purgeable rows one deletion takes: all of them, or the one with the rowid.
enum class PurgeScope { All, OneRow };

// Deletes the link rows that point at the chosen purgeable rows of `table`.
Result<int64_t> delete_purgeable_links(Connection& c, std::string_view link_table, std::string_view column,
                                       std::string_view parent_column, std::string_view table, PurgeScope scope,
                                       std::string_view cutoff, const Value& rowid);

// Deletes the chosen purgeable rows; answers how many went.
Result<int64_t> delete_purgeable_rows(Connection& c, std::string_view table, PurgeScope scope,
                                      std::string_view cutoff, const Value& rowid);

// The savepoint around one deletion and its link rows.
Result<void> open_purge_savepoint(Connection& c);
Result<void> undo_purge_savepoint(Connection& c);
Result<void> release_purge_savepoint(Connection& c);

}  // namespace marvolt::db
