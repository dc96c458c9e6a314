// What the server sent is never silently lost to a local change: a change of a row whose newer
// server copy is set aside (a value this device cannot hold, a parent it lacks) is pushed on that
// copy, not over it.
//
// Pushed as it stands, such a change would carry this device's stale values of every column; the
// server keeps the later write, and the echo of the push replaces the kept copy, so the other
// device's change would be gone with nothing to show for it. So before every push (the cycle's
// and the forced flush's) the waiting change is rebased on the kept copy, as if the copy had been
// applied before the change was made: the columns the change altered since the copy was kept keep
// this device's values, and every other column takes the copy's, a value this device cannot hold
// included, which the push carries as the server sent it. Which columns the change altered is told
// by what the device held when the copy was kept (`datos_locales`, beside the copy), compared with
// the row now. The row here takes the copy's values it can hold; the copy stays set aside and the
// sync status keeps naming it, until a copy that applies replaces it.
//
// Rebased rather than held back: a copy that never becomes applicable (a value beyond what this
// version reads) would hold the change for good, so the user's edit would never reach the server
// or the other devices and the outbox would never empty (a quiet round would not end idle); and
// since the pull leaves a row with an unsent change alone, the kept copy and the held change would
// wait for each other. Rebased, the change goes out at once; the echo of its push brings back the
// values this device still cannot hold and is kept again in the older copy's place, nothing then
// waits to be sent, and a further round sends nothing. Meanwhile the user sees the row as it was
// until a change of it is pushed, and then the other device's values it can hold beside the
// user's own; the status says "error" and names the row set aside, as for any pulled change the
// device lacks.
//
// The deletion mark is a column like the others. A deletion made here goes out carrying the other
// device's values in the columns it left alone, so a restore anywhere brings them back. A kept copy
// that deletes the row, rebased under a change that left the mark alone, makes the change a
// deletion: the row goes deleted here with the rows that go with it, and the server keeps the
// deletion with the change's values. A copy older than the row here (one the server has replaced
// since) is left alone.
//
// A change whose rebase fails (the store refused a write) is held back from that push, logged,
// and rebased again at the next; one whose copy's values cannot be written here (a parent it
// lacks) is pushed with them all the same, the row here left as it was.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "sync/wire.hpp"

namespace marvolt::sync {

// What the row held here under the copy's id holds in the columns where the copy about to be set
// aside differs, as the text kept beside the copy; none when no rebase can use it (no row held
// here, a link row, a table without a version) or it could not be read (logged).
std::optional<std::string> local_values_beside(db::Connection& conn, const PullEntity& copy);

// Rebases every waiting change of a row whose kept copy is not older than the row here; answers
// the "type:id" of the changes held back from this push.
Result<std::set<std::string>> rebase_changes_on_kept_copies(db::Connection& conn);

}  // namespace marvolt::sync
