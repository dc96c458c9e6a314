#include "commands/auth/outbox_flush.hpp"

#include <thread>

#include <fmt/format.h>

#include "security/keychain.hpp"

namespace marvolt::commands::auth {

Result<uint64_t> pending_outbox_count(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  auto n = MV_TRY(db::query_optional(
      *conn, "SELECT COUNT(*) FROM cola_sincronizacion WHERE estado = 'pendiente'",
      [](const db::Row& r) { return r.get<int64_t>(0); }));
  return static_cast<uint64_t>(n.value_or(0));
}

// The passes of the sync engine's forced push. Until its push path is linked in here, a pass
// pushes nothing, so pending rows end in the time-limit failure.
Result<void> flush_outbox(db::DbPool& pool, std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const uint64_t pending = MV_TRY(pending_outbox_count(pool));
    if (pending == 0) return {};
    if (std::chrono::steady_clock::now() - start > limit)
      return fail(AppError::sync(fmt::format("force_flush timed out with {} pending rows", pending)));
    if (!MV_TRY(security::get_access_token())) return fail(AppError::unauthorized("force_flush requires auth"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<void> push_pending_before_sign_out(db::DbPool& pool) {
  const uint64_t count = MV_TRY(pending_outbox_count(pool));
  if (count == 0) return {};
  if (auto pushed = flush_outbox(pool, SIGN_OUT_FLUSH_LIMIT); !pushed)
    return fail(AppError::pending_changes(count, pushed.error().display()));
  return {};
}

}  // namespace marvolt::commands::auth
