// Folding a duplicate song (the donor) into another (the target): everything that pointed at
// the donor points at the target afterwards, the changes the server must see are queued, and
// the donor row is deleted. Runs inside its caller's write transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/queries/sync_payloads.hpp"

namespace marvolt::song_pool {

// The row by key, soft-deleted ones included; Database "Query returned no rows" when absent.
Result<db::AsociacionRow> get_asociacion_row(db::Connection& c, std::string_view id);

// Moves the donor's files, missing descriptive values, credits, fingerprints, set memberships,
// folder entries, session items, personal associations, favourites and pool rows to the target
// and deletes the donor. The target keeps a single principal file.
Result<void> merge_cancion_into(db::Connection& c, std::string_view target_id, std::string_view donor_id);

}  // namespace marvolt::song_pool
