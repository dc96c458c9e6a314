// The statements of the one-time outbox backfill: the never-synced rows of a syncable table,
// read whole or by id, and its deletions. A table name goes into the statement text only once
// it is found in the fixed syncable list; a narrowing condition is one of the fixed ones below
// (or, in tests, a literal of their own).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace marvolt::db {

// The conditions that narrow a backfill pass.
inline constexpr std::string_view kPersonalElencoRows = "tipo = 'personalizado'";
inline constexpr std::string_view kUserPlantillaRows = "es_predefinida = 0 AND usuario_id IS NOT NULL";
inline constexpr std::string_view kPersonalAsociacionRows = "origen_tipo = 'personal'";

// Called for each row while its statement is stepped; a failure stops the statement.
using BackfillRowVisitor = std::function<Result<void>(const Row&)>;

// The never-synced live rows of the table, narrowed by the condition, whole.
Result<void> visit_unsynced_live_rows(Connection& c, std::string_view table,
                                      std::optional<std::string_view> condition, const BackfillRowVisitor& visit);

// The never-synced deleted rows of the table, narrowed by the condition, whole.
Result<void> visit_unsynced_deleted_rows(Connection& c, std::string_view table,
                                         std::optional<std::string_view> condition, const BackfillRowVisitor& visit);

// Every row of the table, whole.
Result<void> visit_all_rows(Connection& c, std::string_view table, const BackfillRowVisitor& visit);

// The table's row with the id, whole (no visit when there is none).
Result<void> visit_row_by_id(Connection& c, std::string_view table, std::string_view id, const BackfillRowVisitor& visit);

// The rows of a song-set link table whose song set is a live personal one, whole.
Result<void> visit_personal_elenco_link_rows(Connection& c, std::string_view table, const BackfillRowVisitor& visit);

// The ids of the never-synced live rows, narrowed by the condition.
Result<std::vector<std::string>> unsynced_live_ids(Connection& c, std::string_view table,
                                                   std::optional<std::string_view> condition);

// Inserts the key with its value and time, replacing a stored one.
Result<void> replace_config_value(Connection& c, std::string_view key, std::string_view value, std::string_view now);

}  // namespace marvolt::db

