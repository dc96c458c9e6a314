/*
 * Runs the start-up repairs of the sync data and logs how they went. The two one-shot repairs
 * first look for their marker in the local configuration, do their work only if it is absent, and
 * then write it. The start-up wrappers turn each failure into a log line and carry on, and they
 * report a success only when it changed something.
 */
#include "sync/repairs.hpp"

#include <string>

#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/sync_songs.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "sync/backfill.hpp"
#include "sync/orphan_dump.hpp"

namespace marvolt::sync {

namespace {

// Only the presence of the key counts; its value, a timestamp, is not looked at.
Result<bool> has_marker(db::Connection& c, const char* key) {
  auto row = MV_TRY(db::get_config_value(c, key));
  return row.has_value();
}

}  // namespace

Result<uint64_t> recover_orphan_canciones(std::string_view user_id, db::Connection& conn) {
  // Checked before the transaction begins, so a database that is already repaired takes no write
  // lock at start-up.
  if (MV_TRY(has_marker(conn, kRecoverOrphanCancionesMarker))) return 0;
  // A failed commit is rolled back too, so the pooled connection never goes back mid-transaction.
  db::Transaction tx = MV_TRY(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  const std::string now = utc_now_iso();
  const int64_t marked = MV_TRY(db::flag_orphan_canciones(conn, user_id, now));
  // Written even when no song was marked, so an empty result also counts as done. The songs and
  // the marker share one timestamp.
  MV_TRYV(db::set_config_value(conn, kRecoverOrphanCancionesMarker, now, now));
  MV_TRYV(tx.commit());
  return static_cast<uint64_t>(marked);
}

Result<uint64_t> reset_reconciliation_backoff(db::Connection& conn) {
  if (MV_TRY(has_marker(conn, kReconciliationBackoffResetMarker))) return 0;
  // The reset comes before its marker. In the reverse order, a failure in between would record a
  // reset that never took place.
  const int64_t reset = MV_TRY(db::reset_reconciliation_attempts(conn));
  const std::string now = utc_now_iso();
  MV_TRYV(db::set_config_value(conn, kReconciliationBackoffResetMarker, now, now));
  return static_cast<uint64_t>(reset);
}

}  // namespace marvolt::sync

namespace marvolt::sync::startup {

void backfill(db::Connection& conn) {
  auto n = backfill::run(conn);
  if (!n)
    MV_ERROR("sync::backfill", "sync backfill failed at startup; continuing without it",
             log::text("error", n.error().display()));
  else if (*n > 0)
    MV_INFO("sync::backfill", "backfilled legacy rows into sync queue", log::kv("enqueued", *n));
}

void replay_dumps(db::DbPool& pool, const std::filesystem::path& data_dir, const std::string& user_id) {
  auto n = orphan_dump::replay_orphan_dumps(pool, data_dir, user_id);
  // The helper answers true on success, and only then may the count be read; the && keeps a failed
  // result from being dereferenced.
  if (log::log_if_failed("sync::orphan_dump", "orphan dump replay failed at startup; continuing", n) && *n > 0)
    MV_INFO("sync::orphan_dump", "replayed orphan sync rows from prior wipe", log::kv("replayed", *n),
            log::kv("user_id", user_id));
}

namespace {

// Takes a connection from the pool for a single repair and gives it back on return. A failure to
// get one becomes a database error, so callers have one kind of result to log.
template <class Repair>
Result<uint64_t> on_own_connection(db::DbPool& pool, Repair repair) {
  auto conn = pool.get();
  if (!conn) return fail(AppError::database(conn.error().message()));
  return repair(**conn);
}

}  // namespace

// The two repairs are independent: if the promotion fails, the reset still runs, on a fresh
// connection.
void reconciliation_repairs(db::DbPool& pool, const std::string& user_id) {
  auto promoted =
      on_own_connection(pool, [&](db::Connection& c) { return recover_orphan_canciones(user_id, c); });
  if (log::log_if_failed("sync::recover_orphan_canciones", "orphan cancion promotion failed at startup; continuing",
                         promoted) &&
      *promoted > 0)
    MV_INFO("sync::recover_orphan_canciones", "marked orphan canciones for reconciliation",
            log::kv("user_id", user_id), log::kv("promoted", *promoted));

  auto reset = on_own_connection(pool, [](db::Connection& c) { return reset_reconciliation_backoff(c); });
  if (log::log_if_failed("sync::reconcile", "reconcile backoff reset failed at startup; continuing", reset) &&
      *reset > 0)
    MV_INFO("sync::reconcile", "cleared reconcile backoff for pending canciones", log::kv("user_id", user_id),
            log::kv("reset", *reset));
}

void purge_dumps(const std::filesystem::path& data_dir) {
  // Answers a plain count instead of a Result, so there is no failure to log here.
  const uint64_t purged = orphan_dump::purge_stale_dumps(data_dir);
  if (purged > 0) MV_INFO("sync::orphan_dump", "deleted stale orphan dumps past TTL", log::kv("purged", purged));
}

}  // namespace marvolt::sync::startup
