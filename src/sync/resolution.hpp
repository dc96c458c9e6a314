// Offering the user's provisional songs to the server's song resolver before a push, so the
// push never sends rows that point at songs the server does not know. A song the server keeps
// is promoted; one it maps to another song is merged into it. Songs that keep failing are tried
// less often and reported as stuck at their fifth failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "db/pool.hpp"
#include "db/queries/sync_songs.hpp"
#include "http/transport.hpp"

namespace marvolt::sync {

inline constexpr const char* RESOLVE_PATH = "/api/canciones/resolve";
inline constexpr const char* RECONCILIATION_STUCK_EVENT = "reconciliation-stuck";
inline constexpr int64_t STUCK_AFTER_ATTEMPTS = 5;

using PendingSongRow = db::PendingSongRow;

// The part of the resolver's answer that is read.
struct ResolveResponse {
  std::string cancionId;
};

struct ReconcileOutcome {
  int64_t reconciled = 0;
  std::vector<std::pair<std::string, std::string>> stuck;  // (song id, title)
};

// The resolver's body for one song; absent columns are left out.
json resolve_request(const PendingSongRow& row);

// Whether a song with this many failed attempts is sent this cycle: always under 5, then every
// 20th attempt.
bool resolve_due(int64_t attempts);

// Only local failures end the step; a failed request is the song's own bookkeeping.
Result<ReconcileOutcome> resolve_provisional_canciones(db::DbPool& pool, const http::Client& client,
                                                       std::string_view access_token, std::string_view base_url);

// The local half of a resolution: promote in place, or merge into the canonical song.
Result<void> reconcile_local(db::Connection& conn, std::string_view provisional_id, std::string_view canonical_id);

}  // namespace marvolt::sync

MV_RECORD(marvolt::sync::ResolveResponse, cancionId);
