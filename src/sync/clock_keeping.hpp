// The date clock's correction against the server's time (core/server_clock), kept in
// `configuracion_local` so that the next start begins corrected. It belongs to the device, not to
// a user: a user switch leaves it.
#pragma once

#include "core/error.hpp"
#include "db/connection.hpp"

namespace marvolt::sync {

// Writes the correction when it moved since this process last kept it (after the sync cycle's
// pull and after a sign-in, the two places that measure).
Result<void> keep_server_clock(db::Connection& conn);

// Takes back the correction an earlier start kept (at start-up, before anything is stamped). False
// when none was kept; a Sync error when what was kept does not read as one, and the device's own
// clock serves until the next measure.
Result<bool> restore_server_clock(db::Connection& conn);

}  // namespace marvolt::sync
