#include "sync/push_loop.hpp"

#include <functional>
#include <iterator>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "db/queries/sync_songs.hpp"
#include "db/write_transaction.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "sync/log_target.hpp"
#include "sync/rejection.hpp"
#include "sync/retime.hpp"

namespace marvolt::sync {

namespace {

template <class M>
std::string counted(const M& map) {
  std::vector<std::string> parts;
  for (const auto& [k, n] : map) parts.push_back(fmt::format("{}×{}", k, n));
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::optional<std::string> cancion_of(db::Connection& conn, std::string_view table, std::string_view id) {
  auto r = db::cancion_id_of_row(conn, table, id);
  if (!r || !*r) return std::nullopt;
  return **r;
}

std::optional<std::string> rejected_cancion(db::Connection& conn, const RejectedPush& r) {
  if (r.entity_type == "item_sesion" || r.entity_type == "asociacion_danza_cancion")
    return cancion_of(conn, r.entity_type, r.entity_id);
  if (r.entity_type == "elenco_cancion") {
    const size_t at = r.entity_id.find(':');
    if (at == std::string::npos) return std::nullopt;
    return r.entity_id.substr(at + 1);
  }
  return std::nullopt;
}

void add_outcome(CycleState& state, PushChunkOutcome&& out) {
  state.push.pushed += static_cast<uint64_t>(out.pushed);
  state.push.conflicts += static_cast<uint64_t>(out.conflicts);
  // A conflict's server copy set aside is a change the device lacks, as a pulled one is.
  state.push.errors += static_cast<uint64_t>(out.errors + out.set_aside);
  for (const auto& [k, n] : out.parked) state.parked[k] += n;
  for (const auto& [k, n] : out.breakdown) state.breakdown[k] += n;
  for (RejectedPush& r : out.rejected) state.rejected.push_back(std::move(r));
  if (!state.sample && out.sample) state.sample = std::move(out.sample);
  if (out.queued) state.queued_by_cycle = true;
}

// A chunk that failed as a whole: its rows still waiting carry the failure, a few KiB of it at
// most whatever the error quotes, so that a server's error page is not copied into every row.
void fail_chunk(CycleState& state, QueueChunk chunk, const AppError& error) {
  // Room for a quoted reply and the words around it.
  constexpr size_t kStoredErrorLimit = 2 * http::REPLY_QUOTE_LIMIT;
  const std::string text = bounded_quote(error.display(), kStoredErrorLimit);
  auto conn = state.pool.get();
  // One commit for the chunk's marks, as for a chunk the server answered.
  if (log::log_if_failed(kCycleTarget, "Sync push: no DB connection to mark the failed chunk", conn))
    log::log_if_failed(kCycleTarget, "Sync push: marking the failed chunk failed",
                       db::in_write_transaction(**conn, [&]() -> Result<void> {
                         for (const SyncQueueRow& row : chunk)
                           log::log_if_failed(kCycleTarget, "Sync push: marking a row of the failed chunk failed",
                                              mark_error(**conn, row.id, text));
                         return {};
                       }));
  state.push.errors += chunk.size();
  log::emit(log::Level::Error, kCycleTarget, "Sync push chunk failed",
            {log::kv("error", text), log::kv("chunk_size", chunk.size())});
  state.push_failure = error;
}

void report_rejections(CycleState& state) {
  if (!state.parked.empty())
    log::emit(log::Level::Info, kCycleTarget, "Sync push: rows parked until the server serves their entity type",
              {log::kv("types", counted(state.parked))});
  if (state.rejected.empty()) return;
  auto conn = state.pool.get();
  if (!conn) return;
  if (state.sample) {
    const auto probe = probe_rejected_sample(**conn, *state.sample);
    log::emit(log::Level::Error, kCycleTarget, "Sync push: server rejected entries",
              {log::kv("total", state.push.errors), log::kv("breakdown", counted(state.breakdown)),
               log::kv("sample_entity_type", state.sample->entity_type), log::kv("sample_entity_id", state.sample->entity_id),
               log::kv("sample_kind", state.sample->kind), log::kv("sample_detail", state.sample->detail),
               log::kv("local_probe", probe.value_or("n/a"))});
  }
  for (const auto& [kind, count] : state.breakdown) {
    std::vector<std::string> ids;
    for (const RejectedPush& r : state.rejected)
      if (r.kind == kind) ids.push_back(fmt::format("{}:{}", r.entity_type, r.entity_id));
    if (ids.empty()) continue;
    log::emit(log::Level::Error, kCycleTarget, "Sync push: errored entity ids",
              {log::kv("kind", kind), log::kv("count", ids.size()), log::kv("ids", fmt::format("{}", fmt::join(ids, ",")))});
  }
  if (const int64_t promoted = flag_fk_rejected_canciones(**conn, state.rejected); promoted > 0)
    log::emit(log::Level::Info, "cancion-pool::reconcile", "Flagged FK-rejected canciones for reconciliation",
              {log::kv("promoted", promoted)});
  repair_forbidden_rejections(**conn, state.rejected);
}

// The server refused the request for its size (413), whatever page came with it.
bool refused_as_too_large(const AppError& error) {
  return error.kind() == AppError::Kind::Network && error.message().starts_with("Server error (413 ");
}

// What a row the server will not take for its size carries: which row, and how large it is.
AppError too_large_for_the_server(const SyncQueueRow& row) {
  return AppError::network(fmt::format("{} {} is too large for the server ({} bytes of data, refused with 413)",
                                       row.entidad_tipo, row.entidad_id, row.datos.size()));
}

// Sends the chunk; after an expired token the cycle's one refresh, and the chunk again.
Result<PushChunkOutcome> push_with_refresh(CycleState& state, QueueChunk chunk) {
  Result<PushChunkOutcome> out = push_chunk(state.pool, state.client, state.token.view(), chunk, state.user_id);
  if (!out && out.error().kind() == AppError::Kind::Unauthorized && !state.refreshed) {
    const AppError first = out.error();
    auto token = state.refresh_once();
    if (!token) {
      out = fail(std::move(token).error());
    } else if (*token) {
      state.token = std::move(**token);
      out = push_chunk(state.pool, state.client, state.token.view(), chunk, state.user_id);
      if (out)
        log::emit(log::Level::Warn, "sync::auth", "Access token expired mid-cycle; refreshed and replayed the push chunk",
                  {log::kv("error", first.display()), log::kv("chunk_size", chunk.size())});
    }
  }
  return out;
}

// Pushes the chunk and counts its outcome. A chunk the server refuses as too large is halved,
// and the halves pushed in order, until the row too large stands alone: that row is set aside
// with an error naming it, and the push goes on, so one row the server cannot take holds up no
// change made after it. Any other failure fails the chunk (or the half) and stops the push:
// false then.
bool push_piece(CycleState& state, QueueChunk chunk) {
  Result<PushChunkOutcome> out = push_with_refresh(state, chunk);
  if (out) {
    add_outcome(state, std::move(*out));
    return true;
  }
  if (!refused_as_too_large(out.error())) {
    fail_chunk(state, chunk, out.error());
    return false;
  }
  if (chunk.size() == 1) {
    fail_chunk(state, chunk, too_large_for_the_server(chunk.front()));
    return true;
  }
  const size_t half = chunk.size() / 2;
  return push_piece(state, chunk.first(half)) && push_piece(state, chunk.subspan(half));
}

// The waiting rows; the connection serves the read only: none is held across a request.
Result<std::vector<SyncQueueRow>> waiting_rows(CycleState& state) {
  auto conn = MV_TRY(state.pool.get());
  return read_pending_queue(*conn);
}

size_t digest_of(const SyncQueueRow& row) { return std::hash<std::string>{}(row.datos); }

// Pushes the rows chunk by chunk, until a chunk fails as a whole, and reports what the server
// refused of them.
void push_rows(CycleState& state, const std::vector<SyncQueueRow>& rows) {
  for (QueueChunk chunk : chunk_queue_rows(rows))
    if (!push_piece(state, chunk)) break;
  report_rejections(state);
}

}  // namespace

Result<void> push_outbox(CycleState& state) {
  const std::vector<SyncQueueRow> rows = MV_TRY(waiting_rows(state));
  for (const SyncQueueRow& row : rows) state.read_for_push[row.id] = digest_of(row);
  if (!rows.empty()) push_rows(state, rows);
  return {};
}

Result<void> push_what_the_cycle_queued(CycleState& state) {
  if (!state.queued_by_cycle || state.push_failure || state.pull_failure) return {};
  std::vector<SyncQueueRow> rows = MV_TRY(waiting_rows(state));
  std::erase_if(rows, [&](const SyncQueueRow& row) {
    const auto read = state.read_for_push.find(row.id);
    return read != state.read_for_push.end() && read->second == digest_of(row);
  });
  if (rows.empty()) return {};
  // This push reports what the server refused of it alone: the first push's refusals were
  // reported and repaired already.
  auto parked = std::exchange(state.parked, {});
  auto breakdown = std::exchange(state.breakdown, {});
  auto rejected = std::exchange(state.rejected, {});
  auto sample = std::exchange(state.sample, std::nullopt);
  push_rows(state, rows);
  for (const auto& [k, n] : state.parked) parked[k] += n;
  for (const auto& [k, n] : state.breakdown) breakdown[k] += n;
  rejected.insert(rejected.end(), std::make_move_iterator(state.rejected.begin()), std::make_move_iterator(state.rejected.end()));
  state.parked = std::move(parked);
  state.breakdown = std::move(breakdown);
  state.rejected = std::move(rejected);
  if (sample) state.sample = std::move(sample);
  return {};
}

std::optional<std::string> probe_rejected_sample(db::Connection& conn, const RejectedPush& sample) {
  auto song_text = [&](std::string_view cancion_id) {
    const SongState s = is_pending_reconciliation(conn, cancion_id);
    return fmt::format("cancion_local={} pending_reconciliation={}", s.exists, s.pending_reconciliation);
  };
  if (sample.entity_type == "item_sesion" || sample.entity_type == "asociacion_danza_cancion") {
    const auto cancion = cancion_of(conn, sample.entity_type, sample.entity_id);
    return cancion ? song_text(*cancion) : std::string("cancion_id=null");
  }
  if (sample.entity_type == "elenco_cancion") {
    const size_t at = sample.entity_id.find(':');
    if (at == std::string::npos) return std::nullopt;
    const std::string elenco = sample.entity_id.substr(0, at);
    auto found = db::elenco_row_exists(conn, elenco);
    const bool elenco_local = found && *found;
    return fmt::format("elenco_local={} {}", elenco_local, song_text(sample.entity_id.substr(at + 1)));
  }
  return std::nullopt;
}

int64_t flag_fk_rejected_canciones(db::Connection& conn, const std::vector<RejectedPush>& rejected) {
  std::set<std::string> ids;
  for (const RejectedPush& r : rejected)
    if (r.kind == ERR_INVALID)
      if (auto id = rejected_cancion(conn, r)) ids.insert(std::move(*id));
  int64_t flagged = 0;
  const std::string now = utc_now_iso();
  for (const std::string& id : ids) {
    auto n = db::flag_cancion_for_reconciliation(conn, id, now);
    if (n && *n > 0) ++flagged;
  }
  return flagged;
}

}  // namespace marvolt::sync
