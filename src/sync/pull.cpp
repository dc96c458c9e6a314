#include "sync/pull.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "db/outbox.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/sync_queue.hpp"
#include "db/queries/sync_songs.hpp"
#include "log/log.hpp"
#include "sync/log_target.hpp"
#include "sync/reconcile.hpp"
#include "sync/server_copy.hpp"

namespace marvolt::sync {

namespace {

struct BucketCounts {
  int64_t received = 0;
  int64_t applied = 0;
  int64_t failed = 0;
  int64_t deferred = 0;
};

std::optional<std::string> merge_target(const PullEntity& e) {
  if (e.entity_type != "cancion" || !e.eliminado || !e.data.is_object()) return std::nullopt;
  auto it = e.data.find("merged_into_id");
  if (it == e.data.end() || !it->is_string()) return std::nullopt;
  const std::string& target = it->get_ref<const std::string&>();
  if (target.empty() || target == e.entity_id) return std::nullopt;
  return target;
}

Result<bool> has_unsent_change(db::Connection& conn, const PullEntity& e) {
  return db::has_unsent_queue_row(conn, e.entity_type, e.entity_id);
}

// Merge first, then the entity itself; the error of either fails the entity.
Result<bool> apply_entity(db::Connection& conn, const PullEntity& e, ColumnCache& columns) {
  if (MV_TRY(has_unsent_change(conn, e))) return false;
  if (const auto target = merge_target(e)) MV_TRYV(apply_server_merge(conn, e.entity_id, *target));
  MV_TRY(apply_pulled_entity(conn, e, columns));
  return true;
}

// Applied rows commit in batches: one commit per row would make the pull disk-bound, and one
// per bucket would hold the write lock past other writers' busy time-out.
class ApplyBatch {
 public:
  explicit ApplyBatch(db::Connection& conn) : conn_(conn) {}
  ~ApplyBatch() { (void)close(); }

  void before(const PullEntity& e) {
    // The merge of a song runs in a transaction of its own.
    if (merge_target(e)) {
      lost_ += close();
      return;
    }
    if (!tx_)
      if (auto t = db::Transaction::begin(conn_, db::Transaction::Kind::Immediate)) {
        tx_.emplace(std::move(*t));
        began_ = std::chrono::steady_clock::now();
      }
  }
  void after(bool applied) {
    if (tx_ && applied) ++applied_;
    // The hold is the engine's real time, whatever clock the process paces itself by.
    if (tx_ && (++rows_ == APPLY_BATCH_ROWS || std::chrono::steady_clock::now() - began_ >= APPLY_BATCH_HOLD))
      lost_ += close();
  }
  // Rows counted as applied whose batch failed to commit.
  int64_t finish() {
    lost_ += close();
    return lost_;
  }

 private:
  int64_t close() {
    if (!tx_) return 0;
    auto committed = tx_->commit();
    tx_.reset();
    const int64_t applied = std::exchange(applied_, 0);
    rows_ = 0;
    if (committed) return 0;
    log::emit(log::Level::Error, kCycleTarget, "Sync pull apply batch failed to commit",
              {log::kv("e", committed.error().display()), log::kv("rows", applied)});
    return applied;
  }

  db::Connection& conn_;
  std::optional<db::Transaction> tx_;
  std::chrono::steady_clock::time_point began_;
  int64_t applied_ = 0;
  size_t rows_ = 0;
  int64_t lost_ = 0;
};

void apply_bucket(db::Connection& conn, CycleState& state, const PullBucketResponse& bucket, ColumnCache& columns) {
  BucketCounts n;
  int64_t highest = std::numeric_limits<int64_t>::min();
  {
    ApplyBatch batch(conn);
    for (const PullEntity& e : bucket.entities) {
      ++n.received;
      highest = std::max(highest, e.sync_version);
      batch.before(e);
      Result<bool> applied = apply_entity(conn, e, columns);
      batch.after(applied && *applied);
      if (!applied) {
        log::emit(log::Level::Error, kCycleTarget, "Sync pull apply failed",
                  {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id),
                   log::kv("e", applied.error().display())});
        ++state.pull.errors;
        ++n.failed;
      } else if (*applied) {
        ++state.pull.pulled;
        ++n.applied;
      } else {
        ++n.deferred;
      }
    }
    if (const int64_t lost = batch.finish(); lost > 0) {
      n.applied -= lost;
      n.failed += lost;
      state.pull.pulled -= static_cast<uint64_t>(lost);
      state.pull.errors += static_cast<uint64_t>(lost);
    }
  }
  if (n.failed == 0 && n.deferred == 0 && n.received > 0 && highest >= 0) {
    auto written = db::store_config_value_now(conn, fmt::format("{}{}", WATERMARK_PREFIX, bucket.entity_type),
                                              fmt::format("{}", highest));
    if (!written)
      log::emit(log::Level::Error, kCycleTarget, "Failed to persist sync watermark",
                {log::kv("entity_type", bucket.entity_type), log::kv("e", written.error().display())});
  }
  if (n.applied > 0) state.changed_types.insert(bucket.entity_type);
  if (n.received > 0)
    log::emit(log::Level::Info, kCycleTarget, "Sync pull bucket",
              {log::kv("entity_type", bucket.entity_type), log::kv("received", n.received), log::kv("applied", n.applied),
               log::kv("failed", n.failed), log::kv("deferred", n.deferred)});
}

}  // namespace

