#include "sync/pull.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "db/outbox.hpp"
#include "core/time.hpp"
#include "db/queries/configuracion_local.hpp"
#include "db/queries/sync_queue.hpp"
#include "db/queries/sync_server_copy.hpp"
#include "db/queries/sync_songs.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "sync/given_up.hpp"
#include "sync/kept_copy_merge.hpp"
#include "sync/log_target.hpp"
#include "sync/pull_pages.hpp"
#include "sync/reconcile.hpp"
#include "sync/server_copy.hpp"
#include "sync/unheld_deletions.hpp"

namespace marvolt::sync {

namespace {

struct BucketCounts {
  int64_t received = 0;
  int64_t applied = 0;
  int64_t failed = 0;
  int64_t deferred = 0;
  int64_t waiting = 0;
  int64_t set_aside = 0;  // failed, and kept in the set-aside rows
};

// What the pull knows of the rows set aside by earlier pulls, what it set aside or applied, and
// which types the server has not sent whole.
struct SetAside {
  std::set<std::string> kept;    // "type:id" of rows kept before this pull
  std::set<std::string> tried;   // rows that failed or waited in this pull's buckets
  std::set<std::string, std::less<>> unfinished;  // types with more rows to come, or whose bucket failed
  std::set<std::string> given_up;  // "type:id" of the changes this device gave up (sync/given_up.hpp)
  std::set<std::string> failed;    // rows that failed in this pull's buckets
  std::set<std::string> counted;   // those of them counted among the cycle's errors (not failing as before)
  std::string user;                // whom the cycle acts for (apply_pulled_entity)
};

std::string entity_key(const PullEntity& e) { return fmt::format("{}:{}", e.entity_type, e.entity_id); }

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

// Whether a pulled version can order the row: a positive integer that a JSON number carries
// exactly (below 2^53).
bool is_carried_version(int64_t v) { return v > 0 && v < (int64_t{1} << 53); }

// What became of a pulled entity that did not fail.
enum class Applied {
  Yes,
  // Left for a local change that waits to be sent: applied, the server's row would overwrite it.
  // The wait ends with that change's push, which brings the server's row of the entity anew
  // whatever its answer (taken: the device's row comes back under a newer version; kept by the
  // server: its copy, or its row pulled again; refused for good: the row pulled again as the
  // change is given up), so the row is not kept and does not hold its type's watermark. A
  // change refused at every push ('server_error') keeps the row local for as long.
  ForLocalChange,
  // Waits for its parent to settle (see waits_for_parent): kept whole and tried again at every
  // pull, after the buckets, so that the watermark moves past it.
  ForParent,
};

// Merge first, then the entity itself; the error of either fails the entity. A row whose version
// cannot order it is not applied: written, its version would stand above every later change.
Result<Applied> apply_entity(db::Connection& conn, const SetAside& aside, const PullEntity& e, ColumnCache& columns) {
  if (!is_carried_version(e.sync_version))
    return fail(AppError::sync(
        fmt::format("Pulled sync_version {} is not a positive integer below 2^53", e.sync_version)));
  if (MV_TRY(has_unsent_change(conn, e))) return Applied::ForLocalChange;
  if (MV_TRY(waits_for_parent(conn, e, aside.unfinished))) return Applied::ForParent;
  if (const auto target = merge_target(e)) MV_TRYV(apply_server_merge(conn, e.entity_id, *target));
  MV_TRY(apply_pulled_entity(conn, e, columns, aside.user));
  if (aside.given_up.contains(entity_key(e))) MV_TRYV(settle_given_up(conn, e));
  return Applied::Yes;
}

// Applied rows commit in batches: one commit per row would make the pull disk-bound, and one
// per bucket would hold the write lock past other writers' busy time-out.
class ApplyBatch {
 public:
  explicit ApplyBatch(db::Connection& conn) : conn_(conn) {}
  ~ApplyBatch() { close(); }

