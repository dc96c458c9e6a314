/*
 * Decides what a pulled JSON value becomes in a local column. table_columns reads a table's
 * declared columns into the caller's cache, with column_kind sorting each by its type.
 * pulled_column_value takes that kind and converts the value or refuses it, asking integer_range
 * for the bounds of an integer. Values that need no check go through json_to_sql.
 */
#include "sync/pulled_value.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/queries/sync_server_copy.hpp"

namespace marvolt::sync {

// The pointer answered leads into the cache itself. Map entries do not move when others are added,
// so it stays good while further tables are loaded, for as long as the cache lives and keeps the
// entry.
Result<const TableColumns*> table_columns(ColumnCache& cache, db::Connection& conn, std::string_view table) {
  auto it = cache.find(table);
  if (it == cache.end()) {
    // A failed read is not cached as a table without columns: every pulled value of the batch
    // would be dropped.
    TableColumns columns;
    for (auto& c : MV_TRY(db::synced_table_columns(conn, table))) {
      if (!c.name) continue;
      // The name is copied here because the next line moves it out.
      if (c.required) columns.required.push_back(*c.name);
      columns.names.emplace(std::move(*c.name), column_kind(c.type));
    }
    it = cache.emplace(std::string(table), std::move(columns)).first;
  }
  return &it->second;
}

Result<bool> table_has_column(ColumnCache& cache, db::Connection& conn, std::string_view table,
                              std::string_view column) {
  return MV_TRY(table_columns(cache, conn, table))->names.contains(column);
}

db::Value json_to_sql(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return db::Value();
    case json::value_t::boolean: return db::Value(v.get<bool>());
    case json::value_t::number_integer: return db::Value(v.get<int64_t>());
    case json::value_t::number_unsigned: {
      const uint64_t u = v.get<uint64_t>();
      // Above the signed maximum the value turns into a double and loses its last digits:
      // 18446744073709551615 is stored as about 1.8e19.
      if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return db::Value(int64_t(u));
      return db::Value(double(u));
    }
    case json::value_t::number_float: return db::Value(v.get<double>());
    case json::value_t::string: return db::Value(v.get<std::string>());
    default: return db::Value(v.dump());
  }
}

ColumnKind column_kind(std::string_view declared_type) {
  const std::string type = ascii_lower(declared_type);
  auto has = [&](std::string_view part) { return type.find(part) != std::string::npos; };
  // The order of the tests decides when a type matches several: "FLOATING POINT" contains "int"
  // and is Integer, not Real. "VARCHAR(20)" is Text, an empty type is Blob, and "DECIMAL(10,2)"
  // matches nothing and ends as Numeric.
  if (has("int")) return ColumnKind::Integer;
  if (has("char") || has("clob") || has("text")) return ColumnKind::Text;
  if (has("blob") || type.empty()) return ColumnKind::Blob;
  if (has("real") || has("floa") || has("doub")) return ColumnKind::Real;
  return ColumnKind::Numeric;
}

namespace {

struct WideIntegerColumn {
  std::string_view table;  // empty: the column of that name in every table
  std::string_view column;
  IntegerRange range;
};

// The INTEGER columns of the synced tables whose readers take more than 32 bits.
constexpr std::array<WideIntegerColumn, 3> kWideIntegerColumns = {{
    {"", "sync_version", {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}},
    {"", "file_size_bytes", {0, std::numeric_limits<int64_t>::max()}},
    // A song's artist credits carry their order as the server resolves them, a 64-bit integer.
    {"cancion_artista", "orden", {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}},
}};

// A number written as text, as the engine reads one into a numeric column: an optional sign,
// digits with an optional fraction and exponent, spaces around; none for any other text.
std::optional<double> numeric_text(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // A digit or a point must follow the sign, which turns away "inf" and "nan", words from_chars
  // would accept.
  if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.')) return std::nullopt;
  // from_chars reads a leading minus but not a plus.
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // The whole text must be used up: "12abc" stops early and "1e999" overflows, so both give none.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The text integer, exactly, where the text is one.
std::optional<int64_t> integer_text(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // "3.0" stops at the point and gives none here; pulled_column_value then tries it with
  // numeric_text.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view json_kind_name(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return "a text";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return "a fraction";
    default: return "a number";
  }
}

}  // namespace

