// What every applier of a pulled row reads of it alike: its times, its keys, what it lacks.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/connection.hpp"
#include "sync/pulled_value.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// The log target of what the appliers report of the rows they write or leave out.
inline constexpr const char* kApplyTarget = "sync::apply";

AppError not_an_object();

// A new row gets every column its table requires (see the definition).
Result<void> fill_required_columns(db::Connection& conn, const PullEntity& e, ColumnCache& columns,
                                   std::vector<std::string>& cols, std::vector<db::Value>& params);

// The data's keys in byte order, without "id" and the given keys.
std::vector<std::string> data_keys(const json& data, std::initializer_list<std::string_view> skip);

// When a deleted row was deleted: the time its data says, else the server's time of the row.
std::string deletion_time(const PullEntity& e);

// When the pulled row was last written: a deletion's time; else the time its data carries, the
// writer's own, which an insert here keeps; else the server's.
std::string written_at(const PullEntity& e);

// What older versions sent for a deletion: the flags and times, no column of the row itself.
bool carries_deletion_flags_only(const json& data);

// The value the pulled row gives the column (pulled_column_value); none when it is left out. A
// deletion lands whatever values its row carries: one its column cannot hold is left out of it,
// the row keeping its own, and only the values that fit are written. For a live row such a value
// is the row's failure, and the row is set aside.
Result<std::optional<db::Value>> pulled_row_value(const PullEntity& e, std::string_view column, ColumnKind kind,
                                                  const json& v);

}  // namespace marvolt::sync