  void before(const PullEntity& e) {
    // The merge of a song runs in a transaction of its own.
    if (merge_target(e)) {
      close();
      return;
    }
    if (!tx_)
      if (auto t = db::Transaction::begin(conn_, db::Transaction::Kind::Immediate)) {
        tx_.emplace(std::move(*t));
        began_ = std::chrono::steady_clock::now();
      }
  }
  // After the entity: whether it was applied, and whether its failure was set aside.
  void after(bool applied, bool set_aside) {
    if (tx_ && applied) ++applied_;
    if (tx_ && set_aside) ++set_aside_;
    // The hold is the engine's real time, whatever clock the process paces itself by.
    if (tx_ && (++rows_ == APPLY_BATCH_ROWS || std::chrono::steady_clock::now() - began_ >= APPLY_BATCH_HOLD))
      close();
  }
  // Rows counted as applied, and failures counted as set aside, whose batch failed to commit.
  struct Lost {
    int64_t applied = 0;
    int64_t set_aside = 0;
    bool any = false;  // a batch failed to commit (rows kept waiting in it went too)
  };
  Lost finish() {
    close();
    return lost_;
  }

 private:
  void close() {
    if (!tx_) return;
    auto committed = tx_->commit();
    tx_.reset();
    const int64_t applied = std::exchange(applied_, 0);
    const int64_t set_aside = std::exchange(set_aside_, 0);
    rows_ = 0;
    if (committed) return;
    log::emit(log::Level::Error, kCycleTarget, "Sync pull apply batch failed to commit",
              {log::kv("e", committed.error().display()), log::kv("rows", applied)});
    lost_.applied += applied;
    lost_.set_aside += set_aside;
    lost_.any = true;
  }

  db::Connection& conn_;
  std::optional<db::Transaction> tx_;
  std::chrono::steady_clock::time_point began_;
  int64_t applied_ = 0;
  int64_t set_aside_ = 0;
  size_t rows_ = 0;
  Lost lost_;
};

void log_apply_failure(const PullEntity& e, const AppError& error) {
  log::emit(log::Level::Error, kCycleTarget, "Sync pull apply failed",
            {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id), log::kv("e", error.display())});
}

// Keeps the entity that failed, with its failure (or one that waits, with what it waits for), for
// the next pulls, and answers what that changed; none when it could not be kept (the bucket's
// watermark then stays below it, so that the server sends the row again).
std::optional<db::SetAsideChange> set_aside(db::Connection& conn, const PullEntity& e, const std::string& why,
                                            bool waiting = false) {
  std::string text;
  try {
    text = codec::write(e).dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const json::exception& x) {
    log::emit(log::Level::Error, kCycleTarget, "Failed to set aside a pulled row",
              {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id), log::kv("e", x.what())});
    return std::nullopt;
  }
  // A version that cannot order the row is kept as 0, so that any copy of the row that applies
  // takes its place. A failed copy keeps what this device holds of the row beside it, on which a
  // later local change is pushed (sync/kept_copy_merge.hpp).
  auto kept = db::set_aside_pulled_row(conn, e.entity_type, e.entity_id,
                                       is_carried_version(e.sync_version) ? e.sync_version : 0, text, why,
                                       utc_now_iso(), waiting, waiting ? std::nullopt : local_values_beside(conn, e));
  if (!kept) {
    log::emit(log::Level::Error, kCycleTarget, "Failed to set aside a pulled row",
              {log::kv("entity_type", e.entity_type), log::kv("entity_id", e.entity_id),
               log::kv("e", kept.error().display())});
    return std::nullopt;
  }
  return *kept;
}

// A row set aside earlier is dropped once a copy as new or newer applies.
void drop_if_set_aside(db::Connection& conn, const SetAside& aside, const PullEntity& e) {
  if (aside.kept.empty() || !aside.kept.contains(entity_key(e))) return;
  log::log_if_failed(kCycleTarget, "Failed to drop a pulled row set aside",
                     db::drop_set_aside_row(conn, e.entity_type, e.entity_id, e.sync_version));
}

// One entity through the batch: applied, deferred for a local change, kept while it waits for its
// parent, or failed and set aside when it can be.
struct EntityOutcome {
  bool applied = false;
  bool deferred = false;
  bool waiting = false;
  bool failed = false;
  bool set_aside = false;  // a failed or waiting row kept for the next pulls
  // Failed as its kept copy had already failed, the same way: the quiet retry of a row set aside,
  // which the sync status names already. It is neither logged again nor counted as a new error,
  // so that a row that stays set aside costs no log line and no error report at every cycle.
  bool failed_as_before = false;
};

