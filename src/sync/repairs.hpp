// One-shot start-up repairs of song reconciliation, each recorded by its own marker in
// `configuracion_local` so that it runs once per database. Neither writes to the outbox.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"

namespace marvolt::sync {

inline constexpr const char* kRecoverOrphanCancionesMarker = "recover_orphan_canciones_v1";
inline constexpr const char* kReconciliationBackoffResetMarker = "reconciliation_backoff_reset_v1";

// Marks for reconciliation every live song without a code that is in use (a session item, a
// song-set entry, a live association or a live song favourite) but not in the user's live pool
// and not marked yet; answers how many it marked. One transaction with the marker.
Result<uint64_t> recover_orphan_canciones(std::string_view user_id, db::Connection& conn);

// Clears the failure count and last error of every marked song that has failed before; answers
// how many. The reset is stored even when its marker cannot be written (it then runs again).
Result<uint64_t> reset_reconciliation_backoff(db::Connection& conn);

}  // namespace marvolt::sync

// The start-up steps of the sync engine, each logging its outcome and never stopping start-up.
namespace marvolt::sync::startup {

// The outbox backfill, on the connection that ran the migrations, signed in or not.
void backfill(db::Connection& conn);
// The replay of the signed-in user's orphan dumps.
void replay_dumps(db::DbPool& pool, const std::filesystem::path& data_dir, const std::string& user_id);
// The recovery of orphan songs into reconciliation, then the reset of its back-off, each on a
// pooled connection of its own.
void reconciliation_repairs(db::DbPool& pool, const std::string& user_id);
// The purge of stale dumps of any user, signed in or not.
void purge_dumps(const std::filesystem::path& data_dir);

}  // namespace marvolt::sync::startup
