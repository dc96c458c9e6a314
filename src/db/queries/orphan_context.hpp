// The statements that find, before a user switch wipes them, the rows the previous user's unsent
// changes refer to: a syncable table's foreign keys, and the link rows that make a row the user's
// own. A table name goes into the statement text only once it is found in the fixed syncable
// list, and a column name only as a plain name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/queries/sync_backfill.hpp"

namespace marvolt::db {

// One foreign key of a table: its column, and the table and column it refers to (the parent's
// "id" when the key names none).
struct TableForeignKey {
  std::string column;
  std::string parent_table;
  std::string parent_column;
};

// The foreign keys of the syncable table.
Result<std::vector<TableForeignKey>> foreign_keys_of(Connection& c, std::string_view table);

// The rows of the syncable link table whose `column` holds `id` and whose `usuario_id` is the
// user, whole.
Result<void> visit_users_link_rows(Connection& c, std::string_view link_table, std::string_view column,
                                   std::string_view id, std::string_view user_id, const BackfillRowVisitor& visit);

}  // namespace marvolt::db
