// What a pulled value becomes in a local column: the kind of each column of a synced table, from
// its declared type, the range of integers the program reads back from it, and the check that
// refuses a value the program could not read back as it was written (its row is set aside; a
// deletion lands without it, pulled_row.hpp).
//
// Table names reach statement text only from the fixed syncable list; column names only from
// the table's own `PRAGMA table_info`; every value is bound.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"

namespace marvolt::sync {

// How the program stores and reads a column's values, from its declared type by the engine's
// rules of affinity: INTEGER columns are read as integers, REAL ones as floating numbers, TEXT
// ones as texts and BLOB ones as bytes. A NUMERIC one takes what the engine makes of a value.
enum class ColumnKind { Integer, Real, Text, Blob, Numeric };

ColumnKind column_kind(std::string_view declared_type);

// The integers an INTEGER column of a table holds as the program reads it: the 32-bit range of
// the records' integer fields, but for the columns read as 64-bit (`sync_version`, the order of a
// song's artist credits) or unsigned (`file_size_bytes`).
struct IntegerRange {
  int64_t min = 0, max = 0;
};
IntegerRange integer_range(std::string_view table, std::string_view column);

// A table's column names with their kinds, and those a row must give a value (NOT NULL with no
// default, outside the primary key), in the table's order.
struct TableColumns {
  std::map<std::string, ColumnKind, std::less<>> names;
  std::vector<std::string> required;
};

// Table name to its columns, filled on first use and kept for one batch of rows.
using ColumnCache = std::map<std::string, TableColumns, std::less<>>;

Result<const TableColumns*> table_columns(ColumnCache& cache, db::Connection& conn, std::string_view table);

Result<bool> table_has_column(ColumnCache& cache, db::Connection& conn, std::string_view table,
                              std::string_view column);

// null → NULL, booleans → 0/1, integers as such (above the signed range → real), fractions →
// real, strings as text, arrays and objects as their compact JSON text.
db::Value json_to_sql(const json& v);

// A pulled value as the column of that kind holds it, or a `Sync` error naming the column when
// the program could not read it back from there: a text or a fraction in an INTEGER column, an
// integer outside its range, a text in a REAL one, anything but bytes in a BLOB one. A number
// written as text is taken as the engine would store it. A TEXT column takes any value.
Result<db::Value> pulled_column_value(std::string_view table, std::string_view column, ColumnKind kind,
                                      const json& v);

}  // namespace marvolt::sync
