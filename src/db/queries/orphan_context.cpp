/*
 * Reads a table's foreign keys and a user's link rows through SQLite. Both functions first check
 * the table against the syncable list and end with a sync error before any SQL runs.
 */
#include "db/queries/orphan_context.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "db/outbox.hpp"

namespace marvolt::db {

namespace {

Result<void> orphan_context_check_table(std::string_view table) {
  if (!is_syncable(table)) return fail(AppError::sync(fmt::format("Entity type '{}' is not syncable", table)));
  return {};
}

// Accepts lowercase ASCII letters, digits and underscores: `grupo_id` passes, while an empty name,
// `Grupo` or `a b` fails.
bool orphan_context_plain_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
  });
}

}  // namespace

Result<std::vector<TableForeignKey>> foreign_keys_of(Connection& c, std::string_view table) {
  MV_TRYV(orphan_context_check_table(table));
  return query(c, "SELECT \"from\", \"table\", \"to\" FROM pragma_foreign_key_list(?1) ORDER BY id, seq",
               [](const Row& r) {
                 return TableForeignKey{r.get<std::string>(0), r.get<std::string>(1),
                                        r.get<std::optional<std::string>>(2).value_or("id")};
               },
               table);
}

Result<void> visit_users_link_rows(Connection& c, std::string_view link_table, std::string_view column,
                                   std::string_view id, std::string_view user_id, const BackfillRowVisitor& visit) {
  MV_TRYV(orphan_context_check_table(link_table));
  if (!orphan_context_plain_name(column)) return fail(AppError::sync(fmt::format("'{}' is not a plain name", column)));
  // SQLite binds values but not identifiers, so table and column are formatted into the text,
  // after both checks above.
  Statement st =
      MV_TRY(c.prepare(fmt::format("SELECT * FROM {} WHERE {} = ?1 AND usuario_id = ?2", link_table, column)));
  MV_TRYV(st.bind_text(1, id));
  MV_TRYV(st.bind_text(2, user_id));
  while (MV_TRY(st.step())) MV_TRYV(visit(st.row()));
  // Reached when the rows run out; an error from `visit` ends the walk early and is returned
  // instead.
  return {};
}

}  // namespace marvolt::db
