// Generic pieces of the one-time outbox backfill: whole rows of any syncable table turned into
// outbox payloads, the ids of link rows, and the queueing of a table's never-synced live rows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/outbox.hpp"
#include "db/queries/sync_backfill.hpp"

namespace marvolt::sync::backfill {

// INTEGER columns written to payloads as booleans, whatever table they belong to.
inline constexpr std::array<std::string_view, 14> SYNC_BOOL_COLUMNS = {
    "eliminado",      "es_oficial",      "es_principal", "es_raiz",
    "is_installed",   "es_publica",      "es_colaborativa", "es_sin_musica",
    "fade_in_activo", "fade_out_activo", "bucle_activo", "bucle_fades_entre_rep",
    "es_predefinida", "publicacion_avisada",
};

// The statement's column names, in order.
std::vector<std::string> column_names(const db::Row& row);

// The row as an object keyed by column (sorted): NULL as null, the flag columns as booleans,
// other integers as numbers, non-finite reals as null, text with bad UTF-8 repaired, BLOB
// columns left out.
Result<json> row_to_sync_json(const db::Row& row, const std::vector<std::string>& columns);

// The row as a deletion records it: row_to_sync_json without this device's version of it, which
// is no part of the row's content.
Result<json> deleted_row_record(const db::Row& row, const std::vector<std::string>& columns);

// The entity id of a link row: its two key values joined by ":". A string gives its text, any
// other value its JSON text, an absent key "<missing:{key}@{table}>".
std::string link_row_id(const json& row, std::string_view first_key, std::string_view second_key,
                        std::string_view table);

using EntityIdOf = std::function<Result<std::string>(const json& row)>;

// The entity id of a row of the table by id: its text `id`; a row without one fails with Sync
// "{table}: row has no id column".
EntityIdOf id_column_of(std::string_view table);

// Queues every never-synced live row of the syncable table (narrowed by the caller's fixed
// condition) as a creation carrying the whole row; answers the number queued. A row without a
// text id stops the table with Sync "{table}: row has no id column".
Result<uint64_t> backfill_table(db::Connection& conn, std::string_view table,
                                std::optional<std::string_view> condition = std::nullopt);


// Steps the rows that `select` visits (one of the row readers of db/queries/sync_backfill.hpp)
// and records each (as `row_to_sync_json` makes it, or `deleted_row_record` for a deletion) under
// the entity id `id_of` gives, with the operation; answers the number recorded. The first failure stops it; rows recorded before stay
// (the caller owns the transaction).
using RowSelect = std::function<Result<void>(const db::BackfillRowVisitor&)>;
Result<uint64_t> enqueue_selected_rows(db::Connection& conn, const RowSelect& select, std::string_view table,
                                       db::SyncOperation operation, const EntityIdOf& id_of);

}  // namespace marvolt::sync::backfill
