// Tidying the outbox's failed rows before a push: rejections past their retry budget are
// dropped, every other failed row goes back to waiting, folded into its entity's other rows so
// that one entity never has two waiting rows.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::sync {

// Pushes an 'invalid' or 'forbidden' rejection gets before it counts as permanent.
inline constexpr int64_t RETRY_BUDGET = 20;

struct EvictedEntry {
  std::string entidad_tipo;
  std::string entidad_id;
  std::string ultimo_error_kind;
};

// Deletes the 'error' rows rejected as 'invalid' or 'forbidden' at least 20 times, each change
// given up so that the server's row of its entity comes again (sync/given_up.hpp); each row
// stands alone, so rows given up before a failure stay so.
Result<std::vector<EvictedEntry>> evict_aged_out_rejections(db::Connection& conn);

// "type:id(kind)" per entry.
std::vector<std::string> format_evicted_entries(const std::vector<EvictedEntry>& entries);

// In one transaction: drops the failed rows that a newer change the server has taken supersedes,
// collapses an entity's other failed rows into one, folds it into the entity's waiting row when
// there is one, and sets the rest back to 'pendiente'. Attempts never go down.
Result<void> reset_errors_for_retry(db::Connection& conn);

}  // namespace marvolt::sync
