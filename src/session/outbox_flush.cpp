#include "session/outbox_flush.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "log/log.hpp"
#include "session/log_target.hpp"
#include "sync/flush.hpp"

namespace marvolt::session {

namespace {

// How many rows the answer names one by one, and how much of each row's last error it quotes.
constexpr size_t kNamedRows = 20;
constexpr size_t kNamedErrorLimit = 300;

// "{n} changes the server has not accepted: type:id (last error), …": every row, in queue
// order, with what the outbox last heard of it.
std::string describe_unaccepted(const std::vector<db::UnacceptedQueueRow>& rows) {
  std::string out = fmt::format("{} {} the server has not accepted: ", rows.size(),
                                rows.size() == 1 ? "change" : "changes");
  const size_t named = std::min(rows.size(), kNamedRows);
  for (size_t i = 0; i < named; ++i) {
    const db::UnacceptedQueueRow& r = rows[i];
    const std::string state =
        r.estado == "error" ? bounded_quote(r.ultimo_error.value_or("failed"), kNamedErrorLimit) : "not sent yet";
    out += fmt::format("{}{}:{} ({})", i ? "; " : "", r.entidad_tipo, r.entidad_id, state);
  }
  if (rows.size() > named) out += fmt::format("; and {} more", rows.size() - named);
  return out;
}

}  // namespace

Result<void> push_pending_before_sign_out(db::DbPool& pool) {
  const int64_t count = MV_TRY(sync::pending_queue_count(pool));
  if (count > 0) {
    if (auto pushed = sync::force_flush(pool, SIGN_OUT_FLUSH_LIMIT); !pushed)
      return fail(AppError::pending_changes(static_cast<uint64_t>(count), pushed.error().display()));
  }
  // A failure whose change the server already holds in a newer form is not one it lacks; the
  // flush drops those only after a pass, and a run stopped between its push and that drop (or
  // an outbox with nothing pending, where no pass runs) leaves them behind.
  MV_TRY(sync::drop_superseded_failures(pool));
  // A row the server refused, or one set aside in an earlier cycle, is no more on the server
  // than a waiting one.
  const std::vector<db::UnacceptedQueueRow> unaccepted = MV_TRY(sync::unaccepted_rows(pool));
  if (unaccepted.empty()) return {};
  const bool only_parked = std::all_of(unaccepted.begin(), unaccepted.end(), sync::is_parked);
  if (!only_parked) return fail(AppError::pending_changes(unaccepted.size(), describe_unaccepted(unaccepted)));
  // Rows of a type this server version does not serve cannot be accepted by anything the user
  // does: they would hold the session open for good. They stay in the outbox for a server that
  // serves them.
  MV_WARN(kLogTarget, "signing out with changes this server version does not serve",
          log::text("changes", describe_unaccepted(unaccepted)));
  return {};
}

}  // namespace marvolt::session
