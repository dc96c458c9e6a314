#include "session/outbox_flush.hpp"

#include "sync/flush.hpp"

namespace marvolt::session {

Result<void> push_pending_before_sign_out(db::DbPool& pool) {
  const int64_t count = MV_TRY(sync::pending_queue_count(pool));
  if (count <= 0) return {};
  if (auto pushed = sync::force_flush(pool, SIGN_OUT_FLUSH_LIMIT); !pushed)
    return fail(AppError::pending_changes(static_cast<uint64_t>(count), pushed.error().display()));
  return {};
}

}  // namespace marvolt::session
