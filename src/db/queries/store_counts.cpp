/*
 * Counts rows in the store; the names read from `sqlite_master` can go one by one to
 * count_table_rows, which puts them in the SQL text because SQLite cannot bind a table name as a
 * parameter.
 */
#include "db/queries/store_counts.hpp"

namespace marvolt::db {

namespace {

std::string store_counts_quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // An inner quote is doubled, so a"b becomes "a""b" and does not end the identifier early.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Result<int64_t> count_outbox_rows(Connection& c) {
  return query_scalar<int64_t>(c, "SELECT COUNT(*) FROM cola_sincronizacion");
}

Result<std::vector<std::string>> list_store_table_names(Connection& c) {
  return query(c, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'",
               [](const Row& r) { return r.get<std::string>(0); });
}

Result<int64_t> count_table_rows(Connection& c, std::string_view table) {
  return query_scalar<int64_t>(c, "SELECT COUNT(*) FROM " + store_counts_quoted_identifier(table));
}

}  // namespace marvolt::db