EntityOutcome apply_in_batch(db::Connection& conn, ApplyBatch& batch, const SetAside& aside, const PullEntity& e,
                             ColumnCache& columns) {
  EntityOutcome out;
  batch.before(e);
  Result<Applied> applied = apply_entity(conn, aside, e, columns);
  if (!applied) {
    out.failed = true;
    const auto kept = set_aside(conn, e, applied.error().display());
    out.set_aside = kept.has_value();
    out.failed_as_before = kept == db::SetAsideChange::Again;
    if (!out.failed_as_before) log_apply_failure(e, applied.error());
  } else if (*applied == Applied::Yes) {
    out.applied = true;
    drop_if_set_aside(conn, aside, e);
  } else if (*applied == Applied::ForParent) {
    out.waiting = true;
    out.set_aside = set_aside(conn, e, "waits for its parent to settle", true).has_value();
  } else {
    out.deferred = true;
  }
  batch.after(out.applied, out.failed && out.set_aside);
  return out;
}

// A row that cannot be applied is set aside and the type's watermark moves on all the same: held
// back, the whole batch of the type would come again at every cycle and fail again, for good. So
// does a row kept while it waits for its parent, and one left for a local change (whose push
// brings the server's row anew). The server sends a type's rows above its mark in version order,
// a page at a time, so a mark held below a row that waits would bring the same page at every
// cycle and the rows past it never. Only a row that could not be kept (its failure or its wait)
// holds the mark, at most just below its version, so that the server sends it again. The mark
// moves only as far as the rows of the bucket's own type with a version that orders them: a row
// of another type, or one whose version is out of range, would carry it past changes not yet
// pulled.
void apply_bucket(db::Connection& conn, CycleState& state, SetAside& aside, const PullBucketResponse& bucket,
                  ColumnCache& columns) {
  BucketCounts n;
  int64_t highest = std::numeric_limits<int64_t>::min();
  // Just below the lowest version of a row that must come again; none when every row was kept.
  std::optional<int64_t> below_unkept;
  bool unkept_unordered = false;  // a row to come again whose version cannot place the mark
  {
    ApplyBatch batch(conn);
    for (const PullEntity& e : bucket.entities) {
      ++n.received;
      const EntityOutcome out = apply_in_batch(conn, batch, aside, e, columns);
      const bool ordered = is_carried_version(e.sync_version);
      if ((out.failed || out.waiting) && !out.set_aside) {
        if (ordered)
          below_unkept = std::min(below_unkept.value_or(e.sync_version - 1), e.sync_version - 1);
        else
          unkept_unordered = true;
      } else if (e.entity_type == bucket.entity_type && ordered) {
        highest = std::max(highest, e.sync_version);
      }
      if (out.failed || out.waiting) aside.tried.insert(entity_key(e));
      if (out.failed) aside.failed.insert(entity_key(e));
      if (out.failed && !out.failed_as_before) aside.counted.insert(entity_key(e));
      if (out.failed) {
        if (!out.failed_as_before) ++state.pull.errors;
        ++n.failed;
        if (out.set_aside) ++n.set_aside;
      } else if (out.applied) {
        ++state.pull.pulled;
        ++n.applied;
        if (e.entity_type != bucket.entity_type) state.changed_types.insert(e.entity_type);
      } else if (out.waiting) {
        ++n.waiting;
      } else {
        ++n.deferred;
      }
    }
    if (const ApplyBatch::Lost lost = batch.finish(); lost.any) {
      n.applied -= lost.applied;
      n.failed += lost.applied;
      n.set_aside -= lost.set_aside;
      state.pull.pulled -= static_cast<uint64_t>(lost.applied);
      state.pull.errors += static_cast<uint64_t>(lost.applied);
      // What the failed commit took back comes again: the mark stays where it was.
      unkept_unordered = true;
    }
  }
  const int64_t mark = below_unkept ? std::min(highest, *below_unkept) : highest;
  if (!unkept_unordered && n.received > 0 && mark > 0) {
    auto written = db::store_config_value_now(conn, fmt::format("{}{}", WATERMARK_PREFIX, bucket.entity_type),
                                              fmt::format("{}", mark));
    if (!written)
      log::emit(log::Level::Error, kCycleTarget, "Failed to persist sync watermark",
                {log::kv("entity_type", bucket.entity_type), log::kv("e", written.error().display())});
  }
  if (n.applied > 0) state.changed_types.insert(bucket.entity_type);
  if (n.received > 0)
    log::emit(log::Level::Info, kCycleTarget, "Sync pull bucket",
              {log::kv("entity_type", bucket.entity_type), log::kv("received", n.received), log::kv("applied", n.applied),
               log::kv("failed", n.failed), log::kv("deferred", n.deferred), log::kv("waiting", n.waiting),
               log::kv("set_aside", n.set_aside)});
}

