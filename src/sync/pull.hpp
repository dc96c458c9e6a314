// The pull phase of a sync cycle: one request for every syncable type changed since its
// watermark (each type alone when that reply is too large, sync/pull_pages.hpp), each entity
// applied on its own, server merges of user songs mirrored, and each
// type's watermark moved to the highest version among its bucket's rows of that type that were
// applied or set aside. A row whose version is not a positive integer below 2^53 (what a JSON
// number carries exactly) is set aside without moving the mark.
//
// An entity that cannot be applied is set aside whole (`sync_pull_apartado`, db/queries/sync_server_copy.hpp) with its
// failure, and does not hold its type's watermark: it is tried again at every pull, after the
// buckets, until it applies or a newer copy of the row does, and the sync status names it
// meanwhile; a deletion of a row never held that can no longer get what it lacks is dropped
// (unheld_deletions.hpp). It is logged and counted as an error when it is set aside, and again
// only when it fails otherwise (another failure, or a newer copy that fails too): a retry that
// fails as before is quiet. A row that waits for its parent to settle is kept there alike, as
// waiting rather than failed, and the status leaves it out. Only a row that cannot be kept holds
// the watermark, just below its version, so that every later row of its type still arrives.
//
// An entity whose outbox still holds an unsent change ('pendiente' or 'error') is left for a
// later pull: applying it would overwrite the local change, and the next edit would then push
// the server's values. It does not hold the watermark either: the change's push brings the
// server's row of the entity anew, whatever its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "http/client.hpp"
#include "sync/cycle_state.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

inline constexpr std::string_view WATERMARK_PREFIX = "sync_watermark.";
// Pulled rows applied per commit, at most; a batch also commits once it has held the write lock
// this long, however few its rows, so that other writers wait a moment at most.
inline constexpr size_t APPLY_BATCH_ROWS = 200;
inline constexpr std::chrono::milliseconds APPLY_BATCH_HOLD{20};

// A stored watermark as a version: an optional sign and digits, non-negative, else 0.
int64_t parse_watermark(std::string_view stored);

// The 36 buckets in the syncable order, without `danza_contenido_fuente`.
Result<http::PullBatchRequest> pull_request(db::Connection& conn);

// Makes the type's next pull start before `version` (from the start without one), so that it
// brings the server's row of that version again; a watermark already before it stays.
Result<void> pull_type_again_from(db::Connection& conn, std::string_view entity_type, std::optional<int64_t> version);

// Only a failure to read a watermark (or to take a connection) is an error.
Result<void> pull_user_data(CycleState& state);

// Keeps a server copy that could not be applied, with its failure, beside the pulled rows set
// aside, as the pull keeps one; false when it could not be kept (logged).
bool set_aside_server_copy(db::Connection& conn, const PullEntity& copy, const std::string& why);

// What the sync status says of the pulled rows set aside: none when there are none, else how
// many and the oldest one's failure.
Result<std::optional<std::string>> set_aside_status(db::Connection& conn);

// Mirrors the server's merge of a pulled, deleted user song into another.
Result<void> apply_server_merge(db::Connection& conn, std::string_view source_id, std::string_view target_id);

}  // namespace marvolt::sync
