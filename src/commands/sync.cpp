/*
 * Runs the sync cycle and answers the commands that show its state. A gate lets one cycle run at a
 * time and groups late callers onto the following one. Inside a cycle the order is fixed: fresh
 * token, queue repair, filing of own content, reconciliation, push, pull, a second push for what
 * the cycle itself queued, then housekeeping. One CycleState carries the token, counts and
 * failures through these steps, and the final status event is chosen from it. The status and
 * conflict commands read the local database and start no cycle.
 */
#include "commands/sync.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "session/authed_requests.hpp"
#include "session/tokens.hpp"
#include "commands/sync_media.hpp"
#include "config/environment.hpp"
#include "core/time.hpp"
#include "db/queries/cola_pendiente.hpp"
#include "dispatch/command_table.hpp"
#include "http/client.hpp"
#include "log/best_effort.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "security/keychain.hpp"
#include "sync/clock_keeping.hpp"
#include "sync/cycle_state.hpp"
#include "sync/flush.hpp"
#include "sync/pull.hpp"
#include "sync/purge.hpp"
#include "sync/push_loop.hpp"
#include "sync/queue_repair.hpp"
#include "sync/resolution.hpp"
#include "sync/root_filing.hpp"

namespace marvolt::commands {

namespace {

// Serves both as the log target and as the command family, so changing it changes both.
constexpr const char* kTarget = "marvolt_lib::commands::sync";

// One cycle at a time. Callers that arrive while a cycle runs join the next cycle: the first
// of them to wake runs it, the others wait for its answer.
class CycleGate {
 public:
  template <class F>
  Result<SyncCycleResult> run(F&& cycle) {
    // The mutex guards running_, next_ and the slots' results, but is released while the cycle
    // itself runs. For example, A runs while B and C arrive and share one slot; when A ends, B
    // claims the slot and runs, and C wakes later with B's result.
    std::unique_lock lock(mutex_);
    std::shared_ptr<Slot> mine;
    if (running_) {
      if (!next_) next_ = std::make_shared<Slot>();
      mine = next_;
      log::emit(log::Level::Debug, kTarget, "sync requested while a cycle runs: joining the next cycle");
      runtime::BlockingScope waiting;  // the running cycle waits on the server
      // A waiter wakes for one of two reasons: another caller has filled its slot, or nothing runs
      // and its slot is still unclaimed. If a newcomer starts a cycle before any waiter wakes, the
      // waiters keep waiting and their slot stays open for others to join.
      changed_.wait(lock, [&] { return mine->result.has_value() || (!running_ && next_ == mine); });
      if (mine->result) return *mine->result;
      // Closes the slot to newcomers before the cycle starts. A caller arriving from now on may
      // bring a change this cycle has already passed, so it must open a new slot.
      next_.reset();
    } else {
      mine = std::make_shared<Slot>();
    }
    running_ = true;
    // Without this unlock, callers arriving during the cycle would block on the mutex instead of
    // joining the next slot.
    lock.unlock();
    Result<SyncCycleResult> r = cycle();
    lock.lock();
    mine->result = r;
    running_ = false;
    // All waiters are woken because they may belong to different slots: those of this one take the
    // result, and one of the next slot starts its cycle.
    changed_.notify_all();
    return r;
  }

