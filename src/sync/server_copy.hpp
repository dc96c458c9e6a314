// Server copies of the user's rows entering the local tables: the one applier that the pull and
// the push's version conflicts both go through, and the record of those conflicts.
//
// Table names reach statement text only from the fixed syncable list; column names only from
// the table's own `PRAGMA table_info`; every value is bound.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// How the program stores and reads a column's values, from its declared type by the engine's
// rules of affinity: INTEGER columns are read as integers, REAL ones as floating numbers, TEXT
// ones as texts and BLOB ones as bytes. A NUMERIC one takes what the engine makes of a value.
enum class ColumnKind { Integer, Real, Text, Blob, Numeric };

ColumnKind column_kind(std::string_view declared_type);

// The integers an INTEGER column holds as the program reads it: the 32-bit range of the records'
// integer fields, but for the columns read as 64-bit (`sync_version`) or unsigned
// (`file_size_bytes`).
struct IntegerRange {
  int64_t min = 0, max = 0;
};
IntegerRange integer_range(std::string_view column);

// A table's column names with their kinds, and those a row must give a value (NOT NULL with no
// default, outside the primary key), in the table's order.
struct TableColumns {
  std::map<std::string, ColumnKind, std::less<>> names;
  std::vector<std::string> required;
};

// Table name to its columns, filled on first use and kept for one batch of rows.
using ColumnCache = std::map<std::string, TableColumns, std::less<>>;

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

// The two halves of a link id, cut at its first ':'.
Result<std::pair<std::string, std::string>> split_link_id(std::string_view entity_id);

// The two key columns of a link type; none for a type applied by id.
std::optional<std::pair<std::string_view, std::string_view>> link_key_columns(std::string_view entity_type);

// Whether a pulled `es_oficial` marks an official dance: true, a nonzero signed integer, "1" or
// "true" in any case.
bool is_truthy_oficial(const json& v);

// Whether a live pulled row under a parent this device holds deleted, written after that
// deletion, must wait: while the parent's type has more rows on the server than this pull
// brought (`unfinished`), or while this device's deletion of the parent waits to be sent, the
// parent may end live (a newer row of it on the server), and the row would otherwise go with a
// deletion that lost.
Result<bool> waits_for_parent(db::Connection& conn, const PullEntity& e, const std::set<std::string, std::less<>>& unfinished);

// Writes the server copy on the caller's connection (no transaction of its own); true when a
// row was written, false when it was skipped.
Result<bool> apply_pulled_entity(db::Connection& conn, const PullEntity& entity, ColumnCache& columns);

// ---- version conflicts -------------------------------------------------------------------------

using SyncConflict = db::SyncConflict;

Result<std::string> record_version_conflict(db::Connection& conn, std::string_view entity_type,
                                            std::string_view entity_id, const json& discarded, const json& applied);

// The conflicts not yet dismissed, newest first.
Result<std::vector<SyncConflict>> list_unnotified_conflicts(db::Connection& conn);

}  // namespace marvolt::sync