size_t syncable_position(std::string_view type) {
  const auto& types = db::SYNCABLE_ENTITY_TYPES;
  return static_cast<size_t>(std::find(types.begin(), types.end(), type) - types.begin());
}

// The rows set aside by earlier pulls, tried again after this pull's buckets (whose rows may be
// the parents they lacked, or settle the parents they waited for), parents' types first. One that
// applies leaves the set; one that fails again as it did stays, quietly (the sync status names
// it); one that now fails otherwise is logged and counted once more; one that still waits stays,
// uncounted. A row kept waiting that meets a local change of its own leaves the set: that change's
// push brings the server's row anew, and the copy kept, older than what the server then holds,
// must not come after it. A deletion set aside in this pull's buckets is tried again too (its
// parent may have come after it), and counts as failed only if it still does not apply; one that
// can no longer get what it lacks is dropped (unheld_deletions).
void retry_set_aside(db::Connection& conn, CycleState& state, const SetAside& aside, ColumnCache& columns) {
  if (aside.kept.empty() && aside.failed.empty()) return;
  auto rows = db::list_set_aside_rows(conn);
  if (!rows) {
    log::emit(log::Level::Error, kCycleTarget, "Failed to read the pulled rows set aside",
              {log::kv("e", rows.error().display())});
    ++state.pull.errors;
    return;
  }
  std::stable_sort(rows->begin(), rows->end(), [](const db::SetAsideRow& a, const db::SetAsideRow& b) {
    return syncable_position(a.entidad_tipo) < syncable_position(b.entidad_tipo);
  });
  ApplyBatch batch(conn);
  std::set<std::string> applied_types;
  int64_t applied = 0;
  for (const db::SetAsideRow& row : *rows) {
    const PullEntity fallback{row.entidad_tipo, row.entidad_id, json(), row.sync_version, false, std::string()};
    const bool failed_now = aside.failed.contains(entity_key(fallback));
    const bool counted_now = aside.counted.contains(entity_key(fallback));  // among this cycle's errors already
    if (aside.tried.contains(entity_key(fallback)) && !failed_now) continue;  // waited in this pull already
    const json parsed = json::parse(row.entidad, nullptr, false);
    auto entity = parsed.is_discarded() ? codec::ReadResult<PullEntity>(codec::mismatch("not JSON"))
                                        : codec::read<PullEntity>(parsed);
    if (failed_now && (!entity || !entity->eliminado)) continue;
    if (!entity) {
      log_apply_failure(fallback, AppError::sync(fmt::format("Set-aside row unreadable: {}", entity.error())));
      ++state.pull.errors;
      continue;
    }
    const EntityOutcome out = apply_in_batch(conn, batch, aside, *entity, columns);
    // A row kept in this pull leaves the set here (apply_in_batch drops only those kept before).
    const auto leaves_the_set = [&] {
      log::log_if_failed(kCycleTarget, "Failed to drop a pulled row set aside",
                         db::drop_set_aside_row(conn, entity->entity_type, entity->entity_id, entity->sync_version));
    };
    if (out.failed) {
      const auto stops = stops_waiting(conn, *entity, aside.unfinished);
      if (stops && *stops) {
        leaves_the_set();
        if (counted_now) --state.pull.errors;
      } else if (!failed_now && !out.failed_as_before) {
        ++state.pull.errors;
      }
    } else if (out.deferred && row.en_espera) {
      leaves_the_set();
    } else if (out.applied) {
      ++state.pull.pulled;
      ++applied;
      applied_types.insert(entity->entity_type);
      if (failed_now) {
        if (counted_now) --state.pull.errors;
        leaves_the_set();
      }
    }
  }
  const ApplyBatch::Lost lost = batch.finish();
  state.pull.pulled -= static_cast<uint64_t>(lost.applied);
  state.pull.errors += static_cast<uint64_t>(lost.applied);
  if (applied > lost.applied) state.changed_types.insert(applied_types.begin(), applied_types.end());
  if (!rows->empty())
    log::emit(log::Level::Info, kCycleTarget, "Sync pull rows set aside retried",
              {log::kv("kept", static_cast<int64_t>(rows->size())), log::kv("applied", applied - lost.applied)});
}

