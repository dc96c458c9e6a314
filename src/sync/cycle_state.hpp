// What one sync cycle keeps while it runs: its client and token, its counters and failures, and
// the one token refresh that its push and pull share. Nothing of it outlives the cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/secret_string.hpp"
#include "db/pool.hpp"
#include "http/transport.hpp"
#include "sync/push.hpp"

namespace marvolt::sync {

struct PushCounts {
  uint64_t pushed = 0;
  uint64_t conflicts = 0;
  uint64_t errors = 0;
};

struct PullCounts {
  uint64_t pulled = 0;
  uint64_t errors = 0;
};

struct CycleState {
  CycleState(db::DbPool& p, http::Client c, SecretString t) : pool(p), client(std::move(c)), token(std::move(t)) {}

  db::DbPool& pool;
  http::Client client;
  SecretString token;  // wipes itself; replaced by a refresh
  std::string user_id;  // whom the token acts for; the server copies record rows of theirs

  // Refreshes the session once per cycle: a new token, or none (the caller then keeps the 401),
  // or the refresh's own failure when the network failed it, which the caller answers instead.
  std::function<Result<std::optional<SecretString>>()> refresh;
  bool refreshed = false;

  PushCounts push;
  PullCounts pull;
  std::map<std::string, int64_t> parked;
  std::map<std::string, int64_t> breakdown;
  std::vector<RejectedPush> rejected;
  std::optional<RejectedPush> sample;
  std::optional<AppError> push_failure;
  std::optional<AppError> pull_failure;
  std::set<std::string> changed_types;
  // Whether applying the server's copies (a push's conflicts, the pull) recorded changes in the
  // outbox, and the waiting rows the push read, by queue id with a digest of their data, so that
  // those changes are told from what waited already.
  bool queued_by_cycle = false;
  std::map<std::string, size_t> read_for_push;

  // Runs the refresh when this cycle has not refreshed yet.
  Result<std::optional<SecretString>> refresh_once() {
    if (refreshed || !refresh) return std::nullopt;
    refreshed = true;
    return refresh();
  }
};

}  // namespace marvolt::sync
