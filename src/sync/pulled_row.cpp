#include "sync/pulled_row.hpp"

#include <algorithm>
#include <variant>

#include "core/time.hpp"
#include "log/log.hpp"

namespace marvolt::sync {

AppError not_an_object() { return AppError::sync("Pull data must be a JSON object"); }

namespace {

// Whether the applier gives a pulled row this required column when the server left it out: the
// row's own timestamps (`created_at` and the other "…_at" columns), which a row written here gets
// from its writer and which the pushed records of several types do not carry.
bool is_row_timestamp_column(std::string_view column) { return column.ends_with("_at"); }

}  // namespace

// A new row gets every column its table requires: the row's own timestamps that the server left
// out (or sent as null) take the time the table would have given a row written here, the row's
// time on the server (now when the server sent none). Without them the insert fails the table's
// NOT NULL constraint, and the row would never reach this device.
Result<void> fill_required_columns(db::Connection& conn, const PullEntity& e, ColumnCache& columns,
                                   std::vector<std::string>& cols, std::vector<db::Value>& params) {
  const TableColumns* table = MV_TRY(table_columns(columns, conn, e.entity_type));
  const std::string at = e.updated_at.empty() ? utc_now_iso() : e.updated_at;
  for (const std::string& c : table->required) {
    if (!is_row_timestamp_column(c)) continue;
    const auto given = std::find(cols.begin(), cols.end(), c);
    if (given == cols.end()) {
      cols.push_back(c);
      params.emplace_back(at);
    } else if (db::Value& v = params[static_cast<size_t>(given - cols.begin())];
               std::holds_alternative<std::nullptr_t>(v.v)) {
      v = db::Value(at);
    }
  }
  return {};
}

// The data's keys in byte order, without "id" and the given keys.
std::vector<std::string> data_keys(const json& data, std::initializer_list<std::string_view> skip) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : data.items())
    if (k != "id" && std::find(skip.begin(), skip.end(), k) == skip.end()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// When a deleted row was deleted: the time its data says, else the server's time of the row.
std::string deletion_time(const PullEntity& e) {
  if (e.data.is_object())
    if (auto it = e.data.find("eliminado_at"); it != e.data.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  return e.updated_at;
}

// When the pulled row was last written: a deletion's time; else the time its data carries, the
// writer's own, which an insert here keeps; else the server's.
std::string written_at(const PullEntity& e) {
  if (e.eliminado) return deletion_time(e);
  if (e.data.is_object())
    if (auto it = e.data.find("updated_at"); it != e.data.end() && it->is_string()) return it->get<std::string>();
  return e.updated_at;
}

// What older versions sent for a deletion: the flags and times, no column of the row itself.
bool carries_deletion_flags_only(const json& data) {
  if (!data.is_object()) return true;
  for (const auto& [key, value] : data.items())
    if (key != "eliminado" && key != "eliminado_at" && key != "updated_at" && key != "sync_version") return false;
  return true;
}

Result<std::optional<db::Value>> pulled_row_value(const PullEntity& e, std::string_view column, ColumnKind kind,
                                                  const json& v) {
  auto value = pulled_column_value(e.entity_type, column, kind, v);
  if (value) return std::optional<db::Value>(std::move(*value));
  if (!e.eliminado) return fail(std::move(value).error());
  log::emit(log::Level::Warn, kApplyTarget, "pulled deletion carries a value its column cannot hold; left out",
            {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id),
             log::kv("e", value.error().display())});
  return std::optional<db::Value>();
}

}  // namespace marvolt::sync