// What the pull knows before its first bucket: the rows set aside by earlier pulls and the
// changes this device gave up.
void read_set_aside(db::Connection& conn, SetAside& aside) {
  if (auto keys = db::set_aside_row_keys(conn)) {
    aside.kept.insert(keys->begin(), keys->end());
  } else {
    log::emit(log::Level::Error, kCycleTarget, "Failed to read the pulled rows set aside",
              {log::kv("e", keys.error().display())});
  }
  if (auto keys = given_up_keys(conn)) {
    aside.given_up = std::move(*keys);
  } else {
    log::emit(log::Level::Error, kCycleTarget, "Failed to read the changes given up", {log::kv("e", keys.error().display())});
  }
}

// The buckets of one reply, in its order: a type the server does not serve is skipped, one it
// failed is counted, and every other is applied.
void apply_reply(db::Connection& conn, CycleState& state, SetAside& aside, const PullBatchResponse& reply,
                 ColumnCache& columns) {
  const auto not_served = [](const PullBucketResponse& bucket) {
    return *bucket.error == ERR_CATALOG_ONLY || (*bucket.error == ERR_INVALID && is_not_served_detail(bucket.detail));
  };
  for (const PullBucketResponse& bucket : reply.buckets)
    if (bucket.error ? !not_served(bucket) : bucket.has_more) aside.unfinished.insert(bucket.entity_type);
  for (const PullBucketResponse& bucket : reply.buckets) {
    if (bucket.error) {
      if (not_served(bucket)) {
        log::emit(log::Level::Debug, kCycleTarget, "Sync pull bucket not served by this server version; skipping",
                  {log::kv("entity_type", bucket.entity_type)});
      } else {
        log::emit(log::Level::Error, kCycleTarget, "Sync pull bucket failed server-side",
                  {log::kv("entity_type", bucket.entity_type), log::kv("error", *bucket.error)});
        ++state.pull.errors;
      }
      continue;
    }
    apply_bucket(conn, state, aside, bucket, columns);
    if (!aside.given_up.empty()) {
      std::set<std::string> held_here = aside.kept;
      held_here.insert(aside.tried.begin(), aside.tried.end());
      log::log_if_failed(kCycleTarget, "Failed to settle the changes given up",
                         settle_given_up_absent(conn, bucket, held_here));
    }
  }
}

}  // namespace

bool set_aside_server_copy(db::Connection& conn, const PullEntity& copy, const std::string& why) {
  return set_aside(conn, copy, why).has_value();
}

int64_t parse_watermark(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0) return 0;
  return v;
}

Result<void> pull_type_again_from(db::Connection& conn, std::string_view entity_type, std::optional<int64_t> version) {
  const std::string key = fmt::format("{}{}", WATERMARK_PREFIX, entity_type);
  const int64_t before = version ? std::max<int64_t>(0, *version - 1) : 0;
  const auto stored = MV_TRY(db::get_config_value(conn, key));
  if (!stored || parse_watermark(*stored) <= before) return {};
  return db::store_config_value_now(conn, key, fmt::format("{}", before));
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

  ColumnCache columns;
  SetAside aside;
  aside.user = state.user_id;
  bool replied = false;
  PullPages pages;
  // Each reply is applied on a connection of its own, given back before the next request; what
  // applying it recorded in the outbox is pushed before the cycle ends.
  pages.reply = [&](const PullBatchResponse& reply) -> Result<void> {
    auto conn = MV_TRY(state.pool.get());
    const OutboxChangesOn changes(*conn);
    if (!std::exchange(replied, true)) read_set_aside(*conn, aside);
    apply_reply(*conn, state, aside, reply, columns);
    if (changes.recorded()) state.queued_by_cycle = true;
    return {};
  };
  // Nothing of the type arrived: its rows are unfinished, as those of a bucket that failed.
  pages.too_large = [&](const std::string& entity_type) { aside.unfinished.insert(entity_type); };
  MV_TRYV(fetch_pull_pages(state, request, pages));
  if (!replied) return {};

  auto conn = MV_TRY(state.pool.get());
  const OutboxChangesOn changes(*conn);
  retry_set_aside(*conn, state, aside, columns);
  if (changes.recorded()) state.queued_by_cycle = true;
  return {};
}

Result<std::optional<std::string>> set_aside_status(db::Connection& conn) {
  const db::SetAsideSummary kept = MV_TRY(db::summarize_set_aside_rows(conn));
  if (kept.count == 0 || !kept.first) return std::optional<std::string>();
  return std::optional<std::string>(fmt::format("{} pulled change{} could not be applied; first {} {}: {}", kept.count,
                                                kept.count == 1 ? "" : "s", kept.first->entidad_tipo,
                                                kept.first->entidad_id, kept.first->ultimo_error));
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
