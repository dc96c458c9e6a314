/*
 * Gives up rejections that have used up RETRY_BUDGET and requeues the failed rows that remain.
 * Eviction has to run before the reset: it picks only 'error' rows, and the reset turns those back
 * to 'pendiente'.
 */
#include "sync/queue_repair.hpp"

#include <fmt/format.h>

#include "db/queries/sync_queue.hpp"
#include "sync/given_up.hpp"

namespace marvolt::sync {

Result<std::vector<EvictedEntry>> evict_aged_out_rejections(db::Connection& conn) {
  const auto candidates = MV_TRY(db::query_aged_out_rejections(conn, RETRY_BUDGET));
  std::vector<EvictedEntry> evicted;
  evicted.reserve(candidates.size());
  // A failure midway returns the error alone, so the entries already given up go unreported.
  for (const db::AgedOutRejection& c : candidates) {
    // The device ends with the server's row rather than its own for good (see give_up_change).
    MV_TRYV(give_up_change(conn, c));
    evicted.push_back({c.entidad_tipo, c.entidad_id, c.ultimo_error_kind});
  }
  return evicted;
}

std::vector<std::string> format_evicted_entries(const std::vector<EvictedEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const EvictedEntry& e : entries) out.push_back(fmt::format("{}:{}({})", e.entidad_tipo, e.entidad_id, e.ultimo_error_kind));
  return out;
}

Result<void> reset_errors_for_retry(db::Connection& conn) {
  // Immediate takes the write lock before the count, so no other connection changes the rows
  // between counting and requeueing.
  return db::in_transaction(
      conn,
      [&]() -> Result<void> {
        const int64_t failed = MV_TRY(db::count_failed_queue_rows(conn));
        if (failed == 0) return {};
        return db::requeue_failed_queue_rows(conn);
      },
      db::Transaction::Kind::Immediate);
}

}  // namespace marvolt::sync