int64_t parse_watermark(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0) return 0;
  return v;
}

Result<http::PullBatchRequest> pull_request(db::Connection& conn) {
  http::PullBatchRequest req;
  for (std::string_view type : db::SYNCABLE_ENTITY_TYPES) {
    if (type == "danza_contenido_fuente") continue;
    const auto stored = MV_TRY(db::get_config_value(conn, fmt::format("{}{}", WATERMARK_PREFIX, type)));
    req.buckets.push_back({std::string(type), stored ? parse_watermark(*stored) : 0});
  }
  return req;
}

Result<void> pull_user_data(CycleState& state) {
  const http::PullBatchRequest request = MV_TRY([&]() -> Result<http::PullBatchRequest> {
    auto conn = MV_TRY(state.pool.get());
    return pull_request(*conn);
  }());

  auto send = [&] {
    return http::post_json_with_client<PullBatchResponse>(state.client, PULL_PATH, state.token.view(), request,
                                                          http::SYNC_PULL_BODY_LIMIT);
  };
  Result<PullBatchResponse> reply = send();
  if (!reply && reply.error().kind() == AppError::Kind::Unauthorized && !state.refreshed) {
    const AppError first = reply.error();
    auto token = state.refresh_once();
    if (!token) {
      reply = fail(std::move(token).error());
    } else if (*token) {
      state.token = std::move(**token);
      reply = send();
      if (reply)
        log::emit(log::Level::Warn, "sync::auth", "Access token expired mid-cycle; refreshed and replayed the pull batch",
                  {log::kv("error", first.display())});
    }
  }
  if (!reply) {
    log::emit(log::Level::Error, kCycleTarget, "Sync pull batch failed", {log::kv("e", reply.error().display())});
    ++state.pull.errors;
    state.pull_failure = reply.error();
    return {};
  }

  auto conn = MV_TRY(state.pool.get());
  ColumnCache columns;
  for (const PullBucketResponse& bucket : reply->buckets) {
    if (bucket.error) {
      if (*bucket.error == ERR_CATALOG_ONLY || (*bucket.error == ERR_INVALID && is_not_served_detail(bucket.detail))) {
        log::emit(log::Level::Debug, kCycleTarget, "Sync pull bucket not served by this server version; skipping",
                  {log::kv("entity_type", bucket.entity_type)});
      } else {
        log::emit(log::Level::Error, kCycleTarget, "Sync pull bucket failed server-side",
                  {log::kv("entity_type", bucket.entity_type), log::kv("error", *bucket.error)});
        ++state.pull.errors;
      }
      continue;
    }
    apply_bucket(*conn, state, bucket, columns);
  }
  return {};
}

Result<void> apply_server_merge(db::Connection& conn, std::string_view source_id, std::string_view target_id) {
  log::SpanGuard span(log::Level::Debug, db::kSyncEngineTarget, "apply_server_merge",
                      {log::kv("source_id", std::string(source_id)), log::kv("target_id", std::string(target_id))});
  const auto local = MV_TRY(db::cancion_code(conn, source_id));
  if (!local) return {};
  if (*local) {
    log::emit(log::Level::Warn, "cancion-pool::reconcile", "Pulled a merge of a catalog cancion; left to the catalog bundle",
              {log::kv("source_id", std::string(source_id)), log::kv("target_id", std::string(target_id)),
               log::kv("code", **local)});
    return {};
  }
  MV_TRYV(reconcile_orphan_cancion(conn, source_id, target_id, true));
  log::emit(log::Level::Info, "cancion-pool::reconcile", "Mirrored a server cancion merge locally",
            {log::kv("source_id", std::string(source_id)), log::kv("target_id", std::string(target_id))});
  return {};
}

}  // namespace marvolt::sync
