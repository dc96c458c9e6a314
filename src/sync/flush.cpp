#include "sync/flush.hpp"

#include <thread>

#include <fmt/format.h>

#include "http/client.hpp"
#include "runtime/runtime.hpp"
#include "security/jwt.hpp"
#include "security/keychain.hpp"
#include "sync/push.hpp"

namespace marvolt::sync {

namespace {

constexpr std::chrono::milliseconds kPassPause{50};

AppError timed_out(int64_t pending) {
  return AppError::sync(fmt::format("force_flush timed out with {} pending rows", pending));
}

}  // namespace

runtime::DeadlineMutex& push_run_lock() {
  static runtime::DeadlineMutex lock;
  return lock;
}

std::unique_lock<runtime::DeadlineMutex> wait_for_push_turn() {
  std::unique_lock<runtime::DeadlineMutex> turn(push_run_lock(), std::try_to_lock);
  if (!turn.owns_lock()) {
    const runtime::BlockingScope waiting;
    turn.lock();
  }
  return turn;
}

Result<int64_t> pending_queue_count(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  return count_pending_rows(*conn);
}

Result<std::vector<db::UnacceptedQueueRow>> unaccepted_rows(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  return db::query_unaccepted_queue_rows(*conn);
}

Result<int64_t> drop_superseded_failures(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  return db::drop_superseded_failed_queue_rows(*conn);
}

bool is_parked(const db::UnacceptedQueueRow& row) {
  return row.estado == "error" && !row.ultimo_error_kind && row.ultimo_error &&
         row.ultimo_error->starts_with(PARKED_ERROR_PREFIX);
}

Result<void> force_flush(db::DbPool& pool, std::chrono::nanoseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;

  std::unique_lock<runtime::DeadlineMutex> turn(push_run_lock(), std::defer_lock);
  for (;;) {
    const int64_t pending = MV_TRY(pending_queue_count(pool));
    if (pending == 0) return {};
    if (std::chrono::steady_clock::now() - start > limit) return fail(timed_out(pending));
    if (!turn.owns_lock()) {
      // A sync cycle may be pushing; its holder waits on the server, so the wait is declared.
      runtime::BlockingScope waiting;
      if (!turn.try_lock_until(deadline)) continue;  // the next pass counts again and times out
      continue;  // the cycle may have sent everything meanwhile
    }

    const auto token = MV_TRY(security::get_access_token());
    if (!token) return fail(AppError::unauthorized("force_flush requires auth"));
    // Whom the token acts for, read from the token itself.
    const auto claims = security::decode_jwt_claims(token->view(), security::jwt_lenient_validation());
    const std::string user = claims ? claims->sub : std::string();
    const http::Client client = MV_TRY(http::build_api_client());
    const std::vector<SyncQueueRow> rows = MV_TRY([&]() -> Result<std::vector<SyncQueueRow>> {
      auto conn = MV_TRY(pool.get());
      return read_pending_queue(*conn);
    }());
    for (QueueChunk chunk : chunk_queue_rows(rows)) MV_TRY(push_chunk(pool, client, token->view(), chunk, user));
    // The flush sends only waiting rows and runs no queue repair: a row that failed before and
    // whose entity's newer change the server has now taken would otherwise stay behind it,
    // unaccepted, and be sent again after it.
    MV_TRY(drop_superseded_failures(pool));
    std::this_thread::sleep_for(kPassPause);
  }
}

}  // namespace marvolt::sync
