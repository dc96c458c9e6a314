/*
 * Turns one pull request into replies for the caller's handlers, falling back from the whole batch
 * to single buckets only when the reply outgrew its bound. Request failures go into the cycle
 * state and the function still returns success, so a caller learns of them from
 * `state.pull_failure` and `state.pull.errors`. Both paths send through the same helper, so a
 * token refreshed for one request serves the later ones.
 */
#include "sync/pull_pages.hpp"

#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"
#include "sync/log_target.hpp"

namespace marvolt::sync {

namespace {

using PullReply = http::BoundedReply<PullBatchResponse>;

PullReply send_pull_once(CycleState& state, const http::PullBatchRequest& request, uint64_t body_limit) {
  return http::post_json_bounded<PullBatchResponse>(state.client, PULL_PATH, state.token.view(), request, body_limit);
}

PullReply send_pull(CycleState& state, const http::PullBatchRequest& request, uint64_t body_limit) {
  PullReply sent = send_pull_once(state, request, body_limit);
  if (sent.reply || sent.reply.error().kind() != AppError::Kind::Unauthorized || state.refreshed) return sent;
  const AppError first = sent.reply.error();
  auto token = state.refresh_once();
  // The false flag matters: a failed refresh must not look like an oversized reply, or the caller
  // would go on to ask for each type alone.
  if (!token) return {fail(std::move(token).error()), false};
  // With no new token to replay with, the first 401 stands as the result.
  if (!*token) return sent;
  state.token = std::move(**token);
  sent = send_pull_once(state, request, body_limit);
  if (sent.reply)
    log::emit(log::Level::Warn, "sync::auth", "Access token expired mid-cycle; refreshed and replayed the pull batch",
              {log::kv("error", first.display())});
  return sent;
}

void record_pull_failure(CycleState& state, const AppError& error) {
  log::emit(log::Level::Error, kCycleTarget, "Sync pull batch failed", {log::kv("e", error.display())});
  ++state.pull.errors;
  // Replaces an oversized type's failure noted earlier in the cycle.
  state.pull_failure = error;
}

}  // namespace

Result<void> fetch_pull_pages(CycleState& state, const http::PullBatchRequest& request, const PullPages& handle) {
  PullReply whole = send_pull(state, request, http::SYNC_PULL_BODY_LIMIT);
  if (whole.reply) return handle.reply(*whole.reply);
  if (!whole.over_body_limit) {
    record_pull_failure(state, whole.reply.error());
    return {};
  }
  log::emit(log::Level::Warn, kCycleTarget, "Sync pull reply too large; asking for each type alone",
            {log::kv("e", whole.reply.error().display())});
  for (const http::PullBucketRequest& bucket : request.buckets) {
    PullReply alone = send_pull(state, http::PullBatchRequest{{bucket}}, http::SYNC_PULL_BUCKET_BODY_LIMIT);
    if (alone.reply) {
      // A handler's failure ends the loop at once, leaving the remaining buckets unasked.
      MV_TRYV(handle.reply(*alone.reply));
      continue;
    }
    if (!alone.over_body_limit) {
      record_pull_failure(state, alone.reply.error());
      return {};
    }
    const AppError& error = alone.reply.error();
    log::emit(log::Level::Error, kCycleTarget, "Sync pull bucket too large to read",
              {log::kv("entity_type", bucket.entity_type), log::kv("e", error.display())});
    ++state.pull.errors;
    // The first failure is kept: with two oversized types, both are counted but only the first is
    // named here.
    if (!state.pull_failure)
      state.pull_failure =
          AppError::network(fmt::format("Pulled {} rows too large to read: {}", bucket.entity_type, error.message()));
    handle.too_large(bucket.entity_type);
  }
  return {};
}

}  // namespace marvolt::sync
