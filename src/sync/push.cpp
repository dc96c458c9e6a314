#include "sync/push.hpp"

#include <set>
#include <string>

#include <fmt/format.h>

#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "db/outbox.hpp"
#include "db/queries/sync_given_up.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "db/write_transaction.hpp"
#include "log/best_effort.hpp"
#include "http/client.hpp"
#include "log/log.hpp"
#include "sync/given_up.hpp"
#include "sync/kept_copy_merge.hpp"
#include "sync/log_target.hpp"
#include "sync/pull.hpp"
#include "sync/server_copy.hpp"

namespace marvolt::sync {

namespace {

// The parsed `datos`, or an empty object when it is not exactly one JSON value.
json local_version(const std::string& datos) {
  json v = json::parse(datos, nullptr, false);
  if (v.is_discarded()) return json::object();
  return db::sorted_payload(v);
}

// Whether a server copy is of a deleted row: its `eliminado` is true (or a nonzero integer).
bool says_deleted(const json& copy) {
  if (!copy.is_object()) return false;
  const auto it = copy.find("eliminado");
  if (it == copy.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  return it->is_number_integer() && it->get<int64_t>() != 0;
}

// The server's copy of a conflicting row, applied here; one that cannot be is set aside as a
// pulled one is, and the chunk goes on: the copy is tried again at every pull, and a later local
// change of the row is pushed on it. Only a copy that cannot even be kept fails the chunk.
Result<void> apply_conflict_copy(db::Connection& conn, const PullEntity& copy, ColumnCache& columns,
                                 PushChunkOutcome& out, std::string_view user) {
  auto applied = db::in_write_transaction(conn, [&] { return apply_pulled_entity(conn, copy, columns, user); });
  if (applied) {
    log::log_if_failed(kCycleTarget, "Failed to drop a pulled row set aside",
                       db::drop_set_aside_row(conn, copy.entity_type, copy.entity_id, copy.sync_version));
    return {};
  }
  log::emit(log::Level::Error, kCycleTarget, "Sync push conflict copy could not be applied; set aside",
            {log::kv("entity_type", copy.entity_type), log::kv("entity_id", copy.entity_id),
             log::kv("e", applied.error().display())});
  if (!set_aside_server_copy(conn, copy, applied.error().display())) return fail(std::move(applied).error());
  ++out.set_aside;
  return {};
}

}  // namespace

OutboxChangesOn::OutboxChangesOn(db::Connection& conn) : conn_(conn), before_(conn.event_sink()) {
  conn_.set_event_sink([recorded = recorded_, before = before_](std::string_view event) {
    if (event == "sync-queue-changed") *recorded = true;
    if (before) before(event);
  });
}

OutboxChangesOn::~OutboxChangesOn() { conn_.set_event_sink(std::move(before_)); }

Result<std::vector<SyncQueueRow>> read_pending_queue(db::Connection& conn) {
  // A change of a row whose newer server copy is set aside goes out on that copy.
  const std::set<std::string> held_back = MV_TRY(rebase_changes_on_kept_copies(conn));
  std::vector<SyncQueueRow> rows = MV_TRY(db::query_pending_queue_rows(conn));
  if (!held_back.empty())
    std::erase_if(rows, [&](const SyncQueueRow& r) {
      return held_back.contains(fmt::format("{}:{}", r.entidad_tipo, r.entidad_id));
    });
  return rows;
}

std::vector<QueueChunk> chunk_queue_rows(const std::vector<SyncQueueRow>& rows) {
  std::vector<QueueChunk> chunks;
  size_t start = 0;
  size_t bytes = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const size_t estimate = rows[i].datos.size() + CHUNK_ROW_OVERHEAD;
    const size_t held = i - start;
    if (held > 0 && (held >= CHUNK_MAX_ROWS || bytes + estimate > CHUNK_MAX_BYTES)) {
      chunks.emplace_back(rows.data() + start, held);
      start = i;
      bytes = 0;
    }
    bytes += estimate;
  }
  if (start < rows.size()) chunks.emplace_back(rows.data() + start, rows.size() - start);
  return chunks;
}

PushBatchRequest push_request(QueueChunk rows) {
  PushBatchRequest req;
  req.entries.reserve(rows.size());
  // The entry's time is that of the latest change the row holds, which the server compares to
  // keep the last write; the row's creation time is only its place in the queue.
  for (const SyncQueueRow& r : rows)
    req.entries.push_back(PushEntry{r.entidad_tipo, r.entidad_id, r.operacion, local_version(r.datos),
                                    r.updated_at.value_or(r.created_at)});
  return req;
}

Result<bool> mark_synced(db::Connection& conn, const SyncQueueRow& sent) {
  log::SpanGuard span(log::Level::Debug, db::kSyncEngineTarget, "mark_synced", {log::kv("queue_id", sent.id)});
  const int64_t n = MV_TRY(db::mark_queue_row_synced(conn, sent.id, sent.datos, sent.operacion));
  return n > 0;
}

Result<bool> mark_error(db::Connection& conn, std::string_view queue_id, std::string_view error) {
  log::SpanGuard span(log::Level::Debug, db::kSyncEngineTarget, "mark_error",
                      {log::kv("queue_id", std::string(queue_id)), log::kv("error", std::string(error))});
  const int64_t n = MV_TRY(db::mark_queue_row_error(conn, queue_id, error));
  return n > 0;
}

Result<bool> mark_error_with_kind(db::Connection& conn, std::string_view queue_id, std::string_view kind,
                                  std::string_view error) {
  log::SpanGuard span(log::Level::Debug, db::kSyncEngineTarget, "mark_error_with_kind",
                      {log::kv("queue_id", std::string(queue_id)), log::kv("kind", std::string(kind)),
                       log::kv("error", std::string(error))});
  const int64_t n = MV_TRY(db::mark_queue_row_error_with_kind(conn, queue_id, kind, error));
  return n > 0;
}

Result<void> set_row_sync_version(db::Connection& conn, ColumnCache& columns, std::string_view entity_type,
                                  std::string_view entity_id, int64_t sync_version) {
  // The table name enters the statement's text, so only the fixed syncable names may.
  if (!db::is_syncable(entity_type)) return {};
  if (!MV_TRY(table_has_column(columns, conn, entity_type, "id")) ||
      !MV_TRY(table_has_column(columns, conn, entity_type, "sync_version")))
    return {};
  return db::set_synced_row_version(conn, entity_type, entity_id, sync_version);
}

Result<int64_t> count_pending_rows(db::Connection& conn) {
  return db::count_pending_queue_rows(conn);
}

Result<PushChunkOutcome> push_chunk(db::DbPool& pool, const http::Client& client, std::string_view access_token,
                                    QueueChunk rows, std::string_view user) {
  const PushBatchRequest request = push_request(rows);
  const PushBatchResponse reply =
      MV_TRY(http::post_json_with_client<PushBatchResponse>(client, PUSH_PATH, access_token, request));

  auto conn = MV_TRY(pool.get());
  ColumnCache columns;
  PushChunkOutcome out;
  const OutboxChangesOn changes(*conn);
  const size_t n = std::min(rows.size(), reply.results.size());
  // The chunk's marks commit together: one commit per mark would take the write lock hundreds of
  // times a second and leave other writers waiting for it. When a mark fails, the marks made
  // before it still commit, as they would alone: a failing statement takes back only its own
  // change, and the server's copy of a conflict, which takes several, is applied in a savepoint.
  db::Transaction marks = MV_TRY(db::Transaction::begin(*conn, db::Transaction::Kind::Immediate));
  const bool given_up = MV_TRY(db::any_given_up_change(*conn));
  auto mark_rows = [&]() -> Result<void> {
    for (size_t i = 0; i < n; ++i) {
      const SyncQueueRow& row = rows[i];
      const PushResult& result = reply.results[i];
      if (!result.error) {
        const bool still_sent = MV_TRY(mark_synced(*conn, row));
        // The server answered a change newer than one given up: it settles the entity.
        if (given_up) MV_TRYV(forget_given_up(*conn, row.entidad_tipo, row.entidad_id));
        if (result.accepted) {
          if (result.sync_version)
            MV_TRYV(set_row_sync_version(*conn, columns, row.entidad_tipo, row.entidad_id, *result.sync_version));
          ++out.pushed;
        } else {
          // The server kept its own row, and the device ends with it. A newer local edit waits to
          // be pushed: the server's row must not overwrite it, and that edit's push settles it.
          if (still_sent && result.server_version) {
            // A server row with the very values sent loses nothing of the device's: two devices
            // that derived the same row (a fold of song sets, a link made on both) are told of no
            // conflict.
            if (*result.server_version != request.entries[i].data)
              MV_TRY(record_version_conflict(*conn, row.entidad_tipo, row.entidad_id, request.entries[i].data,
                                             *result.server_version));
            const PullEntity copy{row.entidad_tipo,
                                  row.entidad_id,
                                  *result.server_version,
                                  result.sync_version.value_or(0),
                                  says_deleted(*result.server_version),
                                  result.server_updated_at.value_or("")};
            // A copy that must wait for its parent's deletion to settle comes again with a pull.
            if (MV_TRY(waits_for_parent(*conn, copy, {})))
              MV_TRYV(pull_type_again_from(*conn, row.entidad_tipo, result.sync_version));
            else
              MV_TRYV(apply_conflict_copy(*conn, copy, columns, out, user));
          } else if (still_sent) {
            // No copy: the row the server kept is not given (a deletion gives none), and it is not
            // this device's. The type's next pull brings it, from before its version.
            MV_TRYV(pull_type_again_from(*conn, row.entidad_tipo, result.sync_version));
          }
          ++out.conflicts;
        }
        continue;
      }
      // The server's words are quoted, a few KiB of them at most, as a failed reply's are: they
      // are stored in the row and travel in the cycle's answer and status.
      if (*result.error == ERR_INVALID && is_not_served_detail(result.detail)) {
        MV_TRY(mark_error(*conn, row.id,
                          fmt::format("{}{}", PARKED_ERROR_PREFIX,
                                      bounded_quote(*result.detail, http::REPLY_QUOTE_LIMIT))));
        ++out.parked[row.entidad_tipo];
        continue;
      }
      const std::string detail = bounded_quote(result.detail.value_or("no detail"), http::REPLY_QUOTE_LIMIT);
      MV_TRY(mark_error_with_kind(*conn, row.id, *result.error,
                                  fmt::format("{}: {}", bounded_quote(*result.error, QUOTE_LIMIT), detail)));
      ++out.breakdown[*result.error];
      RejectedPush rejected{row.entidad_tipo, row.entidad_id, *result.error, detail};
      if (!out.sample) out.sample = rejected;
      out.rejected.push_back(std::move(rejected));
      ++out.errors;
    }
    return {};
  };
  if (auto marked = mark_rows(); !marked) {
    // The failure is the answer; the marks made before it stay.
    log::log_if_failed(db::kSyncEngineTarget, "push_chunk: the marks made before a failure could not be kept",
                       marks.commit());
    return fail(std::move(marked).error());
  }
  MV_TRYV(marks.commit());
  out.queued = changes.recorded();
  return out;
}

}  // namespace marvolt::sync
