// Pulled rows of the link tables, keyed by two columns and sent with the id "a:b".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/pulled_value.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// The two halves of a link id, cut at its first ':'.
Result<std::pair<std::string, std::string>> split_link_id(std::string_view entity_id);

// The two key columns of a link type; none for a type applied by id.
std::optional<std::pair<std::string_view, std::string_view>> link_key_columns(std::string_view entity_type);

// True when a row was written, false when the pulled row was left out.
Result<bool> apply_link_row(db::Connection& conn, const PullEntity& e, std::string_view a_col, std::string_view b_col,
                            ColumnCache& columns);

}  // namespace marvolt::sync
