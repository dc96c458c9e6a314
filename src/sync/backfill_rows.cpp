/*
 * Converts database rows to JSON payloads, derives their entity ids and queues them in the outbox.
 * `enqueue_selected_rows` joins the pieces: the selector drives the rows, each row is converted,
 * `id_of` names it from the converted object, and the record is queued. Key columns therefore have
 * to survive the conversion. `backfill_table` is the ready combination for live rows keyed by
 * `id`.
 */
#include "sync/backfill_rows.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/outbox.hpp"

namespace marvolt::sync::backfill {

namespace {

bool is_bool_column(std::string_view name) {
  return std::find(SYNC_BOOL_COLUMNS.begin(), SYNC_BOOL_COLUMNS.end(), name) != SYNC_BOOL_COLUMNS.end();
}

// A member's part of a link id.
std::string key_text(const json& row, std::string_view key, std::string_view table) {
  // A missing key yields a placeholder instead of an error, so a link id can be composed for any
  // row: a sesion_tag row with sesion_id "s1" and no tag_id gives
  // "s1:<missing:tag_id@sesion_tag>". A numeric key 7 gives "7".
  if (row.is_object()) {
    const auto it = row.find(std::string(key));
    if (it != row.end()) return it->is_string() ? it->get<std::string>() : it->dump();
  }
  return fmt::format("<missing:{}@{}>", key, table);
}

}  // namespace

std::vector<std::string> column_names(const db::Row& row) {
  std::vector<std::string> names;
  const int n = row.column_count();
  names.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) names.push_back(row.column_name(i));
  return names;
}

// `columns` must be in the statement's order, since `columns[i]` names the value at position i.
Result<json> row_to_sync_json(const db::Row& row, const std::vector<std::string>& columns) {
  json out = json::object();
  try {
    for (size_t i = 0; i < columns.size(); ++i) {
      const db::Value v = row.value(static_cast<int>(i));
      const std::string& name = columns[i];
      std::visit(
          [&](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::nullptr_t>) {
              out[name] = nullptr;
            } else if constexpr (std::is_same_v<X, int64_t>) {
              // Any non-zero flag becomes true, so 2 reads as true and 0 as false. A NULL flag has
              // taken the branch above and stays null.
              if (is_bool_column(name))
                out[name] = x != 0;
              else
                out[name] = x;
            } else if constexpr (std::is_same_v<X, double>) {
              // JSON has no number for NaN or infinity.
              if (std::isfinite(x))
                out[name] = x;
              else
                out[name] = nullptr;
            } else if constexpr (std::is_same_v<X, std::string>) {
              // The JSON library by default throws when it writes out invalid UTF-8, so the text
              // is repaired before it enters the object.
              out[name] = to_valid_utf8(x);
            }
            // A BLOB column has no place in a payload.
          },
          v.v);
    }
  } catch (const db::ColumnError& e) {
    // Column access reports failure by throwing; it becomes a Result here, the form in which
    // callers pass errors on.
    return fail(AppError::database(e.message));
  }
  return db::sorted_payload(out);
}

Result<json> deleted_row_record(const db::Row& row, const std::vector<std::string>& columns) {
  json record = MV_TRY(row_to_sync_json(row, columns));
  record.erase("sync_version");
  return record;
}

std::string link_row_id(const json& row, std::string_view first_key, std::string_view second_key,
                        std::string_view table) {
  return key_text(row, first_key, table) + ":" + key_text(row, second_key, table);
}

// The table name is copied into the closure, so the caller's view may end first. Unlike a link
// key, a numeric `id` is refused, not turned into text.
EntityIdOf id_column_of(std::string_view table) {
  return [table = std::string(table)](const json& row) -> Result<std::string> {
    const auto it = row.find("id");
    if (it == row.end() || !it->is_string()) return fail(AppError::sync(fmt::format("{}: row has no id column", table)));
    return it->get<std::string>();
  };
}

Result<uint64_t> enqueue_selected_rows(db::Connection& conn, const RowSelect& select, std::string_view table,
                                       db::SyncOperation operation, const EntityIdOf& id_of) {
  std::vector<std::string> columns;
  uint64_t count = 0;
  MV_TRYV(select([&](const db::Row& row) -> Result<void> {
    // Names are read once, at the first row, and reused for the rest; a selection with no rows
    // never needs them.
    if (columns.empty()) columns = column_names(row);
    const json object = MV_TRY(operation == db::SyncOperation::Delete ? deleted_row_record(row, columns)
                                                                       : row_to_sync_json(row, columns));
    // For a deletion the object no longer has `sync_version`, so `id_of` must not depend on it.
    const std::string id = MV_TRY(id_of(object));
    MV_TRY(db::enqueue(conn, table, id, operation, object));
    ++count;
    return {};
  }));
  return count;
}

// Deleted rows are not counted or queued here: 4 unsynced live rows and 1 deleted row answer 4.
Result<uint64_t> backfill_table(db::Connection& conn, std::string_view table,
                                std::optional<std::string_view> condition) {
  // The name goes into the statement text, so only a table the sync knows may come here.
  if (!db::is_syncable(table)) return fail(AppError::sync(fmt::format("Entity type '{}' is not syncable", table)));
  const RowSelect select = [&](const db::BackfillRowVisitor& visit) {
    return db::visit_unsynced_live_rows(conn, table, condition, visit);
  };
  return enqueue_selected_rows(conn, select, table, db::SyncOperation::Create, id_column_of(table));
}

}  // namespace marvolt::sync::backfill