 private:
  struct Slot {
    std::optional<Result<SyncCycleResult>> result;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  std::shared_ptr<Slot> next_;
};

CycleGate& cycle_gate() {
  // A function-local static gives the whole process one gate, built thread-safely on first use.
  static CycleGate gate;
  return gate;
}

// `sent_with` is the token the refused request carried. A refresh the network failed, or that
// could not read the keychain, answers its own error, which the request then fails with: the
// session is not what went wrong.
Result<std::optional<SecretString>> refresh_session_mid_cycle(shell::AppHandle& app, db::DbPool& pool,
                                                              std::string_view sent_with) {
  // There are three answers: a token to go on with, nullopt when the session yields none, or an
  // error when the network or the keychain failed.
  auto refreshed = session::refresh_after_unauthorized(pool, app, sent_with);
  if (!refreshed) {
    if (refreshed.error().kind() == AppError::Kind::Unauthorized) {
      log::emit(log::Level::Warn, "sync::auth",
                "Refresh token rejected — session expired irrecoverably; tokens cleared and banner event emitted");
      return std::nullopt;
    }
    log::emit(log::Level::Warn, "sync::auth", "Refresh attempt failed transiently; will retry on next cycle",
              {log::kv("error", refreshed.error().display())});
    if (security::is_network_failure(refreshed.error()) || refreshed.error().kind() == AppError::Kind::Keychain)
      return fail(std::move(refreshed).error());
    return std::nullopt;
  }
  // The token is read back from the keychain, not taken from the refresh's answer; an absent entry
  // counts as no token.
  auto token = MV_TRY(security::keychain_get(security::SESSION_ACCESS));
  if (!token) return std::nullopt;
  return std::optional<SecretString>(std::move(*token));
}

Result<void> repair_queue(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  // Eviction comes before the reset, so entries given up for good are not made ready for another
  // try.
  const auto evicted = MV_TRY(sync::evict_aged_out_rejections(*conn));
  if (!evicted.empty())
    log::emit(log::Level::Warn, "sync::queue", "Evicted permanently-rejected sync queue entries past the retry budget",
              {log::kv("count", evicted.size()), log::kv("attempts", sync::RETRY_BUDGET),
               log::kv("ids", fmt::format("{}", fmt::join(sync::format_evicted_entries(evicted), ",")))});
  return sync::reset_errors_for_retry(*conn);
}

Result<void> file_own_content(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  const auto user = MV_TRY(security::session_user_id());
  // With nobody signed in there is nothing to file, which counts as success. A failure to get the
  // connection or the user id ends the cycle, while a failed filing is only logged.
  if (!user) return {};
  auto filed = sync::link_own_content_into_root(*conn, *user, utc_now_iso());
  if (!filed)
    log::emit(log::Level::Error, "sync::pool_filing", "failed to link the user's own content into the root; continuing",
              {log::kv("error", filed.error().display())});
  else if (*filed > 0)
    log::emit(log::Level::Info, "sync::pool_filing", "linked the user's own songs and danzas that were missing from the root",
              {log::kv("filed", *filed)});
  return {};
}

// Runs before the push and returns nothing, because no outcome here may stop the cycle. Each stuck
// song gets its own event with its id and title.
void resolve_provisional(shell::AppHandle& app, sync::CycleState& state, const std::string& base_url) {
  auto outcome = sync::resolve_provisional_canciones(state.pool, state.client, state.token.view(), base_url);
  if (!outcome) {
    log::emit(log::Level::Warn, "cancion-pool::reconcile", "Local DB error during reconciliation; sync cycle continues",
              {log::kv("error", outcome.error().display())});
    return;
  }
  if (outcome->reconciled > 0)
    log::emit(log::Level::Info, "cancion-pool::reconcile", "Reconciled pending canciones before push",
              {log::kv("reconciled", outcome->reconciled)});
  for (const auto& [id, titulo] : outcome->stuck)
    app.emit(sync::RECONCILIATION_STUCK_EVENT, json{{"cancionId", id}, {"titulo", titulo}});
}

Result<SyncCycleResult> cycle_body(shell::AppHandle& app, db::DbPool& pool) {
  // Both session checks come before the "syncing" status, so a caller without a session gets an
  // error without that status being shown.
  MV_TRYV(session::ensure_fresh_token(pool));
  const security::JwtClaims claims = MV_TRY(security::require_session());
  emit_sync_status(app, "syncing", std::nullopt);

  // The outbox is pushed by one pusher at a time: a forced flush waits for the cycle.
  std::unique_lock<runtime::DeadlineMutex> pushing = sync::wait_for_push_turn();

  MV_TRYV(repair_queue(pool));
  http::Client client = MV_TRY(http::build_sync_cycle_client());
  auto token = MV_TRY(security::get_access_token());
  if (!token || token->view().empty()) {
    emit_sync_status(app, "error", "Not authenticated");
    return fail(AppError::unauthorized("Must be logged in to sync"));
  }
  sync::CycleState state(pool, std::move(client), std::move(*token));
  state.user_id = claims.sub;
  // The token is read from the state when the refresh is called, not when the closure is made, so
  // the refresh compares against the token then in use. The closure refers to this local state,
  // which must therefore stay in place while it can be called.
  state.refresh = [&] { return refresh_session_mid_cycle(app, pool, state.token.view()); };

  MV_TRYV(file_own_content(pool));
  const std::string base_url = config::api_base_url();
  resolve_provisional(app, state, base_url);
  // Local changes go out before the server's rows come in. The last push sends entries queued
  // during the cycle, which would otherwise wait for the next one.
  MV_TRYV(sync::push_outbox(state));
  MV_TRYV(sync::pull_user_data(state));
  MV_TRYV(sync::push_what_the_cycle_queued(state));
  // Rows set aside by earlier cycles that failed again as before count as no new error; the final
  // status still names them.
  std::optional<std::string> set_aside;
  if (auto conn = pool.get()) {
    // Purging and keeping the clock are housekeeping: their failures are logged and leave the
    // cycle's result alone. Only failing to get a connection ends the cycle here.
    log::log_if_failed(kTarget, "purge of long-deleted rows failed", sync::purge_deleted(**conn, sync::PURGE_AFTER_DAYS));
    // The push's and pull's replies measured the server's clock; the next start begins with it.
    log::log_if_failed(kTarget, "the server's time could not be kept", sync::keep_server_clock(**conn));
    if (auto kept = sync::set_aside_status(**conn))
      set_aside = std::move(*kept);
    else
      log::emit(log::Level::Error, kTarget, "Failed to read the pulled rows set aside",
                {log::kv("e", kept.error().display())});
  } else {
    return fail(std::move(conn).error());
  }
  // The push turn is given up before the events go out, so a waiting flush need not wait for the
  // reporting. Earlier returns release it through the lock's destructor.
  pushing.unlock();

  const SyncCycleResult result{state.push.pushed, state.pull.pulled, state.push.conflicts,
                               state.push.errors + state.pull.errors};
  log::emit(log::Level::Info, kTarget, "Sync cycle complete",
            {log::kv("pushed", result.pushed), log::kv("pulled", result.pulled), log::kv("conflicts", result.conflicts),
             log::kv("errors", result.errors)});

  if (!state.changed_types.empty()) {
    app.emit(SYNC_APPLIED_EVENT, json{{"entity_types", state.changed_types}});
    if (state.changed_types.contains("portada_album") || state.changed_types.contains("artista"))
      start_media_prefetch_after_sync(app, pool);
  }

  // A push or pull that failed as a whole fails the command only if nothing moved. With pulled = 3
  // and a push failure, the command still succeeds and the failure is left to the status below.
  const bool moved_nothing = result.pushed == 0 && result.conflicts == 0 && result.pulled == 0;
  if (moved_nothing && (state.push_failure || state.pull_failure)) {
    // When both halves failed, the push's failure is the one reported.
    AppError failure = state.push_failure ? *state.push_failure : *state.pull_failure;
    emit_sync_status(app, "error", failure.display());
    return fail(std::move(failure));
  }
  if (result.errors > 0) {
    // A push or pull that failed as a whole is named: the counts alone do not say what failed.
    const std::optional<AppError>& failure = state.push_failure ? state.push_failure : state.pull_failure;
    emit_sync_status(app, "error",
                     failure ? fmt::format("Some items failed to sync: {}", failure->display())
                             : std::string("Some items failed to sync"));
  } else if (set_aside)
    emit_sync_status(app, "error", *set_aside);
  else
    emit_sync_status(app, "idle", std::nullopt);
  return result;
}

}  // namespace

void emit_sync_status(shell::AppHandle& app, std::string_view status, std::optional<std::string> error) {
  json payload = json::object();
  // The error key is present in every payload, as null when there is no error, so listeners can
  // clear an old message.
  payload["error"] = error ? json(*error) : json(nullptr);
  payload["status"] = status;
  app.emit(SYNC_STATUS_EVENT, payload);
}

Result<SyncCycleResult> run_sync_cycle(shell::AppHandle& app, db::DbPool& pool) {
  return cycle_gate().run([&] { return cycle_body(app, pool); });
}

Result<SyncCycleResult> trigger_sync(shell::AppHandle& app, db::DbPool& pool) { return run_sync_cycle(app, pool); }

Result<SyncStatusSummary> get_sync_status(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  // Failed rows wait too: the next cycle sends them again.
  const int64_t waiting = MV_TRY(db::count_waiting_changes(*conn));
  const auto conflicts = MV_TRY(sync::list_unnotified_conflicts(*conn));
  // Pulled rows that could not be applied stay set aside until they do: the status says so
  // rather than idle, which would hide that the device lacks them.
  std::optional<std::string> not_applied = MV_TRY(sync::set_aside_status(*conn));
  // Set-aside rows outrank waiting ones: with 3 waiting and one set aside, the indicator is
  // "error" and the count still says 3. Conflicts do not affect it, so 2 conflicts with nothing
  // waiting give "idle".
  const char* indicator = not_applied ? "error" : waiting != 0 ? "pending" : "idle";
  return SyncStatusSummary{indicator, static_cast<uint64_t>(waiting), conflicts.size(), std::move(not_applied)};
}

Result<std::vector<sync::SyncConflict>> get_sync_conflicts(db::DbPool& pool) {
  auto conn = MV_TRY(pool.get());
  return sync::list_unnotified_conflicts(*conn);
}

Result<void> dismiss_sync_conflict(db::DbPool& pool, std::string conflict_id) {
  auto conn = MV_TRY(pool.get());
  // Once marked, the conflict drops out of both the conflict list and the count in the status,
  // since both read the unnotified ones.
  return db::mark_conflict_notified(*conn, conflict_id);
}

void register_sync(dispatch::CommandTable& t) {
  t.family(kTarget)
      .async("trigger_sync", trigger_sync)
      .async("get_sync_conflicts", get_sync_conflicts)
      .async("get_sync_status", get_sync_status)
      .sync("dismiss_sync_conflict", dismiss_sync_conflict, {"conflictId"});
}

}  // namespace marvolt::commands