// The first matching entry wins. "orden" has the 64-bit range in cancion_artista only; in another
// table it falls through to the 32-bit one.
IntegerRange integer_range(std::string_view table, std::string_view column) {
  for (const WideIntegerColumn& w : kWideIntegerColumns)
    if (w.column == column && (w.table.empty() || w.table == table)) return w.range;
  return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
}

// An integer is sought exactly first and through a double only when that fails; whichever way it
// was found, it must then lie in the column's range.
Result<db::Value> pulled_column_value(std::string_view table, std::string_view column, ColumnKind kind,
                                      const json& v) {
  auto misfit = [&](std::string_view why) {
    return fail(AppError::sync(fmt::format("Pulled {}.{} does not fit its column: {}", table, column, why)));
  };
  auto takes = [&](std::string_view what) { return fmt::format("{} where it takes {}", json_kind_name(v), what); };
  switch (kind) {
    case ColumnKind::Text:
    case ColumnKind::Numeric: return json_to_sql(v);
    case ColumnKind::Blob: {
      if (v.is_null()) return db::Value();
      // Bytes travel as the list of their values, as the records write them.
      if (!v.is_array()) return misfit(takes("bytes"));
      db::Blob bytes;
      bytes.reserve(v.size());
      for (const json& b : v) {
        // One bad element refuses the whole list: [0, 255] becomes two bytes, [1, 256] is an
        // error.
        if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) return misfit(takes("bytes"));
        bytes.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
      }
      return db::Value(std::move(bytes));
    }
    case ColumnKind::Real: {
      if (v.is_null() || v.is_boolean() || v.is_number()) return json_to_sql(v);
      if (v.is_string())
        if (const auto n = numeric_text(v.get_ref<const std::string&>())) return db::Value(*n);
      return misfit(takes("a number"));
    }
    case ColumnKind::Integer: break;
  }
  // Booleans become 0 or 1 and skip the range check below.
  if (v.is_null() || v.is_boolean()) return json_to_sql(v);
  std::optional<int64_t> n;
  if (v.is_number_unsigned()) {
    // A larger number leaves n empty, passes by the next two checks, and is refused at the end as
    // out of range.
    if (v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) n = static_cast<int64_t>(v.get<uint64_t>());
  } else if (v.is_number_integer()) {
    n = v.get<int64_t>();
  } else if (v.is_string()) {
    n = integer_text(v.get_ref<const std::string&>());
  }
  // Text reaches the double only after integer_text failed, since a double cannot hold every
  // integer above 2^53: "9007199254740993" is kept exactly. Here "2e3" becomes 2000 and 3.0
  // becomes 3, while 2.5 is refused.
  if (!n && (v.is_number_float() || v.is_string())) {
    // A fraction, or a number written as text, whose value is a whole number: the engine keeps
    // it as that integer.
    const std::optional<double> d =
        v.is_number_float() ? std::optional<double>(v.get<double>()) : numeric_text(v.get_ref<const std::string&>());
    if (!d) return misfit(takes("an integer"));
    // The upper bound is strict because 2^63 is a valid double but one more than int64_t holds,
    // and casting it would be undefined. The comparison is negated so that a NaN fails it too.
    if (!(*d >= -9223372036854775808.0 && *d < 9223372036854775808.0) || std::trunc(*d) != *d)
      return misfit(fmt::format("{} is not an integer the column holds", v.dump()));
    n = static_cast<int64_t>(*d);
  }
  // Only arrays and objects are left to be refused here.
  if (!n && !v.is_number()) return misfit(takes("an integer"));
  // With 3000000000, cancion_artista.orden takes the value, while a column with the 32-bit range
  // refuses it.
  const IntegerRange range = integer_range(table, column);
  if (!n || *n < range.min || *n > range.max)
    return misfit(fmt::format("{} is outside the range the program reads ({} to {})", v.dump(), range.min, range.max));
  return db::Value(*n);
}

}  // namespace marvolt::sync
